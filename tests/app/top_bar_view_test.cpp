// The top bar in a headless window, driven as a user would: type into its fields,
// press its buttons, read the texts it draws. The PLC is the simulated one; the
// version file comes from a local HTTPS server.
#include "look/AppTextures.h"
#include "look/Theme.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "Views/TopBarView.h"
#include "drawn_text.h"
#include "headless_app.h"
#include "imgui_items.h"
#include "log_capture.h"
#include "loopback.h"
#include "plcsim_fixture.h"
#include "top_bar_fields.h"
#include "version_server.h"

#include "korvel/ui/OpenInShell.h"
#include "korvel/ui/TextElement.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ui = korvel::ui;
using namespace std::chrono_literals;

// What the simulated demo program identifies itself as; after a connect it appears whole after
// "PLC-Type: ".
const std::string demoIdentification = "1;QELM-SIM 1500 DEMO ;V3.1";
const std::string downloadUrl = "https://downloads.korvel-software.example/korvel-plexa/setup-2.0.0.exe";
const std::string websiteUrl = "https://korvel-software.example/";
const std::vector<std::string> unsafeUrls{
    "file:///etc/passwd", "javascript:alert(1)", "-x", "https://", "http://host/",
    "https://downloads.korvel-software.example/setup 2.exe",
};

// The route path of an unsafe address: index 3 gives "/unsafe/3".
std::string unsafePath(std::size_t index) { return "/unsafe/" + std::to_string(index); }

std::map<std::string, qelm_test::VersionRoute> versionRoutes()
{
    // "/current" offers 1.1.2, the version the view shows, so no update follows; "/newer" offers
    // 2.0.0; "/silent" is the route whose check gets no answer.
    std::map<std::string, qelm_test::VersionRoute> routes{
        {"/current", {200, qelm_test::versionFile(1, 1, 2, downloadUrl), {}, false}},
        {"/newer", {200, qelm_test::versionFile(2, 0, 0, downloadUrl), {}, false}},
        {"/newer-in-plain-text", {200, qelm_test::versionFile(2, 0, 0, downloadUrl), {}, false}},
        {"/silent", {200, "", {}, true}},
    };
    for (std::size_t i = 0; i < unsafeUrls.size(); ++i)
        routes[unsafePath(i)] = {200, qelm_test::versionFile(2, 0, 0, unsafeUrls[i]), {}, false};
    return routes;
}

// Created by the environment before the first test and deleted after the last; tests use it only
// in between.
qelm_test::VersionServer* versionServer = nullptr;

// The version server, once per process; the job pool's worker is the process-wide
// services' (ui_tests_main.cpp).
class TopBarEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // One server for the whole process, so every test sees the same routes and the same CA
        // file.
        versionServer = new qelm_test::VersionServer(versionRoutes());
    }
    void TearDown() override
    {
        delete versionServer;
        versionServer = nullptr;
    }
};

// Registering during static initialisation makes gtest call SetUp before any test runs.
[[maybe_unused]] const auto* const topBarEnvironment = ::testing::AddGlobalTestEnvironment(new TopBarEnvironment);

// The demo program under another identification.
std::string demoProgramIdentifiedAs(const std::string& identification)
{
    // Loads the demo program's JSON and replaces only its identification field.
    nlohmann::json program = nlohmann::json::parse(std::ifstream(qelm_test::plcsimProgram("demo.json")));
    program["identification"] = identification;
    return program.dump();
}

// Returns once every job queued so far has run.
void drainPool()
{
    // The job refers to the local promise by reference; the wait returns only after the job has
    // set it.
    std::promise<void> done;
    ThreadPool::instance().submit([&done] { done.set_value(); });
    done.get_future().wait();
}

// What the shell hook was asked to open.
std::vector<std::string> opened;

// Takes the place of the platform's open-in-shell hook: records the path and reports success, so
// nothing is launched.
bool recordOpen(ImGuiContext*, const char* path)
{
    opened.emplace_back(path);
    return true;
}

class TopBar : public korvel_test::HeadlessApp {
protected:
    TopBar() : korvel_test::HeadlessApp(1280, 600) {}

    void SetUp() override
    {
        // Drained first so jobs left by an earlier test cannot write into this test's log capture.
        drainPool();
        opened.clear();
        // The platform IO is shared by the process, so the hook is saved here and put back in
        // TearDown.
        savedHook = ui::getPlatformIO().Platform_OpenInShellFn;
        ui::getPlatformIO().Platform_OpenInShellFn = recordOpen;
        // A fresh capture per test, so contains() sees only this test's lines.
        log.emplace();
    }

    void TearDown() override
    {
        drainPool();
        // The connection is process-wide; left up, it would change the next test's first frame.
        if (PlcConnection::instance().state() != ConnectionState::Disconnected)
            PlcConnection::instance().disconnect();
        log.reset();
        ui::getPlatformIO().Platform_OpenInShellFn = savedHook;
    }

    // Builds the top bar with the version file at `updatePath`; with `waitForCheck`,
    // returns once the update check has ended and its outcome is drawn.
    TopBarView* open(const std::string& updatePath, bool waitForCheck = true)
    {
        return openWithUpdateUrl(versionServer->url(updatePath), waitForCheck);
    }

    TopBarView* openWithUpdateUrl(const std::string& updateUrl, bool waitForCheck = true)
    {
        // Point the update check at the test server and its certificate authority; both are set
        // before the view is added.
        setenv("QELM_PLEXA_UPDATE_URL", updateUrl.c_str(), 1);
        setenv("QELM_PLEXA_CA_FILE", versionServer->caFile().c_str(), 1);
        auto* view = root.addChild<TopBarView>();
        view->setPreferredSize(1280.0f, 50.0f);
        // Waits for the update check job to finish; the step then draws its outcome.
        if (waitForCheck)
            drainPool();
        step();
        return view;
    }

    // The text widget that reads exactly `text`.
    std::optional<korvel_test::DrawnText> drawn(const std::string& text) const
    {
        // Matches only whole texts, unlike findText, which also matches a part.
        for (korvel_test::DrawnText& drawnText : korvel_test::widgetTexts(frame()))
            if (drawnText.text == text)
                return drawnText;
        return std::nullopt;
    }

    bool drawnStartingWith(const std::string& prefix) const
    {
        for (const korvel_test::DrawnText& drawnText : korvel_test::widgetTexts(frame()))
            if (drawnText.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    ui::Color colourOf(const std::string& text) const
    {
        const auto found = drawn(text);
        // 0 when the text is not drawn, so a colour check on a missing text fails instead of
        // crashing.
        return found ? found->color : 0;
    }

    void clickText(const std::string& text)
    {
        const auto found = drawn(text);
        ASSERT_TRUE(found) << text;
        // Clicks the middle of the text's rectangle.
        click(found->rect.x + found->rect.width / 2.0f, found->rect.y + found->rect.height / 2.0f);
    }

    // Connects to `plc` through the address and port fields; returns once the connection is shown.
    void connectTo(const qelm_test::PlcSim& plc)
    {
        typeAddress(plc.host());
        typePort(plc.port());
        clickText("Connect");
        // Steps frames while the connect runs on the worker; one more step draws the view after it
        // sees the connection.
        ASSERT_TRUE(stepUntil([&] { return drawn("PLC-Status: CONNECTED").has_value(); }));
        step();
    }

    std::optional<ui::RectangleRecord> drawnTexture(const ui::Texture* texture) const
    {
        for (const ui::RectangleRecord& record : frame().rectangles())
            if (texture != nullptr && record.rectangle.texture == texture)
                return record;
        return std::nullopt;
    }

    void clickTexture(const ui::Texture* texture)
    {
        const auto record = drawnTexture(texture);
        ASSERT_TRUE(record);
        const ui::draw::Rectangle& r = record->rectangle;
        click(r.position.x + r.size.x / 2.0f, r.position.y + r.size.y / 2.0f);
    }

    // The colour the connect button is drawn in (the one 140 x 28 rectangle).
    ui::Vec4 connectButtonColour() const
    {
        for (const ui::RectangleRecord& record : frame().rectangles())
            if (record.rectangle.size == ui::Vec2{140.0f, 28.0f})
                return record.rectangle.color;
        ADD_FAILURE() << "no connect button drawn";
        return {};
    }

    // The panel with the address and port fields.
    const ui::ImGuiPanel& connectionPanel() const
    {
        const auto panels = frame().panels();
        // The top bar must draw exactly one ImGui panel; at(0) throws if there is none.
        EXPECT_EQ(panels.size(), 1u);
        return *panels.at(0).panel;
    }

    std::optional<korvel_test::ImGuiItem> addressField() const { return app_test::addressField(connectionPanel()); }
    std::optional<korvel_test::ImGuiItem> portField() const { return app_test::portField(connectionPanel()); }

    // Clicks into the field and types `text`; a click into the port field selects what it holds.
    void typeInto(const std::optional<korvel_test::ImGuiItem>& field, const std::string& text)
    {
        ASSERT_TRUE(field);
        click(*field);
        type(text);
        step();  // the top bar sees the edit the frame after the panel made it
    }
    void typeAddress(const std::string& address) { typeInto(addressField(), address); }
    void typePort(int port) { typeInto(portField(), std::to_string(port)); }

    // Selects the whole address and deletes it.
    void clearAddress()
    {
        const auto field = addressField();
        ASSERT_TRUE(field);
        click(*field);
        // Ctrl+A selects the whole address so the one Backspace deletes all of it.
        press(ui::key::A, ui::mod::Control);
        press(ui::key::Backspace);
    }

    const Theme& theme = Theme::instance();
    // Used to find the logo and update buttons among the frame's rectangles by texture.
    const ui::Texture* logoIcon = AppTextures::svg("icons/korvel.svg", 256, 256);
    const ui::Texture* updateIcon = AppTextures::svg("icons/update.svg", 256, 256);
    std::optional<app_test::LogCapture> log;
    ui::OpenInShellFn savedHook = nullptr;
};

TEST_F(TopBar, FirstFrameShowsDisconnectedWithALockedConnectButton)
{
    // With "/current" the versions match, so no update icon appears and the version text keeps the
    // plain text colour.
    open("/current");
    EXPECT_EQ(colourOf("PLC-Status: DISCONNECTED"), theme.errorColor());
    EXPECT_EQ(colourOf("Korvel Software GmbH"), theme.textColor());
    EXPECT_EQ(colourOf("Version: 1.1.2"), theme.textColor());
    EXPECT_TRUE(drawn("Connect"));
    // Searched in the panel because the port is an ImGui field, not a widget text.
    EXPECT_TRUE(korvel_test::findText(frame(), connectionPanel(), "102")) << "the port starts at 102";
    EXPECT_FALSE(drawnStartingWith("PLC-Type"));
    // The accent is the locked one while the address is empty.
    EXPECT_EQ(connectButtonColour(), ui::colorToVec4(theme.accentLockedColor()));
    EXPECT_TRUE(drawnTexture(logoIcon));
    EXPECT_FALSE(drawnTexture(updateIcon));
    EXPECT_TRUE(log->contains("fetched version file: 1.1.2"));
    EXPECT_FALSE(log->contains("new version available"));
}

TEST_F(TopBar, ALongPlcIdentificationIsCutToItsColumnAndShownWholeWhenPointedAt)
{
    // Long enough that it cannot fit the column before the company text.
    const std::string identification = "1;QELM-SIM 1500 DEMO WITH A VERY LONG ORDER NUMBER 6ES7 516-3AN01-0AB0 ;V3.1";
    const qelm_test::TempProgram program(demoProgramIdentifiedAs(identification));
    qelm_test::PlcSim plc(program.path());
    open("/current");
    ASSERT_NO_FATAL_FAILURE(connectTo(plc));

    std::optional<korvel_test::DrawnText> line;
    for (const korvel_test::DrawnText& text : korvel_test::widgetTexts(frame()))
        if (text.text.rfind("PLC-Type: ", 0) == 0)
            line = text;
    ASSERT_TRUE(line);
    const auto company = drawn("Korvel Software GmbH");
    ASSERT_TRUE(company);
    EXPECT_TRUE(line->text.ends_with("...")) << line->text;
    // substr(10, size - 13) strips the 10 characters of "PLC-Type: " and the 3 of "..."; what is
    // left must be a prefix of the identification.
    EXPECT_EQ(identification.rfind(line->text.substr(10, line->text.size() - 13), 0), 0u) << line->text;
    // The cut line must end at least 32 px before the company text starts.
    EXPECT_LE(line->rect.x + line->rect.width, company->rect.x - 32.0f) << "the line runs into the spacing";
    EXPECT_FALSE(drawn("PLC-Type: " + identification));

    // Pointing 20 px into the line must show the whole text, and still within the 1280 px window.
    backend.injectMouseMove(line->rect.x + 20.0f, line->rect.y + line->rect.height / 2.0f);
    step();
    const auto whole = drawn("PLC-Type: " + identification);
    ASSERT_TRUE(whole) << "no whole text while pointed at";
    EXPECT_LE(whole->rect.x + whole->rect.width, 1280.0f) << "the whole text leaves the window";

    // Moves the pointer to the window centre, away from the line.
    backend.injectMouseMove(640.0f, 300.0f);
    step();
    EXPECT_FALSE(drawn("PLC-Type: " + identification)) << "the whole text stays after the pointer left";
    PlcConnection::instance().disconnect();
    step();
}

// The identification is the PLC's bytes, as a name is, and is shown by the same rule: a
// control character as its escape, a character the font lacks as its code point.
TEST_F(TopBar, ThePlcTypeLineShowsTheIdentificationByTheNamesDisplayRule)
{
    const qelm_test::TempProgram program(demoProgramIdentifiedAs("1;SIM\x07\xE4\xB8\xAD;V1"));
    qelm_test::PlcSim plc(program.path());
    open("/current");
    ASSERT_NO_FATAL_FAILURE(connectTo(plc));
    EXPECT_TRUE(drawn(R"(PLC-Type: 1;SIM\x07\U+4E2D;V1)"));
    PlcConnection::instance().disconnect();
    step();
}

TEST_F(TopBar, AnAddressUnlocksConnectAndAnEmptyOneLocksItAgain)
{
    open("/current");
    // Any non-empty address unlocks Connect, even one that names no host.
    typeAddress("1");
    EXPECT_EQ(connectButtonColour(), ui::colorToVec4(theme.accentColor()));
    clearAddress();
    EXPECT_EQ(connectButtonColour(), ui::colorToVec4(theme.accentLockedColor()));
}

TEST_F(TopBar, ConnectShowsConnectingThenConnectedAndDisconnectEndsIt)
{
    // Slow replies keep the attempt in view for a few frames.
    qelm_test::PlcSim plc(qelm_test::PlcSim::Options(qelm_test::plcsimProgram("demo.json"), R"({"delay_ms": 100})"));
    open("/current");
    typeAddress(plc.host());
    typePort(plc.port());
    clickText("Connect");

    ASSERT_TRUE(stepUntil([&] { return drawn("PLC-Status: CONNECTING").has_value(); }));
    EXPECT_EQ(colourOf("PLC-Status: CONNECTING"), theme.warningColor());
    EXPECT_TRUE(drawn("Connect"));
    ASSERT_TRUE(stepUntil([&] { return drawn("PLC-Status: CONNECTED").has_value(); }));
    EXPECT_EQ(colourOf("PLC-Status: CONNECTED"), theme.successColor());
    EXPECT_TRUE(drawn("Disconnect"));
    EXPECT_TRUE(drawn("PLC-Type: " + demoIdentification));

    // Without an address a connection that is up can still be ended.
    clearAddress();
    EXPECT_EQ(connectButtonColour(), ui::colorToVec4(theme.accentColor()));
    clickText("Disconnect");
    EXPECT_EQ(colourOf("PLC-Status: DISCONNECTED"), theme.errorColor());
    EXPECT_TRUE(drawn("Connect"));
    EXPECT_TRUE(drawn("PLC-Type: " + demoIdentification)) << "the last PLC's type stays";
    EXPECT_EQ(connectButtonColour(), ui::colorToVec4(theme.accentLockedColor()));
    EXPECT_EQ(PlcConnection::instance().state(), ConnectionState::Disconnected);
}

TEST_F(TopBar, ARefusedConnectionShowsConnectionFailed)
{
    // A local port that refuses, so the attempt fails at once.
    const qelm_test::RefusingPort refusing;
    open("/current");
    typeAddress("127.0.0.1");
    typePort(refusing.port());
    clickText("Connect");
    ASSERT_TRUE(stepUntil([&] { return drawn("Connection failed").has_value(); }));
    EXPECT_TRUE(drawn("PLC-Status: DISCONNECTED"));
    EXPECT_TRUE(log->contains("failed to connect to PLC: 3"));
}

TEST_F(TopBar, OnlyPortsFromOneTo65535AreTried)
{
    // An ordinary port is one that refuses, not 102: a simulated PLC may listen there.
    const qelm_test::RefusingPort refusing;
    // 0, -1 and ports above 65535 must be turned away before any attempt, with "Invalid port"; 1,
    // the refusing port and 65535 must reach an attempt that fails.
    const struct {
        int port;
        bool tried;
    } table[] = {
        {0, false}, {-1, false}, {65536, false}, {65638, false}, {1, true}, {refusing.port(), true}, {65535, true},
    };
    open("/current");
    typeAddress("127.0.0.1");
    for (const auto& row : table) {
        SCOPED_TRACE(row.port);
        const std::string before = log->text();
        typePort(row.port);
        // Clicks whichever label the button shows, so a row does not depend on the state the
        // previous row left.
        clickText(drawn("Connect") ? "Connect" : "Disconnect");
        drainPool();
        step();
        // Only the log lines this row added are checked.
        const std::string added = log->text().substr(before.size());
        EXPECT_EQ(added.find("failed to connect to PLC") != std::string::npos, row.tried) << added;
        EXPECT_EQ(added.find("invalid port: " + std::to_string(row.port)) != std::string::npos, !row.tried) << added;
        if (row.tried) {
            EXPECT_FALSE(drawn("Invalid port"));
        } else {
            EXPECT_EQ(colourOf("Invalid port"), theme.errorColor());
        }
    }
}

TEST_F(TopBar, AnOlderAttemptsFailureDoesNotCoverANewerConnection)
{
    // The initssl fault makes the first attempt fail; a job queued between the two attempts clears
    // it.
    qelm_test::PlcSim plc(qelm_test::PlcSim::Options(qelm_test::plcsimProgram("demo.json"), R"({"initssl": "error"})"));
    open("/current");
    typeAddress(plc.host());
    typePort(plc.port());

    // Two attempts behind a closed gate: the first meets the fault, the second does not.
    std::promise<void> gate;
    // Blocks the worker, so the first attempt, the fault clearing and the second attempt queue
    // behind it in that order.
    ThreadPool::instance().submit([opening = gate.get_future()]() mutable { opening.wait(); });
    clickText("Connect");
    ThreadPool::instance().submit([&plc] { plc.setFaults("{}"); });
    clickText("Connect");

    // A main thread slow to come round: both attempts end between its run of the
    // handed-over closures and its drawing, so the frame shows the connection before
    // the first attempt's failure arrives.
    const std::uint64_t connects = PlcConnection::instance().connectCount();
    bool released = false;
    // Runs once during the next step: opens the gate, then holds the main thread for up to 20 s
    // until the count rises, so both attempts end before the frame is drawn.
    ui::Application::registerTickCallback(this, [&] {
        if (released)
            return;
        released = true;
        gate.set_value();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (PlcConnection::instance().connectCount() == connects && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    });
    step();
    ui::Application::unregisterTickCallback(this);
    EXPECT_TRUE(drawn("PLC-Type: " + demoIdentification));
    drainPool();
    step();
    EXPECT_TRUE(drawn("PLC-Type: " + demoIdentification));
    EXPECT_FALSE(drawn("Connection failed"));
    EXPECT_TRUE(drawn("PLC-Status: CONNECTED"));
    // The older attempt did fail, as the log shows; only its message must not be drawn over the
    // newer connection.
    EXPECT_TRUE(log->contains("failed to connect to PLC: "));
}

TEST_F(TopBar, ANewerVersionShowsAnUpdateButtonThatOpensTheDownload)
{
    open("/newer");
    EXPECT_TRUE(log->contains("new version available: 2.0.0"));
    EXPECT_EQ(colourOf("Version: 1.1.2"), theme.warningColor());
    const auto button = drawnTexture(updateIcon);
    ASSERT_TRUE(button);
    // The update button is drawn 20 x 20.
    EXPECT_EQ(button->rectangle.size, (ui::Vec2{20.0f, 20.0f}));
    EXPECT_TRUE(opened.empty());

    clickTexture(updateIcon);
    EXPECT_EQ(opened, std::vector<std::string>{downloadUrl});
    clickTexture(logoIcon);
    EXPECT_EQ(opened, (std::vector<std::string>{downloadUrl, websiteUrl}));

    // Without a shell hook nothing is opened, and nothing breaks.
    ui::getPlatformIO().Platform_OpenInShellFn = nullptr;
    clickTexture(updateIcon);
    clickTexture(logoIcon);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(TopBar, AnUnsafeDownloadAddressShowsNoUpdateButton)
{
    for (std::size_t i = 0; i < unsafeUrls.size(); ++i) {
        SCOPED_TRACE(unsafeUrls[i]);
        const std::string before = log->text();
        TopBarView* view = open(unsafePath(i));
        const std::string added = log->text().substr(before.size());
        EXPECT_NE(added.find("failed to fetch version file: refused download URL"), std::string::npos) << added;
        EXPECT_FALSE(drawnTexture(updateIcon));
        EXPECT_EQ(colourOf("Version: 1.1.2"), theme.textColor());
        clickTexture(logoIcon);
        EXPECT_EQ(opened, std::vector<std::string>{websiteUrl}) << "only the logo opened anything";
        opened.clear();
        // Removed so the next round's open adds a fresh view that checks the next route.
        root.removeChild(view);
    }
}

TEST_F(TopBar, APlainTextUpdateAddressFailsLikeAnyFailedCheck)
{
    // The server's plain-text address; the check must give up without a request reaching the
    // server, as the empty user-agent list shows.
    openWithUpdateUrl(versionServer->plainUrl("/newer-in-plain-text"));
    EXPECT_TRUE(log->contains("failed to fetch version file: ")) << log->text();
    EXPECT_FALSE(log->contains("new version available"));
    EXPECT_FALSE(drawnTexture(updateIcon));
    EXPECT_EQ(colourOf("Version: 1.1.2"), theme.textColor());
    EXPECT_TRUE(versionServer->userAgents("/newer-in-plain-text").empty()) << "the plain-text port was asked";
}

TEST_F(TopBar, AConnectWaitsBehindAnUpdateCheckThatGetsNoAnswer)
{
    qelm_test::PlcSim plc(qelm_test::plcsimProgram("demo.json"));
    // Does not wait for the check, which never gets an answer.
    open("/silent", false);
    typeAddress(plc.host());
    typePort(plc.port());
    clickText("Connect");
    // The connect job waits on the worker behind the unanswered check.
    EXPECT_TRUE(drawn("PLC-Status: DISCONNECTED")) << "the attempt waits for the worker";

    bool checkEndedFirst = false;
    ASSERT_TRUE(stepUntil([&] {
        if (!drawn("PLC-Status: CONNECTING") && !drawn("PLC-Status: CONNECTED"))
            return false;
        // Records whether the check had already failed when the attempt first showed.
        checkEndedFirst = log->contains("failed to fetch version file: ");
        return true;
    }));
    EXPECT_TRUE(checkEndedFirst);
    // The check ended by its timeout, not by an answer.
    EXPECT_TRUE(log->contains("timed out")) << log->text();
    ASSERT_TRUE(stepUntil([&] { return drawn("PLC-Status: CONNECTED").has_value(); }));
}

} // namespace
