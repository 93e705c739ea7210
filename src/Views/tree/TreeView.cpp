#include "Views/tree/TreeView.h"

#include "look/AppTextures.h"
#include "look/Spinner.h"
#include "look/Theme.h"
#include "services/Logger.h"
#include "services/PlcConnection.h"
#include "services/StatusName.h"
#include "services/ThreadPool.h"
#include "Views/tree/TagTree.h"
#include "Views/tree/TreeLoad.h"
#include "Views/watch/TagInspector.h"

#include "korvel/ui/Application.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"
#include "korvel/ui/Stack.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <exception>
#include <utility>

// What a load hands to the main thread. Made before the job is submitted, so that the
// view can tell a result lost on its way from one still coming.
struct LoadHandOver {
    TreeView* view = nullptr;
    std::weak_ptr<void> token;
    qelm_s7_status status = QELM_S7_BAD_VALUE;
    bool endedByUser = false; // the load stopped because the user ended its connection
    std::unique_ptr<TagTree> tree; // built on the worker when the status is 0
    qelm_s7_status blockFailure = QELM_S7_OK; // the first failed block's, in a tree that loaded
};

namespace {

constexpr float filterHeight = 50.0f;
constexpr float spinnerSize = 64.0f;

void styleTreePanel(korvel::ui::ImGuiPanel& panel, const Theme& theme)
{
    panel.setDefaultFont(theme.defaultFont(), theme.largeFontSize() * theme.fontScale());
    theme.applyImGuiStyle(panel.getImGuiContext());
}

// One line per load that fails, wholly or in some of its blocks: a PLC that fails every
// block alike would otherwise fill the log.
void logLoadFailure(qelm_s7_status status)
{
    Logger::log(LogLevel::Error, "failed to load the tags: {}", statusName(status));
}

} // namespace

TreeView::TreeView(korvel::ui::Widget* parent)
    : TreeView(parent, PlcConnection::instance(), ThreadPool::instance(), TagInspector::instance())
{
}

TreeView::TreeView(korvel::ui::Widget* parent, PlcConnection& plc, ThreadPool& pool, TagInspector& inspector)
    : korvel::ui::Widget(parent), plc(plc), pool(pool), inspector(inspector), tree(std::make_unique<TagTree>())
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
    look.textFailed = theme.errorColor();
    errorColor = theme.errorColor();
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
    if (loading && pendingLoad.expired())
        onLoadFailed(QELM_S7_NO_MEMORY);
    // A new connection, even one that came and went while the last load ran, gets a
    // tree of its own.
    if (!loading && plc.state() == ConnectionState::Connected && plc.connectCount() != loadedConnection)
        startLoad();

    // Before the children run their frames: a tree about to be replaced takes no more
    // clicks, and a panel shown again draws the tree it holds now, not its last frame.
    scrollView->setVisible(!loading);
    spinnerBox->setVisible(loading);
    filterPanel->setVisible(!loading && !tree->getItems().empty());
    korvel::ui::Widget::update();

    inspector.update();

    if (filter != lastFilter)
        applyFilter();
}

void TreeView::startLoad()
{
    inspector.clear();
    loadedConnection = plc.connectCount();
    auto handOver = std::make_shared<LoadHandOver>();
    handOver->view = this;
    handOver->token = lifetime();
    pendingLoad = handOver;
    pool.submit(lifetime(), [view = this, handOver = std::move(handOver)] { view->loadData(handOver); });
    loading = true;
}

void TreeView::loadData(const std::shared_ptr<LoadHandOver>& handOver) const
{
    try {
        TreeLoadResult loaded = loadTree(plc);
        handOver->status = loaded.status;
        handOver->endedByUser = loaded.endedByUser;
        if (loaded.status == QELM_S7_OK) {
            handOver->blockFailure = firstBrowseFailure(loaded.tree);
            handOver->tree = std::make_unique<TagTree>(std::move(loaded.tree));
        }
    } catch (const std::exception&) {
        // Whatever the load held is freed with it.
        handOver->tree.reset();
        handOver->status = QELM_S7_NO_MEMORY;
    }
    try {
        korvel::ui::Application::dispatchToMainThread([handOver] {
            if (!handOver->token.expired())
                handOver->view->applyLoadedData(*handOver);
        });
    } catch (const std::exception&) {
        // The hand-over is dropped with this job; the view sees it gone and ends the load.
    }
}

void TreeView::applyLoadedData(LoadHandOver& handOver)
{
    if (handOver.endedByUser) {
        onLoadStopped();
        return;
    }
    if (handOver.status != QELM_S7_OK || !handOver.tree) {
        onLoadFailed(handOver.status);
        return;
    }
    if (handOver.blockFailure != QELM_S7_OK)
        logLoadFailure(handOver.blockFailure);
    loading = false;
    loadFailure.clear();
    replaceTree(std::move(handOver.tree));
    scrollView->setScroll({0.0f, 0.0f});
    // The filter box still shows the filter: the new tree follows it.
    if (!filter.empty())
        applyFilter();
}

void TreeView::onLoadFailed(qelm_s7_status status)
{
    onLoadStopped();
    loadFailure = "Tags could not be loaded: " + statusName(status);
    logLoadFailure(status);
}

void TreeView::onLoadStopped()
{
    loading = false;
    replaceTree(std::make_unique<TagTree>());
    loadFailure.clear();
}

void TreeView::replaceTree(std::unique_ptr<TagTree> next)
{
    // The watch list must not name a tag of the lists the old tree holds.
    inspector.clear();
    std::unique_ptr<TagTree> old = std::exchange(tree, std::move(next));
    try {
        // Jobs run in order: a read submitted before this is done with the old tags.
        pool.submit([old = std::move(old)] {});
    } catch (const std::exception&) {
        // The pool is stopped: the old tree goes here.
    }
}

void TreeView::applyFilter()
{
    lastFilter = filter;
    tree->applyFilter(filter);
}

void TreeView::drawTree()
{
    if (!loadFailure.empty()) {
        // Wrapped at the view's edge: the status name is long for a narrow view.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(errorColor), "%s", loadFailure.c_str());
        ImGui::PopTextWrapPos();
    }
    const korvel::ui::Rect visible = treePanel->getVisibleRect();
    const korvel::ui::Vec2 extent = tree->draw(look, inspector, visible.y, visible.y + visible.height);
    // The panel is as tall as the tree and as wide as its widest row, at least as wide
    // as the view; the scroll view scrolls it both ways.
    treePanel->setPreferredSize(std::max(getActualSize().x, extent.x), extent.y);
}

void TreeView::buildFilterInput()
{
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::InputTextWithHint("##TagFilter", "Search tags...", &filter);
}
