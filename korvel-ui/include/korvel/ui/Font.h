#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "korvel/ui/Types.h"

struct ImFont;
struct ImFontAtlas;
using ImWchar16 = unsigned short;

namespace korvel::ui {

class Texture;

// A TrueType/OpenType font over bytes the caller owns and keeps alive (the asset
// package); they are never copied or freed here. Glyphs are baked lazily, one
// atlas per pixel size. Fonts may outlive the render context.
class Font {
public:
    // Checks that `data` holds face `faceIndex`; throws ResourceException.
    Font(const void* data, std::uint32_t size, int faceIndex);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const void* data() const noexcept { return data_; }
    std::uint32_t size() const noexcept { return size_; }
    int faceIndex() const noexcept { return faceIndex_; }

    // The built-in fallback used where no font was given.
    static const Font& builtin();

    // The code points of `glyphRanges` (ImGui's zero-terminated pairs, kept alive by the
    // caller) that this font lacks are drawn with `fallback` (not owned; it must outlive
    // this font; its own fallback is not used). Set before the font is first used.
    void setFallback(const Font* fallback, const ImWchar16* glyphRanges);
    const Font* fallback() const noexcept { return fallback_; }

    // Adds this font for the code points of `glyphRanges` (null: ImGui's default set),
    // with its fallback merged in, to `atlas` at `pixelSize`; returns the font.
    ImFont* addTo(ImFontAtlas& atlas, float pixelSize, const ImWchar16* glyphRanges = nullptr) const;

    struct Baked {
        std::unique_ptr<ImFontAtlas> atlas;
        ImFont* font = nullptr;
        std::unique_ptr<Texture> texture;
    };
    // Glyphs for text of `pixelSize`; baked on first use.
    const Baked& baked(float pixelSize) const;
    Vec2 measure(std::string_view text, float pixelSize) const;

private:
    Font() = default;  // the built-in font

    const void* data_ = nullptr;
    std::uint32_t size_ = 0;
    int faceIndex_ = 0;
    const Font* fallback_ = nullptr;
    const ImWchar16* fallbackRanges_ = nullptr;
    mutable std::map<int, Baked> baked_;
};

}  // namespace korvel::ui
