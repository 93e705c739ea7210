#pragma once

#include "PakWriter.h"
#include "png_bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace app_test {

// Asset names of our own that the tests add to the program's package.
inline const std::string brokenSvg = "test/broken.svg";  // the UI layer cannot parse it
inline const std::string brokenPng = "test/broken.png";  // a PNG cut short
inline const std::string dotPng = "test/dot.png";        // a valid 1 x 1 PNG nobody else loads

inline std::vector<PakSource> extraAssets()
{
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect)";
    const std::vector<std::uint8_t> dot = korvel_test::encodePng(1, 1, {255, 255, 255, 255});
    return {
        {brokenSvg, std::vector<std::uint8_t>(svg.begin(), svg.end())},
        {brokenPng, std::vector<std::uint8_t>(dot.begin(), dot.begin() + 40)},
        {dotPng, dot},
    };
}

} // namespace app_test
