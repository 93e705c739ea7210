// A gtest fixture with an application and one headless window, stepped frame by
// frame, and the input a user gives, sent through the window back-end's input path
// exactly as a real window's events arrive:
//
//   auto* panel = root.addChild<ui::ImGuiPanel>(0.0f, 0.0f, 400.0f, 200.0f);
//   panel->setBuildImGuiFunction([&] { ImGui::InputText("##address", &address); });
//   step();
//   click(*findItem(*panel, "##address"));  // imgui_items.h
//   type("192.168.0.10");
//   EXPECT_TRUE(findText(frame(), *panel, "192.168.0.10"));  // drawn_text.h
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "imgui_items.h"
#include "korvel/ui/Application.h"
#include "korvel/ui/HeadlessBackend.h"

namespace korvel_test {

namespace ui = korvel::ui;

class HeadlessApp : public ::testing::Test {
protected:
    explicit HeadlessApp(int width = 800, int height = 600)
        : app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::Headless), "test"), "test"),
          window(ui::Application::createWindow("test", width, height, 0)),
          backend(ui::HeadlessWindow::of(*window)),
          root(*window->getRootWidget()) {}

    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(app.runFrame());
    }
    // Steps frames until `condition` holds (the worker's results reach the window
    // between frames); false after `limit`.
    bool stepUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!app.runFrame()) return false;
        }
        return true;
    }
    // What the last frame drew.
    const ui::FrameRecord& frame() const { return backend.lastFrame(); }

    // Moves there, presses and releases the left button, one frame each.
    void click(float x, float y) {
        backend.injectMouseMove(x, y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step();
    }
    void click(const ImGuiItem& item) { click(item.centre().x, item.centre().y); }
    // Moves there, presses and releases before one frame (a quick click); ImGui
    // sees the press in that frame and the release in the next.
    void quickClick(float x, float y) {
        backend.injectMouseMove(x, y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step(2);
    }
    void quickClick(const ImGuiItem& item) { quickClick(item.centre().x, item.centre().y); }
    void hover(const ImGuiItem& item) {
        backend.injectMouseMove(item.centre().x, item.centre().y);
        step(2);  // ImGui finds the hovered window from the frame before
    }
    // Types text into whatever has the keyboard focus.
    void type(std::string_view utf8) {
        backend.injectText(utf8);
        step();
    }
    // Presses and releases a key (key:: codes, mod:: bits), one frame each.
    void press(int key, int mods = 0) {
        backend.injectKey(key, true, mods);
        step();
        backend.injectKey(key, false, mods);
        step();
    }

    ui::Application app;
    ui::Window* window;
    ui::HeadlessWindow& backend;
    ui::Widget& root;
};

}  // namespace korvel_test
