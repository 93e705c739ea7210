// Frame pacing where vsync has no effect (Xvfb, remote desktops).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "backends/FramePacer.h"
#include "korvel/ui/Application.h"
#include "require_display.h"

namespace korvel_test {
namespace {

namespace ui = korvel::ui;
using ui::detail::FramePacer;
using std::chrono::microseconds;

// One pacing case: the vsync setting, the refresh rate reported to the pacer, and the wait
// returned by the second presentation.
struct Pacing {
    const char* what;
    bool vsync;
    int refreshHz;
    microseconds frame;     // from one presentation to the next
    microseconds expected;  // wait after the second
};

TEST(FramePacer, WaitsOutA60HzFrameOnlyWhenVsyncHadNoEffect) {
    // Each expected wait is 16667 µs minus the frame time, whatever the refresh rate. At 60 Hz a
    // 1000 µs frame waits 15667 µs. At 144 Hz a 2000 µs frame waits 14667 µs, but 6900 µs, close
    // to a 144 Hz period, waits nothing. A refresh rate of 0 gives 16667 - 4000 = 12667.
    const std::vector<Pacing> table{
        {"vsync off: as fast as asked", false, 60, microseconds(1000), microseconds(0)},
        {"vsync without effect", true, 60, microseconds(1000), microseconds(15667)},
        {"vsync working at 60 Hz", true, 60, microseconds(16500), microseconds(0)},
        {"vsync working at 144 Hz", true, 144, microseconds(6900), microseconds(0)},
        {"vsync without effect at 144 Hz", true, 144, microseconds(2000), microseconds(14667)},
        {"unknown refresh rate", true, 0, microseconds(4000), microseconds(12667)},
        {"a slow frame", true, 60, microseconds(40000), microseconds(0)},
    };
    for (const Pacing& row : table) {
        SCOPED_TRACE(row.what);
        FramePacer pacer;
        pacer.setVSync(row.vsync);
        pacer.setRefreshRate(row.refreshHz);
        // Presented only sees differences between time points, so the clock's epoch serves as a
        // fixed start.
        const FramePacer::Clock::time_point start{};
        EXPECT_EQ(pacer.presented(start), microseconds(0)) << "the first frame has nothing to wait for";
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(pacer.presented(start + row.frame)), row.expected);
    }
}

// After the wait, the clock stands at 1000 + 15667 = 16667 µs. The following 16000 µs swap behaves
// like working vsync, so it gets no wait.
TEST(FramePacer, CountsFromTheEndOfTheWait) {
    FramePacer pacer;
    pacer.setVSync(true);
    FramePacer::Clock::time_point now{};
    pacer.presented(now);
    now += microseconds(1000);
    now += pacer.presented(now);  // waits 15.667 ms
    now += microseconds(16000);   // a real vsync'd swap afterwards
    EXPECT_EQ(pacer.presented(now), microseconds(0));
}

// Counting frames, not timing them: with the pacing a second holds at most about 60.
TEST(GlFramePacing, AnIdleLoopWithIneffectiveVsyncPresentsAboutSixtyFramesASecond) {
    // Skips the test when no display can be opened.
    REQUIRE_DISPLAY_OR_SKIP();
    ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "test"), "test");
    ui::Application::createWindow("pacing test", 64, 64, 0);
    ui::Application::setVSync(true);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    // Half a second at 60 Hz is 30 frames. The bound of 40 leaves slack, and the lower bound of 1
    // only shows that frames ran.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        ASSERT_TRUE(app.runFrame());
        ++frames;
    }
    EXPECT_LE(frames, 40) << "30 expected in half a second at 60 Hz";
    EXPECT_GE(frames, 1);
}

}  // namespace
}  // namespace korvel_test
