/*
 * Sets an icon button's state colours and its texture once, when it is built.
 */
#include "look/IconButton.h"

IconButton::IconButton(korvel::ui::Widget* parent, float x, float y, float width, float height,
                       const korvel::ui::Texture* texture)
    : korvel::ui::Button(parent, x, y, width, height), texture(texture)
{
    applyStyle();
}

void IconButton::applyStyle()
{
    setBackgroundColor(0xFF000000);
    setHoveredColor(0xFF000000);
    // Pressed and locked differ only in alpha, fading the icon more when locked.
    setPressedColor(0x64000000);
    setLockedColor(0x32000000);
    setTexture(texture);
}
