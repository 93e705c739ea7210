#include "look/Theme.h"

#include "look/AssetSize.h"
#include "services/Logger.h"
#include "services/PakFile.h"

#include "korvel/ui/Exceptions.h"

#include <imgui.h>

#include <cstdint>
#include <stdexcept>

namespace {

constexpr const char* fontAsset = "fonts/montserrat-font/MontserratMedium.ttf";
constexpr const char* fallbackFontAsset = "fonts/dejavu-fonts/DejaVuSans.ttf";

// What the fallback font adds to the first font's Latin: the letters of European
// languages and the symbols of units and formulas, all left to right and drawn without
// shaping. Every ImGui panel bakes them once per font size, which costs start-up time
// and memory per glyph; other scripts (Han, Kana, Hangul: tens of thousands of glyphs)
// show as escapes.
constexpr ImWchar16 fallbackGlyphRanges[] = {
    0x0100, 0x024F,  // Latin Extended-A and -B
    0x02B0, 0x02FF,  // spacing modifier letters, the ˆ and ˜ of the PLC's Western code page among them
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2010, 0x205E,  // punctuation
    0x2070, 0x20C0,  // super- and subscripts, currency
    0x2100, 0x22FF,  // letterlike symbols, number forms, arrows, mathematical operators
    0,
};

ImVec4 toImGui(korvel::ui::Color color)
{
    const korvel::ui::Vec4 channels = korvel::ui::colorToVec4(color);
    return ImVec4(channels.x, channels.y, channels.z, channels.w);
}

} // namespace

Theme& Theme::instance()
{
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

    // Without the fallback the program still runs: characters the first font lacks
    // then show as escapes.
    const auto fallbackEntry = PakFile::find(fallbackFontAsset);
    if (!fallbackEntry) {
        Logger::log(LogLevel::Warn, "fallback font missing from the asset package: {}", fallbackFontAsset);
        return;
    }
    try {
        fallbackFont =
            std::make_unique<korvel::ui::Font>(fallbackEntry->data, assetSizeAs<std::uint32_t>(*fallbackEntry), 0);
    } catch (const korvel::ui::ResourceException& e) {
        Logger::log(LogLevel::Warn, "fallback font not usable: {}", e.what());
        return;
    }
    font->setFallback(fallbackFont.get(), fallbackGlyphRanges);
}

void Theme::applyImGuiStyle(void* imguiContext) const
{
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
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.50f, 0.52f, 0.54f, 1.00f);
    style.Colors[ImGuiCol_Button] = toImGui(accent);
    style.Colors[ImGuiCol_ButtonHovered] = toImGui(accentHovered);
    style.Colors[ImGuiCol_ButtonActive] = toImGui(accentPressed);
}
