#pragma once

#include "korvel/ui/Types.h"
#include "korvel/ui/Widget.h"

namespace korvel::ui {
class Renderer;
class Texture;
}

// The loading indicator: "icons/loading.png" turned about its centre by half a turn a
// second. Without the texture it draws nothing.
class Spinner : public korvel::ui::Widget {
public:
    Spinner(korvel::ui::Widget* parent, const korvel::ui::Vec2& position, const korvel::ui::Vec2& size);
    ~Spinner() override = default;

    void draw(korvel::ui::Renderer* renderer, float depth, float opacity) override;
    void update() override;

private:
    const korvel::ui::Texture* texture;
};
