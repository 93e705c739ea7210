// A simulated PLC's tags browsed with the library, for tests that watch them; the list
// lives as long as the object.
#pragma once

#include "plcsim_fixture.h"
#include "qelm_s7.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace app_test {

class BrowsedTags {
public:
    // Every data block's tags; empty when the PLC cannot be browsed.
    explicit BrowsedTags(qelm_test::PlcSim& sim)
    {
        qelm_s7_client* client = qelm_s7_client_new();
        qelm_s7_datablock_list blocks{};
        if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), 5000) == QELM_S7_OK &&
            qelm_s7_browse_datablocks(client, &blocks) == QELM_S7_OK) {
            for (std::uint32_t i = 0; i < blocks.count; ++i) {
                lists.push_back({});
                qelm_s7_browse_tags(client, &blocks.entries[i], &lists.back());
            }
        }
        qelm_s7_datablock_list_free(&blocks);
        qelm_s7_client_free(client);
    }
    ~BrowsedTags()
    {
        for (qelm_s7_tag_list& list : lists)
            qelm_s7_tag_list_free(&list);
    }
    BrowsedTags(const BrowsedTags&) = delete;
    BrowsedTags& operator=(const BrowsedTags&) = delete;

    // The tag with this full name, or null.
    const qelm_s7_tag* find(std::string_view name) const
    {
        for (const qelm_s7_tag_list& list : lists) {
            for (std::uint32_t i = 0; i < list.count; ++i) {
                if (name == list.tags[i].name)
                    return &list.tags[i];
            }
        }
        return nullptr;
    }

private:
    std::vector<qelm_s7_tag_list> lists;
};

} // namespace app_test
