/*
 * Reads an asset package file into memory, checks its header and each entry record against the
 * buffer's size, and keeps a table of name and data views into that buffer. load parses a file
 * into one process-wide package held by a function-local static, and the static find then searches
 * it. read and the constructor make standalone packages that lookup searches directly. The layout
 * checks all run in parse, called from the constructor, so any PakFile that exists has names and
 * data lying wholly within its own bytes.
 */
#include "services/PakFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

// Little-endian: the loop starts at the highest-addressed byte and shifts each lower one in, so
// bytes 01 02 03 04 give 0x04030201. The caller must make sure four bytes are readable.
std::uint32_t readU32(const std::uint8_t* p)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

std::uint64_t readU64(const std::uint8_t* p)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

[[noreturn]] void throwOutOfRange(const char* what)
{
    throw std::runtime_error(std::string("Pak out of range while reading ") + what);
}

// The process-wide package, empty until load succeeds.
std::unique_ptr<const PakFile>& loadedPackage()
{
    static std::unique_ptr<const PakFile> package;
    return package;
}

} // namespace

void PakFile::load(const std::string& path)
{
    std::unique_ptr<const PakFile>& package = loadedPackage();
    // A second load throws rather than replacing the package, because entries handed out earlier
    // point into its bytes.
    if (package)
        throw std::runtime_error("Asset package already loaded");
    package = std::make_unique<const PakFile>(read(path));
}

std::optional<PakEntry> PakFile::find(const std::string& name) noexcept
{
    const std::unique_ptr<const PakFile>& package = loadedPackage();
    // Before any load, every name misses.
    if (!package)
        return std::nullopt;
    return package->lookup(name);
}

PakFile PakFile::read(const std::string& path)
{
    // A directory opens as a stream on Linux and reports a nonsense size, and opening a
    // FIFO blocks: only a regular file of sane size is read.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error("Asset file is not a regular file: " + path);

    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open())
        throw std::runtime_error("Failed to open asset file: " + path);

    // The stream was opened at its end, so tellg gives the file size. A negative value means
    // failure and zero means an empty file; both are refused.
    const std::streamoff size = in.tellg();
    if (size <= 0)
        throw std::runtime_error("Pak file empty or unreadable");
    // This check runs before the buffer is allocated, so an oversized file never gets one.
    if (static_cast<std::uint64_t>(size) > maxFileSize)
        throw std::runtime_error("Asset file too large: " + path);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // Seeks back to the start, because the stream is still positioned at the end from the size
    // query.
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // gcount is compared as well, so a short read fails.
    if (!in || in.gcount() != size)
        throw std::runtime_error("Failed to read entire asset file");
    return PakFile(std::move(bytes));
}

PakFile::PakFile(std::vector<std::uint8_t> fileBytes) : bytes(std::move(fileBytes))
{
    parse();
}

void PakFile::requireRange(std::uint64_t offset, std::uint64_t length, const char* what) const
{
    // Compared against what is left, so no sum is formed that could wrap around.
    const std::uint64_t size = bytes.size();
    // For example, with size 100, offset 90 and length 20, 20 > 10 throws. Offset 100 with length
    // 0 passes as an empty range at the end.
    if (offset > size || length > size - offset)
        throwOutOfRange(what);
}

void PakFile::parse()
{
    const std::uint64_t size = bytes.size();
    // The header fields read below lie within its first 32 bytes.
    if (size < headerSize)
        throw std::runtime_error("asset file too small");
    const std::uint8_t* base = bytes.data();
    if (std::memcmp(base, "KPAK", 4) != 0)
        throw std::runtime_error("Bad magic (not KPAK)");
    if (readU32(base + 4) != 1)
        throw std::runtime_error("Unsupported pak version");

    // The header fields are at byte offsets 8, 16 and 24.
    const std::uint64_t count = readU64(base + 8);
    const std::uint64_t tableOffset = readU64(base + 16);
    const std::uint64_t namesOffset = readU64(base + 24);

    // A count too large for the file is refused before count * entrySize could wrap.
    if (count > size / entrySize)
        throwOutOfRange("entries table");
    // The earlier bound on count keeps this product below the file size.
    requireRange(tableOffset, count * entrySize, "entries table");
    // Requiring one byte makes namesOffset < size, which the name check below relies on.
    requireRange(namesOffset, 1, "names blob");

    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* record = base + tableOffset + i * entrySize;
        const std::uint64_t nameOffset = readU64(record);
        const std::uint64_t dataOffset = readU64(record + 8);
        const std::uint64_t dataSize = readU64(record + 16);

        // namesOffset < size holds here, so this compares without forming the sum.
        if (nameOffset >= size - namesOffset)
            throwOutOfRange("name string start");
        // Data of size zero at offset size passes and gives a pointer one past the end.
        requireRange(dataOffset, dataSize, "file data");

        const std::uint64_t nameStart = namesOffset + nameOffset;
        // The terminator is searched for up to the end of the file, so a name is only required to
        // end before the file does.
        const void* terminator = std::memchr(base + nameStart, 0, size - nameStart);
        if (terminator == nullptr)
            throw std::runtime_error("Unterminated name in pak");
        // The length excludes the terminator: "ab\0" gives 2.
        const auto nameLength = static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - (base + nameStart));

        // These views point into bytes and stay valid across a move of this PakFile.
        entries.push_back(PakEntry{
            std::string_view(reinterpret_cast<const char*>(base + nameStart), nameLength),
            base + dataOffset,
            dataSize,
        });
    }
}

// Entries stay in file order, so this binary search finds names only when the package lists them
// sorted.
std::optional<PakEntry> PakFile::lookup(std::string_view name) const noexcept
{
    // string_view compares as unsigned bytes with the shorter name first: the package's order.
    const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const PakEntry& entry, std::string_view key) { return entry.name < key; });
    // lower_bound may stop at a greater name, so equality is checked. Among duplicate names, the
    // first one is returned.
    if (it != entries.end() && it->name == name)
        return *it;
    return std::nullopt;
}
