#pragma once

#include <string>

#include "qelm_s7.h"

// The library status as an operator reads it in the log and in a tooltip:
// "TIMEOUT (4)", "READ_FAILED (13)"; an unknown code gives "STATUS (n)".
std::string statusName(qelm_s7_status status);
