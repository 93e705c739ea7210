/*
 * Holds the application's one theme: a font read from the packed assets, and the metrics and
 * colours it writes into an ImGui style. Construction loads the font, so instance() throws if the
 * asset is absent. applyImGuiStyle gives widgets square corners and one-pixel borders, and takes
 * the text and button colours from the theme's text and accent colours.
 */
#include "Theme.h"

#include "AssetSize.h"
#include "PakFile.h"

#include <imgui.h>

#include <cstdint>
#include <stdexcept>

namespace {

constexpr const char* fontAsset = "fonts/montserrat-font/MontserratMedium.ttf";

ImVec4 toImGui(korvel::ui::Color color)
{
    const korvel::ui::Vec4 channels = korvel::ui::colorToVec4(color);
    return ImVec4(channels.x, channels.y, channels.z, channels.w);
}

} // namespace

Theme& Theme::instance()
{
    // If the constructor throws, the static stays uninitialised and the next call to instance()
    // tries again.
    static Theme theme;
    return theme;
}

Theme::Theme()
{
    loadFonts();
}

void Theme::loadFonts()
{
    const auto entry = PakFile::find(fontAsset);
    if (!entry)
        throw std::runtime_error("Failed to load default font asset");
    font = std::make_unique<korvel::ui::Font>(entry->data, assetSizeAs<std::uint32_t>(*entry), 0);
}

void Theme::applyImGuiStyle(void* imguiContext) const
{
    // GetStyle acts on the current context, so the given context is made current first; it stays
    // current afterwards.
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imguiContext));
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 1;
    style.ChildRounding = 0;
    style.ChildBorderSize = 1;
    style.PopupRounding = 0;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(4, 3);
    style.FrameRounding = 0;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(8, 8);
    style.ItemInnerSpacing = ImVec2(4, 4);
    style.CellPadding = ImVec2(4, 2);
    style.TouchExtraPadding = ImVec2(0, 0);
    style.IndentSpacing = 20;
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 0;
    style.GrabMinSize = 10;
    style.GrabRounding = 3;
    style.LogSliderDeadzone = 4;
    style.TabRounding = 0;
    style.TabBorderSize = 1;
    style.DisplaySafeAreaPadding = ImVec2(0, 0);

    style.Colors[ImGuiCol_Text] = toImGui(text);
    // Disabled text is a fixed grey, not a theme colour.
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.50f, 0.52f, 0.54f, 1.00f);
    style.Colors[ImGuiCol_Button] = toImGui(accent);
    style.Colors[ImGuiCol_ButtonHovered] = toImGui(accentHovered);
    style.Colors[ImGuiCol_ButtonActive] = toImGui(accentPressed);
}
