#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The download address comes from a file on the network and is handed to the desktop
// shell: only a plain web address may pass, never a local path, another scheme or
// something an opener could take for an option.
inline constexpr std::size_t maxDownloadUrlBytes = 2048;

// Why `url` may not be opened, or nothing when it is an absolute https URL with a
// host, without whitespace or control characters, of at most maxDownloadUrlBytes.
std::optional<std::string> downloadUrlRejection(std::string_view url);
