#pragma once

#include "Views/tree/TreeRows.h"

#include "korvel/ui/Widget.h"
#include "qelm_s7.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvel::ui {
class ImGuiPanel;
class ScrollView;
class Stack;
}
class PlcConnection;
class TagInspector;
class TagTree;
class ThreadPool;
struct LoadHandOver;

// The left-hand view: the PLC's data blocks and areas as a filterable tree of tags,
// with a spinner in its place while the tree loads.
//
// Every frame it also drives the PLC side of the program: when a connection comes up
// that the shown tree was not loaded for, it empties the watch list and loads the tree
// on the job-pool worker; it refreshes the watch list.
//
// Main thread only, except the load job, which reads only the connection holder; its
// result comes back through the main-thread queue. A tree belongs to the connection it
// was loaded on: a load that fails empties the view instead of leaving the tree of an
// earlier PLC to be read from the new one.
class TreeView : public korvel::ui::Widget {
public:
    explicit TreeView(korvel::ui::Widget* parent);
    // With services of the caller's (tests: a holder with a short time-out).
    TreeView(korvel::ui::Widget* parent, PlcConnection& plc, ThreadPool& pool, TagInspector& inspector);
    ~TreeView() override;

    void resized() override;
    void update() override;

private:
    void startLoad();
    // The job on the worker: browses and builds the whole tree, then hands it over.
    void loadData(const std::shared_ptr<LoadHandOver>& handOver) const;
    void applyLoadedData(LoadHandOver& handOver);
    void onLoadFailed(qelm_s7_status status);
    // A load the user's disconnect ended: the tree empties without a word.
    void onLoadStopped();
    // Replaces the shown tree; the old one is freed on the worker, after any watch-list
    // read that may still use its tags.
    void replaceTree(std::unique_ptr<TagTree> next);
    void applyFilter();
    void drawTree();
    void buildFilterInput();

    PlcConnection& plc;
    ThreadPool& pool;
    TagInspector& inspector;
    korvel::ui::Stack* spinnerBox;
    korvel::ui::ImGuiPanel* filterPanel;
    korvel::ui::ScrollView* scrollView;
    korvel::ui::ImGuiPanel* treePanel;
    TreeRows::Look look;
    korvel::ui::Color errorColor = 0;
    std::string filter;
    std::string lastFilter;
    std::unique_ptr<TagTree> tree;
    // Why the last load brought no tree; empty while a tree is shown or none was loaded.
    std::string loadFailure;
    // From the submission of a load until its result is taken in; the tree is hidden
    // meanwhile, so no tag of the lists it will replace can be clicked.
    bool loading = false;
    // The running load's result on its way; expired with loading still set, the result
    // was lost on the way (no memory for its hand-over) and the load counts as failed.
    std::weak_ptr<LoadHandOver> pendingLoad;
    // The holder's connect count the running or last load was started for, successful
    // or not; 0 before the first.
    std::uint64_t loadedConnection = 0;
};
