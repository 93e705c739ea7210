#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

// The one HTTPS request of the update check. Blocking: runs on the job-pool worker.

// The largest version file taken; a longer body aborts the transfer.
inline constexpr std::size_t maxVersionFileBytes = 65536;

// GETs `url` (no redirects; 3 s to connect, 5 s in all) and parses the body, which must
// come with status 200. `caFile` names a PEM bundle to trust in place of the system's
// store, or is null. Throws std::runtime_error with the failure's text, or
// nlohmann/json's parse error for a body that is not one JSON value.
nlohmann::json fetchVersionFile(const char* url, const char* caFile = nullptr);

// libcurl write callback: appends the data to the std::string at `body` and returns
// the bytes taken, or 0 (which aborts the transfer) when the body would grow beyond
// maxVersionFileBytes. Never throws.
std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* body) noexcept;
