/*
 * Builds PNG bytes in memory from straight RGBA pixels with libpng's simplified API, so tests need
 * no image files. The first write call, with a null buffer, reports the size needed. The second
 * call fills a vector of that size, which is then trimmed to the bytes actually written.
 */
#pragma once
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvel_test {

// Encodes straight RGBA pixels as PNG with libpng.
inline std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A row stride of 0 lets libpng derive rows from width and format. Any failure aborts the test
    // process.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) std::abort();
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) std::abort();
    bytes.resize(size);
    return bytes;
}

}  // namespace korvel_test
