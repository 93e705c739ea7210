/*
 * Loads the PLC's tag tree over the shared connection: first the list of data blocks, then each
 * block's tag list. Each library call runs in its own withClient, so the lock is released between
 * blocks. A block that fails on its own only has its status recorded. A connection failure ends
 * the load and returns that status with the blocks browsed so far.
 */
#include "TreeLoad.h"

#include "PlcConnection.h"

// These are the statuses that mean the connection itself is gone or unusable, as opposed to one
// block's refusal.
bool isConnectionFailure(qelm_s7_status status) noexcept
{
    switch (status) {
    case QELM_S7_TIMEOUT:
    case QELM_S7_TLS_FAILED:
    case QELM_S7_TRANSPORT_FAILED:
    case QELM_S7_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

// Fixed names for logging; any value not listed yields "unknown status".
const char* statusName(qelm_s7_status status) noexcept
{
    switch (status) {
    case QELM_S7_OK: return "QELM_S7_OK";
    case QELM_S7_INVALID_ARGUMENT: return "QELM_S7_INVALID_ARGUMENT";
    case QELM_S7_NO_MEMORY: return "QELM_S7_NO_MEMORY";
    case QELM_S7_CONNECT_FAILED: return "QELM_S7_CONNECT_FAILED";
    case QELM_S7_TIMEOUT: return "QELM_S7_TIMEOUT";
    case QELM_S7_PROTOCOL_ERROR: return "QELM_S7_PROTOCOL_ERROR";
    case QELM_S7_TLS_FAILED: return "QELM_S7_TLS_FAILED";
    case QELM_S7_TRANSPORT_FAILED: return "QELM_S7_TRANSPORT_FAILED";
    case QELM_S7_SYSTEM_EVENT: return "QELM_S7_SYSTEM_EVENT";
    case QELM_S7_NOT_CONNECTED: return "QELM_S7_NOT_CONNECTED";
    case QELM_S7_BAD_VALUE: return "QELM_S7_BAD_VALUE";
    case QELM_S7_SETUP_REFUSED: return "QELM_S7_SETUP_REFUSED";
    case QELM_S7_ACCESS_DENIED: return "QELM_S7_ACCESS_DENIED";
    case QELM_S7_READ_FAILED: return "QELM_S7_READ_FAILED";
    case QELM_S7_TOO_MANY_TAGS: return "QELM_S7_TOO_MANY_TAGS";
    case QELM_S7_TOO_MANY_VARS: return "QELM_S7_TOO_MANY_VARS";
    default: return "unknown status";
    }
}

TreeLoadResult loadTree(PlcConnection& plc)
{
    TreeLoadResult result;
    LoadedTree& tree = result.tree;
    result.status = QELM_S7_BAD_VALUE;
    plc.withClient([&](qelm_s7_client* client) { result.status = qelm_s7_browse_datablocks(client, tree.datablocks.out()); });
    // On a failed block listing no tag list is sized or touched.
    if (result.status != QELM_S7_OK)
        return result;

    const qelm_s7_datablock_list& blocks = tree.datablocks.get();
    tree.tagLists.resize(blocks.count);
    // Blocks not reached because the load stopped keep BAD_VALUE.
    tree.browseStatus.resize(blocks.count, QELM_S7_BAD_VALUE);
    for (std::uint32_t i = 0; i < blocks.count; ++i) {
        qelm_s7_status status = QELM_S7_BAD_VALUE;
        plc.withClient([&](qelm_s7_client* client) {
            status = qelm_s7_browse_tags(client, &blocks.entries[i], tree.tagLists[i].out());
        });
        tree.browseStatus[i] = status;
        if (isConnectionFailure(status)) {
            result.status = status;
            return result;
        }
    }
    // OK here even if some blocks failed; callers must read browseStatus for each block.
    return result;
}
