/*
 * Hosts an ImGui user interface inside a widget, giving each panel its own ImGui context. The
 * widget event handlers switch to that context and record pointer position, buttons, keys,
 * modifiers and typed characters. update() runs one ImGui frame each tick: it feeds in the
 * recorded state, shrinks ImGui's viewport to the part of the panel that can be seen, calls build_
 * inside one borderless window that fills the panel, and renders. draw() then hands ImGui's draw
 * data to the Renderer, but only if that frame finished. Fonts are rebuilt lazily after
 * setDefaultFont, and the clipboard goes through the owning window.
 */
#include "korvel/ui/ImGuiPanel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>

#include "korvel/ui/Font.h"
#include "korvel/ui/Renderer.h"
#include "korvel/ui/ScrollView.h"
#include "korvel/ui/Texture.h"
#include "korvel/ui/Window.h"

namespace korvel::ui {

namespace {

// Debian's ImGui is built with asserts on: a frame time of zero aborts it.
constexpr float kMinDeltaTime = 1e-6f;

// Fills ImGui's KeyMap so that it reads each named key from KeysDown at the korvel key code that
// setKey stores into.
void mapKeys(ImGuiIO& io) {
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, key::Tab},         {ImGuiKey_LeftArrow, key::Left}, {ImGuiKey_RightArrow, key::Right},
        {ImGuiKey_UpArrow, key::Up},      {ImGuiKey_DownArrow, key::Down}, {ImGuiKey_PageUp, key::PageUp},
        {ImGuiKey_PageDown, key::PageDown}, {ImGuiKey_Home, key::Home},    {ImGuiKey_End, key::End},
        {ImGuiKey_Insert, key::Insert},   {ImGuiKey_Delete, key::Delete},  {ImGuiKey_Backspace, key::Backspace},
        {ImGuiKey_Space, key::Space},     {ImGuiKey_Enter, key::Enter},    {ImGuiKey_Escape, key::Escape},
        {ImGuiKey_KeyPadEnter, key::KeypadEnter}, {ImGuiKey_A, key::A},    {ImGuiKey_C, key::C},
        {ImGuiKey_V, key::V},             {ImGuiKey_X, key::X},            {ImGuiKey_Y, key::Y},
        {ImGuiKey_Z, key::Z},
    };
    for (const auto& [imguiKey, ourKey] : keys) io.KeyMap[imguiKey] = ourKey;
}

// Several panels each have a context and ImGui keeps a single current one, so every access first
// selects this panel's context.
ImGuiIO& ioOf(ImGuiContext* context) {
    ImGui::SetCurrentContext(context);
    return ImGui::GetIO();
}

// Converts a position and size into corner coordinates.
ClipRect cornersOf(const Rect& box) { return {box.x, box.y, box.x + box.width, box.y + box.height}; }

ClipRect boxOf(const Widget& widget) {
    const Vec3 world = widget.getWorldPosition();
    const Vec2 size = widget.getActualSize();
    return cornersOf({world.x, world.y, size.x, size.y});
}

// ImGui places its main viewport at the origin with the display size; narrowing it
// to the visible part is what makes window clipping and popup placement follow it.
void showOnly(const Rect& visible) {
    auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    viewport->Pos = ImVec2(visible.x, visible.y);
    viewport->Size = ImVec2(visible.width, visible.height);
    viewport->UpdateWorkRect();
}

}  // namespace

ImGuiPanel::ImGuiPanel(Widget* parent, float x, float y, float width, float height)
    : Widget(parent, x, y, width, height) {
    // The previous context is restored afterwards, so creating a panel does not change which
    // context the surrounding code is using.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the program writes no files
    io.LogFilename = nullptr;
    // This flag declares that the renderer honours per-command vertex offsets, which lets ImGui
    // emit meshes larger than 16-bit indices can address.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    mapKeys(io);
    // The static clipboard callbacks get this panel back through ClipboardUserData.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = &ImGuiPanel::clipboardText;
    io.SetClipboardTextFn = &ImGuiPanel::setClipboardText;
    ImGui::SetCurrentContext(previous);
}

ImGuiPanel::~ImGuiPanel() { ImGui::DestroyContext(context_); }

// The window's clipboard, so that text copied in one panel or another program pastes here.
const char* ImGuiPanel::clipboardText(void* panel) {
    auto& self = *static_cast<ImGuiPanel*>(panel);
    Window* window = self.getWindowContext().getWindow();
    // The text is kept in a member so the returned pointer stays valid until the next call; with
    // no window the result is an empty string.
    self.clipboard_ = window ? window->clipboardText() : std::string();
    return self.clipboard_.c_str();
}

void ImGuiPanel::setClipboardText(void* panel, const char* text) {
    Window* window = static_cast<ImGuiPanel*>(panel)->getWindowContext().getWindow();
    if (window && text) window->setClipboardText(text);
}

void ImGuiPanel::setDefaultFont(const Font* font, float size, const ImWchar16* glyphRanges) {
    font_ = font;
    // The size is clamped to at least 1 px.
    fontSize_ = std::max(1.0f, size);
    glyphRanges_ = glyphRanges;
    fontsDirty_ = true;
}

void ImGuiPanel::rebuildFonts() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The atlas is emptied and refilled from the panel's font, or from the built-in font when none
    // was set.
    atlas.Clear();
    (font_ ? *font_ : Font::builtin()).addTo(atlas, fontSize_, glyphRanges_);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    fontTexture_ = std::make_unique<Texture>(
        width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4));
    atlas.ClearTexData();
    // The old texture is replaced, and ImGui's draw commands now refer to the new one.
    atlas.SetTexID(fontTexture_.get());
    fontsDirty_ = false;
}

Rect ImGuiPanel::getVisibleRect() const {
    const ClipRect own = boxOf(*this);
    ClipRect visible = own;
    if (const Window* window = getWindowContext().getWindow()) {
        // The visible area is limited to the window's client area.
        visible = visible.intersect({0.0f, 0.0f, static_cast<float>(window->getWidth()), static_cast<float>(window->getHeight())});
    }
    for (const Widget* ancestor = getParent(); ancestor; ancestor = ancestor->getParent()) {
        // A scrollbar lies over the content: what it covers does not show.
        if (const auto* view = dynamic_cast<const ScrollView*>(ancestor)) {
            // Every ScrollView ancestor narrows the area further, not just the nearest one.
            visible = visible.intersect(cornersOf(view->uncoveredArea()));
        }
    }
    if (visible.empty()) return {};
    // The result is relative to the panel's own corner. For example, a panel at world x 100 that
    // is 200 wide, in a window 250 wide, yields x 0 and width 150.
    return {visible.x0 - own.x0, visible.y0 - own.y0, visible.x1 - visible.x0, visible.y1 - visible.y0};
}

void ImGuiPanel::update() {
    runFrame();
    Widget::update();
}

void ImGuiPanel::runFrame() {
    // The flag is cleared first, so if build_ throws, draw() submits nothing for this frame.
    frameRendered_ = false;
    ImGuiIO& io = ioOf(context_);
    if (fontsDirty_) rebuildFonts();
    const Vec2 size = getActualSize();
    io.DisplaySize = ImVec2(std::max(0.0f, size.x), std::max(0.0f, size.y));
    // Microseconds are converted to seconds; a first frame, reported as 0, becomes kMinDeltaTime.
    const float seconds = static_cast<float>(getWindowContext().getFrameTime()) / 1'000'000.0f;
    io.DeltaTime = std::max(seconds, kMinDeltaTime);
    for (std::size_t b = 0; b < mouseDown_.size(); ++b) {
        // A press that was released before this frame still shows as down for one frame, so a
        // quick click is not lost; the release is seen on the following frame.
        io.MouseDown[b] = mouseDown_[b] || mousePressedSinceFrame_[b];
        mousePressedSinceFrame_[b] = false;
    }
    for (std::size_t k = 0; k < keysDown_.size(); ++k) {
        io.KeysDown[k] = keysDown_[k] || keysPressedSinceFrame_[k];
        keysPressedSinceFrame_[k] = false;
    }

    io.KeyShift = (mods_ & mod::Shift) != 0;
    io.KeyCtrl = (mods_ & mod::Control) != 0;
    io.KeyAlt = (mods_ & mod::Alt) != 0;
    io.KeySuper = (mods_ & mod::Super) != 0;

    // ImGui sets the main viewport to the display size while starting a frame, so showOnly has to
    // narrow it afterwards.
    ImGui::NewFrame();
    showOnly(getVisibleRect());
    // onFocusLost only raises this flag; the active item and focus are cleared here, inside a
    // started frame.
    if (dropActiveItem_) {
        ImGui::ClearActiveID();
        ImGui::FocusWindow(nullptr);
        dropActiveItem_ = false;
    }
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    // The window is at least 1 px in each direction, even when the panel has no size.
    ImGui::SetNextWindowSize(ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
    // NoScrollWithMouse matches onMouseScroll passing the wheel on to an enclosing scroll view.
    ImGui::Begin("##korvel-panel", nullptr, kFlags);
    try {
        if (build_) build_();
    } catch (...) {
        // Close whatever the build left open so the context stays usable.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::EndFrame();
        throw;
    }
    ImGui::End();
    ImGui::Render();
    frameRendered_ = true;
}

void ImGuiPanel::draw(Renderer* renderer, float depth, float opacity) {
    if (frameRendered_) {
        ImGui::SetCurrentContext(context_);
        const Vec3 world = getWorldPosition(depth);
        // The clip is left empty because Renderer::submit fills in the clip that is current at
        // submission time.
        renderer->submit(PanelRecord{this, {world.x, world.y}, getActualSize(), {}, ImGui::GetDrawData()});
    }
    Widget::draw(renderer, depth, opacity);
}

Vec2 ImGuiPanel::toLocal(const Vec2& point) const {
    const Vec3 world = getWorldPosition();
    return {point.x - world.x, point.y - world.y};
}

bool ImGuiPanel::onMouseMove(const MouseMoveEvent& event) {
    const Vec2 local = toLocal(event.position);
    ioOf(context_).MousePos = ImVec2(local.x, local.y);
    return true;
}

bool ImGuiPanel::onMouseLeave(const MouseMoveEvent&) {
    // The pointer is parked at far negative coordinates so that no item counts as hovered.
    constexpr float kFar = -std::numeric_limits<float>::max();
    ioOf(context_).MousePos = ImVec2(kFar, kFar);
    return false;
}

bool ImGuiPanel::onMouseButtonDown(const MouseButtonEvent& event) {
    const auto button = static_cast<std::size_t>(event.button);
    // Buttons beyond the tracked range are left unhandled and reach other widgets.
    if (button >= mouseDown_.size()) return false;
    const Vec2 local = toLocal(event.position);
    ioOf(context_).MousePos = ImVec2(local.x, local.y);
    mouseDown_[button] = true;
    mousePressedSinceFrame_[button] = true;
    return true;
}

bool ImGuiPanel::onMouseButtonUp(const MouseButtonEvent& event) {
    const auto button = static_cast<std::size_t>(event.button);
    if (button >= mouseDown_.size()) return false;
    // mousePressedSinceFrame_ is left set, so a press and release within one frame still count as
    // a click.
    mouseDown_[button] = false;
    return true;
}

// The wheel also reaches the enclosing scroll view: panels are sized to their content.
bool ImGuiPanel::onMouseScroll(const MouseScrollEvent& event) {
    ImGuiIO& io = ioOf(context_);
    // Wheel deltas add up until the next frame reads them.
    io.MouseWheel += event.delta.y;
    io.MouseWheelH += event.delta.x;
    return false;
}

void ImGuiPanel::setKey(const KeyEvent& event, bool down) {
    // Modifiers are updated even for key codes outside the tracked range.
    mods_ = modifiersAfter(event, down);
    if (event.key < 0 || static_cast<std::size_t>(event.key) >= keysDown_.size()) return;
    keysDown_[event.key] = down;
    // Only presses are latched; a release takes effect on the next frame.
    if (down) keysPressedSinceFrame_[event.key] = true;
}

bool ImGuiPanel::onKeyDown(const KeyEvent& event) {
    // An event without a key code carries typed text; a character of 0 is ignored, and the event
    // is still reported as handled.
    if (event.key == key::None) {
        if (event.character != 0) ioOf(context_).AddInputCharacter(static_cast<unsigned int>(event.character));
        return true;
    }
    setKey(event, true);
    return true;
}

bool ImGuiPanel::onKeyUp(const KeyEvent& event) {
    setKey(event, false);
    return true;
}

// Without this a key held while the user clicks elsewhere would repeat here for
// ever, and the field being edited would stay active.
void ImGuiPanel::onFocusLost() {
    mouseDown_.fill(false);
    mousePressedSinceFrame_.fill(false);
    keysDown_.fill(false);
    keysPressedSinceFrame_.fill(false);
    mods_ = 0;
    dropActiveItem_ = true;
}

}  // namespace korvel::ui
