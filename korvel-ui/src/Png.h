#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::ui::detail {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, top row first
};

// Throws ResourceException (NoData, TooLarge before any pixel allocation, PngDecode).
Image decodePng(const void* data, int size);
// Throws RenderException when the file cannot be written.
void writePng(const std::string& path, const Image& image);

}  // namespace korvel::ui::detail
