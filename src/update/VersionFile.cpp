/*
 * Reads the three version numbers and the Windows download address out of an already parsed
 * version file. Each number is range-checked against int before it is converted, and every
 * failure, from a missing key to an oversized number, is thrown to the caller.
 */
#include "update/VersionFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto intMax = std::numeric_limits<int>::max();

// nlohmann/json's get<int>() converts with a plain cast, which is undefined for a
// number that does not fit; such a number fails the check instead.
int readVersionNumber(const nlohmann::json& document, const char* key)
{
    const nlohmann::json& value = document.at(key);
    bool fits = true;
    if (value.is_number_unsigned()) {
        // An unsigned number only needs its upper bound: 3000000000 is above intMax (2147483647)
        // and fails.
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(intMax);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        fits = number >= intMin && number <= intMax;
    } else if (value.is_number_float()) {
        // The fraction is cut first, as the int conversion cuts it: 2147483647.9 truncates to
        // intMax and fits, 2147483648.5 does not.
        const double truncated = std::trunc(value.get<double>());
        fits = truncated >= static_cast<double>(intMin) && truncated <= static_cast<double>(intMax);
    }
    // A boolean or a non-number takes none of the branches above; get<int>() then gives 0 or 1 for
    // a boolean and throws for anything else.
    if (!fits)
        throw std::out_of_range(std::string("version number out of range: ") + key);
    return value.get<int>();
}

} // namespace

ProgramVersion readVersionNumbers(const nlohmann::json& document)
{
    // Read in this order, so a file missing several keys is reported by the first missing one.
    const int major = readVersionNumber(document, "version_major");
    const int minor = readVersionNumber(document, "version_minor");
    const int patch = readVersionNumber(document, "version_patch");
    return {major, minor, patch};
}

std::string readDownloadUrl(const nlohmann::json& document)
{
    return document.at("url_windows_x64").get<std::string>();
}
