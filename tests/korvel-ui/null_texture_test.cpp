// A missing texture draws nothing, in a widget's rectangle and in an ImGui image.
#include <imgui.h>

#include <vector>

#include "headless_app.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/Renderer.h"
#include "korvel/ui/Texture.h"

namespace korvel_test {
namespace {

// Submits one rectangle of the given mode and texture.
class Box : public ui::Widget {
public:
    // A 32 x 32 widget at its parent's origin. Its draw submits one rectangle with the given mode
    // and texture pointer, then calls Widget::draw so any children draw too.
    Box(ui::Widget* parent, std::uint16_t mode, const ui::Texture* texture) : Widget(parent, 0, 0, 32, 32), mode_(mode), texture_(texture) {}
    void draw(ui::Renderer* renderer, float depth, float opacity) override {
        ui::draw::Rectangle box;
        box.size = getActualSize();
        box.mode = mode_;
        box.texture = texture_;
        renderer->submit(box);
        Widget::draw(renderer, depth, opacity);
    }

private:
    std::uint16_t mode_;
    const ui::Texture* texture_;
};

TEST_F(HeadlessApp, TexturedRectangleWithoutTextureDrawsNothing) {
    const ui::Texture texture(1, 1, {255, 255, 255, 255});
    struct Row {
        std::uint16_t mode;
        const ui::Texture* texture;
        std::size_t indices;
    };
    // Solid mode draws one quad of 6 indices without a texture. Textured mode with a texture draws
    // 6. Textured mode with a null texture is still submitted, but no indices reach the backend.
    const std::vector<Row> table{
        {ui::draw::kModeSolid, nullptr, 6},
        {ui::draw::kModeTextured, &texture, 6},
        {ui::draw::kModeTextured, nullptr, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.mode);
        auto* box = root.addChild<Box>(row.mode, row.texture);
        step();
        EXPECT_EQ(frame().rectangles().size(), 1u) << "submitted either way";
        EXPECT_EQ(backend.lastFrameIndexCount(), row.indices);
        // Removed each pass, so the next frame holds only the next row's box.
        root.removeChild(box);
    }
}

TEST_F(HeadlessApp, ImGuiImageWithANullTextureIdAddsNoVertices) {
    const ui::Texture texture(1, 1, {255, 255, 255, 255});
    const ui::Texture* shown = nullptr;
    auto* panel = root.addChild<ui::ImGuiPanel>(0.0f, 0.0f, 200.0f, 200.0f);
    panel->setBuildImGuiFunction([&] { ImGui::Image(const_cast<ui::Texture*>(shown), ImVec2(32, 32)); });
    step();
    // The count is taken relative to the panel without the image, because ImGui's own window adds
    // geometry. A non-null image adds one quad, and a null one adds none.
    const std::size_t withoutImage = backend.lastFrameIndexCount();
    shown = &texture;
    step();
    EXPECT_EQ(backend.lastFrameIndexCount(), withoutImage + 6) << "one quad for the image";
    shown = nullptr;
    step();
    EXPECT_EQ(backend.lastFrameIndexCount(), withoutImage);
}

}  // namespace
}  // namespace korvel_test
