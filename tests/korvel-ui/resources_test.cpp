/*
 * Tests resource loading and refusal. SVG rasterisation keeps straight, not premultiplied, alpha.
 * PNG decoding and Texture::savePng give back exact pixels. Each refused input throws
 * ResourceException with its own ResourceError code, the codes are distinct, and the same code is
 * reachable through RenderException::code. A moved Texture keeps its id, and the built-in font
 * measures text. PNG inputs are built in memory with encodePng.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "korvel/ui/Exceptions.h"
#include "korvel/ui/Font.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/Texture.h"
#include "png_bytes.h"

namespace korvel_test {
namespace {

namespace ui = korvel::ui;

// A half-transparent red square over the middle half; the corners stay empty.
constexpr char kSquare[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">
  <rect x="2.5" y="2.5" width="5" height="5" fill="#ff0000" fill-opacity="0.5"/>
</svg>)";

// Same indexing as a packed RGBA buffer, but alpha is returned as well.
std::array<int, 4> pixel(const ui::Texture& texture, int x, int y) {
    const auto* p = &texture.getPixels()[(static_cast<std::size_t>(y) * texture.getWidth() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(Svg, RasterisesWithStraightAlpha) {
    const ui::Texture texture = ui::SVG(kSquare, sizeof kSquare - 1).createTexture(256, 256);
    ASSERT_EQ(texture.getWidth(), 256);
    ASSERT_EQ(texture.getHeight(), 256);
    // The square covers 2.5 / 10 * 256 = 64 up to 192, so (128, 128) is inside it and both corners
    // are outside. Half opacity gives alpha near 128, and red staying at 255 shows the colour is
    // not multiplied by alpha.
    const auto middle = pixel(texture, 128, 128);
    EXPECT_EQ(middle[0], 255) << "red is not premultiplied";
    EXPECT_EQ(middle[1], 0);
    EXPECT_EQ(middle[2], 0);
    EXPECT_NEAR(middle[3], 128, 1);
    EXPECT_EQ(pixel(texture, 0, 0)[3], 0);
    EXPECT_EQ(pixel(texture, 255, 255)[3], 0);
}

TEST(Png, DecodesToStraightRgba) {
    // The pixels include half and zero alpha with nonzero colour, so exact equality shows decoding
    // keeps colour under any alpha.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
    const auto png = encodePng(2, 2, rgba);
    const ui::Texture texture(png.data(), static_cast<int>(png.size()));
    EXPECT_EQ(texture.getWidth(), 2);
    EXPECT_EQ(texture.getHeight(), 2);
    EXPECT_EQ(texture.getPixels(), rgba);
}

TEST(Png, SavedTextureDecodesToTheSamePixels) {
    const ui::Texture original(3, 1, {255, 0, 0, 255, 0, 255, 0, 128, 10, 20, 30, 0});
    // The process id in the name keeps parallel runs from sharing a file.
    const std::string path = ::testing::TempDir() + "korvel-ui-saved-" + std::to_string(::getpid()) + ".png";
    original.savePng(path);
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    const ui::Texture decoded(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(decoded.getWidth(), 3);
    EXPECT_EQ(decoded.getHeight(), 1);
    EXPECT_EQ(decoded.getPixels(), original.getPixels());
}

TEST(Png, SavingToAMissingDirectoryThrows) {
    const ui::Texture texture(1, 1, {1, 2, 3, 4});
    EXPECT_THROW(texture.savePng("/nonexistent-korvel-dir/out.png"), ui::RenderException);
}

struct Refusal {
    const char* name;
    std::function<void()> attempt;
    ui::ResourceError expected;
};

// Statics keep the data alive for the capture-free lambdas and are built once. The broken SVG ends
// inside a tag, and the wide PNG is one pixel over kMaxImageSide.
std::vector<Refusal> refusals() {
    static const std::string broken = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect";
    static const auto png = encodePng(4, 4, std::vector<std::uint8_t>(64, 200));
    static const auto wide = encodePng(ui::kMaxImageSide + 1, 1, std::vector<std::uint8_t>((ui::kMaxImageSide + 1) * 4, 1));
    // truncatedPng drops the last 20 bytes, headerOnlyPng keeps only 8, and emptyPng passes a
    // length of 0 with a valid pointer.
    return {
        {"brokenSvg", [] { ui::SVG(broken.data(), static_cast<int>(broken.size())); }, ui::ResourceError::SvgParse},
        {"emptySvg", [] { ui::SVG(kSquare, 0); }, ui::ResourceError::NoData},
        {"zeroRasterSize", [] { ui::SVG(kSquare, sizeof kSquare - 1).createTexture(0, 0); }, ui::ResourceError::InvalidSize},
        {"negativeRasterSize", [] { ui::SVG(kSquare, sizeof kSquare - 1).createTexture(16, -1); }, ui::ResourceError::InvalidSize},
        {"oversizedRaster", [] { ui::SVG(kSquare, sizeof kSquare - 1).createTexture(ui::kMaxImageSide + 1, 16); },
         ui::ResourceError::TooLarge},
        {"truncatedPng", [] { ui::Texture(png.data(), static_cast<int>(png.size()) - 20); }, ui::ResourceError::PngDecode},
        {"headerOnlyPng", [] { ui::Texture(png.data(), 8); }, ui::ResourceError::PngDecode},
        {"emptyPng", [] { ui::Texture(png.data(), 0); }, ui::ResourceError::NoData},
        {"oversizedPng", [] { ui::Texture(wide.data(), static_cast<int>(wide.size())); }, ui::ResourceError::TooLarge},
        {"zeroSizedPixels", [] { ui::Texture(0, 0, {}); }, ui::ResourceError::InvalidSize},
        {"garbageFont", [] { ui::Font("not a font, not at all", 22, 0); }, ui::ResourceError::FontData},
        {"missingFace", [] {
             static const unsigned char header[12] = {0, 1, 0, 0, 0, 0};
             // A short buffer with face index 3 must be refused as FontData.
             ui::Font(header, sizeof header, 3);
         },
         ui::ResourceError::FontData},
    };
}

TEST(Resources, EachRefusalRaisesResourceExceptionWithItsCode) {
    // A call that returns normally is recorded as a failure. Any exception of another type escapes
    // the loop and fails the test. what() must not be empty.
    for (const Refusal& refusal : refusals()) {
        SCOPED_TRACE(refusal.name);
        try {
            refusal.attempt();
            ADD_FAILURE() << "accepted";
        } catch (const ui::ResourceException& e) {
            EXPECT_EQ(e.error(), refusal.expected) << e.what();
            EXPECT_NE(std::strlen(e.what()), 0u);
        }
    }
}

TEST(Resources, RefusalCodesAreDistinct) {
    std::set<int> codes;
    // All seven listed codes must give seven distinct ints, including SvgRender, which no refusal
    // above triggers.
    for (auto error : {ui::ResourceError::NoData, ui::ResourceError::InvalidSize, ui::ResourceError::TooLarge,
                       ui::ResourceError::SvgParse, ui::ResourceError::SvgRender, ui::ResourceError::PngDecode,
                       ui::ResourceError::FontData}) {
        codes.insert(static_cast<int>(error));
    }
    EXPECT_EQ(codes.size(), 7u);
}

TEST(Resources, ResourceExceptionIsARenderException) {
    try {
        // The NoData refusal must be catchable as the base RenderException, with code() equal to
        // NoData's int. Reaching FAIL means nothing was thrown.
        ui::Texture(nullptr, 0);
    } catch (const ui::RenderException& e) {
        EXPECT_EQ(e.code(), static_cast<int>(ui::ResourceError::NoData));
        return;
    }
    FAIL();
}

TEST(Resources, MovedTextureKeepsItsPixelsAndIdentity) {
    ui::Texture first(1, 1, {1, 2, 3, 4});
    const auto id = first.id();
    // A move keeps the pixels and the id. The moved-from texture is left with id 0.
    ui::Texture second(std::move(first));
    EXPECT_EQ(second.id(), id);
    EXPECT_EQ(first.id(), 0u);
    EXPECT_EQ(second.getPixels(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(Font, BuiltinFontMeasuresText) {
    // Height equals the font size of 13, and an empty string measures 0 wide.
    const ui::Vec2 size = ui::Font::builtin().measure("Hello", 13.0f);
    EXPECT_GT(size.x, 20.0f);
    EXPECT_EQ(size.y, 13.0f);
    EXPECT_EQ(ui::Font::builtin().measure("", 13.0f).x, 0.0f);
}

}  // namespace
}  // namespace korvel_test
