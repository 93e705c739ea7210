#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::ui {

class Window;
class WindowBackend;

struct DeviceInfo {
    std::uint32_t id = 0;
    std::string name;
};

// Values of the back-end argument of RenderContext::create.
enum class RenderBackend : int {
    Headless = 0,  // no display: frames are recorded, input is injected (tests)
    OpenGL = 1,    // GLFW window with an OpenGL 3.3 core context
};

// The graphics system behind every window of the application. Main thread only.
class RenderContext {
public:
    // Never null; throws RenderException when the back-end cannot start.
    static std::unique_ptr<RenderContext> create(int backend, const std::string& name);

    virtual ~RenderContext() = default;
    virtual std::vector<DeviceInfo> listDevices() const = 0;
    // Final set-up; true when the context is ready.
    virtual bool initialize() = 0;
    // Chooses a device by its index in listDevices; false when there is none.
    virtual bool selectDevice(int index) = 0;
    virtual std::unique_ptr<WindowBackend> createWindowBackend(Window& window) = 0;

    const std::string& getName() const noexcept { return name_; }

protected:
    explicit RenderContext(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

}  // namespace korvel::ui
