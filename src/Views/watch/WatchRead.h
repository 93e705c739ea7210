#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Views/watch/ItemAddressCopies.h"
#include "qelm_s7.h"

class PlcConnection;

// The watch list's failure code for a read that has no library status of its own: not
// connected, no usable read limit, no result array, an exception.
inline constexpr std::uint8_t watchReadFailed = 10;

// Reads every address on the holder's current connection and renders value i by
// types[i] into values[i] (values, types and itemStatus are as long as the addresses).
//
// itemStatus[i] says whether variable i failed on its own (status 13) last time: 0 or
// 13 in, the same for this read out. Variables not known to fail are read in as few
// requests as the PLC's read limit allows; each known failing one alone, so that one
// bad variable costs one request. A request that fails with 13 is read again one
// variable at a time to find the failing ones. A variable that fails alone keeps an
// empty text; one that reads again counts as good from then on.
//
// One holder request per library call: a disconnect, a loss or shut-down stops the
// read before its next request. Returns 0, or the first other failure, after which
// the texts are meaningless. Blocking: the job-pool worker runs it.
std::uint8_t readWatchValues(PlcConnection& plc, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values,
                             std::vector<std::uint8_t>& itemStatus);
