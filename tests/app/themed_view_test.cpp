// A small view made the way the program's views are (a themed ImGui panel beside a
// DefaultButton), driven through the view test kit as a user would.
#include "look/DefaultButton.h"
#include "look/Theme.h"
#include "drawn_text.h"
#include "headless_app.h"

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/TextElement.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ui = korvel::ui;
using korvel_test::findItem;
using korvel_test::findText;

class ThemedView : public korvel_test::HeadlessApp {
protected:
    // Builds the view once per test: a 400 x 120 panel at the origin styled and fonted by the
    // theme, and a button at x = 420 beside it, then steps once so the first frame() already holds
    // both drawn.
    ThemedView()
    {
        const Theme& theme = Theme::instance();
        panel = root.addChild<ui::ImGuiPanel>(0.0f, 0.0f, 400.0f, 120.0f);
        theme.applyImGuiStyle(panel->getImGuiContext());
        panel->setDefaultFont(theme.defaultFont(), theme.fontSize() * theme.fontScale());
        // The builder runs on each panel frame and reads address and connected through this, so
        // the status text and colour follow the field and the button from the next step on.
        panel->setBuildImGuiFunction([this, &theme] {
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##address", &address);
            const ui::Color colour = connected ? theme.successColor() : theme.errorColor();
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), connected ? "CONNECTED" : "DISCONNECTED");
        });
        button = root.addChild<DefaultButton>(420.0f, 10.0f, 140.0f, 28.0f);
        button->getText()->setText("Connect");
        // Toggles, so a second click would bring DISCONNECTED back.
        button->setOnClick([this] { connected = !connected; });
        step();
    }

    ui::ImGuiPanel* panel = nullptr;
    DefaultButton* button = nullptr;
    std::string address;
    bool connected = false;
};

TEST_F(ThemedView, StatusFollowsTheButtonInThePaletteColours)
{
    // findText matches a part of a text, so "CONNECTED" also finds "DISCONNECTED"; the whole text
    // is compared next.
    const auto status = findText(frame(), *panel, "CONNECTED");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, "DISCONNECTED");
    EXPECT_EQ(status->color, Theme::instance().errorColor());

    const auto label = findText(frame(), "Connect");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->color, Theme::instance().textColor());
    // Clicks two pixels inside the label, which lies on the button; the step after it lets the
    // panel rebuild with the toggled state.
    click(label->rect.x + 2, label->rect.y + 2);
    step();
    const auto now = findText(frame(), *panel, "CONNECTED");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->text, "CONNECTED");
    EXPECT_EQ(now->color, Theme::instance().successColor());
}

TEST_F(ThemedView, TheAddressFieldTakesTypedText)
{
    // Finds the field by its ImGui label; the "##" prefix keeps the label itself from being drawn.
    click(*findItem(*panel, "##address"));
    type("192.168.0.10");
    EXPECT_EQ(address, "192.168.0.10");
    const auto shown = findText(frame(), *panel, "192.168");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "192.168.0.10");
    EXPECT_EQ(shown->color, Theme::instance().textColor());
}

} // namespace
