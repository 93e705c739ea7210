#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qelm_s7.h"

class PlcConnection;
class ThreadPool;

// One watched variable, a row of the watch table.
struct WatchEntry {
    std::string_view name;     // the tag's full dotted name, NUL-terminated in its tag list
    std::string_view typeName; // static text, NUL-terminated
    std::string value;         // text of the last read; empty until one succeeds
    const qelm_s7_tag* tag;    // the row's identity; lives in a tag list the tree owns
    // 0, or 13 (QELM_S7_READ_FAILED) while this variable's own reads fail; the next
    // refresh reads it alone until it reads again.
    std::uint8_t readStatus = QELM_S7_OK;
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

private:
    void submitRead();
    void applyValues(std::uint64_t readGeneration, std::uint8_t error, std::vector<std::string> values,
                     const std::vector<std::uint8_t>& readStatus);

    PlcConnection& connection;
    ThreadPool& pool;
    const Clock clock;
    std::vector<WatchEntry> watched;
    std::optional<std::chrono::steady_clock::time_point> lastRequest;
    std::uint64_t listGeneration = 0;
    bool readInFlight = false;
    // Results arriving after the inspector is gone find this expired and are dropped.
    const std::shared_ptr<TagInspector> lifetime;
};
