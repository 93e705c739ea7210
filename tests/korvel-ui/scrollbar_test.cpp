// The scroll view's scrollbars: a vertical one only for taller content, a horizontal
// one only for wider content, square, 10 px wide, each with a grab of at least 10 px
// that can be dragged; the wheel keeps working, sideways with Shift.
#include <optional>

#include "headless_app.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/ScrollView.h"

namespace korvel_test {
namespace {

constexpr auto vertical = ui::ScrollView::Axis::Vertical;
constexpr auto horizontal = ui::ScrollView::Axis::Horizontal;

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

    void drag(ui::Vec2 from, ui::Vec2 to) {
        backend.injectMouseMove(from.x, from.y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
        backend.injectMouseMove(to.x, to.y);
        step();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step();
    }
    void drag(float x, float fromY, float toY) { drag({x, fromY}, {x, toY}); }

    ui::ScrollView* view = nullptr;
    ui::Rectangle* content = nullptr;
};

TEST_F(Scrollbar, ShowsOnlyWhileTheContentIsTaller) {
    ASSERT_TRUE(drawn(ui::ScrollView::kTrackColor));
    EXPECT_EQ(*drawn(ui::ScrollView::kTrackColor), (ui::Rect{190, 50, 10, 100}));
    EXPECT_EQ(*drawn(ui::ScrollView::kGrabColor), (ui::Rect{190, 50, 10, 25})) << "a quarter of the content shows";
    content->setPreferredSize(200, 100);
    step();
    EXPECT_FALSE(view->hasScrollbar(vertical));
    EXPECT_FALSE(drawn(ui::ScrollView::kTrackColor));
    EXPECT_FALSE(drawn(ui::ScrollView::kGrabColor));
}

TEST_F(Scrollbar, GrabIsNeverShorterThanTenPixels) {
    content->setPreferredSize(200, 100000);
    step();
    EXPECT_EQ(view->scrollbarGrab(vertical).height, ui::ScrollView::kMinGrabLength);
    view->setScroll({0, 1e9f});
    step();
    const ui::Rect grab = view->scrollbarGrab(vertical);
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
    EXPECT_FLOAT_EQ(view->scrollbarGrab(vertical).y, 50 + 75.0f * ui::ScrollView::kScrollStep / 300.0f);
}

struct BarsCase {
    ui::Vec2 content;
    ui::Rect verticalTrack;  // empty: no vertical bar
    ui::Rect horizontalTrack;
};

// A bar takes its edge short of the corner the other one takes; the horizontal bar
// covers the last 10 px of the content, which makes a content that fits only just
// taller than the view.
TEST_F(Scrollbar, EachBarShowsWhileTheContentExceedsTheViewThatWay) {
    const BarsCase table[] = {
        {{200, 100}, {}, {}},
        {{200, 400}, {190, 50, 10, 100}, {}},
        {{400, 90}, {}, {0, 140, 200, 10}},
        {{400, 95}, {190, 50, 10, 90}, {0, 140, 190, 10}},
        {{370, 440}, {190, 50, 10, 90}, {0, 140, 190, 10}},
    };
    for (const BarsCase& row : table) {
        SCOPED_TRACE(testing::Message() << row.content.x << " x " << row.content.y);
        content->setPreferredSize(row.content.x, row.content.y);
        step();
        EXPECT_EQ(view->scrollbarTrack(vertical), row.verticalTrack);
        EXPECT_EQ(view->scrollbarTrack(horizontal), row.horizontalTrack);
        const bool anyBar = row.verticalTrack.width + row.horizontalTrack.width > 0;
        EXPECT_EQ(drawn(ui::ScrollView::kTrackColor).has_value(), anyBar);
    }
}

// Scrolled to its end both ways, no part of the content stays under a bar.
TEST_F(Scrollbar, DraggingTheHorizontalGrabBringsTheContentsRightEndOutFromUnderTheBars) {
    content->setPreferredSize(370, 440);  // 180 px of sideways scroll, 350 px downwards
    step();
    EXPECT_EQ(view->scrollbarGrab(horizontal), (ui::Rect{0, 140, 100, 10})) << "the view shows 200 of 380 px";
    drag({50, 145}, {500, 145});
    EXPECT_EQ(view->scrollbarGrab(horizontal).x, 90);
    EXPECT_EQ(view->getScroll(), (ui::Vec2{180, 0}));
    EXPECT_EQ(drawn(0xFF00FF00)->x + 370, 190) << "the right end meets the vertical bar";
    drag(195, 60, 500);
    EXPECT_EQ(drawn(0xFF00FF00)->y + 440, 140) << "the last line meets the horizontal bar";
    EXPECT_EQ(view->getScroll(), (ui::Vec2{180, 350}));
    drag({140, 145}, {95, 145});  // 45 of the grab's 90 px of travel
    EXPECT_EQ(view->getScroll(), (ui::Vec2{90, 350}));
}

TEST_F(Scrollbar, ShiftTurnsTheWheelSideways) {
    content->setPreferredSize(370, 440);
    step();
    backend.injectMouseMove(100, 100);
    backend.injectKey(ui::key::LeftShift, true);
    backend.injectScroll(0, -1);
    step();
    EXPECT_EQ(view->getScroll(), (ui::Vec2{ui::ScrollView::kScrollStep, 0}));
    backend.injectScroll(0, 1);
    step();
    EXPECT_EQ(view->getScroll(), (ui::Vec2{0, 0}));
    backend.injectKey(ui::key::LeftShift, false, ui::mod::Shift);
    backend.injectScroll(0, -1);
    step();
    EXPECT_EQ(view->getScroll(), (ui::Vec2{0, ui::ScrollView::kScrollStep}));
}

}  // namespace
}  // namespace korvel_test
