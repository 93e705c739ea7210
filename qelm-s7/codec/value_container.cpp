// Arrays and structs: attaching elements, looking them up, repeated keys.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/value_internal.h"
#include "core/alloc.h"

namespace {

// A container holds at most 4294967294 entries.
constexpr uint32_t kMaxEntries = 0xFFFFFFFE;

// Points at the container's own entries pointer and count, so attach and reserve can grow or
// replace the block in place for either kind of container.
struct Entries {
    qelm_s7_value_entry** entries;
    uint32_t* count;
};

// Arrays and structs keep their entries in different payload members.
bool entriesOf(qelm_s7_value* container, Entries* out) {
    if (container == nullptr) return false;
    if (container->kind == QELM_S7_KIND_ARRAY) {
        *out = {&container->payload.array.entries, &container->payload.array.count};
        return true;
    }
    if (container->kind == QELM_S7_KIND_STRUCT) {
        *out = {&container->payload.structure.entries, &container->payload.structure.count};
        return true;
    }
    return false;
}

// Read-only view of the same entries, reached through the mutable overload; false for null or for
// a value that is neither an array nor a struct.
bool entriesOf(const qelm_s7_value* container, const qelm_s7_value_entry** entries, uint32_t* count) {
    Entries e;
    if (!entriesOf(const_cast<qelm_s7_value*>(container), &e)) return false;
    *entries = *e.entries;
    *count = *e.count;
    return true;
}

// Entries grow by doubling, so the capacity follows from the count alone
// and the record needs no field for it: at least four slots, then the next
// power of two.
size_t capacityFor(uint32_t count) {
    // An empty container has no block. Otherwise, count 3 gives 4, count 5 gives 8 and count 4
    // gives 4, which means the block is full.
    if (count == 0) return 0;
    return std::max<size_t>(4, std::bit_ceil(static_cast<size_t>(count)));
}

bool isOwnAncestor(const qelm_s7_value* container, const qelm_s7_value* element) {
    // Walks up from the container through the parent links. If the element is the container or one
    // of its ancestors, attaching it would make a cycle.
    for (const qelm_s7_value* v = container; v != nullptr; v = v->parent)
        if (v == element) return true;
    return false;
}

bool canAdopt(const qelm_s7_value* container, const qelm_s7_value* element) {
    // The element must not already belong to another container (its parent link is empty) and must
    // not close a loop.
    return element != nullptr && element->parent == nullptr && !isOwnAncestor(container, element);
}

bool fitsArray(const qelm_s7_value* array, const qelm_s7_value* element, bool sparse) {
    // Sparse arrays take only sparse elements, and plain or address arrays take only plain ones.
    // The element must have the array's type and must not be an array itself, so arrays never nest
    // directly.
    if (array == nullptr || element == nullptr || array->kind != QELM_S7_KIND_ARRAY) return false;
    const bool isSparse = array->flags == QELM_S7_FLAG_SPARSE_ARRAY;
    const bool isPlain = array->flags == QELM_S7_FLAG_ARRAY || array->flags == QELM_S7_FLAG_ADDRESS_ARRAY;
    if (sparse ? !isSparse : !isPlain) return false;
    return element->type == array->type && element->kind != QELM_S7_KIND_ARRAY;
}

// A linear scan that returns the first entry with the key, or null.
const qelm_s7_value_entry* findKey(const qelm_s7_value_entry* entries, uint32_t count, uint32_t key) {
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].key == key) return &entries[i];
    return nullptr;
}

// Each key with its position, so that sorting groups equal keys and keeps
// them in insertion order.
uint64_t* sortedKeyPositions(const qelm_s7_value_entry* entries, uint32_t count) {
    // The key goes in the high 32 bits and the position in the low 32 bits, so a plain integer
    // sort orders by key and then by position. For example, keys [7,3,7] sort to (3,1), (7,0),
    // (7,2). The caller frees the result with qelm_s7_free. Null when memory runs out.
    auto* pairs = static_cast<uint64_t*>(qelm_s7_malloc(static_cast<size_t>(count) * sizeof(uint64_t)));
    if (pairs == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) pairs[i] = (static_cast<uint64_t>(entries[i].key) << 32) | i;
    std::sort(pairs, pairs + count);
    return pairs;
}

bool keysAscend(const qelm_s7_value_entry* entries, uint32_t count) {
    // Strictly ascending keys cannot repeat, so this check lets callers skip the sort and its
    // allocation. Zero or one entry counts as ascending.
    for (uint32_t i = 1; i < count; ++i)
        if (entries[i].key <= entries[i - 1].key) return false;
    return true;
}

}  // namespace

extern "C" {

// The size of the block at its rounded-up capacity, so count 5 gives the bytes of 8 entries.
size_t qelm_s7_value_entries_bytes(uint32_t count) { return capacityFor(count) * sizeof(qelm_s7_value_entry); }

size_t qelm_s7_value_attach_bytes(uint32_t count) {
    // Nonzero only when the next attach must reallocate. Count 0 gives 4 entries, count 4 gives 8
    // entries, and count 5 gives 0.
    return count == capacityFor(count) ? qelm_s7_value_entries_bytes(count + 1) : 0;
}

qelm_s7_status qelm_s7_value_attach(qelm_s7_value* container, uint32_t key, qelm_s7_value* element) {
    Entries e;
    // Refuses null or non-container values, a full container, and an element that is already owned
    // or is an ancestor. Nothing is changed when it refuses.
    if (!entriesOf(container, &e) || *e.count >= kMaxEntries || !canAdopt(container, element))
        return QELM_S7_INVALID_ARGUMENT;
    const uint32_t count = *e.count;
    // The block is full exactly when the count equals its capacity. If realloc fails, the old
    // block and count stay as they were, and the element stays unowned and belongs to the caller.
    if (count == capacityFor(count)) {
        const size_t capacity = capacityFor(count + 1);
        auto* grown =
            static_cast<qelm_s7_value_entry*>(qelm_s7_realloc(*e.entries, capacity * sizeof(qelm_s7_value_entry)));
        if (grown == nullptr) return QELM_S7_NO_MEMORY;
        *e.entries = grown;
    }
    (*e.entries)[count] = {key, element};
    *e.count = count + 1;
    // Once the parent link is set, canAdopt refuses this element for every other container.
    element->parent = container;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_reserve_entries(qelm_s7_value* container, uint32_t count) {
    Entries e;
    if (!entriesOf(container, &e) || count > kMaxEntries) return QELM_S7_INVALID_ARGUMENT;
    const size_t current = capacityFor(*e.count);
    const size_t capacity = capacityFor(count);
    // Only grows the block, and never changes the count.
    if (capacity <= current) return QELM_S7_OK;
    auto* grown = static_cast<qelm_s7_value_entry*>(qelm_s7_realloc(*e.entries, capacity * sizeof(qelm_s7_value_entry)));
    if (grown == nullptr) return QELM_S7_NO_MEMORY;
    *e.entries = grown;
    return QELM_S7_OK;
}

void qelm_s7_value_move_into(qelm_s7_value* slot, qelm_s7_value* record) {
    *slot = *record;
    Entries e;
    if (entriesOf(slot, &e))
        for (uint32_t i = 0; i < *e.count; ++i) (*e.entries)[i].value->parent = slot;
    qelm_s7_value_release_record(record);
}

qelm_s7_status qelm_s7_value_array_append(qelm_s7_value* array, qelm_s7_value* element) {
    if (!fitsArray(array, element, false)) return QELM_S7_INVALID_ARGUMENT;
    // The key of an appended element is its position, so a plain array's keys run 0, 1, 2 and so
    // on.
    return qelm_s7_value_attach(array, array->payload.array.count, element);
}

qelm_s7_status qelm_s7_value_sparse_set(qelm_s7_value* array, uint32_t key, qelm_s7_value* element) {
    // Sparse keys must be nonzero and unique. Each check scans every entry.
    if (!fitsArray(array, element, true) || key == 0 ||
        findKey(array->payload.array.entries, array->payload.array.count, key) != nullptr)
        return QELM_S7_INVALID_ARGUMENT;
    return qelm_s7_value_attach(array, key, element);
}

uint32_t qelm_s7_value_array_count(const qelm_s7_value* value) {
    return value != nullptr && value->kind == QELM_S7_KIND_ARRAY ? value->payload.array.count : 0;
}

qelm_s7_status qelm_s7_value_array_get_entry(const qelm_s7_value* value, uint32_t index, uint32_t* key,
                                             qelm_s7_value** out) {
    // An index at or past the count is refused, and so is any value that is not an array, since
    // its count reads as 0.
    if (key == nullptr || out == nullptr || index >= qelm_s7_value_array_count(value))
        return QELM_S7_INVALID_ARGUMENT;
    *key = value->payload.array.entries[index].key;
    *out = value->payload.array.entries[index].value;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_array_get(const qelm_s7_value* value, uint32_t index, qelm_s7_value** out) {
    uint32_t key;
    // The same as get_entry, but the key is discarded.
    return qelm_s7_value_array_get_entry(value, index, &key, out);
}

qelm_s7_status qelm_s7_value_struct_set(qelm_s7_value* structure, uint32_t key, qelm_s7_value* element) {
    if (structure == nullptr || element == nullptr || structure->kind != QELM_S7_KIND_STRUCT)
        return QELM_S7_INVALID_ARGUMENT;
    auto& s = structure->payload.structure;
    auto* found = const_cast<qelm_s7_value_entry*>(findKey(s.entries, s.count, key));
    // A new key is appended. Setting the same element again under its key does nothing.
    if (found == nullptr) return qelm_s7_value_attach(structure, key, element);
    if (found->value == element) return QELM_S7_OK;
    // The element is checked before the old member is freed, so a refusal leaves the struct
    // unchanged.
    if (!canAdopt(structure, element)) return QELM_S7_INVALID_ARGUMENT;
    qelm_s7_value_free(found->value);
    found->value = element;
    element->parent = structure;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_struct_find(const qelm_s7_value* structure, uint32_t key, qelm_s7_value** out) {
    if (out == nullptr || structure == nullptr || structure->kind != QELM_S7_KIND_STRUCT)
        return QELM_S7_INVALID_ARGUMENT;
    const auto& s = structure->payload.structure;
    const qelm_s7_value_entry* found = findKey(s.entries, s.count, key);
    // A missing key gives INVALID_ARGUMENT and leaves *out untouched.
    if (found == nullptr) return QELM_S7_INVALID_ARGUMENT;
    *out = found->value;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_struct_get_entry(const qelm_s7_value* structure, uint32_t index, uint32_t* key,
                                              qelm_s7_value** out) {
    // The count is 0 for anything that is not a struct, so such values are refused here.
    if (key == nullptr || out == nullptr || index >= qelm_s7_value_struct_count(structure))
        return QELM_S7_INVALID_ARGUMENT;
    *key = structure->payload.structure.entries[index].key;
    *out = structure->payload.structure.entries[index].value;
    return QELM_S7_OK;
}

uint32_t qelm_s7_value_struct_count(const qelm_s7_value* value) {
    return value != nullptr && value->kind == QELM_S7_KIND_STRUCT ? value->payload.structure.count : 0;
}

qelm_s7_status qelm_s7_value_has_repeated_key(const qelm_s7_value* container, int* repeated) {
    const qelm_s7_value_entry* entries;
    uint32_t count;
    if (repeated == nullptr || !entriesOf(container, &entries, &count)) return QELM_S7_INVALID_ARGUMENT;
    *repeated = 0;
    if (keysAscend(entries, count)) return QELM_S7_OK;
    uint64_t* pairs = sortedKeyPositions(entries, count);
    if (pairs == nullptr) return QELM_S7_NO_MEMORY;
    // After sorting, equal keys sit next to each other. The loop stops at the first pair of equal
    // neighbours.
    for (uint32_t i = 1; i < count && !*repeated; ++i) *repeated = (pairs[i] >> 32) == (pairs[i - 1] >> 32);
    qelm_s7_free(pairs);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_struct_merge_repeated_keys(qelm_s7_value* structure) {
    if (structure == nullptr || structure->kind != QELM_S7_KIND_STRUCT) return QELM_S7_INVALID_ARGUMENT;
    auto& s = structure->payload.structure;
    if (keysAscend(s.entries, s.count)) return QELM_S7_OK;
    uint64_t* pairs = sortedKeyPositions(s.entries, s.count);
    if (pairs == nullptr) return QELM_S7_NO_MEMORY;
    // Within a run of equal keys the positions ascend: the first position
    // keeps its slot and receives the last member, the rest are dropped.
    for (uint32_t run = 0; run < s.count;) {
        uint32_t end = run + 1;
        while (end < s.count && (pairs[end] >> 32) == (pairs[run] >> 32)) ++end;
        if (end - run > 1) {
            qelm_s7_value_entry& keep = s.entries[static_cast<uint32_t>(pairs[run])];
            // Every position of the run except the last is freed, including the kept slot's own
            // earlier value, which is overwritten next.
            for (uint32_t i = run; i + 1 < end; ++i) {
                qelm_s7_value_entry& dropped = s.entries[static_cast<uint32_t>(pairs[i])];
                qelm_s7_value_free(dropped.value);
                dropped.value = nullptr;
            }
            keep.value = s.entries[static_cast<uint32_t>(pairs[end - 1])].value;
            s.entries[static_cast<uint32_t>(pairs[end - 1])].value = nullptr;
        }
        run = end;
    }
    qelm_s7_free(pairs);
    // Removes the cleared slots while keeping the order of the rest. The block is not shrunk.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.entries[i].value != nullptr) s.entries[kept++] = s.entries[i];
    s.count = kept;
    return QELM_S7_OK;
}

}  // extern "C"
