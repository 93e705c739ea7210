#pragma once

#include <cstdint>
#include <string_view>

// The name of a tag's software data type ("BOOL", "INT", "WSTRING", ...), or "UNKNOWN"
// for an id that names none. The text is static and NUL-terminated right after the
// view, so callers may hand data() on as a C string. Allocates nothing, never fails.
std::string_view dataTypeName(std::uint8_t id) noexcept;
