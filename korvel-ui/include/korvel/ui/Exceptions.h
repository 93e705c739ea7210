#pragma once
#include <exception>
#include <string>

namespace korvel::ui {

// Failures of the render context, windows and the main loop.
class RenderException : public std::exception {
public:
    RenderException(int code, std::string message) : code_(code), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    int code() const noexcept { return code_; }

private:
    int code_;
    std::string message_;
};

// Codes of ResourceException: one per way an asset can be refused.
enum class ResourceError : int {
    NoData = 1,         // null pointer or an empty byte range
    InvalidSize = 2,    // a requested pixel size of zero or below
    TooLarge = 3,       // more than kMaxImageSide pixels a side, refused before decoding
    SvgParse = 4,       // the bytes are not an SVG document librsvg can read
    SvgRender = 5,      // the document parsed but could not be rasterised
    PngDecode = 6,      // not a PNG, or a damaged or truncated one
    FontData = 7,       // not a TrueType/OpenType font, or no such face in it
};

// An asset (font, SVG, image) that cannot be turned into a resource.
class ResourceException : public RenderException {
public:
    ResourceException(ResourceError error, std::string message)
        : RenderException(static_cast<int>(error), std::move(message)) {}
    ResourceError error() const noexcept { return static_cast<ResourceError>(code()); }
};

// Larger images are refused before anything is allocated for their pixels.
inline constexpr int kMaxImageSide = 8192;

}  // namespace korvel::ui
