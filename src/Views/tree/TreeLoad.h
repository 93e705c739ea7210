#pragma once

#include "services/S7Lists.h"
#include "qelm_s7.h"

#include <vector>

class PlcConnection;

// What one load of the tag tree brought: the PLC's data blocks and areas, and one tag
// list per entry, in the same order.
struct LoadedTree {
    OwnedDatablockList datablocks;
    std::vector<OwnedTagList> tagLists;
    // Each block's own browse: a block whose browse failed has no tags.
    std::vector<qelm_s7_status> browseStatus;
};

struct TreeLoadResult {
    qelm_s7_status status = QELM_S7_BAD_VALUE; // 0: the tree is complete and may replace the shown one
    // The load did not fail: the user ended its connection (a disconnect, shut-down).
    bool endedByUser = false;
    LoadedTree tree;
};

// Browses the data blocks, then each block's tags, one holder request per library
// call, on the connection current when it starts: a disconnect or shut-down stops the
// running call at once, a loss stops it before the next block. The data-block browse decides the status. A block
// whose own browse fails is left without tags and the others load; a connection
// failure ends the load at once with its status. Blocking:
// the job-pool worker runs it. Throws only what allocation throws.
TreeLoadResult loadTree(PlcConnection& plc);

// The status of the first block whose browse failed; 0 when every block loaded.
qelm_s7_status firstBrowseFailure(const LoadedTree& tree);
