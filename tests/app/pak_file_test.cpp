/*
 * Checks how PakFile parses an in-memory package, finds entries, and loads from disk or into the
 * process-wide slot. A table of hand-built byte images pins the exact exception text for every
 * refusal. Each image is the one-record layout below with one field changed, and several have
 * offsets whose sums wrap past 2^64. Further tests cover byte-exact lookup, duplicate and unsorted
 * records, and PakFile::read refusing files that are missing, empty, not regular or too large. The
 * last test covers the one-time PakFile::load that PakFile::find then searches.
 */
#include "services/PakFile.h"
#include "pak_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using pak_test::Bytes;
using pak_test::pakInRecordOrder;
using pak_test::TempDir;

namespace {

// One record, "a" -> "xy": header (40), record (40..64), names "a\0" (64..66), data (66..68).
struct OneEntry {
    // The defaults form a valid 68-byte package, and each case edits one or two fields so that
    // only the check under test fails.
    std::string magic = "KPAK";
    std::uint32_t version = 1;
    std::uint64_t count = 1;
    std::uint64_t tableOffset = 40;
    // 64 is the 40-byte header plus one 24-byte record; nameOffset counts from here, while
    // dataOffset counts from the start of the file.
    std::uint64_t namesOffset = 64;
    std::uint64_t nameOffset = 0;
    std::uint64_t dataOffset = 66;
    std::uint64_t dataSize = 2;
    // Names blob and data together; these 4 bytes bring the file to 40 + 24 + 4 = 68.
    std::string tail = std::string("a\0xy", 4);

    std::vector<std::uint8_t> bytes() const
    {
        Bytes b;
        // Header of 40 bytes: magic, version, record count, table offset, names offset and a zero
        // field.
        b.raw(magic).u32(version).u64(count).u64(tableOffset).u64(namesOffset).u64(0);
        // The single 24-byte record (name offset, data offset, data size), then the raw names and
        // data bytes.
        b.u64(nameOffset).u64(dataOffset).u64(dataSize).raw(tail);
        return b.v;
    }
};

// Lets each case state only what differs from the default layout.
template <typename Change>
std::vector<std::uint8_t> oneEntry(Change change)
{
    OneEntry layout;
    change(layout);
    return layout.bytes();
}

// A lone header with count 0 and table at 40, so only the names offset is checked against the file
// size.
std::vector<std::uint8_t> emptyPak(std::uint64_t namesOffset)
{
    return Bytes().raw("KPAK").u32(1).u64(0).u64(40).u64(namesOffset).u64(0).v;
}

std::vector<std::uint8_t> withoutLastByte(std::vector<std::uint8_t> bytes)
{
    bytes.pop_back();
    return bytes;
}

constexpr std::uint64_t top = UINT64_MAX;

struct ParseCase {
    const char* description;
    std::vector<std::uint8_t> bytes;
    const char* error; // null: loads
};

std::vector<ParseCase> parseCases()
{
    // Traced against the 68-byte default: a table at 45 ends at 45 + 24 = 69; count 2 needs 40 +
    // 48 = 88 bytes; a table at 2^64 - 8 plus 24 wraps to 16; data size 3 ends at 66 + 3 = 69; a
    // data size of 2^64 - 1 wraps 66 + size to 65. Each must still be refused.
    return {
        {"valid one entry, data ending at the end", oneEntry([](OneEntry&) {}), nullptr},
        {"empty file", {}, "asset file too small"},
        {"39 bytes", withoutLastByte(emptyPak(39)), "asset file too small"},
        {"wrong magic", oneEntry([](OneEntry& l) { l.magic = "KPAL"; }), "Bad magic (not KPAK)"},
        {"lower-case magic", oneEntry([](OneEntry& l) { l.magic = "kpak"; }), "Bad magic (not KPAK)"},
        {"version 2", oneEntry([](OneEntry& l) { l.version = 2; }), "Unsupported pak version"},
        {"version 0", oneEntry([](OneEntry& l) { l.version = 0; }), "Unsupported pak version"},
        {"40 bytes, no entries, names at the last byte", emptyPak(39), nullptr},
        {"40 bytes, no entries, names one past the end", emptyPak(40), "Pak out of range while reading names blob"},
        {"names offset near 2^64", emptyPak(top), "Pak out of range while reading names blob"},
        {"table one byte past the end", oneEntry([](OneEntry& l) { l.tableOffset = 45; }),
         "Pak out of range while reading entries table"},
        {"table offset near 2^64", oneEntry([](OneEntry& l) { l.tableOffset = top - 7; }),
         "Pak out of range while reading entries table"},
        {"more records than fit", oneEntry([](OneEntry& l) { l.count = 2; }),
         "Pak out of range while reading entries table"},
        // 0xAAAAAAAAAAAAAAAB * 24 wraps around to 8.
        {"count whose table size wraps", oneEntry([](OneEntry& l) { l.count = 0xAAAAAAAAAAAAAAABull; }),
         "Pak out of range while reading entries table"},
        {"count 2^64 - 1", oneEntry([](OneEntry& l) { l.count = top; }),
         "Pak out of range while reading entries table"},
        {"name starting at the last byte", oneEntry([](OneEntry& l) {
             // 64 + 3 = 67 is the last byte, and the tail puts '\0' there, so the name is empty
             // but terminated inside the file.
             l.nameOffset = 3;
             l.tail = std::string("a\0x\0", 4);
         }),
         nullptr},
        {"name starting one past the end", oneEntry([](OneEntry& l) { l.nameOffset = 4; }),
         "Pak out of range while reading name string start"},
        // names offset + name offset would wrap around to 63, inside the file.
        {"name offset near 2^64", oneEntry([](OneEntry& l) { l.nameOffset = top; }),
         "Pak out of range while reading name string start"},
        {"data one byte beyond the end", oneEntry([](OneEntry& l) { l.dataSize = 3; }),
         "Pak out of range while reading file data"},
        {"empty data at the very end", oneEntry([](OneEntry& l) {
             // 68 equals the file size: a zero-length range ending exactly at the end loads, while
             // offset 69 below is refused even with size 0.
             l.dataOffset = 68;
             l.dataSize = 0;
         }),
         nullptr},
        {"empty data one past the end", oneEntry([](OneEntry& l) {
             l.dataOffset = 69;
             l.dataSize = 0;
         }),
         "Pak out of range while reading file data"},
        // data offset + size would wrap around to 1.
        {"data offset near 2^64", oneEntry([](OneEntry& l) { l.dataOffset = top; }),
         "Pak out of range while reading file data"},
        {"data size near 2^64", oneEntry([](OneEntry& l) { l.dataSize = top; }),
         "Pak out of range while reading file data"},
        {"unterminated last name", oneEntry([](OneEntry& l) {
             // Data at 40..42 lies inside the file, so only the name can fail: it starts at 64 + 2
             // = 66 and runs 'a', 'b' to the end with no '\0'.
             l.dataOffset = 40;
             l.tail = "xyab";
             l.nameOffset = 2;
         }),
         "Unterminated name in pak"},
        {"name checked before data", oneEntry([](OneEntry& l) {
             // Both the name (64 + 4 = 68) and the data (66 + 3 = 69) are out of range; the
             // expected message shows the name is checked first.
             l.nameOffset = 4;
             l.dataSize = 3;
         }),
         "Pak out of range while reading name string start"},
    };
}

// Lets gtest print a parameter as its description instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.description;
}

class PakParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PakParse, AcceptsOrRefusesWithTheExactMessage)
{
    const ParseCase& c = GetParam();
    // A null error means the bytes must load; otherwise the runtime_error text must match exactly,
    // and an exception of any other type escapes to gtest as a failure.
    if (c.error == nullptr) {
        EXPECT_NO_THROW(PakFile{c.bytes}) << c.description;
        return;
    }
    try {
        PakFile pak(c.bytes);
        // Reached only when the constructor accepted bytes that should have been refused.
        ADD_FAILURE() << c.description << ": loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error) << c.description;
    }
}

// Names come from the index because the descriptions contain spaces, which gtest does not accept
// in test names.
INSTANTIATE_TEST_SUITE_P(Table, PakParse, testing::ValuesIn(parseCases()),
                         [](const testing::TestParamInfo<ParseCase>& info) { return "case" + std::to_string(info.index); });

TEST(PakFile, IndexesNamesAndDataInPlace)
{
    // The empty name sits at byte 67, and the data range 64..67 overlaps the names blob; the
    // reader accepts the overlap and hands back those bytes.
    const PakFile pak(oneEntry([](OneEntry& l) {
        l.nameOffset = 3;
        l.tail = std::string("a\0x\0", 4);
        l.dataOffset = 64;
        l.dataSize = 3;
    }));
    ASSERT_EQ(pak.list().size(), 1u);
    const PakEntry& entry = pak.list()[0];
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.size, 3u);
    // The explicit length keeps the embedded '\0' in the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), 3), std::string("a\0x", 3));
}

TEST(PakFile, LookupMatchesWholeNamesByteForByte)
{
    // The records are already in byte order, including a name with a two-byte UTF-8 character.
    const PakFile pak(pakInRecordOrder({
        {"fonts/a.ttf", "F"},
        {"icons/tag", "T"},
        {"icons/tag.svg", "S"},
        {"icons/x\xc3\xa9.svg", "E"},
    }));
    struct Row {
        const char* name;
        std::optional<std::string> data;
    };
    // The misses are a prefix, a shorter and a longer extension, two case changes, the empty
    // string, and a name past the last record; lookup must match whole names byte for byte.
    const Row rows[] = {
        {"icons/tag", "T"},
        {"icons/tag.svg", "S"},
        {"icons/x\xc3\xa9.svg", "E"},
        {"fonts/a.ttf", "F"},
        {"icons/ta", std::nullopt},
        {"icons/tag.sv", std::nullopt},
        {"icons/tag.svgz", std::nullopt},
        {"icons/Tag.svg", std::nullopt},
        {"ICONS/TAG.SVG", std::nullopt},
        {"", std::nullopt},
        {"zzz", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto entry = pak.lookup(row.name);
        ASSERT_EQ(entry.has_value(), row.data.has_value()) << row.name;
        if (entry) {
            EXPECT_EQ(entry->name, row.name);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->data), entry->size), *row.data);
        }
    }
}

TEST(PakFile, DuplicateNamesFindTheFirstRecord)
{
    // Three records share "dup"; lookup returns the first in record order, whose data is '1'.
    const PakFile pak(pakInRecordOrder({{"a", "0"}, {"dup", "1"}, {"dup", "2"}, {"dup", "3"}, {"z", "4"}}));
    const auto entry = pak.lookup("dup");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry->data, '1');
}

TEST(PakFile, UnsortedRecordsLoadWithoutComplaint)
{
    // Loading does not check the order, and list keeps the records as stored, so "z" comes first.
    const PakFile pak(pakInRecordOrder({{"z", "1"}, {"a", "2"}, {"m", "3"}}));
    EXPECT_EQ(pak.list().size(), 3u);
    EXPECT_EQ(pak.list()[0].name, "z");
}

// Returns the runtime_error text from PakFile::read, or "loaded" on success, so each case below is
// one string comparison.
std::string readError(const std::string& path)
{
    try {
        PakFile::read(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(PakFileRead, RefusesWhatIsNotASmallRegularFile)
{
    TempDir dir;
    const std::string missing = (dir.path / "assets.pak").string();
    EXPECT_EQ(readError(missing), "Failed to open asset file: " + missing);

    // An empty regular file gets its own message, distinct from the parser's "too small".
    const std::string empty = dir.file("empty.pak", "").string();
    EXPECT_EQ(readError(empty), "Pak file empty or unreadable");

    const std::string directory = (dir.path / "adir").string();
    std::filesystem::create_directory(directory);
    EXPECT_EQ(readError(directory), "Asset file is not a regular file: " + directory);

    // Opening a FIFO for reading would block until a writer appears.
    const std::string fifo = (dir.path / "fifo.pak").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readError(fifo), "Asset file is not a regular file: " + fifo);

    // Sparse: costs no disk space, and must be refused before its size is allocated.
    const std::string huge = dir.file("huge.pak", "KPAK").string();
    // Grows the file to one byte over PakFile::maxFileSize.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(PakFile::maxFileSize + 1)), 0);
    EXPECT_EQ(readError(huge), "Asset file too large: " + huge);

    // A 4-byte regular file passes the file checks and reaches the parser, which reports it too
    // small.
    const std::string truncated = dir.file("short.pak", "KPAK").string();
    EXPECT_EQ(readError(truncated), "asset file too small");

    const std::string good = dir.file("good.pak", oneEntry([](OneEntry&) {})).string();
    EXPECT_EQ(readError(good), "loaded");
}

// The process-wide package: nothing before the load, one load only.
TEST(PakFileLoad, FindSearchesTheLoadedPackage)
{
    // No package has been loaded in this process yet, so find returns nothing.
    EXPECT_FALSE(PakFile::find("a"));

    TempDir dir;
    const std::string bad = dir.file("bad.pak", "not a package at all, but long enough to be read.").string();
    EXPECT_THROW(PakFile::load(bad), std::runtime_error);
    // A failed load installs nothing.
    EXPECT_FALSE(PakFile::find("a"));

    const std::string good = dir.file("assets.pak", pakInRecordOrder({{"a", "xy"}, {"b", ""}})).string();
    PakFile::load(good);
    const auto a = PakFile::find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->data), a->size), "xy");
    // "b" has empty data and is still found.
    EXPECT_TRUE(PakFile::find("b"));
    EXPECT_FALSE(PakFile::find("c"));

    // A second load is refused even with a valid file, and the first package stays in place.
    try {
        PakFile::load(good);
        ADD_FAILURE() << "second load accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Asset package already loaded");
    }
    // Entries handed out before stay valid.
    EXPECT_EQ(a->data[0], 'x');
}

} // namespace
