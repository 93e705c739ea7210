#pragma once
#include <memory>
#include <string>

namespace korvel::ui {
class RenderContext;
}

namespace korvel::ui::detail {

// GLFW windows with OpenGL 3.3 core contexts; throws RenderException without a display.
std::unique_ptr<RenderContext> createGlContext(const std::string& name);

}  // namespace korvel::ui::detail
