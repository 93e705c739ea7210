/*
 * Decodes PNG data into 8-bit straight-alpha RGBA and writes such images to files, using libpng's
 * simplified png_image interface. Every failure becomes an exception that carries libpng's
 * message.
 */
#include "Png.h"

#include <png.h>

#include "korvel/ui/Exceptions.h"

namespace korvel::ui::detail {

Image decodePng(const void* data, int size) {
    if (!data || size <= 0) throw ResourceException(ResourceError::NoData, "PNG data is empty");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // This step reads only the header, so the dimensions are known before any pixel memory is
    // allocated.
    if (!png_image_begin_read_from_memory(&image, data, static_cast<png_size_t>(size))) {
        throw ResourceException(ResourceError::PngDecode, std::string("Cannot read PNG: ") + image.message);
    }
    if (image.width > static_cast<png_uint_32>(kMaxImageSide) || image.height > static_cast<png_uint_32>(kMaxImageSide)) {
        // The state allocated by begin_read is freed before throwing.
        png_image_free(&image);
        throw ResourceException(ResourceError::TooLarge, "PNG image is larger than 8192 pixels a side");
    }
    // Asks libpng to convert whatever the file stores into 4-byte RGBA.
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE is evaluated after the format is set, so it gives width * height * 4 bytes.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows are packed with no padding, top row first, matching Image.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        // The message is copied before png_image_free releases the image.
        const std::string message = image.message;
        png_image_free(&image);
        throw ResourceException(ResourceError::PngDecode, "Cannot decode PNG: " + message);
    }
    return out;
}

void writePng(const std::string& path, const Image& image) {
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width);
    header.height = static_cast<png_uint_32>(image.height);
    header.format = PNG_FORMAT_RGBA;
    // The rgba buffer is read as width * height * 4 packed bytes with a stride of 0, so an Image
    // whose buffer is shorter than that does not fit this call.
    if (!png_image_write_to_file(&header, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
        throw RenderException(1, "Cannot write PNG '" + path + "': " + header.message);
    }
}

}  // namespace korvel::ui::detail
