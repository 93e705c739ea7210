#include "WatchRead.h"

#include <algorithm>

#include "ValueFormat.h"

namespace {

// Owns the value array of one qelm_s7_read_vars, so a throwing formatTagValue still
// releases the values before the exception leaves.
class ReadResultGuard {
public:
    explicit ReadResultGuard(std::uint32_t count) : count(count) {}
    ~ReadResultGuard()
    {
        if (values == nullptr)
            return;
        for (std::uint32_t i = 0; i < count; ++i)
            qelm_s7_value_free(values[i]);
        qelm_s7_free(values);
    }
    ReadResultGuard(const ReadResultGuard&) = delete;
    ReadResultGuard& operator=(const ReadResultGuard&) = delete;

    qelm_s7_value** values = nullptr;
    const std::uint32_t count;
};

// One request for `count` variables starting at `first`.
std::uint8_t readChunk(qelm_s7_client* client, const ItemAddressCopies& addresses,
                       const std::vector<std::uint8_t>& types, std::vector<std::string>& values, std::size_t first,
                       std::uint32_t count)
{
    ReadResultGuard result(count);
    const qelm_s7_status status = qelm_s7_read_vars(client, addresses.data() + first, count, &result.values);
    if (status != QELM_S7_OK)
        return status;
    if (result.values == nullptr)
        return watchReadFailed;
    for (std::uint32_t i = 0; i < count; ++i)
        values[first + i] = formatTagValue(result.values[i], types[first + i]);
    return QELM_S7_OK;
}

// A failed item (status 13) fails the whole request; each of its variables is then
// read alone, and one that fails alone keeps the empty text it started with.
std::uint8_t readSpan(qelm_s7_client* client, const ItemAddressCopies& addresses,
                      const std::vector<std::uint8_t>& types, std::vector<std::string>& values, std::size_t first,
                      std::uint32_t count)
{
    const std::uint8_t status = readChunk(client, addresses, types, values, first, count);
    if (status != QELM_S7_READ_FAILED)
        return status;
    if (count == 1)
        return QELM_S7_OK;
    for (std::size_t i = first; i < first + count; ++i) {
        if (const std::uint8_t single = readSpan(client, addresses, types, values, i, 1); single != QELM_S7_OK)
            return single;
    }
    return QELM_S7_OK;
}

} // namespace

std::uint8_t readWatchValues(qelm_s7_client* client, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values)
{
    std::int32_t limit = 0;
    if (const qelm_s7_status status = qelm_s7_get_max_read_vars(client, &limit); status != QELM_S7_OK)
        return status;
    if (limit <= 0)
        return watchReadFailed;

    const std::size_t total = addresses.size();
    for (std::size_t done = 0; done < total;) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(total - done, static_cast<std::size_t>(limit)));
        if (const std::uint8_t status = readSpan(client, addresses, types, values, done, chunk); status != QELM_S7_OK)
            return status;
        done += chunk;
    }
    return QELM_S7_OK;
}
