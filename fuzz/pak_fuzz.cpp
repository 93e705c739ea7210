// The asset package parser on arbitrary bytes: it either refuses them with a
// std::runtime_error or yields entries whose names and data lie inside the bytes.
#include "services/PakFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {
volatile unsigned touched; // keeps the reads above from being optimised away
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        const PakFile pak(std::move(bytes));
        unsigned sum = 0;
        for (const PakEntry& entry : pak.list()) {
            // Touch the first and last byte of every range so ASan checks the bounds.
            if (!entry.name.empty())
                sum += static_cast<unsigned char>(entry.name.front()) + static_cast<unsigned char>(entry.name.back());
            if (entry.size > 0)
                sum += entry.data[0] + entry.data[entry.size - 1];
            // Unsorted tables may hide names from lookups, but a hit is always that name.
            const auto found = pak.lookup(entry.name);
            if (found && found->name != entry.name)
                std::abort();
        }
        touched = sum;
    } catch (const std::runtime_error&) {
    }
    return 0;
}
