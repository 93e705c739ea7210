#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "korvel/ui/Widget.h"

struct ImGuiContext;
using ImWchar16 = unsigned short;

namespace korvel::ui {

class Font;
class Texture;

// A widget that hosts Dear ImGui. Each panel owns its own ImGui context and font
// atlas; once a frame, while visible, it runs its build function with that
// context current inside one borderless ImGui window that fills the panel.
// Textures are passed to ImGui as `const Texture*` texture ids.
// The context writes no files (no imgui.ini, no log).
// Inside a scroll view only part of the panel may show, within the view and clear of
// its scrollbars: ImGui's display (its main viewport) is then that part, so windows
// clip to it, list clippers skip the rows outside it, and tooltips and popups are
// placed within it.
class ImGuiPanel : public Widget {
public:
    explicit ImGuiPanel(Widget* parent, float x = 0.0f, float y = 0.0f, float width = 0.0f, float height = 0.0f);
    ~ImGuiPanel() override;

    void setBuildImGuiFunction(std::function<void()> build) { build_ = std::move(build); }
    ImGuiContext* getImGuiContext() const noexcept { return context_; }
    // The panel's font: `font` (not owned, may be null for the built-in one) at
    // `size` pixels; `glyphRanges` as ImGui takes them, null for the default set.
    void setDefaultFont(const Font* font, float size, const ImWchar16* glyphRanges = nullptr);
    // The part of the panel that its enclosing scroll views (less their scrollbars) and
    // the window let show, in panel coordinates (which are the panel's ImGui
    // coordinates); empty when none does. Valid inside the build function, where it is
    // ImGui's display area.
    Rect getVisibleRect() const;

    void update() override;
    void draw(Renderer* renderer, float depth, float opacity) override;
    bool onMouseMove(const MouseMoveEvent& event) override;
    bool onMouseLeave(const MouseMoveEvent& event) override;
    bool onMouseButtonDown(const MouseButtonEvent& event) override;
    bool onMouseButtonUp(const MouseButtonEvent& event) override;
    bool onMouseScroll(const MouseScrollEvent& event) override;
    bool onKeyDown(const KeyEvent& event) override;
    bool onKeyUp(const KeyEvent& event) override;
    void onFocusLost() override;

private:
    static const char* clipboardText(void* panel);
    static void setClipboardText(void* panel, const char* text);
    void rebuildFonts();
    void runFrame();
    void setKey(const KeyEvent& event, bool down);
    Vec2 toLocal(const Vec2& point) const;

    ImGuiContext* context_ = nullptr;
    std::function<void()> build_;
    const Font* font_ = nullptr;
    float fontSize_ = 13.0f;
    const ImWchar16* glyphRanges_ = nullptr;
    bool fontsDirty_ = true;
    std::unique_ptr<Texture> fontTexture_;
    bool frameRendered_ = false;
    bool dropActiveItem_ = false;
    std::string clipboard_;  // what ImGui last read from the clipboard, alive until the next read
    int mods_ = 0;
    // Presses seen since the last frame, so a press and release between two
    // frames still reaches ImGui as a click.
    std::array<bool, 5> mousePressedSinceFrame_{};
    std::array<bool, 5> mouseDown_{};
    std::array<bool, 512> keysPressedSinceFrame_{};
    std::array<bool, 512> keysDown_{};
};

}  // namespace korvel::ui
