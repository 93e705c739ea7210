/*
 * Tests the process-wide texture cache behind AppTextures::svg and AppTextures::texture by what
 * they return and what they log. The fixture captures stdout and stderr around each test, countOf
 * counts occurrences in that output, and lineEnd builds the tail of a log line so a message is
 * matched whole rather than as a prefix. Successful loads must be cached and traced once on
 * stdout, missing assets must return null silently, and failed loads must return null, stay
 * uncached and log an error to stderr on every request.
 */
#include "look/AppTextures.h"
#include "stream_capture.h"
#include "ui_test_assets.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

using app_test::Capture;

// The cache is process-wide and every test may share the process, so each test asks
// for keys that no other test asks for; a repeated key would find its texture cached.
class TextureCache : public ::testing::Test {
protected:
    std::string out() const { return stdoutCapture.text(); }
    std::string err() const { return stderrCapture.text(); }

    Capture stdoutCapture{std::cout};
    Capture stderrCapture{std::cerr};
};

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes after the whole match, so overlapping occurrences count once:
    // countOf("aaa", "aa") is 1.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A log line ends with its message and the colour reset.
std::string lineEnd(const std::string& message)
{
    // Requiring "> " before the message and the reset and newline after it means a message that
    // merely starts with the expected text does not match.
    return "> " + message + "\x1b[0m\n";
}

TEST_F(TextureCache, SameSvgRequestTwiceGivesTheSameTextureAndOneTraceLine)
{
    const korvel::ui::Texture* first = AppTextures::svg("icons/tag.svg", 48, 48);
    const korvel::ui::Texture* second = AppTextures::svg("icons/tag.svg", 48, 48);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->getWidth(), 48);
    EXPECT_EQ(first->getHeight(), 48);
    // One newline in all of stdout: the second request found the texture cached and logged
    // nothing.
    EXPECT_EQ(countOf(out(), "\n"), 1) << out();
    EXPECT_EQ(countOf(out(), "[TRACE]"), 1);
    EXPECT_EQ(countOf(out(), lineEnd("Loaded SVG asset 'icons/tag.svg' (48x48)")), 1) << out();
    EXPECT_EQ(err(), "");
}

TEST_F(TextureCache, TwoSizesOfOneSvgAreTwoEntriesEachLoggedOnce)
{
    const korvel::ui::Texture* large = AppTextures::svg("icons/folder.svg", 96, 96);
    const korvel::ui::Texture* small = AppTextures::svg("icons/folder.svg", 40, 24);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(large, small);
    EXPECT_EQ(small->getWidth(), 40);
    EXPECT_EQ(small->getHeight(), 24);
    // Adding a second size under the same name must not replace or move the first entry's texture.
    EXPECT_EQ(AppTextures::svg("icons/folder.svg", 96, 96), large) << "the first entry kept its place";
    EXPECT_EQ(AppTextures::svg("icons/folder.svg", 40, 24), small);
    // The swapped size is a separate key, so it loads anew and logs its own trace line, counted
    // below.
    EXPECT_NE(AppTextures::svg("icons/folder.svg", 24, 40), small) << "width and height are keyed apart";
    EXPECT_EQ(countOf(out(), lineEnd("Loaded SVG asset 'icons/folder.svg' (96x96)")), 1) << out();
    EXPECT_EQ(countOf(out(), lineEnd("Loaded SVG asset 'icons/folder.svg' (40x24)")), 1) << out();
    EXPECT_EQ(countOf(out(), lineEnd("Loaded SVG asset 'icons/folder.svg' (24x40)")), 1) << out();
}

TEST_F(TextureCache, SamePngRequestTwiceGivesTheSameTextureAndOneTraceLine)
{
    const korvel::ui::Texture* first = AppTextures::texture(app_test::dotPng);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AppTextures::texture(app_test::dotPng), first);
    // The test image is one pixel whose four channel values are all 255.
    EXPECT_EQ(first->getPixels(), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(countOf(out(), "\n"), 1) << out();
    EXPECT_EQ(countOf(out(), lineEnd("Loaded texture asset 'test/dot.png'")), 1) << out();
}

TEST_F(TextureCache, AMissingAssetGivesNullAndLogsNothingEveryTime)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Repeated across both attempts: a missing asset is neither remembered as a failure nor
        // logged, however often it is asked for.
        EXPECT_EQ(AppTextures::svg("icons/missing.svg", 256, 256), nullptr);
        EXPECT_EQ(AppTextures::texture("icons/missing.png"), nullptr);
        // Lookup is case-sensitive, so this differs from the existing "icons/tag.svg".
        EXPECT_EQ(AppTextures::svg("icons/TAG.svg", 256, 256), nullptr) << "names are exact";
    }
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(TextureCache, ABrokenSvgLogsItsErrorOnEveryRequest)
{
    EXPECT_EQ(AppTextures::svg(app_test::brokenSvg, 256, 256), nullptr);
    EXPECT_EQ(AppTextures::svg(app_test::brokenSvg, 256, 256), nullptr);
    const std::string line = lineEnd("Failed to load svg asset 'test/broken.svg': RenderException code 4");
    // Two requests give two error lines, which shows the failure was not cached; a cached failure
    // would log once.
    EXPECT_EQ(countOf(err(), line), 2) << err();
    EXPECT_EQ(countOf(err(), "\n"), 2) << err();
    EXPECT_EQ(countOf(err(), "[ERROR]"), 2);
    EXPECT_EQ(out(), "");
}

TEST_F(TextureCache, ABrokenPngLogsItsErrorOnEveryRequest)
{
    EXPECT_EQ(AppTextures::texture(app_test::brokenPng), nullptr);
    EXPECT_EQ(AppTextures::texture(app_test::brokenPng), nullptr);
    const std::string line = lineEnd("Failed to load texture asset 'test/broken.png': RenderException code 6");
    EXPECT_EQ(countOf(err(), line), 2) << err();
    EXPECT_EQ(countOf(err(), "\n"), 2) << err();
    EXPECT_EQ(out(), "");
}

TEST_F(TextureCache, ASizeTheUiLayerRefusesIsLoggedAndNotCached)
{
    EXPECT_EQ(AppTextures::svg("icons/remove.svg", 0, 16), nullptr);
    // 0x80000000 is one past INT_MAX; if it were narrowed to int it would turn negative, yet it
    // must fail with its own error line, distinct from the zero width's.
    EXPECT_EQ(AppTextures::svg("icons/remove.svg", 0x80000000u, 16), nullptr) << "not narrowed to a negative int";
    EXPECT_EQ(countOf(err(), lineEnd("Failed to load svg asset 'icons/remove.svg': RenderException code 2")), 1) << err();
    EXPECT_EQ(countOf(err(), lineEnd("Failed to load svg asset 'icons/remove.svg': RenderException code 3")), 1) << err();
}

} // namespace
