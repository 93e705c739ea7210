/*
 * Drives the OpenGL backend against a real display. The first test builds a scene with a clear
 * colour, a solid rectangle, a textured rectangle, text and a scrolled ImGui panel. It renders the
 * scene, writes a PNG screenshot, decodes it back with Texture and checks chosen pixels, allowing
 * a difference of two per channel. The second test checks device listing and that a second window
 * is refused. Both tests skip without a display, unless REQUIRE_DISPLAY is 1.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "korvel/ui/Application.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/ScrollView.h"
#include "korvel/ui/TextElement.h"
#include "korvel/ui/Texture.h"
#include "require_display.h"

namespace korvel_test {
namespace {

namespace ui = korvel::ui;

// A 4 x 4 all-green image. It is rasterised at 32 x 32 and stretched over a 50 x 50 rectangle, so
// the sampled middle pixel is green whatever the filtering.
constexpr char kGreen[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="#00ff00"/></svg>)";

using Rgb = std::array<int, 3>;

Rgb at(const ui::Texture& image, int x, int y) {
    // Pixels are packed four bytes each, row after row, so pixel (x, y) starts at (y * width + x)
    // * 4. The index is computed in size_t, and callers keep x and y inside the image.
    const auto* p = &image.getPixels()[(static_cast<std::size_t>(y) * image.getWidth() + x) * 4];
    return {p[0], p[1], p[2]};
}

void expectNear(const Rgb& actual, const Rgb& expected, const char* where) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 2) << where << " channel " << i;
}

// Clear colour, a rectangle, a texture, text and an ImGui panel in a scroll view,
// rendered by OpenGL, saved as PNG and read back.
TEST(GlScene, ScreenshotShowsTheScene) {
    REQUIRE_DISPLAY_OR_SKIP();
    const auto path = std::filesystem::temp_directory_path() / ("korvel-ui-scene-" + std::to_string(::getpid()) + ".png");
    // Created before the Application and reset only after it is destroyed, so the test shows that
    // a texture outliving its render context can still be released.
    std::optional<ui::Texture> outlivesContext = ui::SVG(kGreen, sizeof kGreen - 1).createTexture(32, 32);
    {
        ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "test"), "test");
        ui::Window* window = ui::Application::createWindow("scene test", 320, 240, ui::WindowVisible);
        // The red rectangle's 0xFF0000FF is expected back as {255, 0, 0}, which fits the byte
        // order given here.
        window->setClearColor(0xFF302010);  // r 0x10, g 0x20, b 0x30
        ui::Widget& root = *window->getRootWidget();

        auto* red = root.addChild<ui::Rectangle>(10.0f, 10.0f, 50.0f, 50.0f);
        red->setColor(0xFF0000FF);
        auto* image = root.addChild<ui::Rectangle>(70.0f, 10.0f, 50.0f, 50.0f);
        image->setTexture(&*outlivesContext);
        auto* text = root.addChild<ui::TextElement>();
        text->setPosition(10, 80);
        text->setFontSize(26);
        text->setColor(0xFFFFFFFF);
        text->setText("HELLO");

        auto* scroll = root.addChild<ui::ScrollView>(150.0f, 100.0f, 150.0f, 100.0f);
        auto* panel = scroll->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 150.0f, 300.0f);
        panel->setBuildImGuiFunction([] {
            const ImVec2 origin = ImGui::GetWindowPos();
            ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + 150, origin.y + 300), IM_COL32(0, 0, 255, 255));
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(origin.x, origin.y + 140),
                                                      ImVec2(origin.x + 150, origin.y + 300), IM_COL32(255, 255, 0, 255));
        });

        // Three frames settle the layout and ImGui's window sizes before the scroll. ASSERT stops
        // the test if any frame fails.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(app.runFrame());
        // The pointer is put over the scroll view (x 150..300, y 100..200) so the following scroll
        // goes to it.
        window->handleMouseMove({200, 150});
        window->handleMouseScroll({0, -1});  // 40 pixels down: yellow starts at 100 + 140 - 40 = 200
        ASSERT_TRUE(app.runFrame());
        window->saveScreenshot(path.string());
    }
    outlivesContext.reset();  // the context is gone: harmless

    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const ui::Texture shot(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(shot.getWidth(), 320);
    ASSERT_EQ(shot.getHeight(), 240);
    // The view spans x 150..300 and y 100..200, and yellow now starts at y 200. Point (225, 150)
    // is plain blue, (225, 195) is just above yellow, (225, 215) is below the view's bottom edge
    // where the clear colour shows, and (140, 150) is left of the view.
    expectNear(at(shot, 2, 2), {0x10, 0x20, 0x30}, "clear colour");
    expectNear(at(shot, 35, 35), {255, 0, 0}, "rectangle");
    expectNear(at(shot, 95, 35), {0, 255, 0}, "texture");
    expectNear(at(shot, 225, 150), {0, 0, 255}, "panel");
    expectNear(at(shot, 225, 195), {0, 0, 255}, "panel scrolled: yellow not yet inside the view");
    expectNear(at(shot, 225, 215), {0x10, 0x20, 0x30}, "panel clipped below the scroll view");
    expectNear(at(shot, 140, 150), {0x10, 0x20, 0x30}, "left of the scroll view");

    // Glyph edges are antialiased, so the test scans the box where the text starts for any red
    // channel above 200 instead of reading one pixel. The clear colour's red is only 0x10.
    int brightest = 0;
    for (int y = 80; y < 110; ++y) {
        for (int x = 10; x < 120; ++x) brightest = std::max(brightest, at(shot, x, y)[0]);
    }
    EXPECT_GT(brightest, 200) << "text drawn";
    std::filesystem::remove(path);
}

TEST(GlScene, ListsADeviceAndRefusesASecondWindow) {
    REQUIRE_DISPLAY_OR_SKIP();
    auto context = ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "test");
    // The context is set up fully here (one device listed, selected and initialised) before the
    // Application takes ownership of it. The first window then succeeds, and a second one throws
    // RenderException.
    EXPECT_EQ(context->listDevices().size(), 1u);
    EXPECT_TRUE(context->selectDevice(0));
    EXPECT_TRUE(context->initialize());
    ui::Application app(std::move(context), "test");
    ui::Application::createWindow("one", 100, 100, 0);
    EXPECT_THROW(ui::Application::createWindow("two", 100, 100, 0), ui::RenderException);
}

}  // namespace
}  // namespace korvel_test
