#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::ui {

// An RGBA image (straight alpha, rows top to bottom) that the renderer can draw.
// The pixels stay on the CPU side; a GPU back-end uploads them on first use and
// releases its copy when the texture dies. Textures may outlive the render
// context: destroying one after the context is gone is harmless.
// A `const Texture*` is also the ImGui texture id inside panels.
class Texture {
public:
    // Decodes a PNG image; throws ResourceException.
    Texture(const void* pngData, int size);
    // Takes straight-alpha RGBA pixels, width * height * 4 bytes; throws ResourceException.
    Texture(int width, int height, std::vector<std::uint8_t> rgba);
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    int getWidth() const noexcept { return width_; }
    int getHeight() const noexcept { return height_; }
    const std::vector<std::uint8_t>& getPixels() const noexcept { return pixels_; }
    // Writes the pixels as a PNG file; throws RenderException when it cannot be written.
    void savePng(const std::string& path) const;
    // Stable identity of the pixel data for GPU caches; 0 after a move.
    std::uint64_t id() const noexcept { return id_; }

private:
    void release() noexcept;

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::uint64_t id_ = 0;
};

}  // namespace korvel::ui
