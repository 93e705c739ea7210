// Reading the version file and checking the download address it names: pure functions,
// tested by tables.
#include "update/DownloadUrl.h"
#include "update/ProgramVersion.h"
#include "update/VersionFile.h"
#include "update/VersionFileFetch.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a version object with major and minor fixed at 1 and the patch text spliced in unparsed,
// so a row can put any JSON value in the patch place: "1.9" gives {"version_major": 1,
// "version_minor": 1, "version_patch": 1.9}.
nlohmann::json withPatch(const std::string& patch)
{
    return nlohmann::json::parse(R"({"version_major": 1, "version_minor": 1, "version_patch": )" + patch + "}");
}

TEST(ProgramVersion, OnlyLaterReleasesThanTheRunningOneAreOffered)
{
    // Every expectation in the table is relative to 1.1.2, so this assertion stops the test before
    // rows fail for the wrong reason.
    ASSERT_EQ(runningVersion, (ProgramVersion{1, 1, 2}));
    struct Case {
        ProgramVersion release;
        bool newer;
    };
    // Versions compare part by part, with major first: {1, 2, -1} is newer because minor 2 beats 1
    // before the patch is looked at, while {1, 0, 99} is older because minor 0 loses to 1.
    const Case cases[]{
        {{1, 1, 3}, true},  {{1, 2, 0}, true},  {{2, 0, 0}, true},  {{1, 1, 2}, false},
        {{1, 1, 1}, false}, {{1, 0, 9}, false}, {{0, 9, 9}, false},
        // A later part outweighs every earlier one, whatever the numbers after it.
        {{1, 2, -1}, true}, {{2, -5, -5}, true}, {{1, 0, 99}, false}, {{0, 99, 99}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerThanRunning(c.release), c.newer)
            << c.release.major << "." << c.release.minor << "." << c.release.patch;
}

TEST(VersionFile, VersionNumbersThatFitAnIntAreRead)
{
    // Fractions are cut toward zero, even at the limits: 1.9 reads 1, -1.9 reads -1 and
    // 2147483647.5 reads the int maximum. Booleans read as 0 and 1.
    const struct {
        std::string patch;
        int read;
    } table[] = {
        {"3", 3},
        {"2147483647", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"1.9", 1},
        {"-1.9", -1},
        {"2147483647.5", std::numeric_limits<int>::max()},
        {"-2147483648.9", std::numeric_limits<int>::min()},
        {"false", 0},
        {"true", 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.patch);
        EXPECT_EQ(readVersionNumbers(withPatch(row.patch)), (ProgramVersion{1, 1, row.read}));
    }
}

TEST(VersionFile, VersionNumbersOutsideTheIntRangeFailTheCheck)
{
    // Each value lies outside the int range, written as an integer, a number too big for a signed
    // 64-bit integer, a decimal or an exponent. Each must throw std::out_of_range, which is not
    // the JSON library's own out_of_range type used below.
    for (const std::string patch :
         {"2147483648", "-2147483649", "18446744073709551615", "2147483648.0", "-2147483649.0", "1e300", "-1e300"}) {
        SCOPED_TRACE(patch);
        EXPECT_THROW(readVersionNumbers(withPatch(patch)), std::out_of_range);
    }
}

TEST(VersionFile, OtherValuesFailWithTheJsonLibrarysError)
{
    // A string, null, array or object in the patch place is never converted to a number; even "3"
    // in quotes fails.
    for (const std::string patch : {R"("3")", "null", "[3]", "{}"}) {
        SCOPED_TRACE(patch);
        EXPECT_THROW(readVersionNumbers(withPatch(patch)), nlohmann::json::type_error);
    }
    // A missing key raises the library's out_of_range, not a type_error.
    EXPECT_THROW(readVersionNumbers(nlohmann::json::parse(R"({"version_major": 1})")), nlohmann::json::out_of_range);
    EXPECT_THROW(readDownloadUrl(nlohmann::json::parse(R"({"url_windows_x64": 7})")), nlohmann::json::type_error);
}

TEST(DownloadUrl, OnlyAbsoluteHttpsUrlsWithAHostPass)
{
    const std::string longest = "https://example.com/" + std::string(maxDownloadUrlBytes - 20, 'a');
    // An empty optional means the URL is accepted; otherwise it holds the exact rejection text.
    // The scheme match ignores case, and a user part, port, query, fragment, IPv6 literal and
    // UTF-8 bytes are all allowed.
    const struct {
        std::string url;
        std::optional<std::string> rejection;
    } table[] = {
        {"https://downloads.korvel-software.example/korvel-plexa/setup.exe", std::nullopt},
        {"HTTPS://example.com", std::nullopt},
        {"https://user@example.com:8443/a?b#c", std::nullopt},
        {"https://[2001:db8::1]/setup.exe", std::nullopt},
        {"https://example.com/caf\xc3\xa9", std::nullopt},
        {longest, std::nullopt},
        {longest + "a", "longer than 2048 bytes"},
        {"file:///etc/passwd", "not an https URL"},
        {"javascript:alert(1)", "not an https URL"},
        {"-x", "not an https URL"},
        {"http://host/", "not an https URL"},
        {"/usr/bin/xterm", "not an https URL"},
        {"", "not an https URL"},
        {"https://", "no host"},
        {"https:///path", "no host"},
        {"https://user@:443/", "no host"},
        {"https://[/x", "no host"},
        {"https://example.com/a b", "contains whitespace or control characters"},
        {" https://example.com/", "contains whitespace or control characters"},
        {"https://example.com/\x1b[31m", "contains whitespace or control characters"},
        {std::string("https://example.com/\0x", 22), "contains whitespace or control characters"},
        {"https://example.com/\x7f", "contains whitespace or control characters"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(downloadUrlRejection(row.url), row.rejection);
    }
}

TEST(VersionFileFetch, TheBodyStopsAtItsLimit)
{
    // One byte over the limit, so every row's size times count can be read from this buffer.
    std::vector<char> chunk(maxVersionFileBytes + 1, 'x');
    // A chunk is taken whole or refused whole. From maxVersionFileBytes - 10 already held, 10
    // bytes reach the limit exactly and are taken, but 11 bytes return 0 rather than being cut to
    // 10.
    const struct {
        std::size_t already;
        std::size_t size;
        std::size_t count;
        std::size_t taken;
    } table[] = {
        {0, 1, maxVersionFileBytes, maxVersionFileBytes},
        {0, 1, maxVersionFileBytes + 1, 0},
        {maxVersionFileBytes - 10, 1, 10, 10},
        {maxVersionFileBytes - 10, 1, 11, 0},
        {maxVersionFileBytes, 1, 0, 0},
        {0, 4, maxVersionFileBytes / 4, maxVersionFileBytes},
        {0, std::numeric_limits<std::size_t>::max(), 2, 0},  // size times count wraps around
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.already << " + " << row.size << " x " << row.count);
        std::string body(row.already, 'a');
        // The body is the callback's user pointer. The size check after the call shows that a
        // refused chunk leaves it untouched.
        EXPECT_EQ(writeCallback(chunk.data(), row.size, row.count, &body), row.taken);
        EXPECT_EQ(body.size(), row.already + row.taken);
    }
}

} // namespace
