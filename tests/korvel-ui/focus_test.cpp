// Keys, buttons and the active item of a panel when the keyboard focus leaves it,
// and the clipboard every panel shares through the window.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "headless_app.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/ImGuiPanel.h"

namespace korvel_test {
namespace {

// Two panels side by side, each with one text field.
class TwoPanels : public HeadlessApp {
protected:
    TwoPanels() {
        for (int i = 0; i < 2; ++i) {
            panels[i] = root.addChild<ui::ImGuiPanel>(i * 300.0f, 0.0f, 280.0f, 100.0f);
            panels[i]->setBuildImGuiFunction([this, i] {
                ImGui::SetNextItemWidth(200);
                ImGui::InputText("##field", &texts[i]);
            });
        }
        texts[0] = "192.168.0.10";
        step();
    }

    ImGuiItem field(int i) { return *findItem(*panels[i], "##field"); }

    // Holds Backspace in the first field long enough to repeat, then does `elsewhere`
    // while holding it, and releases it later.
    template <class Action>
    void holdBackspaceThen(Action elsewhere) {
        click(field(0));
        backend.injectKey(ui::key::Backspace, true);
        step();
        ASSERT_EQ(texts[0], "192.168.0.1");
        elsewhere();
        step(60);  // a second of frames: ImGui would repeat the key many times
        backend.injectKey(ui::key::Backspace, false);
        step();
    }

    ui::ImGuiPanel* panels[2] = {};
    std::string texts[2];
};

TEST_F(TwoPanels, ClickInAnotherPanelReleasesTheHeldKeyAndDropsTheActiveField) {
    holdBackspaceThen([this] { click(field(1)); });
    EXPECT_EQ(texts[0], "192.168.0.1") << "the key stopped at the click";
    EXPECT_FALSE(anyItemActive(*panels[0]));
    EXPECT_TRUE(field(1).active);
    EXPECT_EQ(texts[1], "");
}

TEST_F(TwoPanels, PressOutsideAnyPanelReleasesTheKeyAndNoFieldIsActive) {
    holdBackspaceThen([this] { click(290, 300); });
    EXPECT_EQ(texts[0], "192.168.0.1");
    EXPECT_FALSE(anyItemActive(*panels[0]));
    EXPECT_FALSE(anyItemActive(*panels[1]));
}

TEST_F(TwoPanels, DeactivatedWindowReleasesTheKeyAndTheHeldButton) {
    holdBackspaceThen([this] {
        backend.injectMouseMove(field(0).centre().x, field(0).centre().y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        backend.injectFocus(false);
    });
    EXPECT_EQ(texts[0], "192.168.0.1");
    EXPECT_FALSE(anyItemActive(*panels[0]));
    ImGui::SetCurrentContext(panels[0]->getImGuiContext());
    EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
}

TEST_F(TwoPanels, TypingReachesOnlyTheFocusedPanel) {
    click(field(1));
    type("abc");
    EXPECT_EQ(texts[1], "abc");
    EXPECT_EQ(texts[0], "192.168.0.10");
}

TEST_F(TwoPanels, CtrlVPastesWhatTheWindowClipboardHolds) {
    backend.setClipboardText("10.0.0.7");
    click(field(1));
    press(ui::key::V, ui::mod::Control);
    EXPECT_EQ(texts[1], "10.0.0.7");
}

TEST_F(TwoPanels, TextCopiedInOnePanelPastesInTheOther) {
    click(field(0));
    press(ui::key::A, ui::mod::Control);
    press(ui::key::C, ui::mod::Control);
    EXPECT_EQ(backend.clipboardText(), "192.168.0.10");
    click(field(1));
    press(ui::key::V, ui::mod::Control);
    EXPECT_EQ(texts[1], "192.168.0.10");
}

TEST_F(TwoPanels, ReleasingControlEndsTheShortcut) {
    click(field(1));
    backend.injectKey(ui::key::LeftControl, true, 0);
    step();
    backend.injectKey(ui::key::LeftControl, false, ui::mod::Control);  // the state before the release
    step();
    type("v");
    EXPECT_EQ(texts[1], "v");
}

}  // namespace
}  // namespace korvel_test
