/*
 * Checks the Spinner in the headless test app, where `root`, `backend.setFrameTime` and `step()`
 * come from the fixture and the frame time sets how far one frame turns it. One test runs a table
 * of start angles and frame times and checks that the angle grows at 180 degrees a second and goes
 * back to 0 once it is above 359. The other checks that each frame draws exactly one rectangle
 * with the loading texture, at the spinner's position and size, turned about its centre by the
 * angle built up so far.
 */
#include "look/AppTextures.h"
#include "look/Spinner.h"
#include "headless_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

namespace ui = korvel::ui;

using SpinnerFrames = korvel_test::HeadlessApp;

// One row of the table: the angle set before the frame, the frame's length in microseconds and the
// angle expected after it.
struct Turn {
    float from;
    std::uint64_t frameMicros;
    float expected;
};

TEST_F(SpinnerFrames, TurnsHalfATurnPerSecondAndRestartsAbove359Degrees)
{
    // At 180 degrees a second, 16'667 us gives 180 * 0.016667 = 3.00006, and 5'000 us gives 0.9. A
    // 1'000'000 us frame from 300 reaches 480, which gives 0 and not 120.
    const std::vector<Turn> table{
        {0.0f, 1'000'000, 180.0f},  // one second: half a turn
        {0.0f, 16'667, 3.00006f},
        {90.0f, 500'000, 180.0f},
        {358.0f, 5'000, 358.9f},    // not above 359 yet
        {358.5f, 5'000, 0.0f},      // 359.4 is above 359: back to 0, not 0.4
        {300.0f, 1'000'000, 0.0f},  // a long frame restarts as well
        {42.0f, 0, 42.0f},
    };
    // One spinner serves every row, since each row sets its own start angle before stepping.
    auto* spinner = root.addChild<Spinner>(ui::Vec2{0, 0}, ui::Vec2{64, 64});
    for (const Turn& turn : table) {
        SCOPED_TRACE(testing::Message() << turn.from << " + " << turn.frameMicros << " us");
        spinner->setRotation(turn.from);
        backend.setFrameTime(turn.frameMicros);
        step();
        EXPECT_NEAR(spinner->getRotation(), turn.expected, 1e-3f);
    }
}

TEST_F(SpinnerFrames, DrawsOneTexturedRectangleTurnedAboutItsCentre)
{
    auto* spinner = root.addChild<Spinner>(ui::Vec2{10, 20}, ui::Vec2{32, 32});
    // The origin is half the 32 by 32 size, which puts the turning point at the centre.
    EXPECT_EQ(spinner->getOrigin(), (ui::Vec2{16, 16}));
    EXPECT_EQ(spinner->getPosition(), (ui::Vec2{10, 20}));
    EXPECT_EQ(spinner->getPreferredSize(), (ui::Vec2{32, 32}));
    const ui::Texture* loading = AppTextures::texture("icons/loading.png");
    ASSERT_NE(loading, nullptr);

    // 0.25 s at 180 degrees a second gives 45 degrees, and the angle is not reset between frames.
    backend.setFrameTime(250'000);  // 45 degrees a frame
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        step();
        const auto drawn = backend.lastFrame().rectangles();
        ASSERT_EQ(drawn.size(), 1u);
        const ui::draw::Rectangle& box = drawn[0].rectangle;
        EXPECT_EQ(box.texture, loading);
        EXPECT_EQ(box.mode, ui::draw::kModeTextured);
        EXPECT_EQ(box.color, (ui::Vec4{1, 1, 1, 1})) << "opaque white: the texture shows unchanged";
        EXPECT_EQ(box.position, (ui::Vec3{10, 20, 0}));
        EXPECT_EQ(box.size, (ui::Vec2{32, 32}));
        EXPECT_EQ(box.origin, (ui::Vec2{16, 16}));
        // The angle is drawn as its cosine and sine, so frame 2 (90 degrees) expects about (0, 1).
        const float radians = static_cast<float>(45.0 * frame * M_PI / 180.0);
        EXPECT_NEAR(box.angle.x, std::cos(radians), 1e-5f);
        EXPECT_NEAR(box.angle.y, std::sin(radians), 1e-5f);
    }
}

} // namespace
