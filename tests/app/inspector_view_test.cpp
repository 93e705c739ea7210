// The watch table with the program's assets: what it shows for the watch list, how a
// row is removed, and what a long list draws.
#include "services/PlcConnection.h"
#include "app_services.h"
#include "browsed_tags.h"
#include "watch_table_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
const std::vector<std::string> header{"Name", "Type", "Value"};

qelm_s7_tag tagNamed(const char* name, std::uint8_t type)
{
    return qelm_s7_tag{type, {}, const_cast<char*>(name)};
}

using WatchTableTest = app_test::WatchTable;

TEST_F(WatchTableTest, AnEmptyListShowsTheHeaderRowAlone)
{
    EXPECT_EQ(rows(), Rows{header});
}

TEST_F(WatchTableTest, RowsShowNameTypeAndValueInWatchOrder)
{
    qelm_test::PlcSim& plc = korvel_test::AppServices::get().plc();
    const app_test::BrowsedTags tags(plc);
    ASSERT_EQ(PlcConnection::instance().connect(plc.host(), plc.port()), QELM_S7_OK);
    TagInspector& inspector = TagInspector::instance();
    for (const char* name : {"Tanks.Raw.Capacity", "Motors.Conveyor.Running", "Motors.Conveyor.Setpoint"}) {
        ASSERT_NE(tags.find(name), nullptr) << name;
        inspector.add(tags.find(name));
    }
    step(2);
    EXPECT_EQ(rows(), (Rows{header, {"Tanks.Raw.Capacity", "DINT"}, {"Motors.Conveyor.Running", "BOOL"},
                            {"Motors.Conveyor.Setpoint", "REAL"}}))
        << "values stay empty until read";

    // The tree view runs the watch list's update every frame; here the test does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inspector.entries().back().value.empty() && std::chrono::steady_clock::now() < deadline) {
        inspector.update();
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    step();
    EXPECT_EQ(rows(), (Rows{header, {"Tanks.Raw.Capacity", "DINT", "40000"}, {"Motors.Conveyor.Running", "BOOL", "true"},
                            {"Motors.Conveyor.Setpoint", "REAL", "1450"}}));
    inspector.clear();
    PlcConnection::instance().disconnect();
}

TEST_F(WatchTableTest, TheRemoveButtonRemovesExactlyItsRow)
{
    std::vector<qelm_s7_tag> tags{tagNamed("Line.A", 5), tagNamed("Line.B", 5), tagNamed("Line.C", 5)};
    for (const qelm_s7_tag& tag : tags)
        TagInspector::instance().add(&tag);
    step(2);
    const auto button = removeButtonOf("Line.B");
    ASSERT_TRUE(button);
    click(*button);
    ASSERT_EQ(TagInspector::instance().entries().size(), 2u);
    EXPECT_EQ(TagInspector::instance().entries()[0].tag, &tags[0]);
    EXPECT_EQ(TagInspector::instance().entries()[1].tag, &tags[2]);
    step(2);
    EXPECT_EQ(rows(), (Rows{header, {"Line.A", "INT"}, {"Line.C", "INT"}}));
}

TEST_F(WatchTableTest, RowsWhoseNamesHashAlikeAreRemovedByTheirOwnButtons)
{
    // ImGui hashes an id string from its last "###" on: both names give the same id.
    for (const char* removedFirst : {"a###x", "b###x"}) {
        std::vector<qelm_s7_tag> tags{tagNamed("a###x", 5), tagNamed("b###x", 5)};
        for (const qelm_s7_tag& tag : tags)
            TagInspector::instance().add(&tag);
        step(2);
        const std::string keptName = removedFirst == std::string("a###x") ? "b###x" : "a###x";
        const auto button = removeButtonOf(removedFirst);
        ASSERT_TRUE(button) << removedFirst;
        click(*button);
        ASSERT_EQ(TagInspector::instance().entries().size(), 1u) << removedFirst;
        EXPECT_EQ(TagInspector::instance().entries()[0].name, keptName) << removedFirst;
        step(2);
        EXPECT_EQ(rows(), (Rows{header, {keptName, "INT"}})) << removedFirst;

        const auto lastButton = removeButtonOf(keptName);
        ASSERT_TRUE(lastButton) << keptName;
        click(*lastButton);
        EXPECT_TRUE(TagInspector::instance().entries().empty()) << keptName;
    }
}

TEST_F(WatchTableTest, NamesStayOnTheirLineAndShowEveryCharacterOrItsCodePoint)
{
    // Greek from the fallback font, Cyrillic from either, Han from neither.
    std::vector<qelm_s7_tag> tags{tagNamed("Valve\nOpen", 5), tagNamed("Tank.\xCE\xA9\xCE\xBC", 5),
                                  tagNamed("\xD0\x9D\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81", 5),
                                  tagNamed("\xE4\xB8\xAD", 5), tagNamed("Bad\xFF", 5)};
    for (const qelm_s7_tag& tag : tags)
        TagInspector::instance().add(&tag);
    step(2);
    EXPECT_EQ(rows(), (Rows{header, {R"(Valve\nOpen)", "INT"}, {"Tank.\xCE\xA9\xCE\xBC", "INT"},
                            {"\xD0\x9D\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81", "INT"}, {R"(\U+4E2D)", "INT"},
                            {R"(Bad\xFF)", "INT"}}));
}

TEST_F(WatchTableTest, ALongListDrawsTheVisibleRowsAndScrollsToTheOthers)
{
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("Long.Row" + std::to_string(i));
    std::vector<qelm_s7_tag> tags;
    for (std::string& name : names)
        tags.push_back(tagNamed(name.data(), 1));
    for (const qelm_s7_tag& tag : tags)
        TagInspector::instance().add(&tag);
    step(2);
    const Rows top = rows();
    ASSERT_GT(top.size(), 10u);
    EXPECT_LT(top.size(), 60u) << "rows below the view are not drawn";
    EXPECT_EQ(top[1], (std::vector<std::string>{"Long.Row0", "BOOL"}));
    EXPECT_GT(panel->getActualSize().y, viewHeight) << "the panel is as tall as the table";

    backend.injectMouseMove(viewWidth / 2, viewHeight / 2);
    for (int notch = 0; notch < 200; ++notch)
        backend.injectScroll(0.0f, -1.0f);
    step(2);
    const Rows bottom = rows();
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.back(), (std::vector<std::string>{"Long.Row199", "BOOL"}));

    // Scrolled to its end, the table shows its last row whole, remove button included.
    const auto lastButton = removeButtonOf("Long.Row199");
    ASSERT_TRUE(lastButton);
    const korvel::ui::Vec3 panelCorner = panel->getWorldPosition();
    const korvel::ui::Rect panelBox{panelCorner.x, panelCorner.y, panel->getActualSize().x, panel->getActualSize().y};
    EXPECT_TRUE(panelBox.encloses(lastButton->rect)) << "the button ends at " << lastButton->rect.y + lastButton->rect.height
                                                     << ", the panel at " << panelBox.y + panelBox.height;
    EXPECT_LE(lastButton->rect.y + lastButton->rect.height, viewHeight) << "the button ends below the view";
}

} // namespace
