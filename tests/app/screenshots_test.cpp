// The program's look rendered by OpenGL (under Xvfb in CI), saved as PNG files in the
// build's screenshots/ directory for people to look at, and checked at a few pixels.
#include "look/AppTextures.h"
#include "look/DefaultButton.h"
#include "look/IconButton.h"
#include "look/Spinner.h"
#include "look/Theme.h"
#include "services/PakFile.h"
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

// Holds where a screenshot goes under the build's screenshot directory and, once save has run, the
// saved picture decoded into a texture. at and countAtLeast read that texture, so they need save
// to have run first.
class Screenshot {
public:
    explicit Screenshot(const std::string& name) : path(std::filesystem::path(QELM_SCREENSHOT_DIR) / name)
    {
        // Creates the directory if it is missing, so saving also works in a fresh build tree.
        std::filesystem::create_directories(path.parent_path());
    }

    void save(ui::Window& window)
    {
        window.saveScreenshot(path.string());
        // Reads back the file just written and decodes it, so every pixel check looks at what was
        // saved to disk.
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        image.emplace(bytes.data(), static_cast<int>(bytes.size()));
    }

    Rgb at(int x, int y) const
    {
        // Four bytes per pixel, row by row, and only the first three are returned. In the 520-wide
        // window, (510, 320) starts at (320 * 520 + 510) * 4 = 667640.
        const auto* p = &image->getPixels()[(static_cast<std::size_t>(y) * image->getWidth() + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Pixels in the box whose channel `c` is at least `minimum`.
    int countAtLeast(int x0, int y0, int x1, int y1, int c, int minimum) const
    {
        // The box is half-open: columns x0 to x1-1 and rows y0 to y1-1. Each pixel adds the bool,
        // 0 or 1.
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
    // Each channel may be up to 3 off the expected value.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 3) << where << " channel " << i;
}

ui::Application openGlApplication()
{
    // The OpenGL backend is chosen by its enum value, cast to int for create.
    return ui::Application(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "Qelm-Plexa"),
                           "Qelm-Plexa");
}

TEST(Screenshots, IconsAndTextInTheFont)
{
    REQUIRE_DISPLAY_OR_SKIP();
    // shot lives outside the block below, so the checks after it read only the saved picture once
    // the application and window are gone.
    Screenshot shot("theme.png");
    {
        ui::Application app = openGlApplication();
        const Theme& theme = Theme::instance();
        ui::Window* window = ui::Application::createWindow("theme", 520, 330, ui::WindowVisible);
        window->setClearColor(theme.backgroundColor());
        ui::Widget& root = *window->getRootWidget();

        // A band 130 high behind the icons: (510, 5) falls inside it and (510, 320) falls on the
        // plain background.
        root.addChild<ui::Rectangle>(0.0f, 0.0f, 520.0f, 130.0f)->setColor(theme.surfaceColor());
        // The rectangles keep pointers to these textures, so the vector is filled completely
        // before any pointer is taken. Growing it later could move them.
        std::vector<ui::Texture> icons;
        for (const char* name : {"icons/korvel.svg", "icons/folder.svg", "icons/tag.svg", "icons/remove.svg",
                                 "icons/update.svg"}) {
            const auto svg = PakFile::find(name);
            // A missing asset ends the test here and names the file.
            ASSERT_TRUE(svg) << name;
            // Each SVG is drawn at 256 by 256 and then shown scaled down to 64 and to 20.
            icons.push_back(ui::SVG(svg->data, static_cast<int>(svg->size)).createTexture(256, 256));
        }
        const auto png = PakFile::find("icons/loading.png");
        ASSERT_TRUE(png);
        icons.emplace_back(png->data, static_cast<int>(png->size));
        for (std::size_t i = 0; i < icons.size(); ++i) {
            // Icons sit 84 apart: i = 5 gives x = 436. The small copy at x + 22, 20 wide, shares
            // the big icon's centre at x + 32.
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
        // Text starts below the 130 band, and each line moves down by its size plus 14. The
        // 14-size lines start at 146 and 174, which is where the two text boxes below look.
        float y = 146.0f;
        for (const Line& line : lines) {
            auto* text = root.addChild<ui::TextElement>(theme.defaultFont());
            text->setPosition(16.0f, y);
            text->setColor(line.colour);
            text->setFontSize(line.size);
            text->setText(line.text);
            y += line.size + 14.0f;
        }

        // Three frames are drawn before saving, and a failed frame stops the test.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(app.runFrame());
        shot.save(*window);
    }
    expectNear(shot.at(510, 320), {16, 16, 16}, "window background");
    expectNear(shot.at(510, 5), {24, 24, 24}, "surface behind the icons");
    // (66, 72) lies inside the first 64 by 64 icon, which spans 16 to 80 and 16 to 80.
    const Rgb logo = shot.at(16 + 50, 16 + 56);
    EXPECT_GT(logo[2], logo[0] + 60) << "the logo's blue face";
    // Counts bright pixels in the red channel across the first line, which is drawn in the light
    // text colour.
    EXPECT_GT(shot.countAtLeast(16, 146, 300, 166, 0, 200), 40) << "the first line of text";
    // The second line, from y 174, is in the success colour, so its green channel is counted.
    EXPECT_GT(shot.countAtLeast(16, 172, 200, 192, 1, 150), 30) << "green status text";
}

TEST(Screenshots, ThemedButtonsAndSpinner)
{
    REQUIRE_DISPLAY_OR_SKIP();
    Screenshot shot("widgets.png");
    {
        ui::Application app = openGlApplication();
        const Theme& theme = Theme::instance();
        ui::Window* window = ui::Application::createWindow("widgets", 560, 200, ui::WindowVisible);
        window->setClearColor(theme.backgroundColor());
        ui::Widget& root = *window->getRootWidget();

        // The surface band here is 80 high and lies behind the buttons and icons.
        root.addChild<ui::Rectangle>(0.0f, 0.0f, 560.0f, 80.0f)->setColor(theme.surfaceColor());
        root.addChild<IconButton>(8.0f, 8.0f, 64.0f, 64.0f, AppTextures::svg("icons/korvel.svg", 256, 256));
        // The buttons span y 26 to 54, so the samples at y 30 land on their faces.
        root.addChild<DefaultButton>(88.0f, 26.0f, 140.0f, 28.0f)->getText()->setText("Connect");
        root.addChild<DefaultButton>(240.0f, 26.0f, 140.0f, 28.0f)->getText()->setText("Hovered");
        auto* locked = root.addChild<DefaultButton>(392.0f, 26.0f, 140.0f, 28.0f);
        locked->getText()->setText("Disconnect");
        locked->setLocked(true);
        root.addChild<IconButton>(536.0f, 4.0f, 20.0f, 20.0f, AppTextures::svg("icons/update.svg", 256, 256));
        auto* spinner = root.addChild<Spinner>(ui::Vec2{248, 108}, ui::Vec2{64, 64});

        // (310, 40) lies inside the second button (240 to 380, 26 to 54), which makes it the
        // hovered one.
        window->handleMouseMove({310, 40});
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(app.runFrame());
        spinner->setRotation(90.0f);  // a known angle for the picture, whatever the frame times were
        ASSERT_TRUE(app.runFrame());
        shot.save(*window);
    }
    // Each sample is 4 pixels inside a button's left edge. The locked expected value works out in
    // integer arithmetic to 24 + 13 * 80 / 255 = 28, then 44 and 85.
    expectNear(shot.at(92, 30), {37, 88, 220}, "Connect in the accent colour");
    expectNear(shot.at(244, 30), {80, 121, 226}, "the hovered accent");
    // The locked accent at alpha 0x50 over the surface.
    expectNear(shot.at(396, 30), {24 + (37 - 24) * 80 / 255, 24 + (88 - 24) * 80 / 255, 24 + (220 - 24) * 80 / 255},
               "the locked accent");
    // (58, 64) lies inside the icon button at 8 to 72.
    const Rgb logo = shot.at(8 + 50, 8 + 56);
    EXPECT_GT(logo[2], logo[0] + 60) << "the logo on its icon button";
    // The box lies inside the Connect button, where the label is drawn in light text.
    EXPECT_GT(shot.countAtLeast(92, 30, 224, 50, 0, 200), 20) << "the label in light text";
    // The box is the spinner's own 64 by 64 rectangle; more than 100 pixels must be strongly blue.
    EXPECT_GT(shot.countAtLeast(248, 108, 312, 172, 2, 200), 100) << "the spinner's arc";
    // (546, 7) lies inside the small update button at 536 to 556, 4 to 24.
    const Rgb update = shot.at(546, 7);
    EXPECT_GT(update[0], 200) << "the update icon's yellow";
}

} // namespace
