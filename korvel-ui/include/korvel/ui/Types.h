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

// Channels in 0..1, (red, green, blue, alpha).
Vec4 colorToVec4(Color color);
Color vec4ToColor(const Vec4& color);

}  // namespace korvel::ui
