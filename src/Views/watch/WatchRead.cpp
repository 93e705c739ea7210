#include "Views/watch/WatchRead.h"

#include <algorithm>
#include <optional>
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
    const std::size_t limit;
    const ItemAddressCopies& addresses;
    const std::vector<std::uint8_t>& types;
    std::vector<std::string>& values;
    std::vector<ItemRead>& items;
};

// One request for the variables at `indexes` (at most the read limit); they are good
// when it succeeds.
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
    for (std::uint32_t k = 0; k < count; ++k) {
        refresh.values[indexes[k]] = formatTagValue(result.values[k], refresh.types[indexes[k]]);
        refresh.items[indexes[k]] = ItemRead::Good;
    }
    return QELM_S7_OK;
}

// The variables at `indexes` in requests of the read limit. A request that fails for a
// variable in it (13) is no failure of the refresh: its variables become `onItemFailure`,
// or keep what they were without one.
std::uint8_t readChunks(const Refresh& refresh, std::span<const std::size_t> indexes,
                        std::optional<ItemRead> onItemFailure)
{
    for (std::size_t done = 0; done < indexes.size();) {
        const std::span<const std::size_t> chunk = indexes.subspan(done, std::min(indexes.size() - done, refresh.limit));
        const std::uint8_t status = readGroup(refresh, chunk);
        if (status == QELM_S7_READ_FAILED && onItemFailure) {
            for (const std::size_t i : chunk)
                refresh.items[i] = *onItemFailure;
        } else if (status != QELM_S7_OK && status != QELM_S7_READ_FAILED) {
            return status;
        }
        done += chunk.size();
    }
    return QELM_S7_OK;
}

// Takes the variable whose turn it is to be read alone out of `doubtful` (indexes in
// ascending order, not empty): the first at or after `turn`, else the first.
std::size_t takeTurn(std::vector<std::size_t>& doubtful, std::size_t& turn)
{
    auto next = std::lower_bound(doubtful.begin(), doubtful.end(), turn);
    if (next == doubtful.end())
        next = doubtful.begin();
    const std::size_t alone = *next;
    doubtful.erase(next);
    turn = alone + 1;
    return alone;
}

} // namespace

std::uint8_t readWatchValues(PlcConnection& plc, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values,
                             std::vector<ItemRead>& items, std::size_t& turn)
{
    const std::uint64_t link = plc.link();
    std::int32_t limit = 0;
    const qelm_s7_status limitStatus =
        plc.request(link, [&](qelm_s7_client* client) { return qelm_s7_get_max_read_vars(client, &limit); });
    if (limitStatus != QELM_S7_OK)
        return limitStatus;
    if (limit <= 0)
        return watchReadFailed;
    const Refresh refresh{plc, link, static_cast<std::size_t>(limit), addresses, types, values, items};

    std::vector<std::size_t> good;
    std::vector<std::size_t> doubtful;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        (items[i] == ItemRead::Good ? good : doubtful).push_back(i);
    std::optional<std::size_t> alone;
    if (!doubtful.empty())
        alone = takeTurn(doubtful, turn);

    if (const std::uint8_t status = readChunks(refresh, good, ItemRead::Unsure); status != QELM_S7_OK)
        return status;
    if (const std::uint8_t status = readChunks(refresh, doubtful, std::nullopt); status != QELM_S7_OK)
        return status;
    if (alone)
        return readChunks(refresh, std::span<const std::size_t>(&*alone, 1), ItemRead::Failing);
    return QELM_S7_OK;
}
