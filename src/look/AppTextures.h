#pragma once

#include "korvel/ui/Texture.h"

#include <compare>
#include <cstdint>
#include <map>
#include <string>

// Textures made from the asset package, kept until the program exits: SVG icons by
// name and raster size, images (PNG) by name. Pointers handed out stay valid until
// then. A failed load is logged and not remembered, so the next request tries again;
// an asset the package does not hold gives null without a log line. Main thread only.
class AppTextures {
public:
    struct SvgKey {
        std::string name;
        std::uint32_t width;
        std::uint32_t height;
        friend auto operator<=>(const SvgKey&, const SvgKey&) = default;
    };

    static AppTextures& instance();

    // The SVG asset `name` rasterised at width x height, or null.
    static const korvel::ui::Texture* svg(const std::string& name, std::uint32_t width, std::uint32_t height);
    // The image asset `name` decoded, or null.
    static const korvel::ui::Texture* texture(const std::string& name);

    const korvel::ui::Texture* loadSvg(const SvgKey& key);
    const korvel::ui::Texture* loadTexture(const std::string& name);

    AppTextures(const AppTextures&) = delete;
    AppTextures& operator=(const AppTextures&) = delete;

private:
    AppTextures() = default;

    std::map<std::string, korvel::ui::Texture> textures;
    std::map<SvgKey, korvel::ui::Texture> svgs;
};
