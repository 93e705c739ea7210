/*
 * Holds an image's RGBA pixels with a process-wide id, and tells a GPU back-end through an
 * optional hook when that id stops being used. Ids come from an atomic counter starting at 1, so 0
 * marks a texture with nothing to release, such as a moved-from one. The destructor, move
 * assignment and release() all pass through releaseTexture, which ignores id 0 and a missing hook.
 */
#include "korvel/ui/Texture.h"

#include <atomic>

#include "Png.h"
#include "TextureRelease.h"
#include "korvel/ui/Exceptions.h"

namespace korvel::ui {

namespace detail {
namespace {
TextureReleaseFn releaseHook = nullptr;
}
void setTextureReleaseHook(TextureReleaseFn hook) noexcept { releaseHook = hook; }
void releaseTexture(std::uint64_t textureId) noexcept {
    if (releaseHook && textureId != 0) releaseHook(textureId);
}
}  // namespace detail

namespace {
std::uint64_t nextTextureId() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}
}  // namespace

Texture::Texture(const void* pngData, int size) {
    detail::Image image = detail::decodePng(pngData, size);
    width_ = image.width;
    height_ = image.height;
    pixels_ = std::move(image.rgba);
    id_ = nextTextureId();
}

Texture::Texture(int width, int height, std::vector<std::uint8_t> rgba) {
    if (width <= 0 || height <= 0) throw ResourceException(ResourceError::InvalidSize, "Texture size must be positive");
    if (width > kMaxImageSide || height > kMaxImageSide) {
        throw ResourceException(ResourceError::TooLarge, "Texture is larger than 8192 pixels a side");
    }
    // Four bytes per pixel, computed in size_t so large sides do not overflow int: 2 by 3 needs 24
    // bytes.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw ResourceException(ResourceError::InvalidSize, "Texture pixels do not match its size");
    }
    width_ = width;
    height_ = height;
    pixels_ = std::move(rgba);
    id_ = nextTextureId();
}

Texture::~Texture() { release(); }

void Texture::savePng(const std::string& path) const { detail::writePng(path, {width_, height_, pixels_}); }

Texture::Texture(Texture&& other) noexcept
    : width_(other.width_), height_(other.height_), pixels_(std::move(other.pixels_)), id_(other.id_) {
    // The source keeps no id, so its destructor releases nothing the new owner uses.
    other.id_ = 0;
    other.width_ = other.height_ = 0;
}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // The texture's own id is released before it takes the other's.
        release();
        width_ = other.width_;
        height_ = other.height_;
        pixels_ = std::move(other.pixels_);
        id_ = other.id_;
        other.id_ = 0;
        other.width_ = other.height_ = 0;
    }
    return *this;
}

void Texture::release() noexcept {
    detail::releaseTexture(id_);
    // Zeroing makes a second release do nothing.
    id_ = 0;
}

}  // namespace korvel::ui
