#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Views/watch/ItemAddressCopies.h"
#include "qelm_s7.h"

class PlcConnection;

// The watch list's failure code for a read that has no library status of its own: not
// connected, no usable read limit, no result array, an exception.
inline constexpr std::uint8_t watchReadFailed = 10;

// What the watch list knows of one variable's own reads.
enum class ItemRead : std::uint8_t {
    Good,    // read in the last refresh that reached it; its text is from that read
    Unsure,  // a request that carried it failed for some variable in it (status 13); it
             // keeps its last text until it is read again
    Failing, // failed when read alone (status 13)
};

// Reads the watched variables on the holder's current connection and renders value i
// by types[i] into values[i] (values, types and items are as long as the addresses).
//
// items[i] says what the last refreshes found of variable i, and is brought up to date.
// The good ones are read in as few requests as the PLC's read limit allows; a request
// that fails with 13 makes its variables unsure, without more requests now. The unsure
// and failing ones are read together in requests of the limit too, but for one of
// them, which is read alone: the first at or after index `turn` (wrapping), and `turn`
// moves past it, so each has its turn. A request of them that succeeds makes its
// variables good again. A refresh thus costs at most ceil(good / limit) +
// ceil(others / limit) + 1 requests, and a variable that reads again is good within as
// many refreshes as there are others. Only good variables get a text.
//
// One holder request per library call: a disconnect, a loss or shut-down stops the
// read before its next request. Returns 0, or the first other failure, after which
// the texts and states are meaningless. Blocking: the job-pool worker runs it.
std::uint8_t readWatchValues(PlcConnection& plc, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values,
                             std::vector<ItemRead>& items, std::size_t& turn);
