#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "korvel/ui/Renderer.h"

namespace korvel::ui::detail {

struct Image;

// Draws frame records with OpenGL 3.3 core in the context current at its
// construction, which must stay current on the main thread while it lives.
// Keeps one GL texture per Texture, made on first use and deleted with the
// Texture or with the renderer, whichever goes first.
class GlRenderer {
public:
    GlRenderer();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // `framebufferWidth/Height` in device pixels; the frame's size in window pixels.
    void render(const FrameRecord& frame, int framebufferWidth, int framebufferHeight);
    // The back buffer as straight RGBA rows, top row first, fully opaque.
    Image readPixels(int framebufferWidth, int framebufferHeight) const;

private:
    unsigned textureFor(const Texture* texture);
    void forget(std::uint64_t textureId);
    static void releaseHook(std::uint64_t textureId);
    void setScissor(const ClipRect& clip);
    void drawTriangles(const void* vertices, std::size_t vertexCount, const void* indices, std::size_t indexCount,
                       const ClipRect& clip, unsigned texture);
    void drawRectangle(const RectangleRecord& record);
    void drawText(const TextRecord& record);
    void drawPanel(const PanelRecord& record);

    unsigned program_ = 0;
    unsigned vao_ = 0;
    unsigned vbo_ = 0;
    unsigned ebo_ = 0;
    unsigned white_ = 0;
    int projectionLocation_ = -1;
    float scaleX_ = 1.0f;
    float scaleY_ = 1.0f;
    int framebufferHeight_ = 0;
    std::unordered_map<std::uint64_t, unsigned> textures_;
};

}  // namespace korvel::ui::detail
