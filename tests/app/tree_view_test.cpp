// The tree view against the simulated PLC, driven and read as a user would: the
// spinner, the folders and rows drawn, tooltips, clicks on arrows and tags, the filter
// box. Each test has its own connection holder (with a short time-out) and watch list
// over the program's job pool.
#include "AppTextures.h"
#include "PlcConnection.h"
#include "TagInspector.h"
#include "Theme.h"
#include "ThreadPool.h"
#include "Views/TreeView.h"
#include "app_services.h"
#include "drawn_text.h"
#include "headless_app.h"
#include "plcsim_fixture.h"

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ui = korvel::ui;
using korvel_test::findItem;
using korvel_test::findText;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

constexpr std::uint32_t testTimeoutMs = 2000;

const Strings demoFolders{"Motors", "Valves", "Tanks", "Recipes", "Alarms", "Production",
                          "I",      "Q",      "M",     "S7Counters", "S7Timers"};

// The data blocks, then the areas, in the order the library lists them.
Strings foldersOf(const std::string& program)
{
    Strings names;
    for (const qelm_test::ExpectedBlock& block : qelm_test::expectedBrowse(program).blocks)
        names.push_back(block.name);
    return names;
}

// A simulator whose every Explore answers late, so a load is still running while the
// test acts.
qelm_test::PlcSim::Options slowExplore(const std::string& program)
{
    return qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram(program),
        R"({"rules": [{"action": "delay", "when": "Explore", "delay_ms": 300, "count": 0}]})");
}

class TreeViewTest : public korvel_test::HeadlessApp {
protected:
    TreeViewTest() : HeadlessApp(500, 700)
    {
        view = root.addChild<TreeView>(plc, ThreadPool::instance(), inspector);
        view->setPreferredSize(400.0f, 650.0f);
        step();
    }

    ~TreeViewTest() override
    {
        plc.disconnect();
        // The view's load and the watch list's reads use this test's holder: let the
        // worker finish them first.
        std::promise<void> drained;
        ThreadPool::instance().submit([&drained] { drained.set_value(); });
        drained.get_future().wait();
        root.removeChild(view);
    }

    qelm_test::PlcSim& demo() { return korvel_test::AppServices::get().plc(); }

    ui::ImGuiPanel& filterPanel() const { return dynamic_cast<ui::ImGuiPanel&>(*view->getChildren()[1]); }
    ui::ScrollView& scrollView() const { return dynamic_cast<ui::ScrollView&>(*view->getChildren()[2]); }
    ui::ImGuiPanel& treePanel() const { return dynamic_cast<ui::ImGuiPanel&>(*scrollView().getChildren()[0]); }

    bool spinnerShown() const
    {
        const ui::Texture* spinner = AppTextures::texture("icons/loading.png");
        for (const ui::RectangleRecord& drawn : frame().rectangles()) {
            if (drawn.rectangle.texture == spinner)
                return true;
        }
        return false;
    }

    // The texts the tree shows: the rows' labels, top to bottom, and any tooltip.
    Strings labels() const
    {
        Strings texts;
        for (const korvel_test::DrawnText& text : korvel_test::panelTexts(frame(), treePanel())) {
            if (text.shown)
                texts.push_back(text.text);
        }
        return texts;
    }

    // Steps frames until `done` holds; false after 20 s.
    bool stepUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            step();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    bool treeShows(const Strings& expected)
    {
        return stepUntil([&] { return !spinnerShown() && labels() == expected; });
    }

    void connect(const qelm_test::PlcSim& sim) { ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK); }

    // A click on the arrow of the row keyed `key` (a block's name or a node's path).
    void toggle(const std::string& key)
    {
        const auto node = findItem(treePanel(), "##" + key);
        ASSERT_TRUE(node) << key;
        click(node->rect.x + 10.0f, node->centre().y);
    }

    std::optional<korvel_test::ImGuiItem> row(const std::string& key)
    {
        return findItem(treePanel(), "##hit_" + key);
    }

    PlcConnection plc{testTimeoutMs};
    TagInspector inspector{plc, ThreadPool::instance(), [] { return std::chrono::steady_clock::now(); }};
    TreeView* view = nullptr;
};

TEST_F(TreeViewTest, FirstConnectShowsTheSpinnerThenTheFoldersWithTheAreasLast)
{
    EXPECT_FALSE(spinnerShown());
    EXPECT_TRUE(labels().empty());
    EXPECT_FALSE(findText(frame(), filterPanel(), "Search tags...")) << "no filter box without a tree";

    connect(demo());
    step();
    EXPECT_TRUE(spinnerShown()) << "from the frame the load is started in";
    EXPECT_TRUE(labels().empty());

    ASSERT_TRUE(treeShows(demoFolders));
    EXPECT_TRUE(findText(frame(), filterPanel(), "Search tags..."));
    const auto label = findText(frame(), treePanel(), "Motors");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->color, Theme::instance().textColor());
}

TEST_F(TreeViewTest, ABlockWhoseBrowseFailsIsAnEmptyFolderAndTheOthersLoad)
{
    const std::string program = qelm_test::plcsimProgram("conformance.json");
    qelm_test::PlcSim conformance(program);
    connect(conformance);
    const Strings folders = foldersOf(program);
    ASSERT_TRUE(treeShows(folders));

    toggle("Chain64"); // its structures nest too deep to be browsed
    EXPECT_EQ(labels(), folders);

    toggle("Shapes");
    EXPECT_GT(labels().size(), folders.size());
}

TEST_F(TreeViewTest, HoverShowsTheTooltipsAndAClickWatchesATagOnce)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));

    hover(*row("Production"));
    EXPECT_TRUE(findText(frame(), treePanel(), "DB-Number: 6"));
    const auto hovered = findText(frame(), treePanel(), "Production");
    ASSERT_TRUE(hovered);
    EXPECT_EQ(hovered->color, Theme::instance().textHoveredColor());

    toggle("Production");
    const auto batchCounter = row("Production.BatchCounter");
    ASSERT_TRUE(batchCounter);
    hover(*batchCounter);
    EXPECT_TRUE(findText(frame(), treePanel(), "Datatype: DINT"));

    click(*batchCounter);
    click(*batchCounter);
    ASSERT_EQ(inspector.entries().size(), 1u);
    EXPECT_EQ(inspector.entries()[0].name, "Production.BatchCounter");
    EXPECT_EQ(inspector.entries()[0].typeName, "DINT");
}

TEST_F(TreeViewTest, ASilentPlcEndsTheReloadAfterOneTimeOutAndTheOldTreeStays)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));

    // The listing is answered; the first block's type listing never is.
    qelm_test::PlcSim silent(qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram("conformance.json"),
        R"({"rules": [{"action": "drop", "when": "Explore", "nth": 2, "count": 0}]})"));
    connect(silent);
    step();
    EXPECT_TRUE(spinnerShown());
    ASSERT_TRUE(treeShows(demoFolders));
    EXPECT_EQ(silent.count("Explore"), 2) << "a block was tried after the time-out";
}

TEST_F(TreeViewTest, DisconnectAndReconnectDuringALoadLoadsTheNewConnection)
{
    qelm_test::PlcSim slow(slowExplore("demo.json"));
    connect(slow);
    step();
    ASSERT_TRUE(spinnerShown());
    std::this_thread::sleep_for(100ms); // the worker is waiting for the listing

    plc.disconnect();
    const std::string program = qelm_test::plcsimProgram("conformance.json");
    qelm_test::PlcSim other(program);
    connect(other);

    EXPECT_TRUE(treeShows(foldersOf(program)));
}

TEST_F(TreeViewTest, AReloadKeepsTheTypedFilterApplied)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));
    click(*findItem(filterPanel(), "##TagFilter"));
    type("heartbeat");
    ASSERT_TRUE(treeShows({"Production", "M"}));

    plc.disconnect();
    connect(demo());
    ASSERT_TRUE(stepUntil([&] { return spinnerShown(); }));
    EXPECT_TRUE(treeShows({"Production", "M"}));
    EXPECT_TRUE(findText(frame(), filterPanel(), "heartbeat"));
}

// Under AddressSanitizer this also shows that no watch-list read and no row of the
// watch list touches the lists a reload frees.
TEST_F(TreeViewTest, TheOldTreeCannotBeClickedWhileAReloadRunsAndTheWatchListStartsEmpty)
{
    qelm_test::PlcSim slow(slowExplore("demo.json"));
    connect(slow);
    ASSERT_TRUE(treeShows(demoFolders));
    toggle("Production");
    const auto batchCounter = row("Production.BatchCounter");
    ASSERT_TRUE(batchCounter);
    click(*batchCounter);
    ASSERT_EQ(inspector.entries().size(), 1u);
    // A read of the old tag is under way or queued when the reload starts.
    ASSERT_TRUE(stepUntil([&] { return inspector.busy(); }));

    plc.disconnect();
    connect(slow);
    step();
    EXPECT_TRUE(inspector.entries().empty()) << "emptied when the reload started";
    click(*batchCounter);
    EXPECT_TRUE(inspector.entries().empty()) << "the old tree took a click";

    ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && row("Production.BatchCounter"); }));
    EXPECT_TRUE(inspector.entries().empty());
    click(*row("Production.BatchCounter")); // the block stayed open across the reload
    ASSERT_EQ(inspector.entries().size(), 1u);
    EXPECT_EQ(inspector.entries()[0].name, "Production.BatchCounter");
    EXPECT_TRUE(stepUntil([&] { return !inspector.entries()[0].value.empty(); }));
}

TEST_F(TreeViewTest, OnlyTheRowsInSightAreDrawnAndTheScrollExtentCountsThemAll)
{
    const qelm_test::TempProgram program(R"({
        "identification": "1;QELM-SIM BIG ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Big", "members": [{"name": "samples", "type": "Array[0..9999] of Int"}]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim big(program.path());
    connect(big);
    const Strings folders{"Big", "I", "Q", "M", "S7Counters", "S7Timers"};
    ASSERT_TRUE(treeShows(folders));
    const float rowHeight = treePanel().getActualSize().y / static_cast<float>(folders.size());

    toggle("Big");
    toggle("Big.samples");
    step();
    EXPECT_EQ(treePanel().getActualSize().y, rowHeight * (folders.size() + 1 + 10000));
    EXPECT_LT(korvel_test::imguiItems(treePanel()).size(), 100u);
    Strings shown = labels();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[2], "[0]");

    backend.injectMouseMove(100.0f, 300.0f);
    backend.injectScroll(0.0f, -100000.0f);
    step(2);
    shown = labels();
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(Strings(shown.end() - 6, shown.end()), (Strings{"[9999]", "I", "Q", "M", "S7Counters", "S7Timers"}));
    EXPECT_LT(korvel_test::imguiItems(treePanel()).size(), 100u);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices({}));
    return RUN_ALL_TESTS();
}
