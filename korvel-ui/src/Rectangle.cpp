/*
 * Draws a Rectangle widget as one box with its colour and optional texture, then draws its
 * children on top. submitBox is the shared step that places the box at the widget's world
 * position, size, angle and origin, and subclasses can call it with other colours or textures.
 */
#include "korvel/ui/Rectangle.h"

#include "korvel/ui/Renderer.h"

namespace korvel::ui {

void Rectangle::draw(Renderer* renderer, float depth, float opacity) {
    submitBox(*renderer, depth, color_, texture_, opacity);
    Widget::draw(renderer, depth, opacity);
}

void Rectangle::submitBox(Renderer& renderer, float depth, Color color, const Texture* texture, float opacity) const {
    draw::Rectangle box;
    box.position = getWorldPosition(depth);
    box.size = getActualSize();
    box.color = colorToVec4(color);
    // Opacity scales only the alpha channel: for example, a colour alpha of 0.5 at opacity 0.5
    // gives 0.25.
    box.color.w *= opacity;
    // A texture switches the box to textured mode; without one it is a solid fill.
    box.mode = texture ? draw::kModeTextured : draw::kModeSolid;
    box.angle = getWorldAngle();
    box.origin = getOrigin();
    box.texture = texture;
    renderer.submit(box);
}

}  // namespace korvel::ui
