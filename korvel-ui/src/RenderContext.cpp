/*
 * Picks a render context from an integer back-end code. The headless context reports one device,
 * index 0, accepts only that index, and gives each window a HeadlessWindow back-end. The OpenGL
 * case is built elsewhere by createGlContext.
 */
#include "korvel/ui/RenderContext.h"

#include "backends/GlContext.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/HeadlessBackend.h"

namespace korvel::ui {

namespace {

class HeadlessContext final : public RenderContext {
public:
    explicit HeadlessContext(const std::string& name) : RenderContext(name) {}
    std::vector<DeviceInfo> listDevices() const override { return {DeviceInfo{0, "Headless"}}; }
    bool initialize() override { return true; }
    bool selectDevice(int index) override { return index == 0; }
    std::unique_ptr<WindowBackend> createWindowBackend(Window& window) override {
        return std::make_unique<HeadlessWindow>(window);
    }
};

}  // namespace

std::unique_ptr<RenderContext> RenderContext::create(int backend, const std::string& name) {
    // The int is cast without a range check; a value that matches no case falls out of the switch
    // and reaches the throw below.
    switch (static_cast<RenderBackend>(backend)) {
        case RenderBackend::Headless: return std::make_unique<HeadlessContext>(name);
        case RenderBackend::OpenGL: return detail::createGlContext(name);
    }
    throw RenderException(2, "Unknown render back-end " + std::to_string(backend));
}

}  // namespace korvel::ui
