/*
 * Serialises everything that decides a frame's pixels into a byte vector and compares it with the
 * vector kept from the frame before. record rebuilds current_ through Bytes, which appends each
 * field separately. Rectangles, texts and ImGui panels each have their own appender, and each
 * command is led by its variant index, so equal bytes from different kinds of command still
 * differ. unchanged compares current_ with previous_, then swaps the two so the new signature is
 * kept and the old buffer's memory is reused next frame.
 */
#include "FrameSignature.h"

#include <imgui.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "korvel/ui/Texture.h"

namespace korvel::ui::detail {

namespace {

// Appends values field by field, so padding bytes never take part in a comparison.
class Bytes {
public:
    explicit Bytes(std::vector<std::byte>& out) : out_(out) {}

    template <typename T>
    void add(const T& value) {
        // Only scalars and pointers are copied raw; vectors, clips and strings go through the
        // overloads below, which skip any padding.
        static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>);
        raw(&value, sizeof value);
    }
    void add(const Vec2& v) { add(v.x), add(v.y); }
    void add(const Vec3& v) { add(v.x), add(v.y), add(v.z); }
    void add(const Vec4& v) { add(v.x), add(v.y), add(v.z), add(v.w); }
    void add(const ImVec2& v) { add(v.x), add(v.y); }
    void add(const ImVec4& v) { add(v.x), add(v.y), add(v.z), add(v.w); }
    void add(const ClipRect& c) { add(c.x0), add(c.y0), add(c.x1), add(c.y1); }
    void add(const std::string& text) {
        // Writing the length first keeps adjacent fields apart: "ab" then "c" and "a" then "bc"
        // give different bytes.
        add(text.size());
        raw(text.data(), text.size());
    }
    // Texture objects may be freed and their address reused; ids are never reused.
    void addTexture(const Texture* texture) { add(texture ? texture->id() : std::uint64_t{0}); }

    // ImDrawVert (two ImVec2 and a colour) and the index type have no padding.
    template <typename T>
    void addArray(const ImVector<T>& items) {
        // Floats have no unique object representation, so ImDrawVert is admitted by name; the
        // static_assert after the class checks that it has no padding.
        static_assert(std::has_unique_object_representations_v<T> || std::is_same_v<T, ImDrawVert>);
        // The element count goes first, as with strings, so that lists split differently do not
        // compare equal.
        add(items.Size);
        raw(items.Data, sizeof(T) * static_cast<std::size_t>(items.Size));
    }

private:
    void raw(const void* data, std::size_t size) {
        // Empty strings and arrays return here, so memcpy never receives a zero size or a possibly
        // null data pointer.
        if (size == 0) return;
        const std::size_t at = out_.size();
        out_.resize(at + size);
        std::memcpy(out_.data() + at, data, size);
    }

    std::vector<std::byte>& out_;
};

static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32), "ImDrawVert must have no padding");

void addRectangle(Bytes& bytes, const RectangleRecord& record) {
    const draw::Rectangle& box = record.rectangle;
    bytes.add(box.position), bytes.add(box.size), bytes.add(box.color), bytes.add(box.mode);
    bytes.add(box.angle), bytes.add(box.origin), bytes.addTexture(box.texture), bytes.add(record.clip);
}

void addText(Bytes& bytes, const TextRecord& record) {
    const draw::Text& text = record.text;
    bytes.add(text.text), bytes.add(text.position), bytes.add(text.color), bytes.add(text.size);
    bytes.add(static_cast<const void*>(text.font)), bytes.add(record.clip);
}

void addPanel(Bytes& bytes, const PanelRecord& record) {
    bytes.add(record.position), bytes.add(record.size), bytes.add(record.clip);
    const ImDrawData* data = record.drawData;
    // Null or invalid draw data adds only a false flag; drawPanel draws nothing for it either.
    const bool drawn = data && data->Valid;
    bytes.add(drawn);
    if (!drawn) return;
    bytes.add(data->DisplayPos), bytes.add(data->DisplaySize), bytes.add(data->FramebufferScale);
    // The list count, and below each list's command count, keep lists and commands from running
    // into each other.
    bytes.add(data->CmdListsCount);
    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImDrawList& commands = *data->CmdLists[list];
        bytes.addArray(commands.VtxBuffer);
        bytes.addArray(commands.IdxBuffer);
        bytes.add(commands.CmdBuffer.Size);
        for (const ImDrawCmd& command : commands.CmdBuffer) {
            // The texture goes in by id, matching how GlRenderer resolves the same TextureId.
            bytes.add(command.ClipRect), bytes.addTexture(static_cast<const Texture*>(command.TextureId));
            bytes.add(command.VtxOffset), bytes.add(command.IdxOffset), bytes.add(command.ElemCount);
            bytes.add(reinterpret_cast<const void*>(command.UserCallback));
        }
    }
}

}  // namespace

void FrameSignature::record(const FrameRecord& frame, int framebufferWidth, int framebufferHeight) {
    // clear keeps the vector's capacity, so after the first few frames appending allocates
    // nothing.
    current_.clear();
    Bytes bytes(current_);
    bytes.add(framebufferWidth), bytes.add(framebufferHeight);
    bytes.add(frame.clearColor), bytes.add(frame.width), bytes.add(frame.height);
    for (const DrawCommand& command : frame.commands) {
        // The variant index tells the three kinds of record apart.
        bytes.add(command.index());
        if (const auto* box = std::get_if<RectangleRecord>(&command)) addRectangle(bytes, *box);
        if (const auto* text = std::get_if<TextRecord>(&command)) addText(bytes, *text);
        if (const auto* panel = std::get_if<PanelRecord>(&command)) addPanel(bytes, *panel);
    }
}

bool FrameSignature::unchanged(const FrameRecord& frame, int framebufferWidth, int framebufferHeight) {
    record(frame, framebufferWidth, framebufferHeight);
    // Before the first frame, and after invalidate, valid_ is false, so the frame counts as
    // changed even when its bytes match.
    const bool same = valid_ && current_ == previous_;
    // After the swap, previous_ holds this frame and current_ holds stale bytes that the next
    // record clears.
    previous_.swap(current_);
    valid_ = true;
    return same;
}

}  // namespace korvel::ui::detail
