// A frame is drawn again exactly when something on it changed: an idle window
// leaves its pixels on screen, and no change, however small, is left undrawn.
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/FrameSignature.h"
#include "headless_app.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/Texture.h"

namespace korvel_test {
namespace {

using ui::detail::FrameSignature;

class FrameSignatureTest : public HeadlessApp {
protected:
    FrameSignatureTest() {
        box = root.addChild<ui::Rectangle>(300.0f, 0.0f, 50.0f, 50.0f);
        box->setColor(0xFF0000FF);
        box->setTexture(icon.get());
        auto* panel = root.addChild<ui::ImGuiPanel>(0.0f, 0.0f, 280.0f, 200.0f);
        panel->setBuildImGuiFunction([this] {
            ImGui::TextUnformatted(value.c_str());
            ImGui::Image(const_cast<ui::Texture*>(shown), ImVec2(16, 16));
        });
        step(3);  // ImGui sizes its windows over the first frames
    }

    // Runs a frame and asks whether it differs from the one before.
    bool nextFrameChanged() {
        step();
        return !signature.unchanged(frame(), width, height);
    }

    std::unique_ptr<ui::Texture> icon = std::make_unique<ui::Texture>(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
    ui::Texture other{1, 1, {9, 9, 9, 255}};
    const ui::Texture* shown = &other;
    ui::Rectangle* box = nullptr;
    std::string value = "12.5";
    int width = 800;
    int height = 600;
    FrameSignature signature;
};

TEST_F(FrameSignatureTest, AnIdleFrameNeedsNoRedraw) {
    EXPECT_TRUE(nextFrameChanged()) << "the first frame is always drawn";
    EXPECT_FALSE(nextFrameChanged());
    EXPECT_FALSE(nextFrameChanged());
}

TEST_F(FrameSignatureTest, EveryKindOfChangeIsDrawn) {
    ui::Texture replacement(1, 1, {1, 2, 3, 255});
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> table{
        {"a value in an ImGui text", [&] { value = "12.6"; }},
        {"an ImGui image's texture", [&] { shown = &replacement; }},
        {"an ImGui image gone", [&] { shown = nullptr; }},
        {"a widget's colour", [&] { box->setColor(0xFF00FF00); }},
        {"a widget moved", [&] { box->setPosition(301.0f, 0.0f); }},
        // Same pixels, same address possible: a texture is known by its id, not its address.
        {"a widget's texture replaced",
         [&] {
             icon.reset();
             icon = std::make_unique<ui::Texture>(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
             box->setTexture(icon.get());
         }},
        {"the framebuffer's size", [&] { width = 1600, height = 1200; }},
        {"the window's contents lost", [&] { signature.invalidate(); }},
    };
    nextFrameChanged();
    for (const Change& change : table) {
        SCOPED_TRACE(change.what);
        ASSERT_FALSE(nextFrameChanged());
        change.apply();
        EXPECT_TRUE(nextFrameChanged());
    }
}

}  // namespace
}  // namespace korvel_test
