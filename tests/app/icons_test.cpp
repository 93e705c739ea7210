// The program's own drawings and its font, as packed in "assets.pak".
#include "services/PakFile.h"

#include "korvel/ui/Font.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/Texture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ui = korvel::ui;

// Both icon tests loop over this list; loading.png and the font are checked on their own.
const std::vector<std::string> svgIcons{
    "icons/folder.svg", "icons/korvel.svg", "icons/remove.svg", "icons/tag.svg", "icons/update.svg",
};

class PackedAssets : public ::testing::Test {
protected:
    // A missing name adds a non-fatal failure and returns an empty entry with null data and size
    // 0, so the test goes on to its own checks.
    PakEntry entry(const std::string& name) const
    {
        const auto found = pak.lookup(name);
        if (!found)
            ADD_FAILURE() << "not packed: " << name;
        return found.value_or(PakEntry{"", nullptr, 0});
    }
    ui::Texture rasterise(const std::string& name, int side) const
    {
        const PakEntry svg = entry(name);
        return ui::SVG(svg.data, static_cast<int>(svg.size)).createTexture(side, side);
    }

    // Read from the path given by QELM_ASSETS_PAK when each test's fixture is built.
    const PakFile pak = PakFile::read(QELM_ASSETS_PAK);
};

// Reads the alpha byte of each RGBA pixel, at every fourth index from 3, and returns the share of
// pixels whose alpha is at least minimumAlpha. For a 256 x 256 icon, a share above 0.3 needs more
// than 19660 of the 65536 pixels.
double coverage(const ui::Texture& image, int minimumAlpha)
{
    const auto& px = image.getPixels();
    int covered = 0;
    for (std::size_t i = 3; i < px.size(); i += 4)
        covered += px[i] >= minimumAlpha;
    return static_cast<double>(covered) / (image.getWidth() * image.getHeight());
}

// Relative luminance of an sRGB colour, 0..1.
double luminance(double r, double g, double b)
{
    auto linear = [](double c) {
        c /= 255.0;
        // Undoes the sRGB curve: small values are linear, the rest follow the 2.4 power.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// Share of the pixels that, laid over the window's 0x101010 background, contrast with
// it at least 3 : 1, the usual threshold for graphics that must be recognised.
double clearOnBackground(const ui::Texture& image)
{
    constexpr double background = 16.0;
    const double backgroundLuminance = luminance(background, background, background);
    const auto& px = image.getPixels();
    int clear = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const double alpha = px[i + 3] / 255.0;
        // Blends a channel over the grey by the pixel's alpha; a fully transparent pixel yields
        // the background itself, with contrast ratio 1, so it never counts.
        auto over = [&](std::uint8_t channel) { return channel * alpha + background * (1.0 - alpha); };
        const double l = luminance(over(px[i]), over(px[i + 1]), over(px[i + 2]));
        // The background's luminance is about 0.0052, so a pixel passes when its own luminance is
        // at least about 0.116, since (l + 0.05) must reach 3 × 0.0552.
        clear += (l + 0.05) / (backgroundLuminance + 0.05) >= 3.0;
    }
    return static_cast<double>(clear) / (image.getWidth() * image.getHeight());
}

TEST_F(PackedAssets, EveryIconRasterisesAt256WithVisiblePixels)
{
    for (const std::string& name : svgIcons) {
        SCOPED_TRACE(name);
        const ui::Texture icon = rasterise(name, 256);
        ASSERT_EQ(icon.getWidth(), 256);
        ASSERT_EQ(icon.getHeight(), 256);
        EXPECT_GT(coverage(icon, 128), 0.3) << "mostly empty";
        // At least 1% of the pixels must be fully transparent, or the icon fills its square.
        EXPECT_LT(coverage(icon, 1), 0.99) << "a square, not a shape";
    }
}

TEST_F(PackedAssets, EveryIconStandsOutOnTheDarkBackgroundAt20And64Pixels)
{
    for (const std::string& name : svgIcons) {
        // The small and large sizes used elsewhere, where thin strokes are most likely to fade.
        for (const int side : {20, 64}) {
            SCOPED_TRACE(name + " at " + std::to_string(side));
            EXPECT_GT(clearOnBackground(rasterise(name, side)), 0.3);
        }
    }
}

TEST_F(PackedAssets, LoadingPngDecodesToAnOpenArc)
{
    const PakEntry png = entry("icons/loading.png");
    const ui::Texture spinner(png.data, static_cast<int>(png.size));
    ASSERT_EQ(spinner.getWidth(), 64);
    ASSERT_EQ(spinner.getHeight(), 64);
    EXPECT_GT(clearOnBackground(spinner), 0.1);

    // The arc runs clockwise from the top to the left: the upper left quarter holds only
    // the faint track, so the turning is visible.
    auto quarterAlpha = [&](int x0, int y0) {
        long sum = 0;
        for (int y = y0; y < y0 + 32; ++y)
            for (int x = x0; x < x0 + 32; ++x)
                sum += spinner.getPixels()[(static_cast<std::size_t>(y) * 64 + x) * 4 + 3];
        return sum;
    };
    // The top-left quarter's alpha, doubled, must still be below each other quarter's.
    EXPECT_LT(quarterAlpha(0, 0) * 2, quarterAlpha(32, 32));
    EXPECT_LT(quarterAlpha(0, 0) * 2, quarterAlpha(32, 0));
    EXPECT_LT(quarterAlpha(0, 0) * 2, quarterAlpha(0, 32));
}

TEST_F(PackedAssets, FontBuildsAnImGuiAtlasAtThePanelSizes)
{
    const PakEntry ttf = entry("fonts/montserrat-font/MontserratMedium.ttf");
    const ui::Font font(ttf.data, static_cast<std::uint32_t>(ttf.size), 0);
    // The panel text sizes scaled by 1.2, that is 16.8 and 21.6 pixels, each baked separately.
    for (const float size : {14.0f * 1.2f, 18.0f * 1.2f}) {
        SCOPED_TRACE(size);
        const ui::Font::Baked& baked = font.baked(size);
        ASSERT_NE(baked.font, nullptr);
        ASSERT_TRUE(baked.atlas->IsBuilt());
        for (const char c : std::string("PLC-Status: 0123456789 Variables"))
            EXPECT_NE(baked.font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << c;
        EXPECT_GT(baked.texture->getWidth(), 0);
        // The 20-character string must measure wider than five times the size, e.g. more than 108
        // pixels at 21.6.
        EXPECT_GT(font.measure("Korvel Software GmbH", size).x, 5 * size);
    }
}

} // namespace
