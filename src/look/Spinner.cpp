#include "look/Spinner.h"

#include "look/AppTextures.h"

#include "korvel/ui/Renderer.h"

namespace {

constexpr float degreesPerSecond = 180.0f;
// The rotation restarts at 0 once past this instead of wrapping modulo 360; at usual
// frame times the skipped part of a degree does not show on a plain arc.
constexpr float restartAbove = 359.0f;

} // namespace

Spinner::Spinner(korvel::ui::Widget* parent, const korvel::ui::Vec2& position, const korvel::ui::Vec2& size)
    : korvel::ui::Widget(parent), texture(AppTextures::texture("icons/loading.png"))
{
    setPosition(position.x, position.y);
    setPreferredSize(size.x, size.y);
    setOrigin({size.x / 2.0f, size.y / 2.0f});
}

void Spinner::draw(korvel::ui::Renderer* renderer, float depth, float opacity)
{
    // Without its texture the rectangle is still submitted; the UI layer draws a
    // textured rectangle without a texture as nothing.
    korvel::ui::draw::Rectangle box;
    box.position = getWorldPosition(depth);
    box.size = getActualSize();
    box.color = {1.0f, 1.0f, 1.0f, opacity};
    box.mode = korvel::ui::draw::kModeTextured;
    box.angle = getWorldAngle();
    box.origin = getOrigin();
    box.texture = texture;
    renderer->submit(box);
    korvel::ui::Widget::draw(renderer, depth, opacity);
}

void Spinner::update()
{
    const float seconds = static_cast<float>(getWindowContext().getFrameTime()) / 1000000.0f;
    float angle = getRotation() + seconds * degreesPerSecond;
    if (angle > restartAbove)
        angle = 0.0f;
    setRotation(angle);
    korvel::ui::Widget::update();
}
