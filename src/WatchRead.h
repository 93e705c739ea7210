#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ItemAddressCopies.h"
#include "qelm_s7.h"

// The watch list's failure code for a read that has no library status of its own: not
// connected, no usable read limit, no result array, an exception.
inline constexpr std::uint8_t watchReadFailed = 10;

// Reads every address with the client, in as few requests as the PLC's read limit
// allows, and renders value i by types[i] into values[i] (values and types are as long
// as the addresses). A request answered with a failed item (status 13) is read again
// one variable at a time; a variable that fails alone keeps an empty text. Returns 0,
// or the first other failure, after which the texts are meaningless. Worker thread,
// with the client held exclusively.
std::uint8_t readWatchValues(qelm_s7_client* client, const ItemAddressCopies& addresses,
                             const std::vector<std::uint8_t>& types, std::vector<std::string>& values);
