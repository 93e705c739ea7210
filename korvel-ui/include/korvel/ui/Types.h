#pragma once
#include <cstdint>

namespace korvel::ui {

// Packed 0xAABBGGRR: red in the low byte, as ImGui packs its colours.
using Color = std::uint32_t;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    friend bool operator==(const Vec4&, const Vec4&) = default;
};

// An axis-aligned box: top-left corner and size.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const Rect&, const Rect&) = default;
    bool contains(const Vec2& point) const {
        return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
    }
    // Whether `inner` lies wholly inside this box.
    bool encloses(const Rect& inner) const {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
    }
};

// Channels in 0..1, (red, green, blue, alpha).
Vec4 colorToVec4(Color color);
Color vec4ToColor(const Vec4& color);

}  // namespace korvel::ui
