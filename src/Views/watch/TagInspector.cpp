/*
 * Keeps the watch list on the main thread and refreshes it with at most one background read at a
 * time. update starts a read when none is in flight and the refresh window is due; submitRead
 * copies addresses, types and per-item states into a pool job that calls readWatchValues and posts
 * its result back through dispatchToMainThread. applyValues takes that result only if
 * listGeneration still equals the generation captured at submit, which add, remove and clear bump
 * on every real change. A weak pointer to lifetime lets results that outlive the inspector be
 * dropped.
 */
#include "Views/watch/TagInspector.h"

#include <algorithm>
#include <utility>

#include "services/DataTypeNames.h"
#include "services/Logger.h"
#include "services/PlcConnection.h"
#include "services/StatusName.h"
#include "services/ThreadPool.h"
#include "Views/watch/ItemAddressCopies.h"
#include "Views/watch/WatchRead.h"
#include "korvel/ui/Application.h"

TagInspector& TagInspector::instance()
{
    // Function-local static: built on the first call, with the process-wide connection, pool and
    // steady clock.
    static TagInspector inspector(PlcConnection::instance(), ThreadPool::instance(),
                                  [] { return std::chrono::steady_clock::now(); });
    return inspector;
}

TagInspector::TagInspector(PlcConnection& connection, ThreadPool& pool, Clock clock)
    : connection(connection), pool(pool), clock(std::move(clock)), lifetime(this, [](TagInspector*) {})
{
}

TagInspector::~TagInspector() = default;

void TagInspector::add(const qelm_s7_tag* tag)
{
    // Rows are identified by tag pointer, so adding the same tag twice leaves one row and no
    // generation bump.
    const bool watchedAlready =
        std::any_of(watched.begin(), watched.end(), [tag](const WatchEntry& entry) { return entry.tag == tag; });
    if (watchedAlready)
        return;
    // A new row starts Good with an empty value, so the next refresh reads it among the good ones.
    watched.push_back(WatchEntry{tag->name, dataTypeName(tag->softdatatype), {}, tag, ItemRead::Good});
    ++listGeneration;
}

void TagInspector::remove(const qelm_s7_tag* tag)
{
    // erase_if returns how many rows went; removing an unwatched tag leaves the generation
    // unchanged.
    if (std::erase_if(watched, [tag](const WatchEntry& entry) { return entry.tag == tag; }) > 0)
        ++listGeneration;
}

void TagInspector::clear()
{
    if (watched.empty())
        return;
    watched.clear();
    // The turn indexes the old list, so it restarts at the first row.
    aloneTurn = 0;
    ++listGeneration;
}

void TagInspector::update()
{
    if (readInFlight)
        return;
    // Even an empty list restarts the window, so the first read after an add starts
    // within a second.
    if (refreshes.due(clock()) && !watched.empty())
        submitRead();
}

void TagInspector::submitRead()
{
    // The job reads only these copies, so the tag lists are never touched off the main thread.
    ItemAddressCopies addresses(watched.size());
    std::vector<std::uint8_t> types;
    std::vector<ItemRead> items;
    types.reserve(watched.size());
    items.reserve(watched.size());
    for (const WatchEntry& entry : watched) {
        // Out of memory: this refresh is skipped, the next second tries again.
        if (!addresses.append(entry.tag->address))
            return;
        types.push_back(entry.tag->softdatatype);
        items.push_back(entry.read);
    }

    readInFlight = true;
    // turn is captured by value: the job advances its own copy, which comes back as nextTurn.
    pool.submit([&plc = connection, owner = std::weak_ptr(lifetime), readGeneration = listGeneration,
                 addresses = std::move(addresses), types = std::move(types), items = std::move(items),
                 turn = aloneTurn]() mutable {
        std::vector<std::string> values(addresses.size());
        std::uint8_t error = watchReadFailed;
        try {
            error = readWatchValues(plc, addresses, types, values, items, turn);
        } catch (...) {
            error = watchReadFailed;
        }
        korvel::ui::Application::dispatchToMainThread(
            [owner, readGeneration, error, values = std::move(values), items = std::move(items), turn]() mutable {
                if (const std::shared_ptr<TagInspector> inspector = owner.lock())
                    inspector->applyValues(readGeneration, error, std::move(values), items, turn);
            });
    });
}

bool TagInspector::connected() const noexcept
{
    return connection.state() == ConnectionState::Connected;
}

void TagInspector::applyValues(std::uint64_t readGeneration, std::uint8_t error, std::vector<std::string> values,
                               const std::vector<ItemRead>& items, std::size_t nextTurn)
{
    // Cleared before any check, so even a dropped result lets the next refresh start.
    readInFlight = false;
    noteOutcome(error);
    // Example: a read submitted at generation 3, then an add makes it 4; the result is dropped and
    // the next second reads the new list.
    if (error != QELM_S7_OK || readGeneration != listGeneration || values.size() != watched.size() ||
        items.size() != watched.size())
        return;
    // The turn only advances with an accepted result, so a dropped read keeps the same variable
    // next in line.
    aloneTurn = nextTurn;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        watched[i].read = items[i];
        // The others keep the text of their last read.
        if (items[i] == ItemRead::Good)
            watched[i].value = std::move(values[i]);
    }
}

void TagInspector::noteOutcome(std::uint8_t error)
{
    // A lost connection shows as lost; it ends a run of failed refreshes as a success does.
    if (error == QELM_S7_OK || isConnectionFailure(error)) {
        failedRefresh = QELM_S7_OK;
        return;
    }
    // Only the first failure of a run is logged; later ones just update the stored status.
    if (failedRefresh == QELM_S7_OK)
        Logger::log(LogLevel::Warn, "reading the watched values failed: {}", statusName(error));
    failedRefresh = error;
}
