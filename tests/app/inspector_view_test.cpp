// The watch table with the program's assets: what it shows for the watch list, how a
// row is removed, and what a long list draws.
#include "services/PlcConnection.h"
#include "app_services.h"
#include "browsed_tags.h"
#include "watch_table_test.h"

#include "korvel/ui/ScrollView.h"

#include <gtest/gtest.h>

#include <algorithm>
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

class WatchTableTest : public app_test::WatchTable {
protected:
    // Refreshes the watch list until its last row has a value, then draws the table.
    void readValues()
    {
        TagInspector& inspector = TagInspector::instance();
        // The tree view runs the watch list's update every frame; here the test does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inspector.entries().back().value.empty() && std::chrono::steady_clock::now() < deadline) {
            inspector.update();
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        step();
    }

    // Connects to the simulated PLC, watches the named tags of its program and reads
    // their values into the table.
    void watchAndRead(const qelm_test::PlcSim& sim, const app_test::BrowsedTags& tags,
                      const std::vector<std::string>& names)
    {
        ASSERT_EQ(PlcConnection::instance().connect(sim.host(), sim.port()), QELM_S7_OK);
        for (const std::string& name : names) {
            ASSERT_NE(tags.find(name), nullptr) << name;
            TagInspector::instance().add(tags.find(name));
        }
        readValues();
    }

    // A program of one data block, "Texts", of `members` (JSON objects, comma-separated).
    static std::string textsProgram(const std::string& members)
    {
        return R"({"identification": "1;QELM-SIM TEXTS ;V1.0",
            "limits": {"max_read": 20, "max_write": 20},
            "datablocks": [{"number": 1, "name": "Texts", "members": [)" +
               members + R"(]}],
            "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})";
    }

    std::vector<korvel_test::DrawnText> shownTexts() const
    {
        std::vector<korvel_test::DrawnText> texts = korvel_test::panelTexts(frame(), *panel);
        std::erase_if(texts, [](const korvel_test::DrawnText& text) { return !text.shown; });
        std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.rect.y < b.rect.y; });
        return texts;
    }

    // The texts that appear while the pointer rests on `text`, top to bottom: the lines
    // of its tooltip, none when it has none. Each must show whole within the panel, clear
    // of the view's scrollbars.
    std::vector<korvel_test::DrawnText> tooltipLinesOver(const korvel_test::DrawnText& text)
    {
        backend.injectMouseMove(viewWidth / 2, viewHeight - 1.0f);  // below the rows
        step(2);
        const std::vector<korvel_test::DrawnText> before = shownTexts();
        backend.injectMouseMove(text.rect.x + std::min(10.0f, text.rect.width / 2), text.rect.y + text.rect.height / 2);
        step(2);
        const korvel::ui::Vec3 corner = panel->getWorldPosition();
        const korvel::ui::Rect panelBox{corner.x, corner.y, panel->getActualSize().x, panel->getActualSize().y};
        std::vector<korvel_test::DrawnText> lines;
        for (const korvel_test::DrawnText& shown : shownTexts()) {
            const bool inTable = std::any_of(before.begin(), before.end(), [&](const auto& old) {
                return old.text == shown.text && old.rect == shown.rect;
            });
            if (inTable)
                continue;
            lines.push_back(shown);
            EXPECT_TRUE(panelBox.encloses(shown.rect)) << shown.text << ": cut by the panel's edge";
            EXPECT_TRUE(shown.whole) << shown.text << ": cut by the tooltip's or the view's edge";
            EXPECT_FALSE(underAScrollbar(shown.rect)) << shown.text << ": under the view's scrollbar";
        }
        return lines;
    }

    // Whether part of `box` lies under one of the scroll view's scrollbars.
    bool underAScrollbar(const korvel::ui::Rect& box) const
    {
        const auto& scrollView = dynamic_cast<const korvel::ui::ScrollView&>(*view->getChildren().front());
        for (const auto axis : {korvel::ui::ScrollView::Axis::Vertical, korvel::ui::ScrollView::Axis::Horizontal}) {
            const korvel::ui::Rect bar = scrollView.scrollbarTrack(axis);
            if (box.x < bar.x + bar.width && bar.x < box.x + box.width && box.y < bar.y + bar.height &&
                bar.y < box.y + box.height)
                return true;
        }
        return false;
    }

    // The texts of those lines.
    std::vector<std::string> tooltipOver(const korvel_test::DrawnText& text)
    {
        std::vector<std::string> lines;
        for (const korvel_test::DrawnText& line : tooltipLinesOver(text))
            lines.push_back(line.text);
        return lines;
    }

    // The tooltip's lines joined, as one text that wraps over them reads.
    std::string wholeTooltipOver(const korvel_test::DrawnText& text)
    {
        std::string whole;
        for (const std::string& line : tooltipOver(text))
            whole += line;
        return whole;
    }

    korvel_test::DrawnText drawnText(const std::string& text) const
    {
        const std::optional<korvel_test::DrawnText> found = korvel_test::findText(frame(), *panel, text);
        EXPECT_TRUE(found) << text << " is not drawn";
        return found.value_or(korvel_test::DrawnText{});
    }
};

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

    readValues();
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

// A value is the PLC's bytes, as a name is, and is shown by the same rule: a character
// no font has is its code point, never a "?" that a value could hold.
TEST_F(WatchTableTest, ValuesShowEveryCharacterOrItsCodePointAndStayOnTheirLine)
{
    const qelm_test::TempProgram program(R"({
        "identification": "1;QELM-SIM TEXTS ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Texts", "members": [
            {"name": "Greeting", "type": "WString",
             "value": "Gr\u00fc\u00dfe \u03a9\u03bc\u03ad\u03b3\u03b1 \u4f60\u597d"},
            {"name": "Lines", "type": "WString", "value": "first\nsecond"}]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    const app_test::BrowsedTags tags(sim);
    ASSERT_NO_FATAL_FAILURE(watchAndRead(sim, tags, {"Texts.Greeting", "Texts.Lines"}));
    EXPECT_EQ(rows(), (Rows{header,
                            {"Texts.Greeting", "WSTRING",
                             "Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \\U+4F60\\U+597D"},
                            {"Texts.Lines", "WSTRING", R"(first\nsecond)"}}));
    TagInspector::instance().clear();
    PlcConnection::instance().disconnect();
}

// An S7 STRING holds one byte per character in the PLC's Western code page: unless the
// string is UTF-8, or fills its length and is UTF-8 but for a last character that length
// cut within its bytes, its
// bytes show as their Windows-1252 characters, and what the display rule escapes stays
// escaped (the five bytes that code page leaves undefined are C1 controls, the bytes of
// a cut character are no text).
TEST_F(WatchTableTest, StringBytesShowAsWindows1252CharactersUnlessTheStringIsUtf8UpToItsEnd)
{
    struct Case {
        const char* member;
        const char* bytes; // JSON text: the simulated PLC stores each character as one byte
        std::string shown;
        const char* type = "String[40]";
    };
    const Case cases[] = {
        {"Utf8", R"(Gr\u00c3\u00bc\u00c3\u009fe)", "Grüße"},
        {"Latin1", R"(Gr\u00f6\u00dfe 5\u00b0C \u00b5m)", "Größe 5°C µm"},
        {"From80", R"(\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087)", R"(€\U+0081‚ƒ„…†‡)"},
        {"From88", R"(\u0088\u0089\u008a\u008b\u008c\u008d\u008e\u008f)", R"(ˆ‰Š‹Œ\U+008DŽ\U+008F)"},
        {"From90", R"(\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097)", R"(\U+0090‘’“”•–—)"},
        {"From98", R"(\u0098\u0099\u009a\u009b\u009c\u009d\u009e\u009f)", R"(˜™š›œ\U+009DžŸ)"},
        {"Control", R"(Temp\t\u00b0C)", R"(Temp\t°C)"},
        {"Empty", "", ""},
        {"Mixed", R"(\u00e9 \u00c3\u00a9)", "é Ã©"},
        {"CutUtf8", R"(Gr\u00c3\u00b6\u00c3\u009fe Gr\u00c3)", R"(Größe Gr\xC3)", "String[11]"},
        {"CutEmoji", R"(\u00c3\u00a9 ok \u00f0\u009f\u0099)", R"(é ok \xF0\x9F\x99)", "String[9]"},
        // A lead byte cut by the length, with no whole UTF-8 character before it, is a
        // Windows-1252 letter.
        {"CutWithNoUtf8BeforeIt", R"(ok \u00f0\u009f\u0099)", "ok ðŸ™", "String[6]"},
        {"Latin1LetterLastFillsItsLength", R"(Caf\u00e9)", "Café", "String[4]"},
        {"SharpSLastFillsItsLength", R"(Stra\u00df)", "Straß", "String[5]"},
        {"OneLeadByteFillsItsLength", R"(\u00c3)", "Ã", "String[1]"},
        {"Utf8ShortOfItsLength", R"(ok \u00f0\u009f\u0099)", "ok ðŸ™"},
        {"Latin1LetterLast", R"(Caf\u00e9)", "Café"},
        {"CutBeforeTheEnd", R"(Gr\u00c3 e)", "GrÃ e"},
        {"CutOverlong", R"(\u00c3\u00a9\u00e0\u0080)", "Ã©à€"},
    };
    std::string members;
    Rows expected{header};
    for (const Case& c : cases) {
        members += std::string(members.empty() ? "" : ", ") + R"({"name": ")" + c.member +
                   R"(", "type": ")" + c.type + R"(", "value": ")" + c.bytes + R"("})";
        expected.push_back({std::string("Texts.") + c.member, "STRING"});
        if (!c.shown.empty())
            expected.back().push_back(c.shown);
    }
    const qelm_test::TempProgram program(R"({"identification": "1;QELM-SIM STRINGS ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Texts", "members": [)" + members + R"(]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    const app_test::BrowsedTags tags(sim);
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(std::string("Texts.") + c.member);
    ASSERT_NO_FATAL_FAILURE(watchAndRead(sim, tags, names));
    EXPECT_EQ(rows(), expected);
    TagInspector::instance().clear();
    PlcConnection::instance().disconnect();
}

// Two names alike up to where their column cuts them are told apart by pointing at
// them: a cut name shows whole in a tooltip, wrapped within the view, however few rows
// the table has below it; a name that fits shows none.
TEST_F(WatchTableTest, ACutNameShowsWholeInATooltipWhileThePointerRestsOnIt)
{
    const std::string stem = "Deep.Top.Level01.Level02.Level03.Level04.Level05.Level06.Level07.Level08.Level09."
                             "Level10.Level11.Level12.Level13.";
    const std::string names[] = {stem + "TemperatureSensorAverage", stem + "PressureSensorAverage"};
    std::vector<qelm_s7_tag> tags{tagNamed(names[0].c_str(), 5), tagNamed(names[1].c_str(), 5),
                                  tagNamed("Line.A", 5)};
    TagInspector::instance().add(&tags[0]);
    TagInspector::instance().add(&tags[1]);
    step(2);
    const Rows table = rows();
    ASSERT_EQ(table.size(), 3u);
    ASSERT_EQ(table[1].size(), 2u);
    EXPECT_TRUE(stem.starts_with(table[1][0])) << table[1][0] << ": the column cuts both names before they differ";
    EXPECT_EQ(table[1][0], table[2][0]);

    std::vector<korvel_test::DrawnText> cut = shownTexts();
    std::erase_if(cut, [&](const korvel_test::DrawnText& text) { return text.text != table[1][0]; });
    ASSERT_EQ(cut.size(), 2u);
    for (std::size_t row = 0; row < 2; ++row)
        EXPECT_EQ(wholeTooltipOver(cut[row]), names[row]);
    TagInspector::instance().add(&tags[2]);
    step(2);
    EXPECT_TRUE(tooltipOver(drawnText("Line.A")).empty());
    EXPECT_EQ(rows(), (Rows{header, table[1], table[2], {"Line.A", "INT"}}));
}

// A type or a value cut by its column shows whole in a tooltip while the pointer rests
// on it; in a row that has a status (a failed refresh dimmed its value) the tooltip
// shows the whole text and, on a line of its own, the status. A text that fits shows
// none.
TEST_F(WatchTableTest, ACutTypeOrValueShowsWholeInATooltipWithTheRowsStatus)
{
    std::string recipe;
    for (int stage = 1; stage <= 8; ++stage)
        recipe += "Batch-0042/Step-0" + std::to_string(stage) + "/Dosing-V101/";
    const qelm_test::TempProgram program(R"({"identification": "1;QELM-SIM BATCH ;V1.0",
        "limits": {"max_read": 20, "max_write": 20},
        "datablocks": [{"number": 1, "name": "Batch", "members": [
            {"name": "Recipe", "type": "String[254]", "value": ")" + recipe + R"("},
            {"name": "Started", "type": "Date_And_Time"}]}],
        "areas": {"I": [], "Q": [], "M": [], "S7Counters": [], "S7Timers": []}})");
    qelm_test::PlcSim sim(program.path());
    const app_test::BrowsedTags tags(sim);
    ASSERT_NO_FATAL_FAILURE(watchAndRead(sim, tags, {"Batch.Recipe", "Batch.Started"}));
    const Rows table = rows();
    ASSERT_EQ(table.size(), 3u);
    ASSERT_EQ(table[1].size(), 3u);
    ASSERT_EQ(table[2].size(), 3u);
    const std::string cutValue = table[1][2];
    const std::string cutType = table[2][1];
    EXPECT_TRUE(recipe.starts_with(cutValue) && cutValue != recipe) << cutValue << ": the value is not cut";
    EXPECT_TRUE(std::string("DATE_AND_TIME").starts_with(cutType) && cutType != "DATE_AND_TIME")
        << cutType << ": the type is not cut";

    EXPECT_EQ(wholeTooltipOver(drawnText(cutType)), "DATE_AND_TIME");
    EXPECT_EQ(wholeTooltipOver(drawnText(cutValue)), recipe);
    EXPECT_TRUE(tooltipOver(drawnText("STRING")).empty());

    sim.setFaults(R"({"rules": [{"action": "system_event", "when": "GetMultiVariables", "count": 0}]})");
    TagInspector& inspector = TagInspector::instance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inspector.refreshFailure() == QELM_S7_OK && std::chrono::steady_clock::now() < deadline) {
        inspector.update();
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(inspector.refreshFailure(), QELM_S7_OK) << "the refresh did not fail";
    step();
    const std::vector<std::string> lines = tooltipOver(drawnText(cutValue));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SYSTEM_EVENT (8)") << "the status is not on a line of its own";
    std::string whole;
    for (std::size_t line = 0; line + 1 < lines.size(); ++line)
        whole += lines[line];
    EXPECT_EQ(whole, recipe);
    TagInspector::instance().clear();
    PlcConnection::instance().disconnect();
}

// The value column ends at the panel's right edge: a cut value's tooltip, too wide for
// the room right of the pointer, shows below it, whole and inside the panel.
TEST_F(WatchTableTest, AValueCutAtThePanelsRightEdgeShowsWholeInsideThePanel)
{
    const qelm_test::TempProgram program(textsProgram(R"({"name": "Note", "type": "WString",
        "value": "\u00c4rger \u00fcber \u00d6l \u2013 Temp\u00e9rature \u2713 \u03a9\u00b5 \u6e29\u5ea6"})"));
    qelm_test::PlcSim sim(program.path());
    const app_test::BrowsedTags tags(sim);
    ASSERT_NO_FATAL_FAILURE(watchAndRead(sim, tags, {"Texts.Note"}));
    const std::string note = "Ärger über Öl – Température \\U+2713 Ωµ \\U+6E29\\U+5EA6";
    const Rows table = rows();
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table[1].size(), 3u);
    const std::string cutValue = table[1][2];
    EXPECT_TRUE(note.starts_with(cutValue) && cutValue != note) << cutValue << ": the value is not cut";

    const korvel_test::DrawnText cell = drawnText(cutValue);
    const std::vector<korvel_test::DrawnText> lines = tooltipLinesOver(cell);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, note);
    EXPECT_GT(lines[0].rect.x + lines[0].rect.width, cell.rect.x + cell.rect.width)
        << "the tooltip ends within the column, short of the panel's edge";
    TagInspector::instance().clear();
    PlcConnection::instance().disconnect();
}

// In the last row the view shows, a value's tooltip too wide for the room beside the
// pointer has no room below it either: it shows above it, whole, within the view,
// however far the table reaches below.
TEST_F(WatchTableTest, AWideTooltipInTheViewsLastRowShowsAboveThePointer)
{
    std::string note = "Part 0";
    for (int part = 1; part < 6; ++part)
        note += " \u00c4rger \u00fcber \u00d6l \u2013 Temp\u00e9rature, part " + std::to_string(part);
    std::string members;
    std::vector<std::string> names;
    for (int row = 0; row < 40; ++row) {
        members += std::string(members.empty() ? "" : ", ") + R"({"name": "Note)" + std::to_string(row) +
                   R"(", "type": "WString", "value": ")" + note + R"("})";
        names.push_back("Texts.Note" + std::to_string(row));
    }
    const qelm_test::TempProgram program(textsProgram(members));
    qelm_test::PlcSim sim(program.path());
    const app_test::BrowsedTags tags(sim);
    ASSERT_NO_FATAL_FAILURE(watchAndRead(sim, tags, names));
    ASSERT_GT(panel->getActualSize().y, viewHeight) << "the table does not reach below the view";

    // The values' cells are cut alike; the last one that ends within the view is in the
    // last row shown.
    const std::string cutValue = rows().at(1).at(2);
    std::vector<korvel_test::DrawnText> cells = shownTexts();
    std::erase_if(cells, [&](const korvel_test::DrawnText& text) {
        return text.text != cutValue || text.rect.y + text.rect.height > viewHeight;
    });
    ASSERT_FALSE(cells.empty());
    const korvel_test::DrawnText& last = cells.back();
    const std::vector<korvel_test::DrawnText> lines = tooltipLinesOver(last);
    ASSERT_GT(lines.size(), 1u) << "the tooltip is not wrapped";
    std::string whole;
    for (const korvel_test::DrawnText& line : lines) {
        // A line wraps at a space, which neither line shows.
        whole += (whole.empty() ? "" : " ") + line.text;
        EXPECT_LT(line.rect.y + line.rect.height, last.rect.y) << line.text << ": not above the pointer's row";
    }
    EXPECT_EQ(whole, note);
    TagInspector::instance().clear();
    PlcConnection::instance().disconnect();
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
