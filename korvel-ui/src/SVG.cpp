/*
 * Parses SVG data into a librsvg handle, which Document owns and releases when destroyed.
 * createTexture renders the document to a cairo ARGB32 surface of the requested size, converts the
 * pixels to straight RGBA and returns them as a Texture. Size and parse errors, and any render
 * failure, become ResourceExceptions.
 */
#include "korvel/ui/SVG.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>

#include "korvel/ui/Exceptions.h"

namespace korvel::ui {

struct SVG::Document {
    RsvgHandle* handle = nullptr;
    ~Document() {
        if (handle) g_object_unref(handle);
    }
};

namespace {
// Takes the GError message, or the fallback text when there is none, and clears the error.
std::string takeMessage(GError*& error, const char* fallback) {
    std::string message = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

// cairo keeps premultiplied native-endian ARGB words; textures hold straight RGBA bytes.
std::vector<std::uint8_t> toStraightRgba(cairo_surface_t* surface, int width, int height) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t word;
            // memcpy reads the 32-bit word without an alignment requirement; the word is
            // native-endian, so the shifts below find the channels on any byte order.
            std::memcpy(&word, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, sizeof word);
            const std::uint32_t alpha = word >> 24;
            auto unpremultiply = [alpha](std::uint32_t channel) -> std::uint8_t {
                // Fully transparent pixels become zero colour.
                if (alpha == 0) return 0;
                // The result is rounded to nearest: channel 64 at alpha 128 gives (16320 + 64) /
                // 128 = 128. Values above 255 are capped.
                return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
            };
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = unpremultiply((word >> 16) & 0xFF);
            out[1] = unpremultiply((word >> 8) & 0xFF);
            out[2] = unpremultiply(word & 0xFF);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return rgba;
}
}  // namespace

SVG::SVG(const void* data, int size) : document_(std::make_unique<Document>()) {
    if (!data || size <= 0) throw ResourceException(ResourceError::NoData, "SVG data is empty");
    GError* error = nullptr;
    document_->handle = rsvg_handle_new_from_data(static_cast<const guint8*>(data), static_cast<gsize>(size), &error);
    if (!document_->handle) {
        throw ResourceException(ResourceError::SvgParse, "Cannot parse SVG: " + takeMessage(error, "unknown error"));
    }
}

SVG::~SVG() = default;
SVG::SVG(SVG&&) noexcept = default;
SVG& SVG::operator=(SVG&&) noexcept = default;

Texture SVG::createTexture(int width, int height) const {
    // Zero and negative sizes are refused before any surface is allocated.
    if (width <= 0 || height <= 0) throw ResourceException(ResourceError::InvalidSize, "SVG raster size must be positive");
    if (width > kMaxImageSide || height > kMaxImageSide) {
        throw ResourceException(ResourceError::TooLarge, "SVG raster size is larger than 8192 pixels a side");
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    auto cleanup = [&] {
        cairo_destroy(cairo);
        cairo_surface_destroy(surface);
    };
    // cairo_status also reports a failure from creating the surface.
    if (cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
        cleanup();
        throw ResourceException(ResourceError::SvgRender, "Cannot create SVG raster surface");
    }
    // The viewport covers the whole surface, so the document is rendered to fit the requested
    // size.
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(document_->handle, cairo, &viewport, &error)) {
        cleanup();
        throw ResourceException(ResourceError::SvgRender, "Cannot render SVG: " + takeMessage(error, "unknown error"));
    }
    // The surface is flushed so that pending drawing is in memory before its data is read
    // directly.
    cairo_surface_flush(surface);
    std::vector<std::uint8_t> rgba = toStraightRgba(surface, width, height);
    // The cairo objects are released once the pixels have been copied into rgba.
    cleanup();
    return Texture(width, height, std::move(rgba));
}

}  // namespace korvel::ui
