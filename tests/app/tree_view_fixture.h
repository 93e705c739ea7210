// The tree view in a headless window, driven and read as a user would: the spinner,
// the folders and rows drawn, tooltips, clicks on arrows and tags, the filter box.
// Each test has its own connection holder (with a short time-out) and watch list over
// the program's job pool; the test program sets up the process-wide services.
#pragma once

#include "look/AppTextures.h"
#include "look/Theme.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "Views/tree/TreeView.h"
#include "Views/watch/TagInspector.h"
#include "app_services.h"
#include "drawn_text.h"
#include "headless_app.h"
#include "plcsim_fixture.h"

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tree_view_test {

namespace ui = korvel::ui;
using korvel_test::findItem;
using korvel_test::findText;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

inline constexpr std::uint32_t testTimeoutMs = 2000;

inline const Strings demoFolders{"Motors", "Valves", "Tanks", "Recipes",    "Alarms",  "Production",
                                 "I",      "Q",      "M",     "S7Counters", "S7Timers"};

// The data blocks, then the areas, in the order the library lists them.
inline Strings foldersOf(const std::string& program)
{
    Strings names;
    for (const qelm_test::ExpectedBlock& block : qelm_test::expectedBrowse(program).blocks)
        names.push_back(block.name);
    return names;
}

// A simulator whose every Explore answers late, so a load is still running while the
// test acts.
inline qelm_test::PlcSim::Options slowExplore(const std::string& program)
{
    return qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram(program),
        R"({"rules": [{"action": "delay", "when": "Explore", "delay_ms": 300, "count": 0}]})");
}

class TreeViewTest : public korvel_test::HeadlessApp {
protected:
    TreeViewTest() : HeadlessApp(500, 700)
    {
        view = root.addChild<TreeView>(plc, ThreadPool::instance(), inspector);
        view->setPreferredSize(400.0f, 650.0f);
        step();
    }

    ~TreeViewTest() override
    {
        plc.disconnect();
        // The view's load and the watch list's reads use this test's holder: let the
        // worker finish them first.
        drainPool();
        root.removeChild(view);
    }

    // Returns when the worker has run every job submitted so far.
    static void drainPool()
    {
        std::promise<void> drained;
        ThreadPool::instance().submit([&drained] { drained.set_value(); });
        drained.get_future().wait();
    }

    qelm_test::PlcSim& demo() { return korvel_test::AppServices::get().plc(); }

    ui::ImGuiPanel& filterPanel() const { return dynamic_cast<ui::ImGuiPanel&>(*view->getChildren()[1]); }
    ui::ScrollView& scrollView() const { return dynamic_cast<ui::ScrollView&>(*view->getChildren()[2]); }
    ui::ImGuiPanel& treePanel() const { return dynamic_cast<ui::ImGuiPanel&>(*scrollView().getChildren()[0]); }

    bool spinnerShown() const
    {
        const ui::Texture* spinner = AppTextures::texture("icons/loading.png");
        for (const ui::RectangleRecord& drawn : frame().rectangles()) {
            if (drawn.rectangle.texture == spinner)
                return true;
        }
        return false;
    }

    // The texts the tree shows: the rows' labels, top to bottom, and any tooltip.
    Strings labels() const
    {
        Strings texts;
        for (const korvel_test::DrawnText& text : korvel_test::panelTexts(frame(), treePanel())) {
            if (text.shown)
                texts.push_back(text.text);
        }
        return texts;
    }

    // The labels joined by spaces, for a text that may wrap.
    std::string shownText() const
    {
        std::string text;
        for (const std::string& label : labels())
            text += (text.empty() ? "" : " ") + label;
        return text;
    }

    // The textures the tree panel's last frame drew with, the font's among them.
    std::set<const void*> texturesDrawn() const
    {
        std::set<const void*> textures;
        for (const ui::PanelRecord& record : frame().panels()) {
            if (record.panel != &treePanel() || record.drawData == nullptr)
                continue;
            for (int list = 0; list < record.drawData->CmdListsCount; ++list) {
                for (const ImDrawCmd& command : record.drawData->CmdLists[list]->CmdBuffer)
                    textures.insert(command.TextureId);
            }
        }
        return textures;
    }

    // Steps frames until `done` holds; false after 20 s.
    bool stepUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            step();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    bool treeShows(const Strings& expected)
    {
        return stepUntil([&] { return !spinnerShown() && labels() == expected; });
    }

    void connect(const qelm_test::PlcSim& sim) { ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK); }

    // The hit area of the first shown row labelled `label` (icon and name), found by
    // where the name is drawn: rows take their ImGui ids from their nodes, not names.
    std::optional<korvel_test::ImGuiItem> row(const std::string& label) const
    {
        const auto index = rowIndex(label);
        if (!index)
            return std::nullopt;
        return korvel_test::imguiItems(treePanel())[*index];
    }

    // A click on the arrow of the first shown row labelled `label`.
    void toggle(const std::string& label)
    {
        const auto index = rowIndex(label);
        ASSERT_TRUE(index) << label;
        toggleRow(*index);
    }

    std::optional<std::size_t> rowIndex(const std::string& label) const
    {
        const std::vector<std::size_t> rows = rowIndices(label);
        return rows.empty() ? std::nullopt : std::optional(rows.front());
    }

    // The positions among the panel's ImGui items of the hit areas of every shown row
    // labelled `label`, top to bottom.
    std::vector<std::size_t> rowIndices(const std::string& label) const
    {
        std::vector<std::size_t> rows;
        const std::vector<korvel_test::ImGuiItem> items = korvel_test::imguiItems(treePanel());
        for (const korvel_test::DrawnText& text : korvel_test::panelTexts(frame(), treePanel())) {
            if (!text.shown || text.text != label)
                continue;
            const float x = text.rect.x + text.rect.width / 2;
            const float y = text.rect.y + text.rect.height / 2;
            for (std::size_t i = items.size(); i-- > 0;) {
                const ui::Rect& box = items[i].rect;
                if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) {
                    rows.push_back(i);
                    break;
                }
            }
        }
        return rows;
    }

    // A click on the arrow of the row whose hit area is the panel's item `index`.
    void toggleRow(std::size_t index)
    {
        ASSERT_GT(index, 0u);
        // The row's tree node, the item before its hit area, is the arrow.
        const korvel_test::ImGuiItem node = korvel_test::imguiItems(treePanel())[index - 1];
        click(node.rect.x + 10.0f, node.centre().y);
    }

    PlcConnection plc{testTimeoutMs};
    TagInspector inspector{plc, ThreadPool::instance(), [] { return std::chrono::steady_clock::now(); }};
    TreeView* view = nullptr;
};

} // namespace tree_view_test
