// A process whose package lacks the font and the spinner's image: the theme refuses to
// start, and the spinner, which the package cannot feed, submits its rectangle without
// a texture, which draws nothing.
#include "look/AppTextures.h"
#include "look/Spinner.h"
#include "look/Theme.h"
#include "headless_app.h"
#include "stream_capture.h"
#include "test_package.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

namespace ui = korvel::ui;

class PackageWithoutFontAndSpinner : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Keeps every package entry except the font and the spinner's image; installed as a global
        // environment, it is in place before any test runs.
        app_test::loadTestPackage(
            [](std::string_view name) {
                return name != "fonts/montserrat-font/MontserratMedium.ttf" && name != "icons/loading.png";
            },
            {});
    }
};

TEST(BarePackage, TheThemeFailsWithoutTheFontOnEveryAttempt)
{
    // Twice, because a second call must throw the same error: a failed first attempt may leave no
    // half-made theme behind for the second to return.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Theme::instance();
            ADD_FAILURE() << "a theme without its font";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load default font asset");
        }
    }
}

using BarePackageFrames = korvel_test::HeadlessApp;

TEST_F(BarePackageFrames, ASpinnerWithoutItsTextureSubmitsItsRectangleDrawsNothingAndStillTurns)
{
    app_test::Capture out(std::cout);
    app_test::Capture err(std::cerr);
    auto* spinner = root.addChild<Spinner>(ui::Vec2{0, 0}, ui::Vec2{64, 64});
    // Three steps at this frame time must turn the spinner to 54, that is 18 per step, although it
    // has no texture.
    backend.setFrameTime(100'000);
    step(3);
    const auto submitted = backend.lastFrame().rectangles();
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].rectangle.texture, nullptr);
    EXPECT_EQ(submitted[0].rectangle.mode, ui::draw::kModeTextured);
    EXPECT_EQ(submitted[0].rectangle.size, (ui::Vec2{64, 64}));
    // The rectangle is submitted but yields no indices, so no plain white square stands in for the
    // absent image.
    EXPECT_EQ(backend.lastFrameIndexCount(), 0u) << "no white square";
    EXPECT_NEAR(spinner->getRotation(), 54.0f, 1e-3f);
    EXPECT_EQ(out.text(), "") << "an absent asset is not logged";
    EXPECT_EQ(err.text(), "");
}

} // namespace

// A custom main, so that the trimmed package's environment can be registered before RUN_ALL_TESTS;
// gtest takes ownership of the environment object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PackageWithoutFontAndSpinner);
    return RUN_ALL_TESTS();
}
