// The tree view against the simulated PLC with the program's assets.
#include "log_capture.h"
#include "tree_view_fixture.h"

namespace {

using namespace tree_view_test;

// Before a connection there is no spinner, no row and no filter box. After connecting, the spinner
// shows while the load runs, and the rows appear only when it ends, with the areas after the data
// blocks.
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
    // Lets earlier jobs finish first, so their log lines stay out of the capture.
    drainPool();
    std::optional<app_test::LogCapture> log(std::in_place);
    connect(conformance);
    const Strings folders = foldersOf(program);
    ASSERT_TRUE(treeShows(folders));
    // Waits for the load job's log lines before the capture is read, and the reset below ends the
    // capture.
    drainPool();
    const std::string logged = log->text();
    log.reset();
    // Its blocks fail in more than one way; the load is logged once.
    EXPECT_EQ(app_test::occurrences(logged, "failed to load the tags: "), 1u) << logged;

    // Opening the failed block adds no rows; its label is drawn in the error colour, and its
    // tooltip names the status code.
    toggle("Chain64"); // its structures nest too deep to be browsed
    EXPECT_EQ(labels(), folders);
    EXPECT_EQ(findText(frame(), treePanel(), "Chain64")->color, Theme::instance().errorColor());
    hover(*row("Chain64"));
    EXPECT_TRUE(findText(frame(), treePanel(), "Tags could not be loaded:"));
    EXPECT_TRUE(findText(frame(), treePanel(), "PROTOCOL_ERROR (5)")) << shownText();

    toggle("Empty"); // a block without tags is an ordinary empty folder
    EXPECT_EQ(labels(), folders);
    EXPECT_EQ(findText(frame(), treePanel(), "Empty")->color, Theme::instance().textColor());
    hover(*row("Empty"));
    EXPECT_FALSE(findText(frame(), treePanel(), "Tags could not be loaded"));

    // A healthy block next to the failing ones still opens onto rows.
    toggle("Shapes");
    EXPECT_GT(labels().size(), folders.size());
}

// A type listing answered with a reply that cannot be read fails every block alike, on
// a connection that goes on: each block says why, the log says it once.
TEST_F(TreeViewTest, AnUnreadableTypeListingFailsEveryBlockAndIsLoggedOnce)
{
    // Only the second Explore, the first block's type listing, gets a garbage reply.
    qelm_test::PlcSim unreadable(qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram("demo.json"),
        R"({"rules": [{"action": "malformed", "kind": "garbage", "when": "Explore", "nth": 2}]})"));
    drainPool();
    std::optional<app_test::LogCapture> log(std::in_place);
    connect(unreadable);
    ASSERT_TRUE(treeShows(demoFolders));
    drainPool();
    const std::string logged = log->text();
    log.reset();

    for (const std::string& folder : demoFolders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(findText(frame(), treePanel(), folder)->color, Theme::instance().errorColor());
    }
    hover(*row("Production"));
    EXPECT_TRUE(findText(frame(), treePanel(), "PROTOCOL_ERROR (5)")) << shownText();
    // The protocol error does not drop the connection.
    EXPECT_EQ(plc.state(), ConnectionState::Connected);
    EXPECT_EQ(app_test::occurrences(logged, "failed to load the tags: "), 1u) << logged;
    EXPECT_EQ(app_test::occurrences(logged, "failed to load the tags: PROTOCOL_ERROR (5)"), 1u) << logged;
}

// Rows deeper than the view is wide, reached with a plain mouse: the wheel brings the
// deepest row into sight and the horizontal scrollbar, dragged to its end, its arrow
// and name, until the leaf 63 levels down is seen whole and clicked.
TEST_F(TreeViewTest, TheDeepestRowsCanBeScrolledToWithTheScrollbarsAndClicked)
{
    const std::string program = qelm_test::plcsimProgram("conformance.json");
    qelm_test::PlcSim conformance(program);
    connect(conformance);
    ASSERT_TRUE(treeShows(foldersOf(program)));
    EXPECT_FALSE(scrollView().hasScrollbar(ui::ScrollView::Axis::Horizontal)) << "the folders fit";
    // Scrolls the wheel to the bottom and then, if there is a horizontal scrollbar, drags its grab
    // far to the right, so the deepest row's arrow comes into sight.
    const auto toTheDeepestRow = [&] {
        backend.injectMouseMove(200.0f, 300.0f);
        backend.injectScroll(0.0f, -100000.0f);
        step(2);
        if (!scrollView().hasScrollbar(ui::ScrollView::Axis::Horizontal))
            return; // the rows still fit
        const ui::Rect grab = scrollView().scrollbarGrab(ui::ScrollView::Axis::Horizontal);
        const float y = grab.y + grab.height / 2;
        backend.injectMouseMove(grab.x + grab.width / 2, y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
        backend.injectMouseMove(10000.0f, y);
        step();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step(2);
    };
    toggle("Chain63");
    toggle("Root");
    // One pass per level. Rows are listed top to bottom, so nexts.back() is the deepest Next
    // shown, and opening it reveals the next level.
    for (int level = 2; level < 64; ++level) {
        SCOPED_TRACE(level);
        toTheDeepestRow();
        const std::vector<std::size_t> nexts = rowIndices("Next");
        ASSERT_FALSE(nexts.empty()) << "the deepest row is out of sight";
        toggleRow(nexts.back());
    }
    toTheDeepestRow();
    ASSERT_TRUE(scrollView().hasScrollbar(ui::ScrollView::Axis::Horizontal));
    const auto leaf = row("Leaf");
    ASSERT_TRUE(leaf);
    const ui::Rect track = scrollView().scrollbarTrack(ui::ScrollView::Axis::Horizontal);
    const ui::Rect grab = scrollView().scrollbarGrab(ui::ScrollView::Axis::Horizontal);
    // The horizontal scroll is at its maximum.
    EXPECT_EQ(grab.x + grab.width, track.x + track.width) << "the grab is at the end of its track";
    const ui::Rect name = findText(frame(), treePanel(), "Leaf")->rect;
    // An 8-pixel margin between the end of the name and the vertical scrollbar.
    EXPECT_LE(name.x + name.width + 8.0f, scrollView().scrollbarTrack(ui::ScrollView::Axis::Vertical).x)
        << "the name ends clear of the panel's border and the vertical scrollbar";
    click(*leaf);
    ASSERT_EQ(inspector.entries().size(), 1u);
    // The watched name is the node's dot-joined path.
    EXPECT_TRUE(inspector.entries()[0].name.ends_with(".Next.Next.Leaf"));
}

// A row is known by the object it shows, not by its name: a data block named like an
// area opens and closes on its own, and each keeps its state across a reload.
TEST_F(TreeViewTest, ABlockAndAnAreaOfOneNameOpenOneAtATime)
{
    // Data block M and area M share one name, and each holds one member.
    const qelm_test::TempProgram program(R"({
        "identification": "1;QELM-SIM IDS ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "M", "members": [{"name": "InBlock", "type": "Int"}]}],
        "areas": {"I": [], "Q": [], "M": [{"name": "InArea", "type": "Bool"}], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    connect(sim);
    ASSERT_TRUE(treeShows({"M", "I", "Q", "M", "S7Counters", "S7Timers"}));

    // front() is the block M, since blocks are listed before the areas; back() is the area M.
    toggleRow(rowIndices("M").front());
    EXPECT_EQ(labels(), (Strings{"M", "InBlock", "I", "Q", "M", "S7Counters", "S7Timers"}));
    toggleRow(rowIndices("M").front());
    toggleRow(rowIndices("M").back());
    EXPECT_EQ(labels(), (Strings{"M", "I", "Q", "M", "InArea", "S7Counters", "S7Timers"}));

    // A reconnect reloads the tree. The area stays open and the block stays closed, because each
    // row keeps its own state.
    plc.disconnect();
    connect(sim);
    ASSERT_TRUE(stepUntil([&] { return spinnerShown(); }));
    EXPECT_TRUE(treeShows({"M", "I", "Q", "M", "InArea", "S7Counters", "S7Timers"}));
}

// Names steer no widget identity: "###" in a name would give two nodes one id. And a
// name is shown escaped: a newline in it would draw over the next row.
TEST_F(TreeViewTest, NodesWhoseNamesShareAnIdSuffixOpenOnTheirOwnAndNamesStayOnTheirRow)
{
    const qelm_test::TempProgram program(R"({
        "identification": "1;QELM-SIM IDS ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Ids", "members": [
            {"name": "a###x", "type": "Struct", "members": [{"name": "first", "type": "Int"}]},
            {"name": "b###x", "type": "Struct", "members": [{"name": "second", "type": "Int"}]},
            {"name": "two\nlines", "type": "Int"}]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    connect(sim);
    ASSERT_TRUE(treeShows({"Ids", "I", "Q", "M", "S7Counters", "S7Timers"}));
    toggle("Ids");
    toggle("b###x");
    // "###" merges nothing: only b###x opened. The newline is drawn as the two characters
    // backslash and n.
    EXPECT_EQ(labels(),
              (Strings{"Ids", "a###x", "b###x", "second", "two\\nlines", "I", "Q", "M", "S7Counters", "S7Timers"}));
    click(*row("second"));
    ASSERT_EQ(inspector.entries().size(), 1u);
    // The watched name uses the raw names, not the escaped labels.
    EXPECT_EQ(inspector.entries()[0].name, "Ids.b###x.second");
}

TEST_F(TreeViewTest, HoverShowsTheTooltipsAndAClickWatchesATagOnce)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));

    hover(*row("Production"));
    // A block's tooltip gives its number.
    EXPECT_TRUE(findText(frame(), treePanel(), "DB-Number: 6"));
    const auto hovered = findText(frame(), treePanel(), "Production");
    ASSERT_TRUE(hovered);
    EXPECT_EQ(hovered->color, Theme::instance().textHoveredColor());

    toggle("Production");
    const auto batchCounter = row("BatchCounter");
    ASSERT_TRUE(batchCounter);
    hover(*batchCounter);
    EXPECT_TRUE(findText(frame(), treePanel(), "Datatype: DINT"));

    // Two clicks leave a single entry: a tag that is already watched is not added again.
    click(*batchCounter);
    click(*batchCounter);
    ASSERT_EQ(inspector.entries().size(), 1u);
    EXPECT_EQ(inspector.entries()[0].name, "Production.BatchCounter");
    EXPECT_EQ(inspector.entries()[0].typeName, "DINT");

    // The folder and tag icons were drawn in this frame.
    const std::set<const void*> textures = texturesDrawn();
    EXPECT_TRUE(textures.count(AppTextures::svg("icons/folder.svg", 256, 256)));
    EXPECT_TRUE(textures.count(AppTextures::svg("icons/tag.svg", 256, 256)));
}

// Pointed at near the view's right edge, a tag's row has no room right of the pointer
// for its tooltip: the tooltip shows whole within the view, clear of its scrollbars,
// however far the rows reach right and below.
TEST_F(TreeViewTest, ATooltipAtTheViewsRightEdgeShowsWholeWithinTheView)
{
    const std::string longName = "ConveyorSection02DriveTemperatureSensorAverageValueOfTheLastHourBeforeTheShiftChange";
    std::string members = R"({"name": ")" + longName + R"(", "type": "Int"})";
    // Thirty further members make the tree taller than the view, so a vertical scrollbar appears.
    for (int member = 0; member < 30; ++member)
        members += R"(, {"name": "Value)" + std::to_string(member) + R"(", "type": "Int"})";
    const qelm_test::TempProgram program(R"({"identification": "1;QELM-SIM WIDE ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Plant", "members": [)" + members + R"(]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    connect(sim);
    ASSERT_TRUE(treeShows({"Plant", "I", "Q", "M", "S7Counters", "S7Timers"}));
    toggle("Plant");
    ASSERT_TRUE(scrollView().hasScrollbar(ui::ScrollView::Axis::Vertical));
    ASSERT_TRUE(scrollView().hasScrollbar(ui::ScrollView::Axis::Horizontal));

    // The view cuts the name: it shows the name's start.
    const auto wide = findText(frame(), treePanel(), "ConveyorSection02");
    ASSERT_TRUE(wide);
    const ui::Rect bar = scrollView().scrollbarTrack(ui::ScrollView::Axis::Vertical);
    // Points 10 pixels left of the vertical scrollbar, on the wide row.
    backend.injectMouseMove(bar.x - 10.0f, wide->rect.y + wide->rect.height / 2);
    step(2);
    const auto tip = findText(frame(), treePanel(), "Datatype: INT");
    ASSERT_TRUE(tip) << "no tooltip";
    EXPECT_TRUE(tip->whole) << "cut by the tooltip's or the view's edge";
    EXPECT_LE(tip->rect.x + tip->rect.width, bar.x) << "under the vertical scrollbar";
    EXPECT_GE(tip->rect.x, scrollView().getWorldPosition().x) << "left of the view";
    EXPECT_LE(tip->rect.y + tip->rect.height, scrollView().scrollbarTrack(ui::ScrollView::Axis::Horizontal).y)
        << "under the horizontal scrollbar";
}

// One failing reload: a label, the simulator's fault rules, the single line the view must show,
// and the number of Explore requests expected.
struct FailingLoadCase {
    const char* what;
    const char* faults;
    const char* line;
    int explores; // Explore requests the load sent
};

// A tree belongs to the PLC it was browsed on: a reload from another PLC that fails
// leaves no tag of the first one to be read from the second.
TEST_F(TreeViewTest, AReloadThatFailsEmptiesTheTreeAndSaysWhyUntilALoadSucceeds)
{
    // In the first case the first Explore, the block listing, returns value 1. In the second, the
    // second Explore gets no answer until the time-out.
    const std::vector<FailingLoadCase> table{
        {"the data-block listing is refused",
         R"({"rules": [{"action": "return_value", "when": "Explore", "nth": 1, "value": 1}]})",
         "Tags could not be loaded: SYSTEM_EVENT (8)", 1},
        {"the first block's type listing is never answered",
         R"({"rules": [{"action": "drop", "when": "Explore", "nth": 2, "count": 0}]})",
         "Tags could not be loaded: TIMEOUT (4)", 2},
    };
    view->setPreferredSize(400.0f, 300.0f); // the tree scrolls
    for (const FailingLoadCase& row : table) {
        SCOPED_TRACE(row.what);
        connect(demo());
        ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && this->row("Production"); }));
        // Production stays open across reloads, so by the second case it is already open, and
        // toggling it again would close it.
        if (!this->row("BatchCounter"))
            toggle("Production");
        const auto batchCounter = this->row("BatchCounter");
        ASSERT_TRUE(batchCounter);
        // Scrolled down, so the next test step can see that a reload changes the view.
        scrollView().setScroll({0.0f, 40.0f});
        step();
        ASSERT_GT(scrollView().getScroll().y, 0.0f);

        qelm_test::PlcSim failing(qelm_test::PlcSim::Options(qelm_test::plcsimProgram("conformance.json"), row.faults));
        drainPool();
        std::optional<app_test::LogCapture> log(std::in_place);
        connect(failing);
        // After the failure only the error line is shown: the previous tree is gone.
        ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && shownText() == row.line; })) << shownText();
        drainPool();
        const std::string logged = log->text();
        log.reset();
        EXPECT_EQ(failing.count("Explore"), row.explores);
        EXPECT_FALSE(findText(frame(), filterPanel(), "Search tags...")) << "no filter box without a tree";
        EXPECT_EQ(findText(frame(), treePanel(), "Tags could not be loaded")->color, Theme::instance().errorColor());
        // Clicks where the first PLC's BatchCounter row used to be; no watch entry may come of it.
        click(*batchCounter);
        EXPECT_TRUE(inspector.entries().empty()) << "a tag of the first PLC took a click";
        const auto firstError = logged.find("failed to load the tags");
        EXPECT_NE(firstError, std::string::npos) << logged;
        EXPECT_EQ(logged.find("failed to load the tags", firstError + 1), std::string::npos) << "logged twice";

        // Back to the demo PLC before the next case. The rows start from the top again.
        connect(demo());
        ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && this->row("Production"); }));
        EXPECT_EQ(labels().front(), "Motors");
    }
}

TEST_F(TreeViewTest, AReloadedTreeIsShownFromItsTop)
{
    view->setPreferredSize(400.0f, 300.0f); // the tree scrolls
    connect(demo());
    ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && row("Production"); }));
    toggle("Production");
    scrollView().setScroll({0.0f, 60.0f});
    step();
    ASSERT_GT(scrollView().getScroll().y, 0.0f);

    // Connecting again without a disconnect also reloads the tree.
    connect(demo());
    ASSERT_TRUE(stepUntil([&] { return spinnerShown(); }));
    ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && row("Production"); }));
    EXPECT_EQ(scrollView().getScroll().y, 0.0f);
}

TEST_F(TreeViewTest, DisconnectAndReconnectDuringALoadLoadsTheNewConnection)
{
    qelm_test::PlcSim slow(slowExplore("demo.json"));
    connect(slow);
    step();
    ASSERT_TRUE(spinnerShown());
    // Sleeps 100 ms of the 300 ms delay, so the old load is still in flight.
    std::this_thread::sleep_for(100ms); // the worker is waiting for the listing

    plc.disconnect();
    const std::string program = qelm_test::plcsimProgram("conformance.json");
    qelm_test::PlcSim other(program);
    connect(other);

    // The tree shows the second simulator's blocks, not the first one's.
    EXPECT_TRUE(treeShows(foldersOf(program)));
}

TEST_F(TreeViewTest, ALoadEndedByADisconnectEmptiesTheTreeWithoutAWord)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));
    qelm_test::PlcSim unanswered(qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram("demo.json"), R"({"rules": [{"action": "drop", "when": "Explore", "count": 0}]})"));
    connect(unanswered);
    // Waits until the load has sent its one Explore, which is never answered.
    ASSERT_TRUE(stepUntil([&] { return spinnerShown() && unanswered.count("Explore") == 1; }));

    std::optional<app_test::LogCapture> log(std::in_place);
    plc.disconnect();
    ASSERT_TRUE(stepUntil([&] { return !spinnerShown(); }));
    drainPool();
    // The extra drain and step let the ended load's result reach the view.
    step();
    EXPECT_EQ(labels(), Strings{}) << shownText();
    EXPECT_FALSE(findText(frame(), filterPanel(), "Search tags..."));
    const std::string logged = log->text();
    log.reset();
    EXPECT_EQ(logged.find("failed to load the tags"), std::string::npos) << logged;
    // A disconnect asked for is not counted as a lost connection.
    EXPECT_EQ(plc.lossCount(), 0u);
}

TEST_F(TreeViewTest, AReloadKeepsTheTypedFilterApplied)
{
    connect(demo());
    ASSERT_TRUE(treeShows(demoFolders));
    // Focuses the filter box, found by its ImGui id, before typing.
    click(*findItem(filterPanel(), "##TagFilter"));
    type("heartbeat");
    // The filter shows only the two folders whose tags match.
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
    // The slow simulator keeps the reload running while the test clicks.
    qelm_test::PlcSim slow(slowExplore("demo.json"));
    connect(slow);
    ASSERT_TRUE(treeShows(demoFolders));
    toggle("Production");
    const auto batchCounter = row("BatchCounter");
    ASSERT_TRUE(batchCounter);
    click(*batchCounter);
    ASSERT_EQ(inspector.entries().size(), 1u);
    // A read of the old tag is under way or queued when the reload starts.
    ASSERT_TRUE(stepUntil([&] { return inspector.busy(); }));

    plc.disconnect();
    connect(slow);
    step();
    // The watch list is emptied as soon as the reload starts, even though a read of the old tag is
    // pending.
    EXPECT_TRUE(inspector.entries().empty()) << "emptied when the reload started";
    // The row rectangle saved from the old tree must not add an entry while the reload runs.
    click(*batchCounter);
    EXPECT_TRUE(inspector.entries().empty()) << "the old tree took a click";

    ASSERT_TRUE(stepUntil([&] { return !spinnerShown() && row("BatchCounter"); }));
    EXPECT_TRUE(inspector.entries().empty());
    click(*row("BatchCounter")); // the block stayed open across the reload
    ASSERT_EQ(inspector.entries().size(), 1u);
    EXPECT_EQ(inspector.entries()[0].name, "Production.BatchCounter");
    // A value read through the new tree arrives.
    EXPECT_TRUE(stepUntil([&] { return !inspector.entries()[0].value.empty(); }));
}

TEST_F(TreeViewTest, OnlyTheRowsInSightAreDrawnAndTheScrollExtentCountsThemAll)
{
    // One array of 10000 elements, to compare the rows drawn with the rows counted.
    const qelm_test::TempProgram program(R"({
        "identification": "1;QELM-SIM BIG ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Big", "members": [{"name": "samples", "type": "Array[0..9999] of Int"}]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim big(program.path());
    connect(big);
    const Strings folders{"Big", "I", "Q", "M", "S7Counters", "S7Timers"};
    ASSERT_TRUE(treeShows(folders));
    // Row height, taken from the six folder rows that fill the panel's height.
    const float rowHeight = treePanel().getActualSize().y / static_cast<float>(folders.size());

    toggle("Big");
    toggle("samples");
    step();
    // The panel's height counts every row (6 folders, samples and 10000 elements), yet fewer than
    // 100 ImGui items exist.
    EXPECT_EQ(treePanel().getActualSize().y, rowHeight * (folders.size() + 1 + 10000));
    EXPECT_LT(korvel_test::imguiItems(treePanel()).size(), 100u);
    Strings shown = labels();
    ASSERT_GE(shown.size(), 3u);
    // Index 2 is the first element, after Big and samples.
    EXPECT_EQ(shown[2], "[0]");

    backend.injectMouseMove(100.0f, 300.0f);
    backend.injectScroll(0.0f, -100000.0f);
    step(2);
    shown = labels();
    ASSERT_GE(shown.size(), 6u);
    // At the bottom, the last element is followed by the area folders.
    EXPECT_EQ(Strings(shown.end() - 6, shown.end()), (Strings{"[9999]", "I", "Q", "M", "S7Counters", "S7Timers"}));
    EXPECT_LT(korvel_test::imguiItems(treePanel()).size(), 100u);
}

} // namespace

// Registers the process-wide services as a gtest environment, which gtest then owns and sets up
// before the tests run.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices({}));
    return RUN_ALL_TESTS();
}
