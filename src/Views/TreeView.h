#pragma once

#include "Views/TagTree.h"
#include "Views/TreeRows.h"

#include "korvel/ui/Widget.h"

#include <cstdint>
#include <string>

namespace korvel::ui {
class ImGuiPanel;
class ScrollView;
class Stack;
}
class PlcConnection;
class TagInspector;
class ThreadPool;
struct TreeLoadResult;

// The left-hand view: the PLC's data blocks and areas as a filterable tree of tags,
// with a spinner in its place while the tree loads.
//
// Every frame it also drives the PLC side of the program: when a connection comes up
// that the shown tree was not loaded for, it empties the watch list and loads the tree
// on the job-pool worker; it refreshes the watch list.
//
// Main thread only, except the load job, which touches nothing of the view; its result
// comes back through the main-thread queue.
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
    void takeLoad(TreeLoadResult& result);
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
    std::string filter;
    std::string lastFilter;
    TagTree tree;
    // From the submission of a load until its result is taken in; the tree is hidden
    // meanwhile, so no tag of the lists it will replace can be clicked.
    bool loading = false;
    // The holder's connect count the running or last load was started for, successful
    // or not; 0 before the first.
    std::uint64_t loadedConnection = 0;
};
