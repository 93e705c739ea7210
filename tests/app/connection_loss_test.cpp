// A watched PLC that stops, goes silent, turns slow or fails one item, seen the way a
// user sees it: the top bar and the watch table in one headless window over the
// program's own services, against simulated PLCs of the test's own.
#include "look/Theme.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "Views/TopBarView.h"
#include "Views/watch/InspectorView.h"
#include "Views/watch/TagInspector.h"
#include "browsed_tags.h"
#include "drawn_text.h"
#include "headless_app.h"
#include "log_capture.h"
#include "loopback.h"
#include "plcsim_fixture.h"
#include "top_bar_fields.h"

#include "korvel/ui/ImGuiPanel.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace ui = korvel::ui;
using namespace std::chrono_literals;

// One block: two plain INTs and one every read of which fails.
const char* const lossProgram = R"({"identification": "1;LOSS TEST ;V1", "limits": {"max_read": 16, "max_write": 16},
  "datablocks": [{"number": 1, "name": "Line", "members": [
    {"name": "A", "type": "Int", "value": 11}, {"name": "B", "type": "Int", "value": 22},
    {"name": "Bad", "type": "Int", "value": 5, "read_error": true}]}]})";

void drainPool()
{
    std::promise<void> done;
    ThreadPool::instance().submit([&done] { done.set_value(); });
    done.get_future().wait();
}

class ConnectionLoss : public korvel_test::HeadlessApp {
protected:
    ConnectionLoss() : korvel_test::HeadlessApp(1280, 650) {}

    static void SetUpTestSuite() { program = std::make_unique<qelm_test::TempProgram>(lossProgram); }
    static void TearDownTestSuite() { program.reset(); }

    void SetUp() override
    {
        // The update check fails at once against a port that refuses it.
        setenv("QELM_PLEXA_UPDATE_URL", "https://127.0.0.1:1/version-file.json", 1);
        drainPool();
        log.emplace();
        auto* topBar = root.addChild<TopBarView>();
        topBar->setPreferredSize(1280.0f, 50.0f);
        auto* table = root.addChild<InspectorView>();
        table->setPosition(0.0f, 50.0f);
        table->setPreferredSize(800.0f, 600.0f);
        tablePanel = dynamic_cast<ui::ImGuiPanel*>(table->getChildren().front()->getChildren().front().get());
        // The tree view refreshes the watch list every frame; here the test does.
        ui::Application::registerTickCallback(this, [] { TagInspector::instance().update(); });
        drainPool();
        step();
    }

    void TearDown() override
    {
        ui::Application::unregisterTickCallback(this);
        TagInspector::instance().clear();
        PlcConnection::instance().disconnect();
        drainPool();
        step();
        log.reset();
    }

    void connectAndWatch(qelm_test::PlcSim& plc, const app_test::BrowsedTags& tags, std::initializer_list<const char*> names)
    {
        ASSERT_EQ(PlcConnection::instance().connect(plc.host(), plc.port()), QELM_S7_OK);
        for (const char* name : names) {
            ASSERT_NE(tags.find(name), nullptr) << name;
            TagInspector::instance().add(tags.find(name));
        }
        ASSERT_TRUE(stepUntil([&] { return cell("11").has_value(); })) << "no value read";
    }

    // A text of the top bar that reads exactly `text`.
    std::optional<korvel_test::DrawnText> widgetText(const std::string& text) const
    {
        for (korvel_test::DrawnText& drawn : korvel_test::widgetTexts(frame()))
            if (drawn.text == text)
                return drawn;
        return std::nullopt;
    }

    // A text of the watch table that reads exactly `text`.
    std::optional<korvel_test::DrawnText> cell(const std::string& text) const
    {
        for (korvel_test::DrawnText& drawn : korvel_test::panelTexts(frame(), *tablePanel))
            if (drawn.shown && drawn.text == text)
                return drawn;
        return std::nullopt;
    }

    // A colour of the watch table's ImGui style, as it draws it.
    ui::Color tableStyleColour(ImGuiCol colour) const
    {
        ImGuiContext* const saved = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(tablePanel->getImGuiContext());
        const ImU32 packed = ImGui::GetColorU32(colour);
        ImGui::SetCurrentContext(saved);
        return packed;
    }

    static inline std::unique_ptr<qelm_test::TempProgram> program;
    const Theme& theme = Theme::instance();
    ui::ImGuiPanel* tablePanel = nullptr;
    std::optional<app_test::LogCapture> log;
};

TEST_F(ConnectionLoss, AStoppedPlcShowsDisconnectedConnectionLostAndDimmedValues)
{
    qelm_test::PlcSim plc(qelm_test::PlcSim::Options(program->path()));
    const app_test::BrowsedTags tags(plc);
    ASSERT_NO_FATAL_FAILURE(connectAndWatch(plc, tags, {"Line.A", "Line.B", "Line.Bad"}));
    ASSERT_TRUE(widgetText("PLC-Status: CONNECTED"));
    const ui::Color live = cell("11")->color;
    ASSERT_TRUE(stepUntil([&] { return cell("read failed").has_value(); }, 5s));
    EXPECT_EQ(cell("read failed")->color, theme.errorColor());

    plc.stop();
    // A closed connection shows within the next refresh.
    ASSERT_TRUE(stepUntil([&] { return widgetText("PLC-Status: DISCONNECTED").has_value(); }, 5s));
    step();
    EXPECT_EQ(widgetText("PLC-Status: DISCONNECTED")->color, theme.errorColor());
    EXPECT_TRUE(widgetText("Connection lost"));
    EXPECT_TRUE(widgetText("Connect"));
    ASSERT_TRUE(cell("11") && cell("22")) << "the last values stay";
    EXPECT_NE(live, tableStyleColour(ImGuiCol_TextDisabled));
    EXPECT_EQ(cell("11")->color, tableStyleColour(ImGuiCol_TextDisabled)) << "not dimmed";
    EXPECT_EQ(cell("22")->color, tableStyleColour(ImGuiCol_TextDisabled)) << "not dimmed";
    ASSERT_TRUE(cell("read failed"));
    EXPECT_EQ(cell("read failed")->color, tableStyleColour(ImGuiCol_TextDisabled)) << "a failed read not dimmed";

    // Later refreshes find no connection: still one line in the log.
    std::this_thread::sleep_for(1100ms);
    step(3);
    drainPool();
    step();
    EXPECT_EQ(app_test::occurrences(log->text(), "connection to PLC lost: "), 1u) << log->text();
    EXPECT_TRUE(log->contains("connection to PLC lost: NOT_CONNECTED (9)") ||
                log->contains("connection to PLC lost: TRANSPORT_FAILED (7)"))
        << log->text();

    // A connect after the loss works as any; the loss text goes with it.
    qelm_test::PlcSim again(qelm_test::PlcSim::Options(program->path()));
    ASSERT_EQ(PlcConnection::instance().connect(again.host(), again.port()), QELM_S7_OK);
    ASSERT_TRUE(stepUntil([&] { return widgetText("PLC-Status: CONNECTED").has_value(); }));
    EXPECT_TRUE(widgetText("PLC-Type: 1;LOSS TEST ;V1"));
    EXPECT_FALSE(widgetText("Connection lost"));
    ASSERT_TRUE(stepUntil([&] { return cell("11") && cell("11")->color == live; })) << "values not live again";
}

TEST_F(ConnectionLoss, AFailingItemIsNoLossAndItsCellSaysTheReadFailed)
{
    qelm_test::PlcSim plc(qelm_test::PlcSim::Options(program->path()));
    const app_test::BrowsedTags tags(plc);
    const std::uint64_t losses = PlcConnection::instance().lossCount();
    ASSERT_NO_FATAL_FAILURE(connectAndWatch(plc, tags, {"Line.A", "Line.B"}));
    ASSERT_TRUE(stepUntil([&] { return cell("22").has_value(); }));
    const ui::Color live = cell("22")->color;

    // Read with it, the others are not known to read: their last values are dimmed,
    // with the status of the request that carried them in their tooltip.
    TagInspector::instance().add(tags.find("Line.Bad"));
    const ui::Color dimmed = tableStyleColour(ImGuiCol_TextDisabled);
    ASSERT_TRUE(stepUntil([&] { return cell("22") && cell("22")->color == dimmed; }, 5s));
    const korvel_test::DrawnText unsure = *cell("22");
    backend.injectMouseMove(unsure.rect.x + unsure.rect.width / 2, unsure.rect.y + unsure.rect.height / 2);
    ASSERT_TRUE(stepUntil([&] { return cell("READ_FAILED (13)").has_value(); }, 5s));
    backend.injectMouseMove(1.0f, 1.0f);

    // One by one they are read alone, until the failing one is found.
    ASSERT_TRUE(stepUntil([&] { return cell("read failed").has_value(); }, 10s));
    EXPECT_EQ(cell("read failed")->color, theme.errorColor());
    ASSERT_TRUE(cell("11") && cell("22"));
    EXPECT_EQ(cell("11")->color, live);
    EXPECT_EQ(cell("22")->color, live);

    // Its tooltip names the status.
    const korvel_test::DrawnText failed = *cell("read failed");
    backend.injectMouseMove(failed.rect.x + failed.rect.width / 2, failed.rect.y + failed.rect.height / 2);
    ASSERT_TRUE(stepUntil([&] { return cell("READ_FAILED (13)").has_value(); }, 5s));

    std::this_thread::sleep_for(1100ms);
    step(3);
    EXPECT_TRUE(widgetText("PLC-Status: CONNECTED"));
    EXPECT_EQ(PlcConnection::instance().lossCount(), losses);
    EXPECT_FALSE(log->contains("connection to PLC lost"));
}

// A refresh that fails as a whole on a connection that goes on: the rows keep their
// texts, dimmed, with the status in their tooltip, the top bar stays CONNECTED, and one
// warning is logged for the whole run of failed refreshes, until one succeeds.
TEST_F(ConnectionLoss, AFailedRefreshDimsTheRowsWithItsStatusUntilOneSucceeds)
{
    struct Case {
        const char* name;
        const char* action;
        const char* status;
    };
    const Case cases[] = {
        {"system event before every reply", "system_event", "SYSTEM_EVENT (8)"},
        {"replies of another function", "wrong_function", "PROTOCOL_ERROR (5)"},
    };
    const std::string warning = "reading the watched values failed: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qelm_test::PlcSim plc(qelm_test::PlcSim::Options(program->path()));
        const app_test::BrowsedTags tags(plc);
        ASSERT_NO_FATAL_FAILURE(connectAndWatch(plc, tags, {"Line.A", "Line.B"}));
        ASSERT_TRUE(stepUntil([&] { return cell("22").has_value(); }));
        const ui::Color live = cell("11")->color;
        const ui::Color dimmed = tableStyleColour(ImGuiCol_TextDisabled);
        const std::size_t warnings = app_test::occurrences(log->text(), warning);

        plc.setFaults(std::string(R"({"rules": [{"action": ")") + c.action +
                      R"(", "when": "GetMultiVariables", "count": 0}]})");
        ASSERT_TRUE(stepUntil([&] { return cell("11") && cell("11")->color == dimmed; }, 5s)) << "not dimmed";
        ASSERT_TRUE(cell("22"));
        EXPECT_EQ(cell("22")->color, dimmed);
        const korvel_test::DrawnText value = *cell("11");
        backend.injectMouseMove(value.rect.x + value.rect.width / 2, value.rect.y + value.rect.height / 2);
        ASSERT_TRUE(stepUntil([&] { return cell(c.status).has_value(); }, 5s)) << "no tooltip with the status";

        // More failed refreshes: still connected, still one warning.
        plc.resetCounters();
        ASSERT_TRUE(stepUntil([&] { return plc.count("GetMultiVariables") >= 3; }, 10s));
        step(3);
        EXPECT_TRUE(widgetText("PLC-Status: CONNECTED"));
        EXPECT_EQ(app_test::occurrences(log->text(), warning), warnings + 1) << log->text();
        EXPECT_TRUE(log->contains(warning + c.status)) << log->text();
        EXPECT_FALSE(log->contains("connection to PLC lost"));

        plc.setFaults("{}");
        ASSERT_TRUE(stepUntil([&] { return cell("11") && cell("11")->color == live; }, 5s)) << "not live again";
        EXPECT_FALSE(cell(c.status)) << "the tooltip outlived the failure";
        TagInspector::instance().clear();
        PlcConnection::instance().disconnect();
        drainPool();
        step();
    }
}

TEST_F(ConnectionLoss, ADisconnectWhileASlowReadRunsStopsIt)
{
    qelm_test::PlcSim plc(qelm_test::PlcSim::Options(program->path()));
    const app_test::BrowsedTags tags(plc);
    const std::uint64_t losses = PlcConnection::instance().lossCount();
    ASSERT_NO_FATAL_FAILURE(connectAndWatch(plc, tags, {"Line.A"}));
    // The PLC turns slow mid-session, slower than the program's time-out; wait for a
    // read to be on its way to it.
    plc.setFaults(R"({"delay_ms": 60000})");
    plc.resetCounters();
    ASSERT_TRUE(stepUntil([&] { return plc.count("GetMultiVariables") == 1; }));
    ASSERT_TRUE(TagInspector::instance().busy());

    const std::optional<korvel_test::DrawnText> button = widgetText("Disconnect");
    ASSERT_TRUE(button);
    click(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    step();
    EXPECT_TRUE(widgetText("PLC-Status: DISCONNECTED"));
    EXPECT_FALSE(widgetText("Connection lost")) << "a disconnect is no loss";

    // The read is stopped, well before its time-out, and nothing more is sent.
    ASSERT_TRUE(stepUntil([] { return !TagInspector::instance().busy(); }, 5s)) << "the read was not stopped";
    std::this_thread::sleep_for(1100ms);
    step(3);
    drainPool();
    EXPECT_EQ(plc.count("GetMultiVariables"), 1);
    EXPECT_EQ(PlcConnection::instance().lossCount(), losses);
    EXPECT_FALSE(widgetText("Connection lost"));
}

TEST_F(ConnectionLoss, PressesOfConnectDoNotPileUp)
{
    const ui::ImGuiPanel* topBarPanel = nullptr;
    for (const auto& drawn : frame().panels())
        if (drawn.panel != tablePanel)
            topBarPanel = drawn.panel;
    ASSERT_NE(topBarPanel, nullptr);
    const auto address = app_test::addressField(*topBarPanel);
    ASSERT_TRUE(address);
    click(*address);
    type("127.0.0.1");
    step();
    // A port that refuses at once: not 102, where a simulated PLC may listen.
    const qelm_test::RefusingPort refusing;
    const auto port = app_test::portField(*topBarPanel);
    ASSERT_TRUE(port);
    click(*port);
    type(std::to_string(refusing.port()));
    step();

    // The worker is busy: the first press waits behind it, one more may wait behind
    // that, further ones add nothing.
    std::promise<void> gate;
    ThreadPool::instance().submit([opening = gate.get_future()]() mutable { opening.wait(); });
    for (int press = 0; press < 4; ++press) {
        const auto button = widgetText("Connect");
        ASSERT_TRUE(button);
        click(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    }
    gate.set_value();
    drainPool();
    step();
    EXPECT_EQ(app_test::occurrences(log->text(), "failed to connect to PLC: "), 2u) << log->text();

    // Once they have ended, a press connects again.
    const auto button = widgetText("Connect");
    ASSERT_TRUE(button);
    click(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    drainPool();
    step();
    EXPECT_EQ(app_test::occurrences(log->text(), "failed to connect to PLC: "), 3u) << log->text();
}

} // namespace
