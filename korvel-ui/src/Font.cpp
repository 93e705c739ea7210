/*
 * Wraps caller-owned TrueType or collection bytes, keeping only the pointer, and checks their
 * table directory when constructed. baked() turns the font into an ImGui atlas for one rounded
 * pixel size, uploads the atlas into a Texture and caches the result by that size. A Font without
 * data stands for ImGui's built-in font at a fixed 13 px. setFallback names a second font whose
 * glyphs are merged into each atlas, and it empties the cache so every size is baked again.
 * measure() bakes on demand and asks ImGui for the extent of unwrapped text.
 */
#include "korvel/ui/Font.h"

#include <imgui.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "korvel/ui/Exceptions.h"
#include "korvel/ui/Texture.h"

namespace korvel::ui {

namespace {

// Reads a big-endian 32-bit value, the byte order used by font files.
std::uint32_t readU32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// stb_truetype, which bakes the glyphs, trusts the table directory it is given;
// ImGui aborts on a face it cannot find. Both are checked here so a damaged
// font becomes an exception instead.
void checkFontData(const unsigned char* bytes, std::uint32_t size, int faceIndex) {
    auto refuse = [](const char* why) { throw ResourceException(ResourceError::FontData, std::string("Invalid font: ") + why); };
    // Twelve bytes is the smallest header read below; the upper bound keeps the size representable
    // as the int that stb_truetype and ImGui take.
    if (size < 12 || size > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) refuse("bad size");
    if (faceIndex < 0) refuse("negative face index");
    std::uint32_t offset = 0;
    if (std::memcmp(bytes, "ttcf", 4) == 0) {
        const std::uint32_t faces = readU32(bytes + 8);
        // Each face offset is a 4-byte entry after the 12-byte collection header; for example,
        // face 2 needs bytes 20 to 23, so 12 + 4 * 3 = 24 must not exceed size.
        if (static_cast<std::uint32_t>(faceIndex) >= faces || 12 + 4ull * (faceIndex + 1) > size) refuse("no such face");
        offset = readU32(bytes + 12 + 4 * faceIndex);
    } else if (faceIndex != 0) {
        refuse("no such face");
    }
    // The offset table header is 12 bytes long, and its table count sits at bytes 4 and 5.
    if (std::uint64_t{offset} + 12 > size) refuse("truncated header");
    const std::uint32_t tables = std::uint32_t{bytes[offset + 4]} << 8 | bytes[offset + 5];
    // Directory entries are 16 bytes each, so a face at offset 0 with 10 tables needs at least 12
    // + 160 = 172 bytes.
    if (std::uint64_t{offset} + 12 + 16ull * tables > size) refuse("truncated table directory");
    for (std::uint32_t i = 0; i < tables; ++i) {
        const unsigned char* entry = bytes + offset + 12 + 16 * i;
        // Each entry holds the table's offset at byte 8 and its length at byte 12; the sum is
        // taken in 64 bits so a large pair cannot wrap round to a small value.
        if (std::uint64_t{readU32(entry + 8)} + readU32(entry + 12) > size) refuse("table outside the data");
    }
    // Cross-checks that stb_truetype's own face lookup lands on the same offset that was validated
    // above.
    if (stbtt_GetFontOffsetForIndex(bytes, faceIndex) != static_cast<int>(offset)) refuse("no such face");
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes, static_cast<int>(offset))) refuse("missing tables");
}

constexpr float kBuiltinSize = 13.0f;

}  // namespace

Font::Font(const void* data, std::uint32_t size, int faceIndex) : data_(data), size_(size), faceIndex_(faceIndex) {
    if (!data || size == 0) throw ResourceException(ResourceError::NoData, "Font data is empty");
    checkFontData(static_cast<const unsigned char*>(data), size, faceIndex);
}

Font::~Font() = default;

const Font& Font::builtin() {
    static const Font font;
    return font;
}

const Font::Baked& Font::baked(float pixelSize) const {
    // Sizes round to whole pixels, with a minimum of 1: for example, 12.4 becomes key 12 and 0.3
    // becomes key 1. The built-in font always uses key 0, so every requested size shares one bake
    // at kBuiltinSize.
    const int key = data_ ? std::max(1, static_cast<int>(std::lround(pixelSize))) : 0;
    if (auto found = baked_.find(key); found != baked_.end()) return found->second;

    Baked baked;
    baked.atlas = std::make_unique<ImFontAtlas>();
    baked.font = addTo(*baked.atlas, data_ ? static_cast<float>(key) : kBuiltinSize);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    baked.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    baked.texture = std::make_unique<Texture>(
        width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4));
    // The pixels now live in the Texture, so the atlas's CPU copy is freed; the texture ID makes
    // ImGui's draw commands refer to that texture.
    baked.atlas->ClearTexData();
    baked.atlas->SetTexID(baked.texture.get());
    return baked_.emplace(key, std::move(baked)).first->second;
}

void Font::setFallback(const Font* fallback, const ImWchar16* glyphRanges) {
    fallback_ = fallback;
    fallbackRanges_ = fallback ? glyphRanges : nullptr;
    // Cached atlases were built without the new fallback, so they are discarded and rebaked on the
    // next request.
    baked_.clear();
}

ImFont* Font::addTo(ImFontAtlas& atlas, float pixelSize, const ImWchar16* glyphRanges) const {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes belong to the caller
    if (!data_) {
        config.SizePixels = pixelSize;
        return atlas.AddFontDefault(&config);
    }
    config.FontNo = faceIndex_;
    // FontNo picks the face inside a collection, the same index that checkFontData validated.
    ImFont* font =
        atlas.AddFontFromMemoryTTF(const_cast<void*>(data_), static_cast<int>(size_), pixelSize, &config, glyphRanges);
    // A fallback without data (the built-in font) is not merged.
    if (fallback_ && fallback_->data_) {
        ImFontConfig merged;
        merged.FontDataOwnedByAtlas = false;
        merged.FontNo = fallback_->faceIndex_;
        merged.MergeMode = true;  // only the code points the first font lacks
        // Without horizontal oversampling the many fallback glyphs take a third of the room.
        merged.OversampleH = 1;
        merged.PixelSnapH = true;
        atlas.AddFontFromMemoryTTF(const_cast<void*>(fallback_->data_), static_cast<int>(fallback_->size_), pixelSize,
                                   &merged, fallbackRanges_);
    }
    return font;
}

Vec2 Font::measure(std::string_view text, float pixelSize) const {
    const Baked& glyphs = baked(pixelSize);
    // A wrap width of 0 turns wrapping off, and the largest float as maximum width leaves the text
    // unclipped.
    const ImVec2 size = glyphs.font->CalcTextSizeA(pixelSize, std::numeric_limits<float>::max(), 0.0f, text.data(),
                                                   text.data() + text.size());
    return {size.x, size.y};
}

}  // namespace korvel::ui
