/*
 * Checks buildPak, parseManifest and the pakbuild program. buildPak's output is compared with an
 * expected byte image, shown to ignore source order, read back through PakFile, and refused for
 * names the reader could not find. parseManifest is fed comments, blank lines and a malformed
 * line. pakbuild runs as a child process: twice to give identical, readable output, and once with
 * a missing file to fail without leaving output.
 */
#include "services/PakFile.h"
#include "PakWriter.h"
#include "hex.h"
#include "pak_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using pak_test::readAll;
using pak_test::TempDir;
using qelm_test::hex;
using qelm_test::toHex;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s)
{
    return {s.begin(), s.end()};
}

TEST(PakWriter, WritesTheDocumentedLayout)
{
    const auto package = buildPak({{"b", bytesOf("XY")}, {"a", {}}});
    // Both sides go through toHex so a mismatch prints as readable text; the sources are given "b"
    // before "a".
    EXPECT_EQ(toHex(package), toHex(hex("4b50414b 01000000 0200000000000000 2800000000000000 5800000000000000 "
                                        "0000000000000000 "
                                        "0000000000000000 5c00000000000000 0000000000000000 "
                                        "0200000000000000 5c00000000000000 0200000000000000 "
                                        "61 00 62 00 "
                                        "58 59")));
}

TEST(PakWriter, SameSourcesInAnyOrderGiveTheSameBytes)
{
    const std::vector<PakSource> sources{{"icons/tag.svg", bytesOf("<svg/>")},
                                         {"fonts/f.ttf", bytesOf("font")},
                                         {"icons/tag", bytesOf("t")}};
    std::vector<PakSource> reversed(sources.rbegin(), sources.rend());
    // Equal bytes for reversed input show that the writer orders records itself instead of keeping
    // input order.
    EXPECT_EQ(buildPak(sources), buildPak(reversed));
}

TEST(PakWriter, TheReaderFindsEveryName)
{
    // Prefixes, case and bytes above 0x7f must sort the way the reader searches.
    const std::vector<PakSource> sources{
        {"icons/tag.svg", bytesOf("S")}, {"icons/tag", bytesOf("T")},    {"Icons/tag", bytesOf("U")},
        {"icons/\xc3\xa9", bytesOf("E")}, {"icons/z", bytesOf("Z")},      {"empty", {}},
        {"a", bytesOf(std::string(1000, 'a'))},
    };
    const PakFile pak(buildPak(sources));
    ASSERT_EQ(pak.list().size(), sources.size());
    for (const PakSource& source : sources) {
        // Every source must come back by name with its exact data, the empty and the 1000-byte
        // ones included.
        const auto entry = pak.lookup(source.name);
        ASSERT_TRUE(entry) << source.name;
        EXPECT_EQ(std::vector<std::uint8_t>(entry->data, entry->data + entry->size), source.data) << source.name;
    }
}

TEST(PakWriter, AnEmptyPackageIsReadable)
{
    EXPECT_TRUE(PakFile(buildPak({})).list().empty());
}

TEST(PakWriter, RefusesNamesTheReaderCannotFind)
{
    // A duplicate that is not adjacent in the input throws, as do an empty name and a name with an
    // embedded NUL. Names are NUL-terminated in the package, so "a\0b" would read back as "a".
    EXPECT_THROW(buildPak({{"a", {}}, {"b", {}}, {"a", bytesOf("x")}}), std::invalid_argument);
    EXPECT_THROW(buildPak({{"", {}}}), std::invalid_argument);
    EXPECT_THROW(buildPak({{std::string("a\0b", 3), {}}}), std::invalid_argument);
}

TEST(PakManifest, ReadsNamesAndFiles)
{
    // A single field serves as both name and file. Spaces and tabs around fields are trimmed, and
    // a '#' after indentation still starts a comment.
    const auto lines = parseManifest("# comment\n"
                                     "\n"
                                     "icons/tag.svg\n"
                                     "  fonts/x.ttf \t downloads/X-Medium.ttf  \n"
                                     "   # indented comment\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "icons/tag.svg");
    EXPECT_EQ(lines[0].file, "icons/tag.svg");
    EXPECT_EQ(lines[1].name, "fonts/x.ttf");
    EXPECT_EQ(lines[1].file, "downloads/X-Medium.ttf");

    try {
        parseManifest("a\nb c d\n");
        ADD_FAILURE() << "three fields accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "manifest line 2: expected NAME [FILE]");
    }
}

int runPakbuild(const std::vector<std::string>& args)
{
    // The program path comes from QELM_PAKBUILD, and each part is single-quoted for the shell.
    // Stderr is discarded so expected failures stay quiet, and the result is std::system's status,
    // which is zero on success.
    std::string command = std::string("'") + QELM_PAKBUILD + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " 2>/dev/null";
    return std::system(command.c_str());
}

TEST(Pakbuild, TwoRunsGiveIdenticalBytesThatTheReaderAccepts)
{
    TempDir dir;
    // The names carry no FILE column: the icons are found beside the manifest, the font under the
    // directory passed as third argument.
    const auto manifest = dir.file("assets/manifest", "icons/b.svg\nicons/a.svg\nfonts/f.ttf\n");
    dir.file("assets/icons/a.svg", "<svg id='a'/>");
    dir.file("assets/icons/b.svg", "<svg id='b'/>");
    dir.file("fetched/fonts/f.ttf", "font bytes");
    const auto first = dir.path / "first.pak";
    const auto second = dir.path / "second.pak";

    ASSERT_EQ(runPakbuild({first.string(), manifest.string(), (dir.path / "fetched").string()}), 0);
    ASSERT_EQ(runPakbuild({second.string(), manifest.string(), (dir.path / "fetched").string()}), 0);
    // Two runs over the same inputs must give byte-identical packages.
    EXPECT_EQ(readAll(first), readAll(second));

    const PakFile pak = PakFile::read(first.string());
    ASSERT_EQ(pak.list().size(), 3u);
    const auto font = pak.lookup("fonts/f.ttf");
    ASSERT_TRUE(font);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(font->data), font->size), "font bytes");
}

TEST(Pakbuild, AMissingFileFailsAndWritesNothing)
{
    TempDir dir;
    const auto manifest = dir.file("manifest", "icons/missing.svg\n");
    const auto output = dir.path / "assets.pak";
    EXPECT_NE(runPakbuild({output.string(), manifest.string()}), 0);
    // The failed run must leave no partial package behind.
    EXPECT_FALSE(std::filesystem::exists(output));
}

} // namespace
