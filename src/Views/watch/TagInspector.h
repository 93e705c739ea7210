#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/OncePerInterval.h"
#include "Views/watch/WatchRead.h"
#include "qelm_s7.h"

class PlcConnection;
class ThreadPool;

// One watched variable, a row of the watch table.
struct WatchEntry {
    std::string_view name;     // the tag's full dotted name, NUL-terminated in its tag list
    std::string_view typeName; // static text, NUL-terminated
    std::string value;         // text of the last read; empty until one succeeds
    const qelm_s7_tag* tag;    // the row's identity; lives in a tag list the tree owns
    // What its own reads found: its text is current only while it is Good.
    ItemRead read = ItemRead::Good;
};

// The watch list and the engine that refreshes its values at most once a second.
//
// Everything here runs on the main thread. A refresh hands one read job to the job
// pool; the job works on its own copies of the item addresses, never on `entries` or
// the tag lists, and hands its texts back through the application's main-thread
// queue, where they are dropped if the list changed in the meantime.
//
// Whoever frees a tag list clears the watch list of its tags first.
class TagInspector {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::nanoseconds refreshInterval = std::chrono::seconds(1);

    static TagInspector& instance();

    // Tests make inspectors of their own, with their own holder and a clock they move.
    TagInspector(PlcConnection& connection, ThreadPool& pool, Clock clock);
    ~TagInspector();
    TagInspector(const TagInspector&) = delete;
    TagInspector& operator=(const TagInspector&) = delete;

    // Appends the tag unless it is watched already. The tag must not be null.
    void add(const qelm_s7_tag* tag);
    // Drops the tag's row, keeping the order of the others.
    void remove(const qelm_s7_tag* tag);
    void clear();

    // Every frame: starts a read when none is in flight and a second has passed.
    void update();

    const std::vector<WatchEntry>& entries() const noexcept { return watched; }
    // Bumped by every change of the list; a read started before a change is dropped.
    std::uint64_t generation() const noexcept { return listGeneration; }
    // True from the start of a read until its result reaches the main thread.
    bool busy() const noexcept { return readInFlight; }
    // Whether the values come from a live connection; when not, they are the last ones
    // read and the table shows them as such.
    bool connected() const noexcept;
    // The status of the last refresh when it failed as a whole on a connection that
    // goes on (a system event, a reply that cannot be read, ...), 0 otherwise: the
    // values are then the last ones read, shown as such until a refresh succeeds.
    std::uint8_t refreshFailure() const noexcept { return failedRefresh; }

private:
    void submitRead();
    void applyValues(std::uint64_t readGeneration, std::uint8_t error, std::vector<std::string> values,
                     const std::vector<ItemRead>& items, std::size_t nextTurn);
    // Keeps the outcome of a refresh: one warning when a run of failed ones begins.
    void noteOutcome(std::uint8_t error);

    PlcConnection& connection;
    ThreadPool& pool;
    const Clock clock;
    std::vector<WatchEntry> watched;
    OncePerInterval refreshes{refreshInterval};
    std::uint64_t listGeneration = 0;
    bool readInFlight = false;
    std::uint8_t failedRefresh = QELM_S7_OK;
    // Where the turn to be read alone stands among the variables that fail or may (see readWatchValues).
    std::size_t aloneTurn = 0;
    // Results arriving after the inspector is gone find this expired and are dropped.
    const std::shared_ptr<TagInspector> lifetime;
};
