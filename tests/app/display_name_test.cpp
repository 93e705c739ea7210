// How a name from the PLC is drawn: a table of names and what they show as, with a
// font that holds Latin, Greek and Cyrillic and nothing else.
#include "look/DisplayName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

bool latinGreekCyrillic(char32_t c)
{
    return c <= 0x024F || (c >= 0x0370 && c <= 0x052F);
}

struct Case {
    std::string name;
    std::string shown;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table{
        {"", ""},
        {"Motor.Speed", "Motor.Speed"},
        {"Line[3].Valve", "Line[3].Valve"},
        {"a###x", "a###x"},
        {"mid dle", "mid dle"},
        // Control characters never leave the line, and the backslash that starts
        // their escapes is escaped itself.
        {"Valve\nOpen", R"(Valve\nOpen)"},
        {R"(Valve\nOpen)", R"(Valve\\nOpen)"},
        {"a\tb\rc", R"(a\tb\rc)"},
        {std::string("x\0y", 3), R"(x\x00y)"},
        {"\x1B[2J\x7F", R"(\x1B[2J\x7F)"},
        {R"(C:\Temp)", R"(C:\\Temp)"},
        // Spaces at either end would not show.
        {" Lead", R"(\x20Lead)"},
        {"Trail ", R"(Trail\x20)"},
        {" ", R"(\x20)"},
        // Characters the font holds show as they are.
        {"Größe", "Größe"},
        {"Tank.Ωμέγα", "Tank.Ωμέγα"},
        {"Насос.Давление", "Насос.Давление"},
        // Characters it lacks show as their code point.
        {"中文", R"(\U+4E2D\U+6587)"},
        {"U+4E2D", "U+4E2D"},
        {"Smile\xF0\x9F\x98\x80", R"(Smile\U+1F600)"},
        {"\xE2\x82\xAC", R"(\U+20AC)"},
        // Characters that draw nothing or draw like others show as their code point too.
        {"a\xC2\xA0" "b", R"(a\U+00A0b)"},
        {"ab\xE2\x80\x8B", R"(ab\U+200B)"},
        {"e\xCC\x81", R"(e\U+0301)"},
        {"\xC2\x85", R"(\U+0085)"},
        {"\xEF\xBB\xBFName", R"(\U+FEFFName)"},
        {"\xE2\x80\xAE" "evil", R"(\U+202Eevil)"},
        {"\xEF\xBF\xBD", R"(\U+FFFD)"},
        // Bytes that are not UTF-8 show as bytes, one escape each.
        {"Bad\xFF", R"(Bad\xFF)"},
        {"\x80", R"(\x80)"},
        {"\xC3", R"(\xC3)"},
        {"\xC3(", R"(\xC3()"},
        {"\xE2\x82", R"(\xE2\x82)"},
        {"\xC0\x80", R"(\xC0\x80)"},
        {"\xED\xA0\x80", R"(\xED\xA0\x80)"},
        {"\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
        {"\xC3\xA9\xC3", R"(é\xC3)"},
    };
    return table;
}

TEST(DisplayName, NamesShowAsTheTableSays)
{
    for (const Case& c : cases())
        EXPECT_EQ(displayName(c.name, latinGreekCyrillic), c.shown) << "name of " << c.name.size() << " bytes";
}

TEST(DisplayName, DifferentNamesNeverShowAlike)
{
    std::set<std::string> shown;
    for (const Case& c : cases())
        EXPECT_TRUE(shown.insert(displayName(c.name, latinGreekCyrillic)).second) << c.shown;
}

TEST(DisplayName, OnlyCharactersPastAsciiAskTheFont)
{
    std::vector<char32_t> asked;
    const std::string shown = displayName("Ab\xCE\xA9 \xE4\xB8\xAD", [&asked](char32_t c) {
        asked.push_back(c);
        return false;
    });
    EXPECT_EQ(shown, R"(Ab\U+03A9 \U+4E2D)");
    EXPECT_EQ(asked, (std::vector<char32_t>{0x03A9, 0x4E2D}));
}

} // namespace
