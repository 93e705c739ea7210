#include "Views/watch/WatchRead.h"

#include <algorithm>
#include <span>

#include "services/PlcConnection.h"
#include "services/ValueFormat.h"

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

// One refresh: the connection it reads on and what it fills in.
struct Refresh {
    PlcConnection& plc;
    const std::uint64_t link;
    const ItemAddressCopies& addresses;
    const std::vector<std::uint8_t>& types;
    std::vector<std::string>& values;
    std::vector<std::uint8_t>& itemStatus;
};

// One request for the variables at `indexes` (at most the read limit).
std::uint8_t readGroup(const Refresh& refresh, std::span<const std::size_t> indexes)
{
    std::vector<const qelm_s7_item_address*> items;
    items.reserve(indexes.size());
    for (const std::size_t i : indexes)
        items.push_back(refresh.addresses.data()[i]);
    const auto count = static_cast<std::uint32_t>(items.size());
    ReadResultGuard result(count);
    const qelm_s7_status status = refresh.plc.request(refresh.link, [&](qelm_s7_client* client) {
        return qelm_s7_read_vars(client, items.data(), count, &result.values);
    });
    if (status != QELM_S7_OK)
        return status;
    if (result.values == nullptr)
        return watchReadFailed;
    for (std::uint32_t k = 0; k < count; ++k)
        refresh.values[indexes[k]] = formatTagValue(result.values[k], refresh.types[indexes[k]]);
    return QELM_S7_OK;
}

// Variable i alone; a failed item (13) is remembered, not a failure of the refresh.
std::uint8_t readAlone(const Refresh& refresh, std::size_t i)
{
    const std::uint8_t status = readGroup(refresh, std::span<const std::size_t>(&i, 1));
    if (status != QELM_S7_OK && status != QELM_S7_READ_FAILED)
        return status;
    refresh.itemStatus[i] = status;
    return QELM_S7_OK;
}

std::uint8_t readEachAlone(const Refresh& refresh, std::span<const std::size_t> indexes)
{
    for (const std::size_t i : indexes) {
        if (const std::uint8_t status = readAlone(refresh, i); status != QELM_S7_OK)
            return status;
    }
    return QELM_S7_OK;
}

} // namespace

std::uint8_t readWatchValues(PlcConnection& plc, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values,
                             std::vector<std::uint8_t>& itemStatus)
{
    const Refresh refresh{plc, plc.link(), addresses, types, values, itemStatus};
    std::int32_t limit = 0;
    const qelm_s7_status limitStatus = plc.request(
        refresh.link, [&](qelm_s7_client* client) { return qelm_s7_get_max_read_vars(client, &limit); });
    if (limitStatus != QELM_S7_OK)
        return limitStatus;
    if (limit <= 0)
        return watchReadFailed;

    std::vector<std::size_t> good;
    std::vector<std::size_t> failing;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        (itemStatus[i] == QELM_S7_READ_FAILED ? failing : good).push_back(i);

    const auto chunkSize = static_cast<std::size_t>(limit);
    for (std::size_t done = 0; done < good.size();) {
        const std::span<const std::size_t> chunk(good.data() + done, std::min(good.size() - done, chunkSize));
        std::uint8_t status = readGroup(refresh, chunk);
        if (status == QELM_S7_READ_FAILED)
            status = readEachAlone(refresh, chunk);
        if (status != QELM_S7_OK)
            return status;
        done += chunk.size();
    }
    return readEachAlone(refresh, failing);
}
