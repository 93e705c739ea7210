/*
 * Collects one block's tags into three growable pools (records, names and LIDs), then copies them
 * into one allocation of exactly the list's size. Each push makes room in all three pools before
 * changing any count, stores offsets rather than pointers, and hands back where the caller writes
 * the name and the LIDs. Finish builds the final tags from those offsets and releases the pools.
 */
#include "browse/tag_list_builder.h"

#include <cstring>

#include "core/alloc.h"

namespace {

// A block of a few hundred tags fits without growing.
constexpr uint32_t kInitialRecords = 256;
constexpr uint64_t kInitialNameBytes = 8192;
constexpr uint32_t kInitialLids = 1024;

// Grows a pool to hold at least `needed` items, by doubling from `initial`.
template <typename T, typename Size>
bool grow(T** pool, Size* capacity, uint64_t needed, Size initial) {
    if (needed <= *capacity) return true;
    // From capacity 0 the first size is `initial`; otherwise the size doubles until it covers
    // `needed`, e.g. capacity 256 and needed 300 give 512.
    uint64_t grown = *capacity == 0 ? initial : uint64_t{*capacity} * 2;
    while (grown < needed) grown *= 2;
    if (grown > static_cast<Size>(~Size{0})) grown = needed;
    // Refuses a byte size that size_t cannot hold instead of letting the product wrap.
    if (grown > SIZE_MAX / sizeof(T)) return false;
    void* data = qelm_s7_realloc(*pool, static_cast<size_t>(grown) * sizeof(T));
    // On failure the old pool and capacity are left as they were.
    if (data == nullptr) return false;
    *pool = static_cast<T*>(data);
    *capacity = static_cast<Size>(grown);
    return true;
}

}  // namespace

extern "C" {

uint64_t qelm_s7_tag_list_builder_bytes(const qelm_s7_tag_list_builder* builder) {
    // The name pool counts each name's NUL, so a 5-byte name adds 6 bytes here.
    return builder->name_bytes + uint64_t{builder->lid_count} * sizeof(uint32_t);
}

qelm_s7_status qelm_s7_tag_list_builder_push(qelm_s7_tag_list_builder* builder, uint8_t softdatatype,
                                             uint64_t name_length, uint32_t lid_count, char** name,
                                             uint32_t** lids) {
    if (builder->count >= QELM_S7_MAX_TAGS_PER_BLOCK) return QELM_S7_TOO_MANY_TAGS;
    // E.g. a 5-byte name with 3 LIDs needs 5 + 1 + 12 = 18 bytes.
    const uint64_t bytes = name_length + 1 + uint64_t{lid_count} * sizeof(uint32_t);
    // Checking this tag alone first keeps both operands of the sum within the bound.
    if (bytes > QELM_S7_MAX_TAG_BYTES_PER_BLOCK ||
        qelm_s7_tag_list_builder_bytes(builder) + bytes > QELM_S7_MAX_TAG_BYTES_PER_BLOCK)
        return QELM_S7_TOO_MANY_TAGS;
    // All three pools grow before any count changes, so a failure adds nothing, though a pool may
    // already have grown.
    if (!grow(&builder->records, &builder->record_capacity, uint64_t{builder->count} + 1, kInitialRecords) ||
        !grow(&builder->names, &builder->name_capacity, builder->name_bytes + name_length + 1, kInitialNameBytes) ||
        !grow(&builder->lids, &builder->lid_capacity, uint64_t{builder->lid_count} + lid_count, kInitialLids))
        return QELM_S7_NO_MEMORY;
    // Offsets rather than pointers, because a later push may move the pools; for the same reason
    // the handed-out name and LID pointers hold only until the next push.
    builder->records[builder->count++] = {builder->name_bytes, builder->lid_count, lid_count, softdatatype};
    *name = builder->names + builder->name_bytes;
    (*name)[name_length] = '\0';
    *lids = builder->lids + builder->lid_count;
    builder->name_bytes += name_length + 1;
    builder->lid_count += lid_count;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_tag_list_builder_finish(qelm_s7_tag_list_builder* builder, uint32_t access_area,
                                               uint32_t access_subarea, qelm_s7_tag_list* list) {
    list->count = 0;
    list->tags = nullptr;
    // An empty builder gives null tags and count 0, and is released.
    if (builder->count == 0) {
        qelm_s7_tag_list_builder_release(builder);
        return QELM_S7_OK;
    }
    const size_t tagBytes = size_t{builder->count} * sizeof(qelm_s7_tag);
    const size_t lidBytes = size_t{builder->lid_count} * sizeof(uint32_t);
    auto* block = static_cast<uint8_t*>(qelm_s7_malloc(tagBytes + lidBytes + builder->name_bytes));
    // The builder is left as it was, so the caller can still release it.
    if (block == nullptr) return QELM_S7_NO_MEMORY;
    auto* tags = reinterpret_cast<qelm_s7_tag*>(block);
    auto* lids = reinterpret_cast<uint32_t*>(block + tagBytes);
    char* names = reinterpret_cast<char*>(block + tagBytes + lidBytes);
    // Guarded because with no LIDs the pool may be null; the names copy needs no guard, since any
    // tag adds at least its NUL.
    if (lidBytes != 0) std::memcpy(lids, builder->lids, lidBytes);
    std::memcpy(names, builder->names, builder->name_bytes);
    for (uint32_t i = 0; i < builder->count; ++i) {
        const qelm_s7_tag_record& record = builder->records[i];
        qelm_s7_tag& tag = tags[i];
        tag.softdatatype = record.softdatatype;
        tag.address.access_area = access_area;
        tag.address.access_subarea = access_subarea;
        // A tag without a path gets a null pointer rather than one into the block.
        tag.address.lids = record.lid_count != 0 ? lids + record.lid_offset : nullptr;
        tag.address.lid_count = record.lid_count;
        tag.name = names + record.name_offset;
    }
    list->tags = tags;
    list->count = builder->count;
    qelm_s7_tag_list_builder_release(builder);
    return QELM_S7_OK;
}

void qelm_s7_tag_list_builder_release(qelm_s7_tag_list_builder* builder) {
    qelm_s7_free(builder->records);
    qelm_s7_free(builder->names);
    qelm_s7_free(builder->lids);
    // Zeroing puts the builder back in its empty state, ready for reuse.
    std::memset(builder, 0, sizeof *builder);
}

}  // extern "C"
