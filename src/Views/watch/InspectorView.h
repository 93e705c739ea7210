#pragma once

#include "korvel/ui/Widget.h"

namespace korvel::ui {
class ImGuiPanel;
class ScrollView;
class Texture;
}

class TagInspector;

// The watch table: the "Variables" table of the watch list (name, type, value and a
// remove button per row) in a scroll view. It reads the list every frame and removes
// a row once the frame's table is drawn. Main thread only.
class InspectorView : public korvel::ui::Widget {
public:
    explicit InspectorView(korvel::ui::Widget* parent);

    void resized() override;

private:
    void drawTable();
    // The height of every row: its tallest cell (a line of text or the remove icon) and the cell padding.
    static float rowHeight();
    // The row's remove button; true when it was clicked.
    bool removeButton() const;

    TagInspector* inspector;
    korvel::ui::ImGuiPanel* panel;
    korvel::ui::ScrollView* scrollView;
    const korvel::ui::Texture* removeTexture;
};
