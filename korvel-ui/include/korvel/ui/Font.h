#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "korvel/ui/Types.h"

struct ImFont;
struct ImFontAtlas;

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
    mutable std::map<int, Baked> baked_;
};

}  // namespace korvel::ui
