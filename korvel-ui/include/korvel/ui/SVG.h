#pragma once
#include <memory>

#include "korvel/ui/Texture.h"

namespace korvel::ui {

// A parsed SVG document that can be rasterised at any size.
class SVG {
public:
    // Parses the document; throws ResourceException. The bytes are copied.
    SVG(const void* data, int size);
    ~SVG();
    SVG(SVG&&) noexcept;
    SVG& operator=(SVG&&) noexcept;

    // Renders the whole document scaled to width x height; throws ResourceException.
    Texture createTexture(int width, int height) const;

private:
    struct Document;
    std::unique_ptr<Document> document_;
};

}  // namespace korvel::ui
