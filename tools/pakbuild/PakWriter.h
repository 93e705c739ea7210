#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PakSource {
    std::string name;
    std::vector<std::uint8_t> data;
};

// The bytes of a package holding `sources`, records sorted as the reader's lookup expects
// (raw unsigned bytes, shorter name first). The same sources in any order give the same
// bytes. Throws std::invalid_argument for an empty name, a name with a zero byte, or a
// name given twice.
std::vector<std::uint8_t> buildPak(std::vector<PakSource> sources);

struct ManifestLine {
    std::string name;
    std::string file;
};

// One asset per line: "NAME [FILE]", separated by blanks; FILE defaults to NAME.
// Blank lines and lines starting with '#' are skipped. Throws std::invalid_argument
// naming the line for more than two fields.
std::vector<ManifestLine> parseManifest(std::string_view text);
