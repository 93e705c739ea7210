#include "Views/TreeView.h"

#include "AppTextures.h"
#include "PlcConnection.h"
#include "TagInspector.h"
#include "Theme.h"
#include "ThreadPool.h"
#include "TreeLoad.h"
#include "Views/Spinner.h"

#include "korvel/ui/Application.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"
#include "korvel/ui/Stack.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <exception>

namespace {

constexpr float filterHeight = 50.0f;
constexpr float spinnerSize = 64.0f;

void styleTreePanel(korvel::ui::ImGuiPanel& panel, const Theme& theme)
{
    panel.setDefaultFont(theme.defaultFont(), theme.largeFontSize() * theme.fontScale());
    theme.applyImGuiStyle(panel.getImGuiContext());
}

} // namespace

TreeView::TreeView(korvel::ui::Widget* parent)
    : TreeView(parent, PlcConnection::instance(), ThreadPool::instance(), TagInspector::instance())
{
}

TreeView::TreeView(korvel::ui::Widget* parent, PlcConnection& plc, ThreadPool& pool, TagInspector& inspector)
    : korvel::ui::Widget(parent), plc(plc), pool(pool), inspector(inspector)
{
    const Theme& theme = Theme::instance();
    const korvel::ui::Vec2 size = getActualSize();

    spinnerBox = addChild<korvel::ui::Stack>();
    spinnerBox->setDistribution(korvel::ui::Stack::Center);
    spinnerBox->setAlignment(korvel::ui::Stack::AlignCenter);
    spinnerBox->addChild<Spinner>(korvel::ui::Vec2{0.0f, 0.0f}, korvel::ui::Vec2{spinnerSize, spinnerSize});

    filterPanel = addChild<korvel::ui::ImGuiPanel>(0.0f, 0.0f, size.x, filterHeight);
    filterPanel->setVisible(false);
    styleTreePanel(*filterPanel, theme);
    filterPanel->setBuildImGuiFunction([this] { buildFilterInput(); });

    scrollView = addChild<korvel::ui::ScrollView>(0.0f, filterHeight, size.x, size.y - filterHeight);
    scrollView->setVisible(false);
    treePanel = scrollView->addChild<korvel::ui::ImGuiPanel>(0.0f, 0.0f, size.x, size.y);
    styleTreePanel(*treePanel, theme);
    treePanel->setBuildImGuiFunction([this] { drawTree(); });

    look.folderIcon = AppTextures::svg("icons/folder.svg", 256, 256);
    look.tagIcon = AppTextures::svg("icons/tag.svg", 256, 256);
    look.text = theme.textColor();
    look.textHovered = theme.textHoveredColor();
}

TreeView::~TreeView()
{
    // The tree's lists go with the view; the watch list must not outlive them in use.
    inspector.clear();
}

void TreeView::resized()
{
    korvel::ui::Widget::resized();
    const korvel::ui::Vec2 size = getActualSize();
    treePanel->setPreferredSize(size.x, treePanel->getActualSize().y);
    spinnerBox->setPreferredSize(size.x, size.y);
    scrollView->setPreferredSize(size.x, size.y - filterHeight);
    filterPanel->setPreferredSize(size.x, filterHeight);
}

void TreeView::update()
{
    // A new connection, even one that came and went while the last load ran, gets a
    // tree of its own.
    if (!loading && plc.state() == ConnectionState::Connected && plc.connectCount() != loadedConnection)
        startLoad();

    // Before the children run their frames: a tree about to be replaced takes no more
    // clicks, and a panel shown again draws the tree it holds now, not its last frame.
    scrollView->setVisible(!loading);
    spinnerBox->setVisible(loading);
    filterPanel->setVisible(!loading && !tree.getItems().empty());
    korvel::ui::Widget::update();

    inspector.update();

    if (filter != lastFilter)
        applyFilter();
}

void TreeView::startLoad()
{
    inspector.clear();
    loadedConnection = plc.connectCount();
    pool.submit(lifetime(), [&connection = plc, view = this, token = lifetime()] {
        auto result = std::make_shared<TreeLoadResult>();
        try {
            *result = loadTree(connection);
        } catch (const std::exception&) {
            // Whatever the load held is freed with it; the shown tree stays.
            *result = TreeLoadResult{};
        }
        korvel::ui::Application::dispatchToMainThread([view, token, result] {
            if (!token.expired())
                view->takeLoad(*result);
        });
    });
    loading = true;
}

void TreeView::takeLoad(TreeLoadResult& result)
{
    loading = false;
    if (result.status != QELM_S7_OK)
        return;
    // The watch list must not name a tag of the lists the new tree replaces.
    inspector.clear();
    tree.replace(std::move(result.tree));
    // The filter box still shows the filter: the new tree follows it.
    if (!filter.empty())
        applyFilter();
}

void TreeView::applyFilter()
{
    lastFilter = filter;
    tree.applyFilter(filter);
}

void TreeView::drawTree()
{
    const korvel::ui::Rect visible = treePanel->getVisibleRect();
    const float height = tree.draw(look, inspector, visible.y, visible.y + visible.height);
    // The panel is as tall as the tree; the scroll view scrolls it.
    treePanel->setPreferredSize(getActualSize().x, height);
}

void TreeView::buildFilterInput()
{
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::InputTextWithHint("##TagFilter", "Search tags...", &filter);
}
