// The program's look rendered by OpenGL (under Xvfb in CI), saved as PNG files in the
// build's screenshots/ directory for people to look at, and checked at a few pixels.
#include "PakFile.h"
#include "Theme.h"
#include "require_display.h"

#include "korvel/ui/Application.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/TextElement.h"
#include "korvel/ui/Texture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace ui = korvel::ui;

using Rgb = std::array<int, 3>;

class Screenshot {
public:
    explicit Screenshot(const std::string& name) : path(std::filesystem::path(QELM_SCREENSHOT_DIR) / name)
    {
        std::filesystem::create_directories(path.parent_path());
    }

    void save(ui::Window& window)
    {
        window.saveScreenshot(path.string());
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        image.emplace(bytes.data(), static_cast<int>(bytes.size()));
    }

    Rgb at(int x, int y) const
    {
        const auto* p = &image->getPixels()[(static_cast<std::size_t>(y) * image->getWidth() + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Pixels in the box whose channel `c` is at least `minimum`.
    int countAtLeast(int x0, int y0, int x1, int y1, int c, int minimum) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                count += at(x, y)[c] >= minimum;
        return count;
    }

    std::filesystem::path path;
    std::optional<ui::Texture> image;
};

void expectNear(const Rgb& actual, const Rgb& expected, const char* where)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 3) << where << " channel " << i;
}

ui::Application openGlApplication()
{
    return ui::Application(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "Qelm-Plexa"),
                           "Qelm-Plexa");
}

TEST(Screenshots, IconsAndTextInTheFont)
{
    REQUIRE_DISPLAY_OR_SKIP();
    Screenshot shot("theme.png");
    {
        ui::Application app = openGlApplication();
        const Theme& theme = Theme::instance();
        ui::Window* window = ui::Application::createWindow("theme", 520, 330, ui::WindowVisible);
        window->setClearColor(theme.backgroundColor());
        ui::Widget& root = *window->getRootWidget();

        root.addChild<ui::Rectangle>(0.0f, 0.0f, 520.0f, 130.0f)->setColor(theme.surfaceColor());
        std::vector<ui::Texture> icons;
        for (const char* name : {"icons/korvel.svg", "icons/folder.svg", "icons/tag.svg", "icons/remove.svg",
                                 "icons/update.svg"}) {
            const auto svg = PakFile::find(name);
            ASSERT_TRUE(svg) << name;
            icons.push_back(ui::SVG(svg->data, static_cast<int>(svg->size)).createTexture(256, 256));
        }
        const auto png = PakFile::find("icons/loading.png");
        ASSERT_TRUE(png);
        icons.emplace_back(png->data, static_cast<int>(png->size));
        for (std::size_t i = 0; i < icons.size(); ++i) {
            const float x = 16.0f + 84.0f * static_cast<float>(i);
            root.addChild<ui::Rectangle>(x, 16.0f, 64.0f, 64.0f)->setTexture(&icons[i]);
            root.addChild<ui::Rectangle>(x + 22.0f, 96.0f, 20.0f, 20.0f)->setTexture(&icons[i]);
        }

        struct Line {
            const char* text;
            ui::Color colour;
            float size;
        };
        const std::vector<Line> lines{
            {"Korvel Software GmbH    Version: 1.1.2", theme.textColor(), theme.fontSize()},
            {"PLC-Status: CONNECTED", theme.successColor(), theme.fontSize()},
            {"PLC-Status: CONNECTING", theme.warningColor(), theme.fontSize()},
            {"PLC-Status: DISCONNECTED", theme.errorColor(), theme.fontSize()},
            {"Connect  Disconnect  DB1.motor.speed  values[2,3]", theme.textColor(), theme.largeFontSize()},
            {"ABCDEFGHIJKLM abcdefghijklm 0123456789 %&@?", theme.textHoveredColor(), theme.largeFontSize()},
        };
        float y = 146.0f;
        for (const Line& line : lines) {
            auto* text = root.addChild<ui::TextElement>(theme.defaultFont());
            text->setPosition(16.0f, y);
            text->setColor(line.colour);
            text->setFontSize(line.size);
            text->setText(line.text);
            y += line.size + 14.0f;
        }

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(app.runFrame());
        shot.save(*window);
    }
    expectNear(shot.at(510, 320), {16, 16, 16}, "window background");
    expectNear(shot.at(510, 5), {24, 24, 24}, "surface behind the icons");
    const Rgb logo = shot.at(16 + 50, 16 + 56);
    EXPECT_GT(logo[2], logo[0] + 60) << "the logo's blue face";
    EXPECT_GT(shot.countAtLeast(16, 146, 300, 166, 0, 200), 40) << "the first line of text";
    EXPECT_GT(shot.countAtLeast(16, 172, 200, 192, 1, 150), 30) << "green status text";
}

} // namespace
