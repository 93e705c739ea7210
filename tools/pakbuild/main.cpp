// pakbuild OUTPUT MANIFEST [SEARCH_DIR...]
// Writes the asset package OUTPUT from MANIFEST. Each file of the manifest is looked up
// in the manifest's directory, then in each SEARCH_DIR in turn. The package is re-read
// with the program's own reader before it replaces OUTPUT.
#include "services/PakFile.h"
#include "PakWriter.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; an empty file gives an empty vector.
std::vector<std::uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the first regular file in search order. If file is absolute, dir / file yields file
// itself.
fs::path locate(const std::string& file, const std::vector<fs::path>& searchDirs)
{
    for (const fs::path& dir : searchDirs) {
        const fs::path candidate = dir / file;
        if (fs::is_regular_file(candidate))
            return candidate;
    }
    throw std::runtime_error("asset file not found: " + file);
}

// The stream is checked after close, so a failed final flush is also reported.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Compares the entry count, then each source's size and bytes, through the program's own reader.
void verify(const fs::path& path, const std::vector<PakSource>& sources)
{
    const PakFile package = PakFile::read(path.string());
    if (package.list().size() != sources.size())
        throw std::runtime_error("re-read package holds a different number of entries");
    for (const PakSource& source : sources) {
        const auto entry = package.lookup(source.name);
        if (!entry || entry->size != source.data.size() ||
            !std::equal(source.data.begin(), source.data.end(), entry->data))
            throw std::runtime_error("re-read package does not give back " + source.name);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: pakbuild OUTPUT MANIFEST [SEARCH_DIR...]\n";
        return 2;
    }
    try {
        const fs::path output = argv[1];
        const fs::path manifest = argv[2];
        // The manifest's directory is searched first. A bare name such as "assets.txt" has an
        // empty parent, so "." is used instead.
        std::vector<fs::path> searchDirs{manifest.parent_path().empty() ? fs::path(".") : manifest.parent_path()};
        // The remaining arguments follow in the order given.
        searchDirs.insert(searchDirs.end(), argv + 3, argv + argc);

        const std::vector<std::uint8_t> manifestBytes = readFile(manifest);
        std::vector<PakSource> sources;
        // A name listed twice is read twice here and then rejected by buildPak before anything is
        // written.
        for (const ManifestLine& line : parseManifest(std::string(manifestBytes.begin(), manifestBytes.end())))
            sources.push_back({line.name, readFile(locate(line.file, searchDirs))});

        // buildPak sorts its own copy. verify keeps the manifest order, which doesn't matter
        // because it looks up each name.
        const std::vector<std::uint8_t> package = buildPak(sources);
        // Example: "out.pak" is first written as "out.pak.tmp".
        const fs::path temporary = output.string() + ".tmp";
        writeFile(temporary, package);
        verify(temporary, sources);
        // Replaces OUTPUT only after verification passes; if any step throws, OUTPUT is left
        // untouched.
        fs::rename(temporary, output);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pakbuild: " << e.what() << '\n';
        return 1;
    }
}
