#pragma once
#include "korvel/ui/Widget.h"

namespace korvel::ui {

class Texture;

// A filled box, optionally showing a texture tinted by its colour.
class Rectangle : public Widget {
public:
    using Widget::Widget;

    void setColor(Color color) { color_ = color; }
    Color getColor() const noexcept { return color_; }
    // Not owned; the texture must outlive the rectangle. Null shows the colour alone.
    void setTexture(const Texture* texture) { texture_ = texture; }
    const Texture* getTexture() const noexcept { return texture_; }

    void draw(Renderer* renderer, float depth, float opacity) override;

protected:
    void submitBox(Renderer& renderer, float depth, Color color, const Texture* texture, float opacity) const;

private:
    Color color_ = 0xFFFFFFFF;
    const Texture* texture_ = nullptr;
};

}  // namespace korvel::ui
