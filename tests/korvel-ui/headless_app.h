#pragma once
#include <gtest/gtest.h>

#include "korvel/ui/Application.h"
#include "korvel/ui/HeadlessBackend.h"

namespace korvel_test {

namespace ui = korvel::ui;

// An application with one headless window, stepped frame by frame.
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

    // Moves there, presses and releases the left button, one frame each.
    void click(float x, float y) {
        backend.injectMouseMove(x, y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        step();
    }

    ui::Application app;
    ui::Window* window;
    ui::HeadlessWindow& backend;
    ui::Widget& root;
};

}  // namespace korvel_test
