/*
 * Helpers shared by the package tests: a little-endian byte builder, a package builder that keeps
 * records in the given order, a temporary directory that removes itself, and a whole-file reader.
 * Bytes appends to its public vector, which pakInRecordOrder patches directly once data offsets
 * are known.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pak_test {

// Little-endian byte builder for hand-made packages.
struct Bytes {
    std::vector<std::uint8_t> v;

    // Writes the low byte first; 1 becomes 01 00 00 00.
    Bytes& u32(std::uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& u64(std::uint64_t x)
    {
        for (int i = 0; i < 8; ++i)
            v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& raw(std::string_view s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
};

// A package whose records stand exactly in the given order (unsorted and duplicate
// names included), unlike the packer's.
inline std::vector<std::uint8_t> pakInRecordOrder(const std::vector<std::pair<std::string, std::string>>& records)
{
    // The table follows the 40-byte header at 24 bytes per record.
    const std::uint64_t namesOffset = 40 + 24 * records.size();
    std::string names;
    std::string data;
    Bytes table;
    for (const auto& [name, bytes] : records) {
        // The data offset is written as 0 for now and patched below, once the names blob size
        // fixes where data begins.
        table.u64(names.size()).u64(0).u64(bytes.size());
        names += name;
        names.push_back('\0');
    }
    // An empty record list still gets a one-byte names blob, so the names offset points inside the
    // file.
    if (names.empty())
        names.push_back('\0');
    const std::uint64_t dataOffset = namesOffset + names.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        Bytes at;
        at.u64(dataOffset + data.size());
        // Overwrites bytes 8..15 of record i, its data offset. For {"a","xy"},{"b",""}, names
        // start at 88 and data at 92, so record 0 gets 92 and record 1 gets 94.
        std::copy(at.v.begin(), at.v.end(), table.v.begin() + 24 * i + 8);
        data += records[i].second;
    }
    Bytes out;
    out.raw("KPAK").u32(1).u64(records.size()).u64(40).u64(namesOffset).u64(0);
    out.v.insert(out.v.end(), table.v.begin(), table.v.end());
    out.raw(names).raw(data);
    return out.v;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelm-test-XXXXXX").string();
        // mkdtemp rewrites the X's in place; on failure path is left empty.
        path = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path file(const std::string& name, std::string_view content) const
    {
        const std::filesystem::path p = path / name;
        // Creating parent directories lets names like "assets/icons/a.svg" be written directly.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& content) const
    {
        return file(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    }

    std::filesystem::path path;
};

inline std::vector<std::uint8_t> readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace pak_test
