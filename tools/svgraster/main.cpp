// svgraster INPUT.svg OUTPUT.png SIZE
// Rasterises one of our SVG drawings to a SIZE x SIZE PNG with the program's own UI
// layer, so a bitmap asset looks exactly like the same drawing rasterised at run time.
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/SVG.h"
#include "korvel/ui/Texture.h"

#include <charconv>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int parseSize(std::string_view text)
{
    int size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || size <= 0 || size > korvel::ui::kMaxImageSide)
        throw std::invalid_argument("SIZE must be a whole number from 1 to 8192: " + std::string(text));
    return size;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: svgraster INPUT.svg OUTPUT.png SIZE\n";
        return 2;
    }
    try {
        const int size = parseSize(argv[3]);
        const std::vector<char> svg = readFile(argv[1]);
        if (svg.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw std::length_error("the drawing is too large");
        korvel::ui::SVG(svg.data(), static_cast<int>(svg.size())).createTexture(size, size).savePng(argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "svgraster: " << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
}
