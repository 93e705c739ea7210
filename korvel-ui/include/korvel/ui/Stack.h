#pragma once
#include "korvel/ui/Widget.h"

namespace korvel::ui {

// Lays its visible children out in a row or a column.
class Stack : public Widget {
public:
    enum Orientation : int { Horizontal = 0, Vertical = 1 };
    // Placement across the main axis.
    enum Alignment : int { AlignStart = 0, AlignCenter = 1, AlignEnd = 2, AlignStretch = 3 };
    // Use of the free space along the main axis.
    enum Distribution : int {
        Start = 0,
        Center = 1,
        End = 2,
        SpaceBetween = 3,
        SpaceAround = 4,
        SpaceEvenly = 5,
        Fill = 6,  // shared equally among the children below their maximum size
    };

    using Widget::Widget;

    void setOrientation(int orientation) { orientation_ = orientation; }
    void setAlignment(int alignment) { alignment_ = alignment; }
    void setDistribution(int distribution) { distribution_ = distribution; }
    void setSpacing(float spacing) { spacing_ = spacing; }
    void setPadding(float left, float top, float right, float bottom) { padding_ = {left, top, right, bottom}; }

protected:
    void layoutChildren() override;

private:
    int orientation_ = Vertical;
    int alignment_ = AlignStart;
    int distribution_ = Start;
    float spacing_ = 0.0f;
    Vec4 padding_;  // left, top, right, bottom
};

}  // namespace korvel::ui
