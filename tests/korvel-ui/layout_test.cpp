/*
 * Checks Stack layout in the headless app. One table rebuilds the main window's shape (a top bar
 * over a row of tree, separator and rest) at several sizes. For each size it checks every widget's
 * size and position and that none goes negative. A second table places two fixed children under
 * each distribution and alignment. Further tests cover padding, and a window that keeps its
 * minimum size while the root follows resizes.
 */
#include <limits>

#include "headless_app.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/Stack.h"

namespace korvel_test {
namespace {

// Used as the max size along an axis that should have no limit.
constexpr float kHuge = std::numeric_limits<float>::max();

// One case holds the stack's size and whether the tree is hidden. It also holds the expected bar
// size, row height, and the widths of tree, separator and rest.
struct MainLayoutCase {
    const char* name;
    float width;
    float height;
    bool hideTree;
    float barWidth;
    float barHeight;
    float rowHeight;
    float treeWidth;
    float separatorWidth;
    float restWidth;
};

class MainLayout : public HeadlessApp, public ::testing::WithParamInterface<MainLayoutCase> {
protected:
    // A 2000 x 1000 window has room for the largest case, 1600 x 800.
    MainLayout() : HeadlessApp(2000, 1000) {}
};

// The main window's shape: a top bar of height 50 over a row of a tree (at most
// 600 wide), a 4-pixel separator and the rest.
TEST_P(MainLayout, SharesTheSpaceAsTheMainWindowNeedsIt) {
    const MainLayoutCase& c = GetParam();
    auto* stack = root.addChild<ui::Stack>(0.0f, 0.0f, c.width, c.height);
    stack->setDistribution(ui::Stack::Fill);
    stack->setAlignment(ui::Stack::AlignStretch);
    auto* bar = stack->addChild<ui::Rectangle>();
    bar->setPreferredSize(0, 50);
    // The bar's width may reach the stack's width, but its height is held at 50 by both preferred
    // and max size.
    bar->setMaxSize(c.width, 50);
    auto* row = stack->addChild<ui::Stack>();
    row->setDistribution(ui::Stack::Fill);
    row->setAlignment(ui::Stack::AlignStretch);
    row->setOrientation(ui::Stack::Horizontal);
    auto* tree = row->addChild<ui::Rectangle>();
    tree->setMaxSize(600, kHuge);
    tree->setVisible(!c.hideTree);
    auto* separator = row->addChild<ui::Rectangle>();
    // Equal min and max widths fix the separator at 4, even when the row is narrower than that.
    separator->setMinSize(4, kHuge);
    separator->setMaxSize(4, kHuge);
    auto* rest = row->addChild<ui::Rectangle>();
    step();

    EXPECT_EQ(bar->getActualSize(), (ui::Vec2{c.barWidth, c.barHeight}));
    EXPECT_EQ(row->getActualSize(), (ui::Vec2{c.width, c.rowHeight}));
    EXPECT_EQ(row->getPosition(), (ui::Vec2{0, c.barHeight}));
    if (!c.hideTree) {
        EXPECT_EQ(tree->getActualSize().x, c.treeWidth);
    }
    EXPECT_EQ(separator->getActualSize().x, c.separatorWidth);
    EXPECT_EQ(rest->getActualSize().x, c.restWidth);
    EXPECT_EQ(separator->getPosition().x, c.hideTree ? 0 : c.treeWidth);
    EXPECT_EQ(rest->getPosition().x, separator->getPosition().x + c.separatorWidth);
    for (ui::Widget* widget : {static_cast<ui::Widget*>(bar), static_cast<ui::Widget*>(row), static_cast<ui::Widget*>(tree),
                               static_cast<ui::Widget*>(separator), static_cast<ui::Widget*>(rest)}) {
        EXPECT_GE(widget->getActualSize().x, 0);
        EXPECT_GE(widget->getActualSize().y, 0);
    }
}

// At width 1200, the row is 800 - 50 = 750 high. The 1196 left beside the separator is split
// evenly into 598 and 598, under the tree's cap of 600. At width 1600, the tree stops at 600 and
// the rest gets 1600 - 600 - 4 = 996. In the tiny case, the bar takes the whole 30 and the row
// gets 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MainLayout,
    ::testing::Values(MainLayoutCase{"w1200", 1200, 800, false, 1200, 50, 750, 598, 4, 598},
                      MainLayoutCase{"w1600", 1600, 800, false, 1600, 50, 750, 600, 4, 996},
                      MainLayoutCase{"hiddenTree", 1200, 800, true, 1200, 50, 750, 0, 4, 1196},
                      // Too small for the bar and the separator: nothing goes below zero.
                      MainLayoutCase{"tiny", 2, 30, false, 2, 30, 0, 0, 4, 0},
                      MainLayoutCase{"zero", 0, 0, false, 0, 0, 0, 0, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct Placement {
    const char* name;
    int distribution;
    int alignment;
    ui::Vec2 first;
    ui::Vec2 second;
};

// Each case sets the distribution and alignment for a horizontal 100 x 50 stack.
class StackPlacement : public HeadlessApp, public ::testing::WithParamInterface<Placement> {};

// Two 20 x 10 children in a 100 x 50 row with spacing 10.
TEST_P(StackPlacement, PlacesChildrenAlongAndAcross) {
    const Placement& p = GetParam();
    auto* stack = root.addChild<ui::Stack>(0.0f, 0.0f, 100.0f, 50.0f);
    stack->setOrientation(ui::Stack::Horizontal);
    stack->setDistribution(p.distribution);
    stack->setAlignment(p.alignment);
    stack->setSpacing(10);
    auto* first = stack->addChild<ui::Rectangle>(0.0f, 0.0f, 20.0f, 10.0f);
    auto* second = stack->addChild<ui::Rectangle>(0.0f, 0.0f, 20.0f, 10.0f);
    step();
    EXPECT_NEAR(first->getPosition().x, p.first.x, 1e-4);
    EXPECT_NEAR(first->getPosition().y, p.first.y, 1e-4);
    EXPECT_NEAR(second->getPosition().x, p.second.x, 1e-4);
    EXPECT_NEAR(second->getPosition().y, p.second.y, 1e-4);
}

// Along the row the free space is 100 - 20 - 20 - 10 = 50, and across it is 50 - 10 = 40. Center
// gives x 25 and 55 at y 20, and End gives x 50 and 80 at y 40. SpaceBetween puts all 50 between
// the children. SpaceAround gives each child 12.5 on each side, so the second starts at 12.5 + 20
// + 25 + 10 = 67.5. SpaceEvenly makes three gaps of 50 / 3.
INSTANTIATE_TEST_SUITE_P(Table, StackPlacement,
                         ::testing::Values(Placement{"start", ui::Stack::Start, ui::Stack::AlignStart, {0, 0}, {30, 0}},
                                           Placement{"center", ui::Stack::Center, ui::Stack::AlignCenter, {25, 20}, {55, 20}},
                                           Placement{"end", ui::Stack::End, ui::Stack::AlignEnd, {50, 40}, {80, 40}},
                                           Placement{"spaceBetween", ui::Stack::SpaceBetween, ui::Stack::AlignStart, {0, 0}, {80, 0}},
                                           Placement{"spaceAround", ui::Stack::SpaceAround, ui::Stack::AlignStart, {12.5f, 0}, {67.5f, 0}},
                                           Placement{"spaceEvenly", ui::Stack::SpaceEvenly, ui::Stack::AlignStart, {50.0f / 3, 0},
                                                     {50.0f / 3 * 2 + 30, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessApp, PaddingShrinksTheStacksInnerBox) {
    auto* stack = root.addChild<ui::Stack>(0.0f, 0.0f, 100.0f, 50.0f);
    stack->setPadding(8, 6, 8, 6);
    stack->setAlignment(ui::Stack::AlignStretch);
    stack->setDistribution(ui::Stack::Fill);
    auto* child = stack->addChild<ui::Rectangle>();
    step();
    // The padding takes 8 from each side horizontally and 6 from each side vertically: the child
    // sits at (8, 6) and is 100 - 16 by 50 - 12.
    EXPECT_EQ(child->getPosition(), (ui::Vec2{8, 6}));
    EXPECT_EQ(child->getActualSize(), (ui::Vec2{84, 38}));
}

TEST_F(HeadlessApp, WindowKeepsItsMinimumSizeAndResizedFollowsTheRoot) {
    window->setMinSize(1200, 400);
    // A resize below the minimum is raised to 1200 x 400. A larger resize is accepted, and after
    // one step the root widget takes the new size.
    backend.resize(800, 300);
    step();
    EXPECT_EQ(window->getWidth(), 1200);
    EXPECT_EQ(window->getHeight(), 400);
    backend.resize(1400, 900);
    step();
    EXPECT_EQ(root.getActualSize(), (ui::Vec2{1400, 900}));
}

}  // namespace
}  // namespace korvel_test
