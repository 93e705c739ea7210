/*
 * Checks the Theme singleton: the exact palette values, that the locked accent differs from the
 * accent only in its top byte, the fixed sizes and font sizes, and that the default font points
 * straight at the font bytes in the package. The ImGui test builds two contexts, sets a few style
 * fields in one and makes the other current. It then checks that applyImGuiStyle writes the
 * theme's sizes and button colours into the named context, makes that context current, and leaves
 * the other context and the fields it does not set unchanged.
 */
#include "look/Theme.h"
#include "services/PakFile.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct ColourRow {
    const char* name;
    // A std::function, so each row can hold a pointer to a const member of Theme and call it with
    // the theme.
    std::function<korvel::ui::Color(const Theme&)> read;
    korvel::ui::Color expected;
};

TEST(Theme, Palette)
{
    // Each colour is a 32-bit value whose top byte is its alpha, as the next test reads it.
    const std::vector<ColourRow> palette{
        {"accent", &Theme::accentColor, 0xFFDC5825},
        {"accentHovered", &Theme::accentHoveredColor, 0xFFE27950},
        {"accentPressed", &Theme::accentPressedColor, 0xFFAF461D},
        {"accentLocked", &Theme::accentLockedColor, 0x50DC5825},
        {"background", &Theme::backgroundColor, 0xFF101010},
        {"surface", &Theme::surfaceColor, 0xFF181818},
        {"text", &Theme::textColor, 0xFFF0F0F0},
        {"textHovered", &Theme::textHoveredColor, 0xFFFFE999},
        {"warning", &Theme::warningColor, 0xFF00C8FF},
        {"error", &Theme::errorColor, 0xFF3232FF},
        {"success", &Theme::successColor, 0xFF32C832},
    };
    const Theme& theme = Theme::instance();
    for (const ColourRow& row : palette)
        EXPECT_EQ(row.read(theme), row.expected) << row.name;
}

TEST(Theme, LockedAccentIsTheAccentAtAlpha0x50NotADarkerShade)
{
    const Theme& theme = Theme::instance();
    // The mask keeps the lower 24 bits, and the shift leaves only the top byte, which must be
    // 0x50.
    EXPECT_EQ(theme.accentLockedColor() & 0x00FFFFFFu, theme.accentColor() & 0x00FFFFFFu);
    EXPECT_EQ(theme.accentLockedColor() >> 24, 0x50u);
}

TEST(Theme, SizesAndPanelFontSizes)
{
    const Theme& theme = Theme::instance();
    EXPECT_EQ(theme.buttonHeight(), 28.0f);
    EXPECT_EQ(theme.fontSize(), 14.0f);
    EXPECT_EQ(theme.largeFontSize(), 18.0f);
    // An exact compare works here, because both sides are the same float literal 1.2f.
    EXPECT_EQ(theme.fontScale(), 1.2f);
    // 1.2f cannot be stored exactly, so the products 14 * 1.2 = 16.8 and 18 * 1.2 = 21.6 are
    // compared with a float tolerance.
    EXPECT_FLOAT_EQ(theme.fontSize() * theme.fontScale(), 16.8f);
    EXPECT_FLOAT_EQ(theme.largeFontSize() * theme.fontScale(), 21.6f);
}

TEST(Theme, DefaultFontIsThePackagedFontAndStaysTheSame)
{
    const Theme& theme = Theme::instance();
    const auto ttf = PakFile::find("fonts/montserrat-font/MontserratMedium.ttf");
    ASSERT_TRUE(ttf);
    ASSERT_NE(theme.defaultFont(), nullptr);
    // Equal pointers show that the font uses the package's own bytes in place.
    EXPECT_EQ(theme.defaultFont()->data(), ttf->data) << "the package's bytes, not a copy";
    EXPECT_EQ(theme.defaultFont()->size(), ttf->size);
    EXPECT_EQ(&Theme::instance(), &theme);
    EXPECT_EQ(Theme::instance().defaultFont(), theme.defaultFont());
}

class ImGuiContexts : public ::testing::Test {
protected:
    // Destroys both contexts made by the member initialisers below, once the test is done.
    ~ImGuiContexts() override
    {
        ImGui::DestroyContext(panel);
        ImGui::DestroyContext(other);
    }
    ImGuiContext* panel = ImGui::CreateContext();
    ImGuiContext* other = ImGui::CreateContext();
};

void expectVec2(const ImVec2& actual, float x, float y, const char* field)
{
    EXPECT_EQ(actual.x, x) << field;
    EXPECT_EQ(actual.y, y) << field;
}

void expectVec4(const ImVec4& actual, const ImVec4& expected, const char* colour)
{
    // 5e-5 allows for rounded expected values, such as 0.9412 against 240/255 = 0.941176..., which
    // differ by about 2.4e-5.
    EXPECT_NEAR(actual.x, expected.x, 5e-5f) << colour;
    EXPECT_NEAR(actual.y, expected.y, 5e-5f) << colour;
    EXPECT_NEAR(actual.z, expected.z, 5e-5f) << colour;
    EXPECT_NEAR(actual.w, expected.w, 5e-5f) << colour;
}

TEST_F(ImGuiContexts, ApplyImGuiStyleWritesTheStyleIntoTheGivenContextAndLeavesItCurrent)
{
    // Marks two fields the theme does not set in panel, then makes other current. That way the
    // call has to work through the context it is given, not the current one.
    ImGui::SetCurrentContext(panel);
    ImGui::GetStyle().Alpha = 0.75f;  // fields the theme does not own keep their values
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.1f, 0.2f, 0.3f, 0.4f);
    ImGui::SetCurrentContext(other);

    Theme::instance().applyImGuiStyle(panel);

    // After the call, panel must be current, so GetStyle below reads panel's style.
    ASSERT_EQ(ImGui::GetCurrentContext(), panel);
    const ImGuiStyle& style = ImGui::GetStyle();
    expectVec2(style.WindowPadding, 0, 0, "WindowPadding");
    EXPECT_EQ(style.WindowRounding, 0);
    EXPECT_EQ(style.WindowBorderSize, 1);
    EXPECT_EQ(style.ChildRounding, 0);
    EXPECT_EQ(style.ChildBorderSize, 1);
    EXPECT_EQ(style.PopupRounding, 0);
    EXPECT_EQ(style.PopupBorderSize, 1);
    expectVec2(style.FramePadding, 4, 3, "FramePadding");
    EXPECT_EQ(style.FrameRounding, 0);
    EXPECT_EQ(style.FrameBorderSize, 1);
    expectVec2(style.ItemSpacing, 8, 8, "ItemSpacing");
    expectVec2(style.ItemInnerSpacing, 4, 4, "ItemInnerSpacing");
    expectVec2(style.CellPadding, 4, 2, "CellPadding");
    expectVec2(style.TouchExtraPadding, 0, 0, "TouchExtraPadding");
    EXPECT_EQ(style.IndentSpacing, 20);
    EXPECT_EQ(style.ScrollbarSize, 10);
    EXPECT_EQ(style.ScrollbarRounding, 0);
    EXPECT_EQ(style.GrabMinSize, 10);
    EXPECT_EQ(style.GrabRounding, 3);
    EXPECT_EQ(style.LogSliderDeadzone, 4);
    EXPECT_EQ(style.TabRounding, 0);
    EXPECT_EQ(style.TabBorderSize, 1);
    expectVec2(style.DisplaySafeAreaPadding, 0, 0, "DisplaySafeAreaPadding");

    expectVec4(style.Colors[ImGuiCol_Text], ImVec4(0.9412f, 0.9412f, 0.9412f, 1.0f), "Text");
    expectVec4(style.Colors[ImGuiCol_TextDisabled], ImVec4(0.50f, 0.52f, 0.54f, 1.00f), "TextDisabled");
    expectVec4(style.Colors[ImGuiCol_Button], ImVec4(37 / 255.0f, 88 / 255.0f, 220 / 255.0f, 1.0f), "Button");
    expectVec4(style.Colors[ImGuiCol_ButtonHovered], ImVec4(80 / 255.0f, 121 / 255.0f, 226 / 255.0f, 1.0f), "ButtonHovered");
    expectVec4(style.Colors[ImGuiCol_ButtonActive], ImVec4(29 / 255.0f, 70 / 255.0f, 175 / 255.0f, 1.0f), "ButtonActive");

    // The marked fields keep the values set before the call.
    EXPECT_EQ(style.Alpha, 0.75f);
    expectVec4(style.Colors[ImGuiCol_WindowBg], ImVec4(0.1f, 0.2f, 0.3f, 0.4f), "WindowBg");
    ImGui::SetCurrentContext(other);
    // A freshly built ImGuiStyle holds the defaults, so a match shows that other was not changed.
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, ImGuiStyle().WindowPadding.x) << "the other context is untouched";
}

} // namespace
