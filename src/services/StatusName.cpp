/*
 * Formats a library status as its enumerator name followed by its numeric code.
 */
#include "services/StatusName.h"

#include <fmt/format.h>

#include <string_view>

namespace {

std::string_view nameOf(qelm_s7_status status) noexcept
{
    switch (status) {
    case QELM_S7_OK: return "OK";
    case QELM_S7_INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case QELM_S7_NO_MEMORY: return "NO_MEMORY";
    case QELM_S7_CONNECT_FAILED: return "CONNECT_FAILED";
    case QELM_S7_TIMEOUT: return "TIMEOUT";
    case QELM_S7_PROTOCOL_ERROR: return "PROTOCOL_ERROR";
    case QELM_S7_TLS_FAILED: return "TLS_FAILED";
    case QELM_S7_TRANSPORT_FAILED: return "TRANSPORT_FAILED";
    case QELM_S7_SYSTEM_EVENT: return "SYSTEM_EVENT";
    case QELM_S7_NOT_CONNECTED: return "NOT_CONNECTED";
    case QELM_S7_BAD_VALUE: return "BAD_VALUE";
    case QELM_S7_SETUP_REFUSED: return "SETUP_REFUSED";
    case QELM_S7_ACCESS_DENIED: return "ACCESS_DENIED";
    case QELM_S7_READ_FAILED: return "READ_FAILED";
    case QELM_S7_TOO_MANY_TAGS: return "TOO_MANY_TAGS";
    case QELM_S7_TOO_MANY_VARS: return "TOO_MANY_VARS";
    // A code not listed still shows its number after this generic name.
    default: return "STATUS";
    }
}

} // namespace

std::string statusName(qelm_s7_status status)
{
    // The cast makes the code print as a plain number, e.g. QELM_S7_TIMEOUT as "TIMEOUT (4)".
    return fmt::format("{} ({})", nameOf(status), static_cast<unsigned>(status));
}
