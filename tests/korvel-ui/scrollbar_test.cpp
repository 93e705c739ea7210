// The scroll view's scrollbar: shown only for taller content, square, 10 px wide,
// with a grab of at least 10 px that can be dragged; the wheel keeps working.
#include <optional>

#include "headless_app.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/ScrollView.h"

namespace korvel_test {
namespace {

// A 200 x 100 view at (0, 50).
class Scrollbar : public HeadlessApp {
protected:
    Scrollbar() {
        view = root.addChild<ui::ScrollView>(0.0f, 50.0f, 200.0f, 100.0f);
        content = view->addChild<ui::Rectangle>(0.0f, 0.0f, 200.0f, 400.0f);
        content->setColor(0xFF00FF00);
        step();
    }

    // The box drawn in `color`, if any.
    std::optional<ui::Rect> drawn(ui::Color color) const {
        for (const auto& record : frame().rectangles()) {
            const auto& box = record.rectangle;
            if (ui::vec4ToColor(box.color) == color) return ui::Rect{box.position.x, box.position.y, box.size.x, box.size.y};
        }
        return std::nullopt;
    }

    void drag(float x, float fromY, float toY) {
        backend.injectMouseMove(x, fromY);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
        backend.injectMouseMove(x, toY);
        step();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step();
    }

    ui::ScrollView* view = nullptr;
    ui::Rectangle* content = nullptr;
};

TEST_F(Scrollbar, ShowsOnlyWhileTheContentIsTaller) {
    ASSERT_TRUE(drawn(ui::ScrollView::kTrackColor));
    EXPECT_EQ(*drawn(ui::ScrollView::kTrackColor), (ui::Rect{190, 50, 10, 100}));
    EXPECT_EQ(*drawn(ui::ScrollView::kGrabColor), (ui::Rect{190, 50, 10, 25})) << "a quarter of the content shows";
    content->setPreferredSize(200, 100);
    step();
    EXPECT_FALSE(view->hasScrollbar());
    EXPECT_FALSE(drawn(ui::ScrollView::kTrackColor));
    EXPECT_FALSE(drawn(ui::ScrollView::kGrabColor));
}

TEST_F(Scrollbar, GrabIsNeverShorterThanTenPixels) {
    content->setPreferredSize(200, 100000);
    step();
    EXPECT_EQ(view->scrollbarGrab().height, ui::ScrollView::kMinGrabHeight);
    view->setScroll({0, 1e9f});
    step();
    const ui::Rect grab = view->scrollbarGrab();
    EXPECT_EQ(grab.y + grab.height, 150) << "at the end of the track";
}

TEST_F(Scrollbar, DraggingTheGrabScrollsTheContent) {
    drag(195, 60, 85);  // the grab of 25 px travels 75 px for 300 px of scroll
    EXPECT_FLOAT_EQ(view->getScroll().y, 100);
    EXPECT_FLOAT_EQ(drawn(0xFF00FF00)->y, 50 - 100);
    drag(195, 80, 500);  // far below the track
    EXPECT_EQ(view->getScroll().y, 300);
}

TEST_F(Scrollbar, GrabShowsHoverAndDrag) {
    backend.injectMouseMove(195, 60);
    step();
    EXPECT_TRUE(drawn(ui::ScrollView::kGrabHoveredColor));
    backend.injectMouseButton(ui::MouseButton::Left, true);
    step();
    EXPECT_TRUE(drawn(ui::ScrollView::kGrabDraggedColor));
    backend.injectMouseButton(ui::MouseButton::Left, false);
    backend.injectMouseMove(50, 60);
    step();
    EXPECT_TRUE(drawn(ui::ScrollView::kGrabColor));
}

TEST_F(Scrollbar, PressOnTheTrackBringsTheGrabThere) {
    click(195, 140);  // the grab's centre goes to y 140, clamped to the track's end
    EXPECT_EQ(view->getScroll().y, 300);
    click(195, 50 + 12.5f + 37.5f);  // the grab's centre at the middle of its travel
    EXPECT_FLOAT_EQ(view->getScroll().y, 150);
}

TEST_F(Scrollbar, PressOnTheScrollbarDoesNotReachTheContent) {
    struct Counter : ui::Widget {
        using Widget::Widget;
        int presses = 0;
        bool onMouseButtonDown(const ui::MouseButtonEvent&) override { return ++presses > 0; }
    };
    auto* counter = content->addChild<Counter>(0.0f, 0.0f, 200.0f, 400.0f);
    click(195, 60);
    EXPECT_EQ(counter->presses, 0);
    click(100, 60);
    EXPECT_EQ(counter->presses, 1);
}

TEST_F(Scrollbar, WheelStillScrolls) {
    backend.injectMouseMove(100, 100);
    backend.injectScroll(0, -1);
    step();
    EXPECT_EQ(view->getScroll().y, ui::ScrollView::kScrollStep);
    EXPECT_FLOAT_EQ(view->scrollbarGrab().y, 50 + 75.0f * ui::ScrollView::kScrollStep / 300.0f);
}

}  // namespace
}  // namespace korvel_test
