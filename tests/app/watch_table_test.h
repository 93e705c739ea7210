// The watch table in a headless window, read back the way a user sees it: the drawn
// texts grouped into rows from top to bottom, and each row's remove button.
#pragma once

#include "Views/watch/InspectorView.h"
#include "Views/watch/TagInspector.h"
#include "drawn_text.h"
#include "headless_app.h"

#include "korvel/ui/ImGuiPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace app_test {

class WatchTable : public korvel_test::HeadlessApp {
protected:
    static constexpr float viewWidth = 800.0f;
    static constexpr float viewHeight = 600.0f;

    WatchTable()
    {
        view = root.addChild<InspectorView>();
        view->setPreferredSize(viewWidth, viewHeight);
        const auto& scrollView = view->getChildren().front();
        panel = dynamic_cast<korvel::ui::ImGuiPanel*>(scrollView->getChildren().front().get());
        step(2);
    }
    // The rows point at tags that die with the test.
    ~WatchTable() override { TagInspector::instance().clear(); }

    // The panel takes the table's height a frame after the table changed; a test steps
    // two frames before it reads the table.

    // The shown texts of the table, one vector per line from top to bottom, each left to right.
    std::vector<std::vector<std::string>> rows() const
    {
        std::vector<korvel_test::DrawnText> texts = korvel_test::panelTexts(frame(), *panel);
        std::erase_if(texts, [](const korvel_test::DrawnText& text) { return !text.shown; });
        // Glyph boxes differ in height from word to word; a text whose middle lies
        // within the line's first text belongs to that line.
        std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return middle(a) < middle(b); });
        std::vector<std::vector<korvel_test::DrawnText>> lines;
        for (const korvel_test::DrawnText& text : texts) {
            const korvel_test::DrawnText* first = lines.empty() ? nullptr : &lines.back().front();
            if (first == nullptr || middle(text) > first->rect.y + first->rect.height)
                lines.emplace_back();
            lines.back().push_back(text);
        }
        std::vector<std::vector<std::string>> rows;
        for (std::vector<korvel_test::DrawnText>& line : lines) {
            std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.rect.x < b.rect.x; });
            rows.emplace_back();
            for (const korvel_test::DrawnText& text : line)
                rows.back().push_back(text.text);
        }
        return rows;
    }

    static float middle(const korvel_test::DrawnText& text) { return text.rect.y + text.rect.height / 2; }

    // The remove button on the line where `name` is drawn.
    std::optional<korvel_test::ImGuiItem> removeButtonOf(const std::string& name) const
    {
        const std::optional<korvel_test::DrawnText> label = korvel_test::findText(frame(), *panel, name);
        if (!label)
            return std::nullopt;
        const float line = label->rect.y + label->rect.height / 2;
        for (const korvel_test::ImGuiItem& item : korvel_test::imguiItems(*panel)) {
            const bool lastColumn = item.rect.x > viewWidth - 40.0f;
            if (lastColumn && item.shown && item.rect.y <= line && line <= item.rect.y + item.rect.height)
                return item;
        }
        return std::nullopt;
    }

    InspectorView* view = nullptr;
    korvel::ui::ImGuiPanel* panel = nullptr;
};

} // namespace app_test
