/*
 * Records every ImGui item with a nonzero id as ImGui adds it, then answers lookups for one
 * panel's last frame. The wrapper around ItemAdd calls the real function and appends the item's
 * id, the top of the window's ID stack, its box and its shown verdict to the entry of the current
 * context. It starts a new list whenever FrameCount changes. Lookups return the list only while
 * its frame equals the context's current FrameCount. They turn each record into window pixels,
 * with hovered and active read from the context at lookup time. A Shutdown hook drops a context's
 * entry.
 */
#include "imgui_items.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <map>

namespace korvel_test {

namespace {

// seed is the ID-stack top that findItem rehashes a label with.
struct Recorded {
    ImGuiID id;
    ImGuiID seed;  // the ID scope the item was added in
    ImRect box;    // ImGui coordinates = panel coordinates
    bool shown;
};

// frame starts at -1, so a fresh entry yields no items.
struct FrameItems {
    int frame = -1;
    std::vector<Recorded> items;
};

// Per ImGui context; main thread only, like ImGui itself.
std::map<const ImGuiContext*, FrameItems>& recorded() {
    static std::map<const ImGuiContext*, FrameItems> items;
    return items;
}

// A context's entry goes with the context, so a later one at the same address starts empty.
FrameItems& entryOf(ImGuiContext* context) {
    auto [entry, added] = recorded().try_emplace(context);
    // The hook is added only when the entry is first made, so each context gets one.
    if (added) {
        ImGuiContextHook forget;
        forget.Type = ImGuiContextHookType_Shutdown;
        forget.Callback = [](ImGuiContext* dying, ImGuiContextHook*) { recorded().erase(dying); };
        ImGui::AddContextHook(context, &forget);
    }
    return entry->second;
}

const std::vector<Recorded>& itemsOf(const korvel::ui::ImGuiPanel& panel) {
    static const std::vector<Recorded> none;
    const FrameItems& frame = entryOf(panel.getImGuiContext());
    // Items recorded at frame 41 are not returned once the context reports frame 42.
    return frame.frame == panel.getImGuiContext()->FrameCount ? frame.items : none;
}

ImGuiItem toItem(const korvel::ui::ImGuiPanel& panel, const Recorded& item) {
    const ImGuiContext& context = *panel.getImGuiContext();
    const korvel::ui::Vec3 origin = panel.getWorldPosition();
    // Boxes are panel-relative, so origin (100, 50) and box Min (10, 20), 80x18 give rect (110,
    // 70, 80, 18).
    return {item.id,
            {origin.x + item.box.Min.x, origin.y + item.box.Min.y, item.box.GetWidth(), item.box.GetHeight()},
            item.shown,
            context.HoveredId == item.id,
            context.ActiveId == item.id};
}

}  // namespace

std::vector<ImGuiItem> imguiItems(const korvel::ui::ImGuiPanel& panel) {
    std::vector<ImGuiItem> items;
    for (const Recorded& item : itemsOf(panel)) items.push_back(toItem(panel, item));
    return items;
}

std::optional<ImGuiItem> findItem(const korvel::ui::ImGuiPanel& panel, std::string_view label) {
    for (const Recorded& item : itemsOf(panel)) {
        // Hashes the label under the scope the item was added in; the first match in submission
        // order wins.
        if (ImHashStr(label.data(), label.size(), item.seed) == item.id) return toItem(panel, item);
    }
    return std::nullopt;
}

std::optional<ImGuiItem> findItem(const korvel::ui::ImGuiPanel& panel, unsigned id) {
    for (const Recorded& item : itemsOf(panel)) {
        if (item.id == id) return toItem(panel, item);
    }
    return std::nullopt;
}

// Reads ActiveId directly, whatever frame the recorded items are from.
bool anyItemActive(const korvel::ui::ImGuiPanel& panel) { return panel.getImGuiContext()->ActiveId != 0; }

}  // namespace korvel_test

// ImGui's widgets (imgui_widgets.o, imgui_tables.o) reach ImGui::ItemAdd through
// these names once the linker wraps it (-Wl,--wrap=_ZN5ImGui7ItemAddERK6ImRectjPS1_i).
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& box, ImGuiID id, const ImRect* navBox, int flags);

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& box, ImGuiID id, const ImRect* navBox, int flags) {
    // The real call goes first so the record holds ImGui's own verdict, and that verdict is
    // returned unchanged.
    const bool shown = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(box, id, navBox, flags);
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (id != 0 && context && context->CurrentWindow) {
        auto& frame = korvel_test::entryOf(context);
        // The first item of a new frame replaces the previous frame's list.
        if (frame.frame != context->FrameCount) frame = {context->FrameCount, {}};
        frame.items.push_back({id, context->CurrentWindow->IDStack.back(), box, shown});
    }
    return shown;
}
