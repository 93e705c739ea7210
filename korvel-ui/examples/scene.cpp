// A small scene in a real window: the layer's widgets, an SVG texture and an
// ImGui panel inside a scroll view.
//   korvel_ui_scene [--screenshot FILE.png] [--font FILE.ttf]
// With --screenshot it renders a few frames, saves the last one and exits.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "korvel/ui/Application.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/Font.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/ScrollView.h"
#include "korvel/ui/Stack.h"
#include "korvel/ui/TextElement.h"

namespace ui = korvel::ui;

namespace {

// The icon is rasterised once into a 256 by 256 texture; `sizeof kIcon - 1` leaves the terminating
// null out of the byte count.
constexpr char kIcon[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <circle cx="32" cy="32" r="28" fill="#2558dc"/>
  <rect x="20" y="20" width="24" height="24" fill="#f0f0f0"/>
</svg>)";

// A missing or unreadable file gives an empty vector rather than an error, and the caller then
// leaves `font` null.
std::vector<char> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    const char* screenshot = nullptr;
    const char* fontPath = nullptr;
    // Stopping at `i + 1 < argc` guarantees each flag has a value; a flag in last place is
    // ignored, and a repeated flag keeps its last value.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[++i];
        else if (std::strcmp(argv[i], "--font") == 0) fontPath = argv[++i];
    }
    try {
        // Font never copies its bytes, so `fontBytes` is declared first and is destroyed last,
        // after `font` and after every widget that uses it.
        std::vector<char> fontBytes = fontPath ? readFile(fontPath) : std::vector<char>{};
        std::unique_ptr<ui::Font> font;
        // A file that is not a usable font throws ResourceException, which the RenderException
        // handler catches, so the program exits with 1.
        if (!fontBytes.empty()) font = std::make_unique<ui::Font>(fontBytes.data(), static_cast<std::uint32_t>(fontBytes.size()), 0);
        // `icon` is declared before `app`, so it outlives the application and the widgets holding
        // its address.
        const ui::Texture icon = ui::SVG(kIcon, sizeof kIcon - 1).createTexture(256, 256);

        // This throws RenderException if another Application already exists.
        ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), "korvel-ui scene"), "scene");
        ui::Application::setVSync(true);
        ui::Window* window = ui::Application::createWindow("korvel-ui scene", 640, 400,
                                                           ui::WindowResizable | ui::WindowDecorated | ui::WindowVisible);
        window->setClearColor(0xFF101010);

        // 640 by 400 is only the first size; the tick callback resizes `root` to the window every
        // frame.
        auto* root = window->getRootWidget()->addChild<ui::Stack>(0.0f, 0.0f, 640.0f, 400.0f);
        root->setDistribution(ui::Stack::Fill);
        root->setAlignment(ui::Stack::AlignStretch);

        auto* bar = root->addChild<ui::Rectangle>();
        bar->setColor(0xFF181818);
        // A preferred height of 64 and a maximum height of 64 fix the bar's height, while the
        // stack's stretch alignment sets its width.
        bar->setPreferredSize(0, 64);
        bar->setMaxSize(100000, 64);
        auto* row = bar->addChild<ui::Stack>(0.0f, 0.0f, 640.0f, 64.0f);
        row->setOrientation(ui::Stack::Horizontal);
        row->setAlignment(ui::Stack::AlignCenter);
        row->setSpacing(16);
        row->setPadding(8, 0, 8, 0);
        auto* logo = row->addChild<ui::Rectangle>(0.0f, 0.0f, 48.0f, 48.0f);
        logo->setTexture(&icon);
        auto* title = row->addChild<ui::TextElement>(font.get());
        title->setFontSize(24);
        title->setColor(0xFFF0F0F0);
        title->setText("korvel-ui scene");
        auto* button = row->addChild<ui::Button>(0.0f, 0.0f, 140.0f, 32.0f);
        button->setBackgroundColor(0xFFDC5825);
        button->setHoveredColor(0xFFE27950);
        button->setPressedColor(0xFFAF461D);
        button->setLockedColor(0x50DC5825);
        button->getText()->setFont(font.get());
        button->getText()->setFontSize(18);
        button->getText()->setText("Clicks: 0");
        int clicks = 0;
        // The closure captures `button` and `clicks` by reference; both live in this block until
        // the main loop has finished.
        button->setOnClick([&] { button->getText()->setText("Clicks: " + std::to_string(++clicks)); });

        auto* scroll = root->addChild<ui::ScrollView>();
        auto* panel = scroll->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 640.0f, 600.0f);
        panel->setDefaultFont(font.get(), 18.0f);
        std::string name = "PLC-1";
        // This runs every frame. InputText edits `name` in place, and the rows echo it; the panel
        // is 600 tall inside a 400 window, so the scroll view has content to scroll.
        panel->setBuildImGuiFunction([&] {
            ImGui::TextUnformatted("An ImGui panel inside a scroll view");
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##name", &name);
            // const_cast is needed because ImGui takes the texture id as a non-const pointer.
            ImGui::Image(const_cast<ui::Texture*>(&icon), ImVec2(64, 64));
            for (int i = 0; i < 20; ++i) ImGui::Text("Row %d: %s", i, name.c_str());
        });
        // Each frame `root` is resized to match the window, and the panel follows the window's
        // width while keeping its height.
        ui::Application::registerTickCallback(root, [&] {
            root->setPreferredSize(static_cast<float>(window->getWidth()), static_cast<float>(window->getHeight()));
            panel->setPreferredSize(static_cast<float>(window->getWidth()), panel->getPreferredSize().y);
        });

        if (screenshot) {
            // Up to five frames are run, stopping early if the window closes; the last frame drawn
            // is the one saved.
            for (int frame = 0; frame < 5 && app.runFrame(); ++frame) {
            }
            window->saveScreenshot(screenshot);
            std::cout << "saved " << screenshot << "\n";
        } else {
            app.run();
        }
        // The callback references locals of this block, so it is removed before they go out of
        // scope.
        ui::Application::unregisterTickCallback(root);
    } catch (const ui::RenderException& e) {
        // ResourceException also lands here; for it, code() is the ResourceError value.
        std::cerr << "RenderException: " << e.what() << " CODE: " << e.code() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
