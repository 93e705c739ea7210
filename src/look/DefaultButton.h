#pragma once

#include "korvel/ui/Button.h"

// A text button in the theme's accent colours, its label in the large size of the
// theme's font.
class DefaultButton : public korvel::ui::Button {
public:
    DefaultButton(korvel::ui::Widget* parent, float x, float y, float width, float height);
    ~DefaultButton() override = default;

private:
    void applyTheme();
};
