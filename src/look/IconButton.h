#pragma once

#include "korvel/ui/Button.h"

namespace korvel::ui {
class Texture;
}

// A button that shows a texture on black. The UI layer draws a button's texture over
// its state colour rather than tinting it, so the icon keeps its own colours on the
// opaque black; pressed and locked fade it through the state colour's alpha.
class IconButton : public korvel::ui::Button {
public:
    // `texture` belongs to the texture cache and outlives the button; null shows the
    // button without an icon.
    IconButton(korvel::ui::Widget* parent, float x, float y, float width, float height,
               const korvel::ui::Texture* texture);
    ~IconButton() override = default;

private:
    void applyStyle();

    const korvel::ui::Texture* texture;
};
