/*
 * Builds a package image in memory and parses the text manifest that lists its assets. buildPak
 * sorts and checks the sources and computes every offset before writing. It then allocates the
 * whole image once and fills it through Cursor in one forward pass: a 40-byte header, one 24-byte
 * entry per asset, the zero-terminated names, then the data. parseManifest is independent of
 * buildPak and only turns text into name and file pairs.
 */
#include "PakWriter.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

// Magic (4), version (4), entry count (8), table offset (8), names offset (8), and a final zero
// field (8).
constexpr std::uint64_t headerSize = 40;
// Per entry: name offset relative to the names area, absolute data offset, and data size, 8 bytes
// each.
constexpr std::uint64_t entrySize = 24;

// Writes little-endian integers and raw bytes into a buffer sized up front.
class Cursor {
public:
    explicit Cursor(std::vector<std::uint8_t>& out) : out(out) {}

    // There is no bounds check, so every write must fit the size buildPak computed. Example:
    // 0x0102 at width 4 writes 02 01 00 00.
    void integer(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void bytes(const std::uint8_t* data, std::size_t size)
    {
        std::copy(data, data + size, out.begin() + static_cast<std::ptrdiff_t>(at));
        at += size;
    }
    // Relies on the vector being zero-filled, so skipped bytes act as name terminators.
    void skip(std::size_t size) { at += size; }

private:
    std::vector<std::uint8_t>& out;
    std::size_t at = 0;
};

} // namespace

std::vector<std::uint8_t> buildPak(std::vector<PakSource> sources)
{
    // char_traits<char> compares bytes as unsigned char, and sorting makes the output independent
    // of input order.
    std::sort(sources.begin(), sources.end(),
              [](const PakSource& a, const PakSource& b) { return std::string_view(a.name) < std::string_view(b.name); });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& name = sources[i].name;
        if (name.empty())
            throw std::invalid_argument("asset name is empty");
        if (name.find('\0') != std::string::npos)
            throw std::invalid_argument("asset name contains a zero byte: " + name);
        // After sorting, equal names are adjacent, so checking the one neighbour catches every
        // duplicate.
        if (i > 0 && sources[i - 1].name == name)
            throw std::invalid_argument("asset name given twice: " + name);
    }

    // Header, entry table, names, then the data in the same order.
    const std::uint64_t tableOffset = headerSize;
    const std::uint64_t namesOffset = tableOffset + entrySize * sources.size();
    std::uint64_t namesSize = 0;
    for (const PakSource& source : sources)
        namesSize += source.name.size() + 1;
    // The reader wants at least one byte of names, even in an empty package.
    if (namesSize == 0)
        namesSize = 1;
    // Example: "a" with 3 bytes and "bb" with 2 bytes give names at 88, 5 name bytes, data at 93,
    // and a total of 98.
    const std::uint64_t dataOffset = namesOffset + namesSize;

    std::uint64_t total = dataOffset;
    for (const PakSource& source : sources)
        total += source.data.size();

    std::vector<std::uint8_t> out(total);
    Cursor cursor(out);
    cursor.bytes(reinterpret_cast<const std::uint8_t*>("KPAK"), 4);
    cursor.integer(1, 4);
    cursor.integer(sources.size(), 8);
    cursor.integer(tableOffset, 8);
    cursor.integer(namesOffset, 8);
    cursor.integer(0, 8);

    std::uint64_t nameAt = 0;
    std::uint64_t dataAt = dataOffset;
    for (const PakSource& source : sources) {
        // Continuing the example, "a" gets name 0, data 93, size 3, and "bb" gets name 2, data 96,
        // size 2.
        cursor.integer(nameAt, 8);
        cursor.integer(dataAt, 8);
        cursor.integer(source.data.size(), 8);
        nameAt += source.name.size() + 1;
        dataAt += source.data.size();
    }
    for (const PakSource& source : sources) {
        cursor.bytes(reinterpret_cast<const std::uint8_t*>(source.name.data()), source.name.size());
        cursor.skip(1);
    }
    // Leaves the single placeholder byte counted in namesSize.
    if (sources.empty())
        cursor.skip(1);
    for (const PakSource& source : sources)
        cursor.bytes(source.data.data(), source.data.size());
    return out;
}

std::vector<ManifestLine> parseManifest(std::string_view text)
{
    std::vector<ManifestLine> lines;
    std::istringstream in{std::string(text)};
    std::string line;
    // number counts every line, including blank and comment lines, so errors name the real line.
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string name;
        std::string file;
        std::string extra;
        // Extraction skips blanks, so a blank line has no first field. A '#' counts only as the
        // first character of the first field, even after leading spaces.
        if (!(fields >> name) || name.front() == '#')
            continue;
        if (!(fields >> file))
            file = name;
        if (fields >> extra)
            throw std::invalid_argument("manifest line " + std::to_string(number) + ": expected NAME [FILE]");
        lines.push_back({std::move(name), std::move(file)});
    }
    return lines;
}
