#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One named byte range of the asset package. Entries point into the package's bytes,
// which never change after the load, so copies stay valid until the program ends.
struct PakEntry {
    std::string_view name;
    const std::uint8_t* data;
    std::uint64_t size;
};

// "assets.pak": a 40-byte header ("KPAK", version 1, entry count, entry table offset,
// names offset, reserved), entry records of 24 bytes (name offset relative to the names
// blob, data offset, data size), zero-terminated names; all integers little-endian.
// Records must be sorted by name (raw unsigned bytes, shorter first) for lookups to work.
class PakFile {
public:
    // Packages larger than this are refused before anything is allocated. It also
    // guarantees that every entry's size fits the 32-bit size parameters of the UI layer.
    static constexpr std::uint64_t maxFileSize = 256u * 1024u * 1024u;
    static constexpr std::uint64_t headerSize = 40;
    static constexpr std::uint64_t entrySize = 24;

    // Reads and validates the package at `path` and makes it the one that find searches.
    // Throws std::runtime_error on every failure, and when a package is already loaded.
    static void load(const std::string& path);

    // The entry named exactly `name` in the loaded package; empty before a load.
    static std::optional<PakEntry> find(const std::string& name) noexcept;

    // A package of its own, outside the process-wide one (the packer checks its output
    // with it). Throws std::runtime_error with the same messages as load.
    static PakFile read(const std::string& path);

    // Validates `bytes` as a package. Throws std::runtime_error.
    explicit PakFile(std::vector<std::uint8_t> bytes);

    // Entries keep pointers into `bytes`; a move keeps the buffer, a copy would not.
    PakFile(PakFile&&) noexcept = default;
    PakFile& operator=(PakFile&&) noexcept = default;
    PakFile(const PakFile&) = delete;
    PakFile& operator=(const PakFile&) = delete;

    std::optional<PakEntry> lookup(std::string_view name) const noexcept;
    const std::vector<PakEntry>& list() const noexcept { return entries; }

private:
    void parse();
    void requireRange(std::uint64_t offset, std::uint64_t length, const char* what) const;

    std::vector<std::uint8_t> bytes;
    std::vector<PakEntry> entries;
};

static_assert(PakFile::maxFileSize <= 0x7fffffff, "entry sizes must fit the UI layer's 32-bit size parameters");
