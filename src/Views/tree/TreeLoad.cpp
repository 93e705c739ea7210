/*
 * Loads the tag tree through the connection holder. One request lists the data blocks, then one
 * request per block lists its tags, all on the link value read at the start. A failed list or a
 * connection failure during a block stops the load, and the result records whether the user ended
 * the connection. Any other failure of a block is kept in that block's entry, and
 * firstBrowseFailure later reports the first one.
 */
#include "Views/tree/TreeLoad.h"

#include "services/PlcConnection.h"

#include <algorithm>

namespace {

void endLoad(TreeLoadResult& result, qelm_s7_status status, const PlcConnection& plc, std::uint64_t link)
{
    result.status = status;
    result.endedByUser = plc.endedByUser(link);
}

} // namespace

TreeLoadResult loadTree(PlcConnection& plc)
{
    const std::uint64_t link = plc.link();
    TreeLoadResult result;
    LoadedTree& tree = result.tree;
    const qelm_s7_status listed = plc.request(link, [&](qelm_s7_client* client) {
        return qelm_s7_browse_datablocks(client, tree.datablocks.out());
    });
    if (listed != QELM_S7_OK) {
        endLoad(result, listed, plc, link);
        return result;
    }
    // Set only after the list succeeded: a block's own browse failure leaves the overall status at
    // 0.
    result.status = listed;

    const qelm_s7_datablock_list& blocks = tree.datablocks.get();
    tree.tagLists.resize(blocks.count);
    // Entries start as QELM_S7_BAD_VALUE, so blocks never reached after an early return count as
    // failed, not as loaded.
    tree.browseStatus.resize(blocks.count, QELM_S7_BAD_VALUE);
    for (std::uint32_t i = 0; i < blocks.count; ++i) {
        const qelm_s7_status status = plc.request(link, [&](qelm_s7_client* client) {
            return qelm_s7_browse_tags(client, &blocks.entries[i], tree.tagLists[i].out());
        });
        tree.browseStatus[i] = status;
        if (isConnectionFailure(status)) {
            endLoad(result, status, plc, link);
            return result;
        }
    }
    return result;
}

qelm_s7_status firstBrowseFailure(const LoadedTree& tree)
{
    const auto failed = std::find_if(tree.browseStatus.begin(), tree.browseStatus.end(),
                                     [](qelm_s7_status status) { return status != QELM_S7_OK; });
    return failed != tree.browseStatus.end() ? *failed : qelm_s7_status{QELM_S7_OK};
}
