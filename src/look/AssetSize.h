#pragma once

#include "services/PakFile.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

// The UI layer takes asset sizes as 32-bit counts. An entry that would not fit is
// refused here instead of being narrowed into a wrong, smaller size.
template <typename Count>
Count assetSizeAs(const PakEntry& entry)
{
    if (entry.size > static_cast<std::uint64_t>(std::numeric_limits<Count>::max()))
        throw std::length_error("Asset too large for the UI layer");
    return static_cast<Count>(entry.size);
}
