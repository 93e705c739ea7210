/*
 * Lays out the visible children in one row or column. Each child starts at its constrained
 * preferred main size; when they overflow the padded inner length, share() shrinks them toward
 * their minimums, and with Fill it grows them toward their maximums. The room that remains is
 * spread by the distribution as a leading offset and extra gaps, while the cross size and offset
 * come from the alignment.
 */
#include "korvel/ui/Stack.h"

#include <algorithm>
#include <vector>

namespace korvel::ui {

namespace {

struct Axis {
    bool horizontal;
    float main(const Vec2& v) const { return horizontal ? v.x : v.y; }
    float cross(const Vec2& v) const { return horizontal ? v.y : v.x; }
    Vec2 make(float mainValue, float crossValue) const {
        return horizontal ? Vec2{mainValue, crossValue} : Vec2{crossValue, mainValue};
    }
};

// Moves `amount` (positive grows, negative shrinks) into `sizes` in equal shares,
// never past each child's bound; a child that reaches its bound drops out and
// the rest is shared again. Returns what could not be placed.
float share(std::vector<float>& sizes, const std::vector<float>& bounds, float amount) {
    constexpr float kEpsilon = 1e-4f;
    // Every round either places all that is left or brings at least one more child to its bound,
    // so sizes.size() + 1 rounds are enough; kEpsilon ends the loop on float leftovers.
    for (std::size_t round = 0; round <= sizes.size() && std::abs(amount) > kEpsilon; ++round) {
        std::size_t open = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (amount > 0 ? sizes[i] < bounds[i] : sizes[i] > bounds[i]) ++open;
        }
        if (open == 0) break;
        // Example: 30 over three children with room 5, 100 and 100 offers 10 each; the first takes
        // 5, leaving 5, and the next round offers 2.5 to each of the other two.
        const float each = amount / static_cast<float>(open);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const float room = bounds[i] - sizes[i];
            if (amount > 0 ? room <= 0 : room >= 0) continue;
            const float step = amount > 0 ? std::min(each, room) : std::max(each, room);
            sizes[i] += step;
            amount -= step;
        }
    }
    return amount;
}

}  // namespace

void Stack::layoutChildren() {
    const Axis axis{orientation_ == Horizontal};
    std::vector<Widget*> shown;
    for (const auto& child : getChildren()) {
        if (child->isVisible()) shown.push_back(child.get());
    }
    if (shown.empty()) return;

    const Vec2 size = getActualSize();
    const Vec2 leading{padding_.x, padding_.y};
    const Vec2 trailing{padding_.z, padding_.w};
    // Leading padding sits in x, y and trailing in z, w; inner lengths never go below zero.
    const float innerMain = std::max(0.0f, axis.main(size) - axis.main(leading) - axis.main(trailing));
    const float innerCross = std::max(0.0f, axis.cross(size) - axis.cross(leading) - axis.cross(trailing));
    const std::size_t count = shown.size();

    std::vector<float> sizes;
    std::vector<float> lower;
    std::vector<float> upper;
    for (Widget* child : shown) {
        sizes.push_back(axis.main(child->constrainedPreferredSize()));
        lower.push_back(std::max(0.0f, axis.main(child->getMinSize())));
        upper.push_back(std::max(axis.main(child->getMaxSize()), lower.back()));
    }
    float used = spacing_ * static_cast<float>(count - 1);
    for (float s : sizes) used += s;
    float free = innerMain - used;
    // Overflow the minimums cannot absorb stays negative and leaves no room, so the last children
    // run past the inner end.
    if (free < 0) {
        free = std::min(0.0f, share(sizes, lower, free));  // too little room: shrink towards the minimums
    } else if (distribution_ == Fill) {
        free = std::max(0.0f, share(sizes, upper, free));
    }
    // With Fill this is what the maximums stopped from being placed; the switch has no case for
    // it.
    const float room = std::max(0.0f, free);

    float lead = 0.0f;
    float gap = spacing_;
    const float n = static_cast<float>(count);
    // Example with 60 of room and three children: Center leads by 30, SpaceBetween adds 30 to each
    // gap, SpaceAround leads by 10 and adds 20, SpaceEvenly leads by 15 and adds 15.
    switch (distribution_) {
        case Center: lead = room / 2; break;
        case End: lead = room; break;
        case SpaceBetween: gap += count > 1 ? room / (n - 1) : 0.0f; break;
        case SpaceAround: lead = room / n / 2; gap += room / n; break;
        case SpaceEvenly: lead = room / (n + 1); gap += room / (n + 1); break;
        default: break;
    }

    float cursor = axis.main(leading) + lead;
    for (std::size_t i = 0; i < count; ++i) {
        Widget& child = *shown[i];
        float crossSize = axis.cross(child.constrainedPreferredSize());
        if (alignment_ == AlignStretch) {
            // The max is raised to the min so clamp's bounds stay ordered.
            crossSize = std::clamp(innerCross, axis.cross(child.getMinSize()),
                                   std::max(axis.cross(child.getMaxSize()), axis.cross(child.getMinSize())));
        }
        float crossOffset = 0.0f;
        // Negative when the child is larger across than the inner area.
        if (alignment_ == AlignCenter) crossOffset = (innerCross - crossSize) / 2;
        if (alignment_ == AlignEnd) crossOffset = innerCross - crossSize;
        place(child, axis.make(cursor, axis.cross(leading) + crossOffset), axis.make(sizes[i], crossSize));
        cursor += sizes[i] + gap;
    }
}

}  // namespace korvel::ui
