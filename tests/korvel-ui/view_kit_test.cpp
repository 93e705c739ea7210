// The view test kit against plain ImGui widgets: items by label, clicks, typing and
// the texts drawn with their colours.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "drawn_text.h"
#include "headless_app.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/TextElement.h"

namespace korvel_test {
namespace {

// Used both by ImGui, through ColorConvertU32ToFloat4, and by TextElement, so findText reports the
// same packed colour for both.
constexpr ui::Color kGreen = 0xFF32C832;

class KitPanel : public HeadlessApp {
protected:
    // The panel sits at (20, 30) in window pixels and rebuilds its items every frame from this
    // function, which writes into the fixture's fields; the step makes the first frame so items
    // exist before any lookup.
    KitPanel() {
        panel = root.addChild<ui::ImGuiPanel>(20.0f, 30.0f, 400.0f, 200.0f);
        panel->setBuildImGuiFunction([this] {
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##address", &address);
            if (ImGui::Button("Connect")) ++connects;
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kGreen), "PLC-Status: CONNECTED");
            if (ImGui::TreeNode("Motors")) {
                // Puts "Speed" inside an extra ID scope, so finding it by label has to work
                // through nested IDs.
                ImGui::PushID(7);
                if (ImGui::Selectable("Speed")) ++speedClicks;
                ImGui::PopID();
                ImGui::TreePop();
            }
        });
        step();
    }

    ui::ImGuiPanel* panel = nullptr;
    std::string address;
    int connects = 0;
    int speedClicks = 0;
};

TEST_F(KitPanel, FindsItemsByLabelInWindowPixels) {
    const auto field = findItem(*panel, "##address");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->rect.x, 20 + 8);  // the panel at x 20, ImGui's default window padding 8
    EXPECT_EQ(field->rect.y, 30 + 8);
    EXPECT_EQ(field->rect.width, 200);
    EXPECT_TRUE(field->shown);
    // An unknown label yields an empty result, not an error.
    EXPECT_FALSE(findItem(*panel, "Disconnect"));
    // An item can also be found again by the id reported for it.
    EXPECT_TRUE(findItem(*panel, field->id));
}

TEST_F(KitPanel, ClickingAnItemFoundByLabelClicksIt) {
    click(*findItem(*panel, "Connect"));
    EXPECT_EQ(connects, 1);
    quickClick(*findItem(*panel, "Connect"));
    EXPECT_EQ(connects, 2) << "press and release within one frame";
}

TEST_F(KitPanel, ItemsInsideTreeNodesAndIdScopesAreFound) {
    // A closed tree node does not build its children, so "Speed" only exists after "Motors" is
    // clicked open.
    EXPECT_FALSE(findItem(*panel, "Speed"));
    click(*findItem(*panel, "Motors"));
    const auto speed = findItem(*panel, "Speed");
    ASSERT_TRUE(speed);
    click(*speed);
    EXPECT_EQ(speedClicks, 1);
}

TEST_F(KitPanel, TypingGoesIntoTheFocusedFieldAndShowsActiveState) {
    // The click gives the field keyboard focus, which makes it the active item.
    click(*findItem(*panel, "##address"));
    EXPECT_TRUE(findItem(*panel, "##address")->active);
    type("192.168.0.10");
    EXPECT_EQ(address, "192.168.0.10");
    press(ui::key::Backspace);
    EXPECT_EQ(address, "192.168.0.1");
    // findText matches part of the text and reports the whole drawn string.
    const auto shown = findText(frame(), *panel, "192.168.0.1");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "192.168.0.1");
    // Enter ends editing, after which no item in the panel is active.
    press(ui::key::Enter);
    EXPECT_FALSE(anyItemActive(*panel));
}

TEST_F(KitPanel, ReadsTheTextsDrawnWithTheirColours) {
    const auto status = findText(frame(), *panel, "PLC-Status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, "PLC-Status: CONNECTED");
    EXPECT_EQ(status->color, kGreen);
    const auto button = findItem(*panel, "Connect");
    const auto label = findText(frame(), *panel, "Connect");
    ASSERT_TRUE(button && label);
    // The drawn label lies inside the button's rectangle, so both are in the same window pixels.
    EXPECT_TRUE(button->rect.encloses(label->rect));
    EXPECT_EQ(label->text, "Connect");
}

TEST_F(HeadlessApp, ReadsTheTextsOfTextWidgets) {
    auto* text = root.addChild<ui::TextElement>();
    text->setText("1.1.2");
    text->setColor(kGreen);
    text->setPosition(5, 6);
    step();
    // Without a panel argument the search covers text drawn by plain widgets, matching part of the
    // string as it does in panels.
    const auto drawn = findText(frame(), "1.1");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->text, "1.1.2");
    EXPECT_EQ(drawn->color, kGreen);
    EXPECT_EQ(drawn->rect.x, 5);
}

}  // namespace
}  // namespace korvel_test
