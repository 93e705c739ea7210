// Type descriptions from the PLC through the cache and the tag walk: any
// input decodes, flattens within the block bound or fails with a status, and
// leaves nothing allocated. Oracle: every tag is named below its block and
// addressed below the block's RID.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "browse/browse.h"
#include "codec/object.h"
#include "core/alloc.h"
#include "fuzz_alloc.h"

namespace {

constexpr uint32_t kMaxObjects = 16;
constexpr uint32_t kMaxBlocks = 32;
constexpr uint8_t kObjectStart = 0xA1;

// Tags flattened per input at most (past it no further type is flattened):
// the library bounds each block, the harness bounds the sum of its blocks.
constexpr uint64_t kMaxTagsPerInput = QELM_S7_MAX_TAGS_PER_BLOCK;

uint32_t flatten(const qelm_s7_type_info_cache* cache, uint32_t rid, uint32_t type_rid) {
    qelm_s7_datablock block{rid & 0xFFFFu, rid, type_rid, const_cast<char*>("DB"), QELM_S7_OK};
    qelm_s7_tag_list tags{};
    const qelm_s7_status status = qelm_s7_browse_list_tags(&block, cache, &tags);
    if (status != QELM_S7_OK && (tags.count != 0 || tags.tags != nullptr)) std::abort();
    if (tags.count > QELM_S7_MAX_TAGS_PER_BLOCK) std::abort();
    for (uint32_t i = 0; i < tags.count; ++i) {
        const qelm_s7_tag& tag = tags.tags[i];
        if (std::strncmp(tag.name, "DB.", 3) != 0 || tag.address.access_area != rid || tag.address.lid_count == 0) {
            std::abort();
        }
    }
    // A list refused at a bound may have cost a whole block's walk.
    const uint32_t count = status == QELM_S7_TOO_MANY_TAGS ? QELM_S7_MAX_TAGS_PER_BLOCK : tags.count;
    qelm_s7_tag_list_free(&tags);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    auto** objects = static_cast<qelm_s7_object**>(qelm_s7_malloc(kMaxObjects * sizeof(qelm_s7_object*)));
    if (objects == nullptr) std::abort();
    uint32_t count = 0;
    while (count < kMaxObjects && in.cur < in.end && *in.cur == kObjectStart &&
           qelm_s7_object_decode(&in, &objects[count]) == 0) {
        ++count;
    }
    qelm_s7_type_info_cache cache{};
    if (qelm_s7_type_info_cache_adopt(&cache, objects, count) != QELM_S7_OK) {
        for (uint32_t i = 0; i < count; ++i) qelm_s7_object_free(objects[i]);
        qelm_s7_free(objects);
        return 0;
    }
    // Each type once, as a data block or (every other one) as an area.
    uint64_t flattened = 0;
    for (uint32_t i = 0; i < cache.type_count && i < kMaxBlocks && flattened < kMaxTagsPerInput; ++i) {
        const uint32_t type_rid = qelm_s7_object_relation_id(cache.types[i]);
        flattened += flatten(&cache, i % 2 == 0 ? QELM_S7_DATABLOCK_RID_BASE + i : 80, type_rid);
    }
    qelm_s7_type_info_cache_clear(&cache);
    return 0;
}
