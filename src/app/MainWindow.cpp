/*
 * Builds the window and its widget tree: a vertical root stack holding the top bar above a
 * horizontal stack of tree, separator and inspector. A tick callback, keyed by this object, sizes
 * the root and top bar to the window each frame and turns a termination request into a normal
 * close.
 */
#include "app/MainWindow.h"

#include <cfloat>

#include "app/TerminationSignal.h"
#include "look/Theme.h"
#include "Views/TopBarView.h"
#include "Views/tree/TreeView.h"
#include "Views/watch/InspectorView.h"
#include "korvel/ui/Application.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/Stack.h"
#include "korvel/ui/Window.h"

namespace ui = korvel::ui;

namespace {
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr float kTopBarHeight = 50.0f;
constexpr float kTreeMaxWidth = 600.0f;
constexpr float kSeparatorWidth = 4.0f;
constexpr std::uint32_t kWindowFlags = ui::WindowResizable | ui::WindowDecorated | ui::WindowVisible |
                                       ui::WindowFocused | ui::WindowCentered | ui::WindowMaximizable |
                                       ui::WindowMinimizable | ui::WindowClosable;

// Each stack fills its length with its children and stretches them across.
void fillAndStretch(ui::Stack& stack) {
    stack.setDistribution(ui::Stack::Fill);
    stack.setAlignment(ui::Stack::AlignStretch);
}
}  // namespace

MainWindow::MainWindow() {
    const Theme& theme = Theme::instance();
    window = ui::Application::createWindow("Korvel Plexa", kWidth, kHeight, kWindowFlags);
    window->setClearColor(theme.backgroundColor());
    // The minimum width equals the starting width of 1200, so the window never gets narrower than
    // its first layout.
    window->setMinSize(kWidth, 400);

    // Created at the starting size; onTick replaces the preferred size with the window's size
    // every frame.
    root = window->getRootWidget()->addChild<ui::Stack>(0.0f, 0.0f, static_cast<float>(kWidth),
                                                        static_cast<float>(kHeight));
    fillAndStretch(*root);

    topBar = root->addChild<TopBarView>();
    topBar->setPreferredSize(0.0f, kTopBarHeight);
    // Capped at the starting width here; onTick moves the cap to the current window width.
    topBar->setMaxSize(static_cast<float>(kWidth), kTopBarHeight);

    auto* content = root->addChild<ui::Stack>();
    fillAndStretch(*content);
    content->setOrientation(ui::Stack::Horizontal);

    treeView = content->addChild<TreeView>();
    // The tree is at most 600 wide, unbounded in height.
    treeView->setMaxSize(kTreeMaxWidth, FLT_MAX);

    auto* separator = content->addChild<ui::Rectangle>();
    // Equal minimum and maximum fix the separator at 4 pixels wide.
    separator->setMinSize(kSeparatorWidth, FLT_MAX);
    separator->setMaxSize(kSeparatorWidth, FLT_MAX);
    separator->setColor(theme.surfaceColor());

    content->addChild<InspectorView>();

    // The destructor unregisters with the same key, so the callback does not run after the window
    // is gone.
    ui::Application::registerTickCallback(this, [this] { onTick(); });
}

MainWindow::~MainWindow() {
    ui::Application::unregisterTickCallback(this);
    // The loop has ended: off the screen now, however long the jobs take to stop.
    window->hide();
}

void MainWindow::onTick() noexcept {
    // Closes through the usual path, as the close button would.
    if (terminationRequested()) window->requestClose();
    const auto width = static_cast<float>(window->getWidth());
    const auto height = static_cast<float>(window->getHeight());
    root->setPreferredSize(width, height);
    topBar->setMaxSize(width, kTopBarHeight);
}
