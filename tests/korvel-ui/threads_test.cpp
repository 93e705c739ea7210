/*
 * Tests what Application runs on the main thread and when: closures posted from other threads run
 * once inside a frame and are dropped once the loop has ended, and tick callbacks run every frame
 * until their owner unregisters them. The same file tests widget lifetime: the lifetime token
 * expires when removeChild destroys a widget, removing a hovered and pressed widget must not break
 * the next frame, and widgets read the backend's frame time through their window context.
 */
#include <atomic>
#include <memory>
#include <thread>

#include "headless_app.h"
#include "korvel/ui/Rectangle.h"

namespace korvel_test {
namespace {

TEST_F(HeadlessApp, ClosureFromAnotherThreadRunsOnceOnTheMainThread) {
    int runs = 0;
    std::thread::id ranOn;
    std::thread worker([&] {
        ui::Application::dispatchToMainThread([&] {
            ++runs;
            ranOn = std::this_thread::get_id();
        });
    });
    // Joining first guarantees the closure is queued before the main thread steps.
    worker.join();
    EXPECT_EQ(runs, 0);  // only the loop runs it
    step();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Two more frames leave the count at 1, so a closure leaves the queue once it has run.
    step(2);
    EXPECT_EQ(runs, 1);
}

TEST_F(HeadlessApp, ClosuresAfterTheLoopEndedNeverRun) {
    auto pendingAtEnd = std::make_shared<int>(0);
    std::weak_ptr<int> pendingWatch = pendingAtEnd;
    // Queued on the main thread itself, before the close event.
    ui::Application::dispatchToMainThread([pendingAtEnd] { ++*pendingAtEnd; });
    backend.injectClose();
    app.run();  // the close is seen before the closure's turn
    // Only the queue could still hold a copy of the shared pointer now, so expiry shows it was
    // released.
    pendingAtEnd.reset();
    EXPECT_TRUE(pendingWatch.expired()) << "dropped, not kept";

    auto late = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> lateWatch = late;
    std::thread worker([late] { ui::Application::dispatchToMainThread([late] { ++*late; }); });
    worker.join();
    // One frame after the loop has ended must neither run the late closure nor keep it.
    app.runFrame();
    EXPECT_EQ(*late, 0);
    late.reset();
    EXPECT_TRUE(lateWatch.expired());
}

TEST_F(HeadlessApp, TickCallbacksRunEachFrameUntilUnregistered) {
    int ticks = 0;
    int owner = 0;
    // The owner's address is the key that unregisterTickCallback uses to find the callback again.
    ui::Application::registerTickCallback(&owner, [&] { ++ticks; });
    step(3);
    EXPECT_EQ(ticks, 3);
    ui::Application::unregisterTickCallback(&owner);
    step();
    EXPECT_EQ(ticks, 3);
}

TEST_F(HeadlessApp, LifetimeTokenExpiresWhenRemoveChildDestroysTheWidget) {
    auto* child = root.addChild<ui::Rectangle>(0.0f, 0.0f, 10.0f, 10.0f);
    std::weak_ptr<void> token = child->lifetime();
    EXPECT_FALSE(token.expired());
    // This widget was never added, so removeChild returns false and leaves root's children as they
    // are.
    ui::Rectangle stranger(nullptr);
    EXPECT_FALSE(root.removeChild(&stranger));
    EXPECT_TRUE(root.removeChild(child));
    EXPECT_TRUE(token.expired());
    EXPECT_TRUE(root.getChildren().empty());
    // The step must not touch the destroyed widget through anything the window kept.
    step();  // the window forgets it too
}

TEST_F(HeadlessApp, RemovingAHoveredWidgetIsSafe) {
    auto* child = root.addChild<ui::Rectangle>(0.0f, 0.0f, 100.0f, 100.0f);
    backend.injectMouseMove(50, 50);
    // The press makes the child both hovered and pressed when it is removed.
    backend.injectMouseButton(ui::MouseButton::Left, true);
    step();
    root.removeChild(child);
    backend.injectMouseMove(60, 60);
    backend.injectMouseButton(ui::MouseButton::Left, false);
    // The release and the move go to a widget that no longer exists; the test passes by finishing
    // without a crash.
    step();
}

TEST_F(HeadlessApp, WidgetsSeeTheFrameTime) {
    auto* child = root.addChild<ui::Rectangle>(0.0f, 0.0f, 10.0f, 10.0f);
    backend.setFrameTime(5000);
    step();
    // The value set on the backend reaches the widget unchanged after one frame.
    EXPECT_EQ(child->getWindowContext().getFrameTime(), 5000u);
}

}  // namespace
}  // namespace korvel_test
