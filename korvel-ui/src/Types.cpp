/*
 * Converts between a packed color, red in the lowest byte and alpha in bits 24 to 31, and four
 * floats in [0, 1].
 */
#include "korvel/ui/Types.h"

#include <algorithm>
#include <cmath>

namespace korvel::ui {

Vec4 colorToVec4(Color color) {
    constexpr float kScale = 1.0f / 255.0f;
    return {static_cast<float>(color & 0xFF) * kScale, static_cast<float>((color >> 8) & 0xFF) * kScale,
            static_cast<float>((color >> 16) & 0xFF) * kScale, static_cast<float>((color >> 24) & 0xFF) * kScale};
}

Color vec4ToColor(const Vec4& color) {
    auto channel = [](float value) {
        // Channels are clamped, then rounded: 0.5 gives lround(127.5) = 128, and 1.2 gives 255.
        return static_cast<Color>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    };
    return channel(color.x) | channel(color.y) << 8 | channel(color.z) << 16 | channel(color.w) << 24;
}

}  // namespace korvel::ui
