// An ImGui panel inside a scroll view shows only part of itself: ImGui's display is
// that part, for row skipping, clipping and tooltip placement.
#include <imgui.h>
#include <imgui_internal.h>

#include "drawn_text.h"
#include "headless_app.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"

namespace korvel_test {
namespace {

constexpr int kRows = 100;

// A 300 x 100 view at (50, 40) over a panel of 100 rows, 20 px each.
class ScrolledPanel : public HeadlessApp {
protected:
    ScrolledPanel() {
        view = root.addChild<ui::ScrollView>(50.0f, 40.0f, 300.0f, 100.0f);
        panel = view->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 300.0f, kRows * kRowHeight);
        panel->setBuildImGuiFunction([this] {
            visibleInBuild = panel->getVisibleRect();
            built.clear();
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
            ImGuiListClipper clipper;
            clipper.Begin(kRows, kRowHeight);
            while (clipper.Step()) {
                for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                    built.push_back(row);
                    const std::string label = "row " + std::to_string(row);
                    ImGui::Button(label.c_str(), ImVec2(200, kRowHeight));
                    if (ImGui::IsItemHovered()) ImGui::SetTooltip("tip of %s\nsecond line\nthird line", label.c_str());
                }
            }
            ImGui::PopStyleVar();
        });
    }

    static constexpr float kRowHeight = 20.0f;
    ui::ScrollView* view = nullptr;
    ui::ImGuiPanel* panel = nullptr;
    ui::Rect visibleInBuild;
    std::vector<int> built;
};

// The view's vertical scrollbar lies over the panel's last 10 px of width.
TEST_F(ScrolledPanel, VisibleRectIsThePartInsideTheScrollViewInPanelCoordinates) {
    step();
    EXPECT_EQ(panel->getVisibleRect(), (ui::Rect{0, 0, 290, 100}));
    view->setScroll({0, 500});
    step();
    EXPECT_EQ(panel->getVisibleRect(), (ui::Rect{0, 500, 290, 100}));
    EXPECT_EQ(visibleInBuild, (ui::Rect{0, 500, 290, 100}));
    backend.resize(800, 90);  // the window now cuts the view at y 90
    step();
    EXPECT_EQ(panel->getVisibleRect(), (ui::Rect{0, 500, 290, 50}));
    view->setPosition(50, 200);  // below the window's bottom edge
    step();
    EXPECT_EQ(panel->getVisibleRect(), (ui::Rect{}));
}

TEST_F(ScrolledPanel, ListClipperBuildsOnlyTheVisibleRows) {
    view->setScroll({0, 1000});
    step(2);
    ASSERT_FALSE(built.empty());
    EXPECT_GE(built.front(), 49);  // rows 50 to 54 show
    EXPECT_LE(built.back(), 56);
    EXPECT_LE(built.size(), 8u);
    EXPECT_TRUE(findItem(*panel, "row 52"));
    EXPECT_FALSE(findItem(*panel, "row 10"));
}

TEST_F(ScrolledPanel, TooltipAtTheBottomEdgeStaysInsideTheVisibleRect) {
    view->setScroll({0, 1000});
    step();
    const auto row = findItem(*panel, "row 54");  // the last visible row, panel y 1080 .. 1100
    ASSERT_TRUE(row);
    hover(*row);
    ASSERT_TRUE(findItem(*panel, "row 54")->hovered);
    const auto tip = findText(frame(), *panel, "third line");
    ASSERT_TRUE(tip) << "no tooltip drawn";
    const ui::Rect visible{50, 40, 300, 100};  // the view, in window pixels
    EXPECT_TRUE(visible.encloses(tip->rect)) << tip->rect.y << " + " << tip->rect.height;
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    const ui::Rect panelVisible = panel->getVisibleRect();
    EXPECT_TRUE(panelVisible.encloses({tooltip->Pos.x, tooltip->Pos.y, tooltip->Size.x, tooltip->Size.y}))
        << "tooltip at y " << tooltip->Pos.y << " .. " << tooltip->Pos.y + tooltip->Size.y;
}

TEST_F(ScrolledPanel, TooltipAtTheRightEdgeStaysClearOfTheScrollbar) {
    view->setPreferredSize(300.0f, 300.0f);  // room below the pointer
    step();
    const auto row = findItem(*panel, "row 2");
    ASSERT_TRUE(row);
    // At the button's right end the tooltip has no room right of the pointer.
    backend.injectMouseMove(row->rect.x + row->rect.width - 2.0f, row->centre().y);
    step(2);
    ASSERT_TRUE(findText(frame(), *panel, "second line")) << "no tooltip drawn";
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_GT(tooltip->Pos.y, row->rect.y + row->rect.height - panel->getWorldPosition().y) << "not below the row";
    const ui::Rect bar = view->scrollbarTrack(ui::ScrollView::Axis::Vertical);
    ASSERT_GT(bar.width, 0.0f);
    EXPECT_LE(panel->getWorldPosition().x + tooltip->Pos.x + tooltip->Size.x, bar.x)
        << "the tooltip runs under the scrollbar";
}

}  // namespace
}  // namespace korvel_test
