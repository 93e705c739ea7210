/*
 * Builds the list of a PLC's data blocks and areas. An Explore with a data-block filter returns
 * named objects. collect turns each new data block into a list entry and, in a parallel array, an
 * address of its type-information RID. readTypeInfoRids reads those addresses in batches and
 * stores each RID or marks the block failed, and the five fixed areas are appended last. Every
 * allocation sized by the reply is charged to the decode budget before it is made, and the entries
 * array grows by a capacity the caller keeps beside the list.
 */
#include <cstring>

#include "browse/browse.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "core/text.h"
#include "requests/object_requests.h"
#include "requests/variables.h"

namespace {

constexpr uint32_t kExploreRoot = 3;
constexpr uint32_t kNameAttribute = 233;
constexpr uint32_t kFilterStructId = 1246;
constexpr uint32_t kFilterDepth = 1247;
constexpr uint32_t kFilterFlags = 1249;
constexpr uint32_t kFilterMask = 1250;
constexpr uint32_t kFilterClass = 1251;
constexpr int32_t kFilterDepthValue = 8;
constexpr uint32_t kFilterMaskElements = 32;
// Sizes kAreas, and is the extra room collect reserves behind every block.
constexpr uint32_t kAreaCount = 5;
constexpr uint32_t kEntryArrayInitialCapacity = 16;

// An area has no block number and a fixed type-information RID, so it needs no read and is
// appended after the reads.
struct Area {
    uint32_t rid;
    uint32_t type_info_rid;
    const char* name;
};
constexpr Area kAreas[kAreaCount] = {
    {80, 0x90010000u, "I"},
    {81, 0x90020000u, "Q"},
    {82, 0x90030000u, "M"},
    {83, 0x90060000u, "S7Counters"},
    {84, 0x90050000u, "S7Timers"},
};

// Everything the listing allocates in numbers the PLC decides is charged
// to the decode budget of its reply, before it is made; beyond it the reply
// counts as one that cannot be taken in.
qelm_s7_status charge(uint64_t bytes) {
    // A refused charge becomes QELM_S7_PROTOCOL_ERROR, the status 5 the header gives for replies
    // beyond the budget.
    return qelm_s7_decode_budget_charge_block(bytes) ? qelm_s7_status{QELM_S7_OK}
                                                     : qelm_s7_status{QELM_S7_PROTOCOL_ERROR};
}

// Grows the entry array to hold at least needed entries: 16 at first, then
// doubling, straight to needed once doubling would pass 2^31.
qelm_s7_status reserveEntries(qelm_s7_datablock_list* list, uint32_t* capacity, uint32_t needed) {
    if (needed <= *capacity) return QELM_S7_OK;
    // Example: capacity 0 and needed 6 give 16; capacity 16 and needed 17 give 32. The arithmetic
    // is 64-bit, so doubling cannot wrap.
    uint64_t grown = *capacity == 0 ? kEntryArrayInitialCapacity : *capacity;
    while (grown < needed) grown *= 2;
    // Example: capacity 0x60000000 and needed 0x60000001 would double to 0xC0000000, so exactly
    // needed is allocated instead.
    if (grown > 0x7FFFFFFFu) grown = needed;
    // The charge comes before the allocation, and a failure at either step leaves entries and
    // capacity as they were.
    const qelm_s7_status charged = charge(grown * sizeof(qelm_s7_datablock));
    if (charged != QELM_S7_OK) return charged;
    void* entries = qelm_s7_realloc(list->entries, static_cast<size_t>(grown) * sizeof(qelm_s7_datablock));
    if (entries == nullptr) return QELM_S7_NO_MEMORY;
    list->entries = static_cast<qelm_s7_datablock*>(entries);
    *capacity = static_cast<uint32_t>(grown);
    return QELM_S7_OK;
}

// Block numbers already listed: a PLC has at most 65,536 blocks, so a reply
// that names one again adds nothing.
class Listed {
public:
    // Seeds the set with the data blocks already in the list, so a list holding earlier entries is
    // not given a block twice; area entries fail isDatablock and are left out.
    explicit Listed(const qelm_s7_datablock_list* list) {
        for (uint32_t i = 0; i < list->count; ++i)
            if (isDatablock(list->entries[i].rid)) (void)add(list->entries[i].rid);
    }
    // false when the block was listed before.
    bool add(uint32_t rid) {
        // One bit per 16-bit block number, in 1024 words; rid 0x8A0E0005 gives number 5, which is
        // bit 5 of word 0.
        const uint32_t number = rid & 0xFFFFu;
        const uint64_t bit = uint64_t{1} << (number % 64);
        if ((bits_[number / 64] & bit) != 0) return false;
        bits_[number / 64] |= bit;
        return true;
    }

private:
    static bool isDatablock(uint32_t rid) { return (rid >> 16) == (QELM_S7_DATABLOCK_RID_BASE >> 16); }
    uint64_t bits_[QELM_S7_MAX_DATABLOCKS / 64] = {};
};

// The block's name, or null when the object is not a named data block.
bool datablockName(const qelm_s7_object* object, const char** name, uint32_t* length) {
    // An object counts only with the data-block class id, a RID in the data-block range and a name
    // attribute that holds a wide string.
    if (object == nullptr || qelm_s7_object_class_id(object) != QELM_S7_DATABLOCK_CLASS_ID) return false;
    if ((qelm_s7_object_relation_id(object) >> 16) != (QELM_S7_DATABLOCK_RID_BASE >> 16)) return false;
    qelm_s7_value* value = nullptr;
    if (qelm_s7_object_get_attribute(object, kNameAttribute, &value) != 0) return false;
    return qelm_s7_value_get_wstring(value, name, length) == QELM_S7_OK;
}

// Takes ownership of element: a null one is treated as a failed allocation, and one the struct
// refuses is freed, so callers can pass a constructor's result directly.
qelm_s7_status attach(qelm_s7_value* structure, uint32_t key, qelm_s7_value* element) {
    if (element == nullptr) return QELM_S7_NO_MEMORY;
    if (qelm_s7_value_struct_set(structure, key, element) != QELM_S7_OK) {
        qelm_s7_value_free(element);
        return QELM_S7_NO_MEMORY;
    }
    return QELM_S7_OK;
}

// Builds a filter mask of 32 zero UDINTs; any failure frees what was built.
qelm_s7_status buildMask(qelm_s7_value** out) {
    qelm_s7_value* mask = qelm_s7_value_new_array(QELM_S7_TYPE_UDINT, QELM_S7_FLAG_ARRAY);
    if (mask == nullptr) return QELM_S7_NO_MEMORY;
    for (uint32_t i = 0; i < kFilterMaskElements; ++i) {
        qelm_s7_value* zero = qelm_s7_value_new_udint(0);
        if (zero == nullptr || qelm_s7_value_array_append(mask, zero) != QELM_S7_OK) {
            qelm_s7_value_free(zero);
            qelm_s7_value_free(mask);
            return QELM_S7_NO_MEMORY;
        }
    }
    *out = mask;
    return QELM_S7_OK;
}

// Reads the type-information RIDs of the collected blocks, at most
// max_per_read addresses per request, into their entries.
qelm_s7_status readTypeInfoRids(qelm_s7_session* session, uint32_t max_per_read, uint32_t timeout_ms,
                                const qelm_s7_item_address* addresses, qelm_s7_datablock_list* list) {
    // Called only on a list emptied before collect, so entry i and addresses[i] describe the same
    // block.
    const uint32_t kept = list->count;
    // One slot array is reused by every batch and is never larger than the block count.
    const uint32_t slots = max_per_read < kept ? max_per_read : kept;
    const qelm_s7_status charged = charge(uint64_t{slots} * sizeof(qelm_s7_item_address*));
    if (charged != QELM_S7_OK) return charged;
    qelm_s7::HookPtr<const qelm_s7_item_address*> batch(
        static_cast<const qelm_s7_item_address**>(qelm_s7_malloc(slots * sizeof(qelm_s7_item_address*))));
    if (!batch) return QELM_S7_NO_MEMORY;
    // Ceiling division: 10 blocks at 4 per read give batches of 4, 4 and 2.
    const uint32_t batches = kept / max_per_read + (kept % max_per_read != 0 ? 1 : 0);
    for (uint32_t j = 0; j < batches; ++j) {
        const uint32_t first = j * max_per_read;  // below kept, so no wrap
        const uint32_t count = kept - first < max_per_read ? kept - first : max_per_read;
        // The batch points into addresses, which must stay alive until the loop ends.
        for (uint32_t i = 0; i < count; ++i) batch.get()[i] = &addresses[first + i];
        const qelm_s7_address_list request{batch.get(), count};
        qelm_s7_get_multi_variables_response reply{};
        const qelm_s7_status status =
            qelm_s7_get_multi_variables(session, &request, QELM_S7_PROTOCOL_V2, true, timeout_ms, &reply);
        // A failed request ends the read; RIDs from earlier batches stay, and the caller frees the
        // list.
        if (status != QELM_S7_OK) return status;
        // Error items and a refused batch leave those blocks at RID 0; an
        // error item also marks its block, whose tags then cannot be listed.
        for (uint32_t v = 0; v < reply.value_count; ++v) {
            uint32_t rid = 0;
            // Item numbers are 1-based within the batch. The sum is 64-bit, so an item number of 0
            // wraps far beyond kept and is dropped.
            const uint64_t index = uint64_t{first} + reply.value_item_numbers[v] - 1;
            // A value that is not a RID leaves the block at RID 0.
            if (index < kept && qelm_s7_value_get_rid(reply.values[v], &rid) == QELM_S7_OK) {
                list->entries[index].type_info_rid = rid;
            }
        }
        for (uint32_t e = 0; e < reply.error_count; ++e) {
            const uint64_t index = uint64_t{first} + reply.error_item_numbers[e] - 1;
            // This is the type_info_status 13 that qelm_s7_browse_list_tags later returns for this
            // block.
            if (index < kept) list->entries[index].type_info_status = QELM_S7_READ_FAILED;
        }
        qelm_s7_get_multi_variables_response_free(&reply);
    }
    return QELM_S7_OK;
}

// Clears all count slots, including ones collect never filled, which are still as the memset left
// them.
void clearAddresses(qelm_s7_item_address* addresses, uint32_t count) {
    if (addresses == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) qelm_s7_item_address_clear(&addresses[i]);
    qelm_s7_free(addresses);
}

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_datablock_filter_new(qelm_s7_value** out) {
    if (out == nullptr) return QELM_S7_INVALID_ARGUMENT;
    *out = nullptr;
    qelm_s7_value* filter = qelm_s7_value_new_struct(kFilterStructId);
    if (filter == nullptr) return QELM_S7_NO_MEMORY;
    qelm_s7_value* mask = nullptr;
    // Each step runs only if every step before it succeeded. On the first failure the filter is
    // freed and that status returned; attach has already freed an element it could not attach.
    qelm_s7_status status = attach(filter, kFilterDepth, qelm_s7_value_new_dint(kFilterDepthValue));
    if (status == QELM_S7_OK) status = attach(filter, kFilterFlags, qelm_s7_value_new_udint(0));
    if (status == QELM_S7_OK) status = buildMask(&mask);
    if (status == QELM_S7_OK) status = attach(filter, kFilterMask, mask);
    if (status == QELM_S7_OK) status = attach(filter, kFilterClass, qelm_s7_value_new_rid(QELM_S7_DATABLOCK_CLASS_ID));
    if (status != QELM_S7_OK) {
        qelm_s7_value_free(filter);
        return status;
    }
    *out = filter;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_datablocks_collect(qelm_s7_object* const* objects, uint32_t object_count,
                                          qelm_s7_datablock_list* list, uint32_t* capacity,
                                          qelm_s7_item_address* addresses) {
    // The arrays may be null only when there are no objects.
    if ((objects == nullptr && object_count != 0) || list == nullptr || capacity == nullptr ||
        (addresses == nullptr && object_count != 0)) {
        return QELM_S7_INVALID_ARGUMENT;
    }
    const qelm_s7::DecodeBudgetScope budget;
    // Addresses are indexed from the first entry this call appends, not from the start of the
    // list.
    const uint32_t start = list->count;
    Listed listed(list);
    for (uint32_t i = 0; i < object_count; ++i) {
        const char* name = nullptr;
        uint32_t length = 0;
        if (!datablockName(objects[i], &name, &length)) continue;
        const uint32_t rid = qelm_s7_object_relation_id(objects[i]);
        // Duplicate block numbers are skipped, so at most 65,536 addresses are ever filled, which
        // matches how the caller sizes the array.
        if (!listed.add(rid)) continue;
        // Room for this block and the five areas that always follow.
        if (list->count > UINT32_MAX - (kAreaCount + 1)) return QELM_S7_INVALID_ARGUMENT;
        // The guard above keeps count + 6 from wrapping. Because area room is reserved with every
        // block, append_areas later finds the space already there.
        qelm_s7_status status = reserveEntries(list, capacity, list->count + kAreaCount + 1);
        // Escaping writes each NUL as two characters, so the copy needs length + NULs + 1: a
        // 3-character name with one NUL costs 5 bytes.
        if (status == QELM_S7_OK) status = charge(uint64_t{length} + qelm_s7_nul_count(name, length) + 1);
        if (status == QELM_S7_OK) status = charge(sizeof(uint32_t));  // the address's one LID
        if (status != QELM_S7_OK) return status;
        char* copy = qelm_s7_str_dup_escaping_nul(name, length);
        if (copy == nullptr) return QELM_S7_NO_MEMORY;
        // The first field is the low 16 bits of the RID (5 for 0x8A0E0005); the type-information
        // RID stays 0 until the read fills it.
        list->entries[list->count++] = {rid & 0xFFFFu, rid, 0, copy, QELM_S7_OK};
        qelm_s7_item_address* address = &addresses[list->count - 1 - start];
        // The address reads LID 1 of the block itself in the data-block subarea, which holds its
        // type-information RID.
        address->access_area = rid;
        address->access_subarea = QELM_S7_DATABLOCK_SUBAREA;
        status = qelm_s7_item_address_push_lid(address, QELM_S7_TYPE_INFO_LID);
        // On failure the entry just added stays in the list, and the caller frees it.
        if (status != QELM_S7_OK) return status;
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_datablocks_append_areas(qelm_s7_datablock_list* list, uint32_t* capacity) {
    if (list == nullptr || capacity == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // Keeps count + 5 from wrapping.
    if (list->count > UINT32_MAX - kAreaCount) return QELM_S7_INVALID_ARGUMENT;
    const qelm_s7::DecodeBudgetScope budget;
    const qelm_s7_status status = reserveEntries(list, capacity, list->count + kAreaCount);
    if (status != QELM_S7_OK) return status;
    for (const Area& area : kAreas) {
        char* name = qelm_s7_str_dup(area.name);
        if (name == nullptr) return QELM_S7_NO_MEMORY;
        // Areas get block number 0 and their fixed type-information RID.
        list->entries[list->count++] = {0, area.rid, area.type_info_rid, name, QELM_S7_OK};
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_list_datablocks(qelm_s7_session* session, uint32_t max_per_read, uint32_t timeout_ms,
                                              qelm_s7_datablock_list* list) {
    // A max_per_read of 0 is refused because batching divides by it.
    if (session == nullptr || list == nullptr || max_per_read == 0) return QELM_S7_INVALID_ARGUMENT;
    // One budget for the listing's reply, the list built from it and the
    // type-information reads: what the PLC sends costs at most the budget.
    const qelm_s7::DecodeBudgetScope budget;
    qelm_s7_value* filter = nullptr;
    qelm_s7_status status = qelm_s7_datablock_filter_new(&filter);
    if (status != QELM_S7_OK) return status;
    const uint32_t attributes[1] = {kNameAttribute};
    qelm_s7_explore_request request{};
    request.explore_id = kExploreRoot;
    request.children_recursive = 1;
    request.attribute_count = 1;
    request.attribute_ids = attributes;
    request.filter = filter;
    qelm_s7_explore_response reply{};
    status = qelm_s7_explore(session, &request, QELM_S7_PROTOCOL_V2, true, timeout_ms, &reply);
    // The filter is freed whether or not the Explore succeeded.
    qelm_s7_value_free(filter);
    if (status != QELM_S7_OK) return status;
    if (reply.return_value != 0) {
        qelm_s7_explore_response_free(&reply);
        // A non-zero Explore return value gives status 8, and the list is left untouched.
        return QELM_S7_SYSTEM_EVENT;
    }

    // The list is rebuilt from scratch here. Entries it held before are not freed here, so the
    // caller frees them first.
    list->entries = nullptr;
    list->count = 0;
    uint32_t capacity = 0;
    qelm_s7_item_address* addresses = nullptr;
    // One address per block, and each block is listed once.
    const uint32_t address_count =
        reply.object_count < QELM_S7_MAX_DATABLOCKS ? reply.object_count : QELM_S7_MAX_DATABLOCKS;
    // Example: a reply of 100,000 objects gets 65,536 address slots, and a reply with no objects
    // gets no array at all.
    if (address_count != 0) {
        const size_t bytes = static_cast<size_t>(address_count) * sizeof(qelm_s7_item_address);
        status = charge(bytes);
        if (status == QELM_S7_OK) {
            addresses = static_cast<qelm_s7_item_address*>(qelm_s7_malloc(bytes));
            if (addresses == nullptr) status = QELM_S7_NO_MEMORY;
        }
        if (status != QELM_S7_OK) {
            qelm_s7_explore_response_free(&reply);
            return status;
        }
        // Zeroed so every slot starts with no LIDs and unfilled slots can be cleared like filled
        // ones.
        std::memset(addresses, 0, bytes);
    }
    // Collect copies each name before the reply that holds it is freed below.
    status = qelm_s7_datablocks_collect(reply.objects, reply.object_count, list, &capacity, addresses);
    qelm_s7_explore_response_free(&reply);
    // With no blocks there is nothing to read.
    if (status == QELM_S7_OK && list->count != 0) {
        status = readTypeInfoRids(session, max_per_read, timeout_ms, addresses, list);
    }
    // Addresses are freed before the areas go in, since areas need no read.
    clearAddresses(addresses, address_count);
    if (status == QELM_S7_OK) status = qelm_s7_datablocks_append_areas(list, &capacity);
    // Any failure frees the whole list, leaving it empty.
    if (status != QELM_S7_OK) qelm_s7_datablock_list_free(list);
    return status;
}

void qelm_s7_datablock_list_free(qelm_s7_datablock_list* list) {
    if (list == nullptr) return;
    // Frees each name and then the array, and leaves the list empty and ready to be filled again.
    for (uint32_t i = 0; i < list->count; ++i) qelm_s7_free(list->entries[i].name);
    qelm_s7_free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

}  // extern "C"
