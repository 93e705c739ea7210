/*
 * Keeps the PLC's type descriptions from one recursive Explore and finds them by relation id. Load
 * asks once and hands the reply's objects to adopt; it remembers answer failures, so later loads
 * return them at once. Adopt takes the first object of the container class, borrows its children
 * as the type list, and builds an index of (relation id, position) pairs sorted by relation id and
 * then position. Lookup binary-searches that index, and clear frees the objects and the index and
 * zeroes everything, including a remembered failure.
 */
#include "browse/type_info_cache.h"

#include <algorithm>
#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/object_requests.h"

namespace {

bool indexBefore(const qelm_s7_type_index_entry& a, const qelm_s7_type_index_entry& b) {
    // Ties fall back to position, so among equal relation ids the earliest in reply order sorts
    // first, e.g. ids 7, 3, 7 give {3,1}, {7,0}, {7,2}.
    return a.relation_id != b.relation_id ? a.relation_id < b.relation_id : a.position < b.position;
}

// An answer that was too large or malformed; a refusal (a non-zero return
// value) may be the PLC's state of the moment and is asked again.
bool answerFailed(qelm_s7_status status) {
    return status == QELM_S7_PROTOCOL_ERROR || status == QELM_S7_BAD_VALUE;
}

void freeObjects(qelm_s7_object** objects, uint32_t count) {
    if (objects == nullptr) return;
    // Each object is freed before the array that holds it.
    for (uint32_t i = 0; i < count; ++i) qelm_s7_object_free(objects[i]);
    qelm_s7_free(objects);
}

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_type_info_cache_adopt(qelm_s7_type_info_cache* cache, qelm_s7_object** objects,
                                             uint32_t object_count) {
    // A valid cache is refused so that the objects it already owns are not replaced.
    if (cache == nullptr || cache->valid || (objects == nullptr && object_count != 0)) {
        return QELM_S7_INVALID_ARGUMENT;
    }
    const qelm_s7_object* container = nullptr;
    // Null entries are skipped; the first object of the container class is taken.
    for (uint32_t i = 0; i < object_count && container == nullptr; ++i) {
        if (objects[i] != nullptr && qelm_s7_object_class_id(objects[i]) == QELM_S7_TYPE_INFO_CLASS_ID) {
            container = objects[i];
        }
    }
    if (container == nullptr) return QELM_S7_PROTOCOL_ERROR;

    const uint32_t type_count = qelm_s7_object_child_count(container);
    qelm_s7_object** types = qelm_s7_object_children(container);
    // The index grows with the reply, within the budget of its message.
    const qelm_s7::DecodeBudgetScope budget;
    // A type list that overruns the decode budget is reported as a protocol error.
    if (!qelm_s7_decode_budget_charge_block(uint64_t{type_count} * sizeof(qelm_s7_type_index_entry)))
        return QELM_S7_PROTOCOL_ERROR;
    qelm_s7::HookPtr<qelm_s7_type_index_entry> index(static_cast<qelm_s7_type_index_entry*>(
        type_count == 0 ? nullptr : qelm_s7_malloc(static_cast<size_t>(type_count) * sizeof(qelm_s7_type_index_entry))));
    if (type_count != 0) {
        // The cache is written only after every step has succeeded, so on any failure it is
        // unchanged and the caller still owns objects.
        if (!index) return QELM_S7_NO_MEMORY;
        for (uint32_t i = 0; i < type_count; ++i) {
            index.get()[i] = {qelm_s7_object_relation_id(types[i]), i};
        }
        std::sort(index.get(), index.get() + type_count, indexBefore);
    }
    cache->objects = objects;
    cache->object_count = object_count;
    cache->types = types;
    cache->type_count = type_count;
    cache->index = index.release();
    cache->valid = 1;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_type_info_cache_load(qelm_s7_session* session, uint32_t timeout_ms,
                                            qelm_s7_type_info_cache* cache) {
    if (session == nullptr || cache == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // A valid cache answers without sending a request.
    if (cache->valid) return QELM_S7_OK;
    if (cache->failed != QELM_S7_OK) return cache->failed;

    qelm_s7_explore_request request{};
    request.explore_id = QELM_S7_TYPE_INFO_EXPLORE_ID;
    request.children_recursive = 1;
    qelm_s7_explore_response reply{};
    // The reply and the index built from it share one budget.
    const qelm_s7::DecodeBudgetScope budget;
    qelm_s7_status status = qelm_s7_explore(session, &request, QELM_S7_PROTOCOL_V2, true, timeout_ms, &reply);
    if (status == QELM_S7_OK) {
        // A non-zero return value from the PLC becomes QELM_S7_SYSTEM_EVENT, and adopt is not
        // called.
        status = reply.return_value != 0 ? qelm_s7_status{QELM_S7_SYSTEM_EVENT}
                                         : qelm_s7_type_info_cache_adopt(cache, reply.objects, reply.object_count);
        // After a failed adopt the objects still belong to the reply, so they are freed with it.
        if (status != QELM_S7_OK) qelm_s7_explore_response_free(&reply);
    }
    if (status != QELM_S7_OK) {
        // Only too-large or malformed answers are remembered; any other failure lets the next load
        // ask again.
        if (answerFailed(status)) cache->failed = status;
        return status;
    }
    // The cache owns the objects now; the reply record keeps nothing.
    std::memset(&reply, 0, sizeof reply);
    return QELM_S7_OK;
}

void qelm_s7_type_info_cache_clear(qelm_s7_type_info_cache* cache) {
    if (cache == nullptr) return;
    // types is not freed on its own: its entries are children of the container object, which is
    // one of objects.
    freeObjects(cache->objects, cache->object_count);
    qelm_s7_free(cache->index);
    std::memset(cache, 0, sizeof *cache);
}

const qelm_s7_object* qelm_s7_type_info_cache_find(const qelm_s7_type_info_cache* cache, uint32_t relation_id) {
    uint32_t position = 0;
    // The position is filled in but discarded.
    return qelm_s7_type_info_cache_lookup(cache, relation_id, &position);
}

const qelm_s7_object* qelm_s7_type_info_cache_lookup(const qelm_s7_type_info_cache* cache, uint32_t relation_id,
                                                     uint32_t* position) {
    // Relation id 0 and an empty type list always give null; with no types the index is null and
    // is never searched.
    if (cache == nullptr || position == nullptr || !cache->valid || relation_id == 0 || cache->type_count == 0) {
        return nullptr;
    }
    const qelm_s7_type_index_entry key{relation_id, 0};
    const qelm_s7_type_index_entry* begin = cache->index;
    const qelm_s7_type_index_entry* end = begin + cache->type_count;
    // The key's position 0 sorts before any entry with the same id, so lower_bound lands on the
    // first of them, e.g. id 7 finds {7,0} before {7,2}.
    const qelm_s7_type_index_entry* found = std::lower_bound(begin, end, key, indexBefore);
    if (found == end || found->relation_id != relation_id) return nullptr;
    *position = found->position;
    // The position indexes types, not the index array.
    return cache->types[found->position];
}

}  // extern "C"
