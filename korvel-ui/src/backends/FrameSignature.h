#pragma once
#include <cstddef>
#include <vector>

#include "korvel/ui/Renderer.h"

namespace korvel::ui::detail {

// A window that shows the same thing for seconds on end (a table refreshed once a
// second, a cursor that blinks twice a second) must not redraw it sixty times a
// second: under a software rasteriser that alone keeps a core busy. The signature
// holds everything that decides a frame's pixels (geometry, colours, texts,
// textures by identity, clips, ImGui's vertices and commands); a frame with the
// same signature as the one on screen need not be drawn again.
class FrameSignature {
public:
    // Whether `frame` at this framebuffer size shows exactly what the last frame
    // passed here showed; remembers `frame` as the one on screen.
    bool unchanged(const FrameRecord& frame, int framebufferWidth, int framebufferHeight);
    // The window's contents were lost (exposed, resized by the window system):
    // the next frame is drawn whatever it holds.
    void invalidate() { valid_ = false; }

private:
    void record(const FrameRecord& frame, int framebufferWidth, int framebufferHeight);

    std::vector<std::byte> previous_;
    std::vector<std::byte> current_;
    bool valid_ = false;
};

}  // namespace korvel::ui::detail
