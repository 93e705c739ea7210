#include "update/DownloadUrl.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view httpsScheme = "https://";

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
               return expected == std::tolower(static_cast<unsigned char>(actual));
           });
}

// Whitespace, control characters and DEL; bytes above 0x7F belong to UTF-8 text.
bool isForbidden(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// The host of an authority "user@host:port": what lies between the last '@' and
// the port (an IPv6 literal keeps its colons inside brackets).
std::string_view hostOf(std::string_view authority)
{
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace

std::optional<std::string> downloadUrlRejection(std::string_view url)
{
    if (url.size() > maxDownloadUrlBytes)
        return "longer than " + std::to_string(maxDownloadUrlBytes) + " bytes";
    if (std::any_of(url.begin(), url.end(), isForbidden))
        return std::string("contains whitespace or control characters");
    if (!startsWithIgnoringCase(url, httpsScheme))
        return std::string("not an https URL");
    const std::string_view rest = url.substr(httpsScheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (hostOf(authority).empty())
        return std::string("no host");
    return std::nullopt;
}
