#include "TreeLoad.h"

#include "PlcConnection.h"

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

TreeLoadResult loadTree(PlcConnection& plc)
{
    TreeLoadResult result;
    LoadedTree& tree = result.tree;
    result.status = QELM_S7_BAD_VALUE;
    plc.withClient([&](qelm_s7_client* client) { result.status = qelm_s7_browse_datablocks(client, tree.datablocks.out()); });
    if (result.status != QELM_S7_OK)
        return result;

    const qelm_s7_datablock_list& blocks = tree.datablocks.get();
    tree.tagLists.resize(blocks.count);
    for (std::uint32_t i = 0; i < blocks.count; ++i) {
        qelm_s7_status status = QELM_S7_BAD_VALUE;
        plc.withClient([&](qelm_s7_client* client) {
            status = qelm_s7_browse_tags(client, &blocks.entries[i], tree.tagLists[i].out());
        });
        if (isConnectionFailure(status)) {
            result.status = status;
            return result;
        }
    }
    return result;
}
