#pragma once

#include <cstdint>
#include <string>

#include "qelm_s7.h"

// The watch table's text for one value of a variable read. `tagType` is the software
// data type of the tag that was read: a STRING tag arrives as an array of bytes and is
// shown as its characters (read as s7StringText says); every other value is rendered by
// its own type. A value that its getter refuses (an array, or the wrong shape) shows as
// that type's zero, a type without a rendering (Null, RID, AID, Blob, Struct) as the
// empty string. The value stays the caller's. Throws only std::bad_alloc and formatting
// errors.
std::string formatTagValue(const qelm_s7_value* value, std::uint8_t tagType);
