// Value records: constructors, plain accessors, typed getters and free.
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "codec/value_internal.h"
#include "core/alloc.h"

namespace {

using Scalar = decltype(std::declval<qelm_s7_value>().payload.scalar);

// Every array record carries, behind its public part, the block that holds
// the records of its decoded elements: one allocation for a whole array
// instead of one per element.
struct ArrayRecord {
    // The public value comes first, so an array's qelm_s7_value pointer is also its ArrayRecord
    // pointer.
    qelm_s7_value value;
    qelm_s7_value* block;  // records of the first block_count entries; null when none
    // block_count counts the committed records; block_capacity counts the reserved ones.
    uint32_t block_count;
    uint32_t block_capacity;
};

// Valid only for records allocated at ArrayRecord size, which qelm_s7_value_new_array does.
ArrayRecord* arrayRecord(qelm_s7_value* array) { return reinterpret_cast<ArrayRecord*>(array); }

// Every record that can be a root sits behind a head that says where its
// memory came from: an allocation of its own (null) or a batch shared with
// the other values of one reply. Array elements in their array's block have
// no head; they are never freed on their own.
struct RecordHead {
    // Null for a record in an allocation of its own; otherwise the batch that supplied the slot.
    qelm_s7_value_batch* batch;
};
static_assert(sizeof(RecordHead) % alignof(qelm_s7_value) == 0, "the record must stay aligned behind its head");

// The head sits right before the value, exactly as in an own allocation, so headOf works the same
// way for both.
struct BatchSlot {
    RecordHead head;
    qelm_s7_value value;
};

// Only valid for records that have a head; elements in an array's block have none.
RecordHead* headOf(qelm_s7_value* value) {
    return reinterpret_cast<RecordHead*>(reinterpret_cast<uint8_t*>(value) - sizeof(RecordHead));
}

}  // namespace

struct qelm_s7_value_batch {
    // The decoder's while open, and one per record handed out and not yet
    // freed. The values of one reply go to a caller who may free them on
    // different threads, so the count is shared between those threads.
    std::atomic<uint32_t> holds;
    // Slots not yet handed out. Each hand-out moves next_slot forward by one.
    uint32_t records_left;
    BatchSlot* next_slot;
    uint8_t* bytes;  // [bytes, bytes_end): the byte strings of the batch's values
    // Bump pointer into the byte area: byte strings are carved from here until bytes_end.
    uint8_t* next_byte;
    uint8_t* bytes_end;
};

namespace {

// Rounds the header up to a multiple of the slot alignment so that the first slot that follows is
// aligned; for example, a 44-byte header with 8-byte alignment becomes 48.
constexpr size_t kBatchHeader = (sizeof(qelm_s7_value_batch) + alignof(BatchSlot) - 1) / alignof(BatchSlot) *
                                alignof(BatchSlot);

// Each release publishes its thread's last use of the batch; the final one
// acquires them all before the block goes back to the hooks.
void releaseHold(qelm_s7_value_batch* batch) {
    // fetch_sub returns the previous count, so only the release that takes it from 1 to 0 goes on
    // to destroy the batch.
    if (batch->holds.fetch_sub(1, std::memory_order_release) != 1) return;
    (void)batch->holds.load(std::memory_order_acquire);
    // The batch was built with placement new in the block, so it is destroyed explicitly before
    // the raw block is freed.
    batch->~qelm_s7_value_batch();
    qelm_s7_free(batch);
}

// A byte string counts as the batch's only if it lies inside the batch's byte area. A null batch
// never holds any bytes.
bool holdsBytes(const qelm_s7_value_batch* batch, const uint8_t* data) {
    const auto at = reinterpret_cast<uintptr_t>(data);
    return batch != nullptr && at >= reinterpret_cast<uintptr_t>(batch->bytes) &&
           at < reinterpret_cast<uintptr_t>(batch->bytes_end);
}

// A batch record gives up one hold on its batch; an own record frees its head, which is the start
// of its allocation.
void releaseRecord(qelm_s7_value* value) {
    RecordHead* head = headOf(value);
    if (head->batch != nullptr) {
        releaseHold(head->batch);
    } else {
        qelm_s7_free(head);
    }
}

// The record is zeroed, so its head's batch is null and it counts as an own allocation. Arrays
// pass the larger ArrayRecord size here.
qelm_s7_value* newRecord(qelm_s7_type type, qelm_s7_value_kind kind, size_t size = sizeof(qelm_s7_value)) {
    auto* head = static_cast<RecordHead*>(qelm_s7_malloc(sizeof(RecordHead) + size));
    if (head == nullptr) return nullptr;
    std::memset(head, 0, sizeof(RecordHead) + size);
    // The value starts right after the head.
    auto* value = reinterpret_cast<qelm_s7_value*>(head + 1);
    value->type = type;
    value->kind = kind;
    return value;
}

template <typename T>
qelm_s7_value* newScalar(qelm_s7_type type, T Scalar::*field, T number) {
    // Returns null when the allocation fails, and the field is left unset in that case.
    qelm_s7_value* value = newRecord(type, QELM_S7_KIND_SCALAR);
    if (value != nullptr) value->payload.scalar.*field = number;
    return value;
}

// A value flagged as an array is refused, so a getter never reads it as a single value.
bool isSingle(const qelm_s7_value* value, qelm_s7_type type, qelm_s7_value_kind kind) {
    return value != nullptr && value->type == type && value->kind == kind &&
           !qelm_s7_value_is_array_marker(value->flags);
}

template <typename T>
qelm_s7_status getScalar(const qelm_s7_value* value, qelm_s7_type type, T Scalar::*field, T* out) {
    // A null out pointer, a null value, or a mismatched type or kind gives INVALID_ARGUMENT. For
    // example, reading a DINT value with the int getter fails.
    if (out == nullptr || !isSingle(value, type, QELM_S7_KIND_SCALAR)) return QELM_S7_INVALID_ARGUMENT;
    *out = value->payload.scalar.*field;
    return QELM_S7_OK;
}

// Copy of length bytes, or null for none. `extra` zeroed bytes follow the
// copy (a WString's NUL). Sizes are computed in size_t so 0xFFFFFFFF + 1
// cannot wrap; what the hooks cannot provide is refused.
bool copyBytes(const void* data, uint32_t length, size_t extra, uint8_t** out) {
    *out = nullptr;
    const size_t size = static_cast<size_t>(length) + extra;
    // This check guards against the sum wrapping.
    if (size < length) return false;
    // An empty copy leaves the data null and still succeeds.
    if (size == 0) return true;
    auto* copy = static_cast<uint8_t*>(qelm_s7_malloc(size));
    if (copy == nullptr) return false;
    // The copy is skipped when length is 0, so null data is accepted for empty input.
    if (length != 0) std::memcpy(copy, data, length);
    std::memset(copy + length, 0, extra);
    *out = copy;
    return true;
}

qelm_s7_value* newBytes(qelm_s7_type type, const void* data, uint32_t length, size_t extra) {
    // Null data is accepted only with a length of 0.
    if (length != 0 && data == nullptr) return nullptr;
    qelm_s7_value* value = newRecord(type, QELM_S7_KIND_BYTES);
    if (value == nullptr) return nullptr;
    // If the bytes cannot be copied, the half-made record goes back to the hooks and nothing
    // leaks.
    if (!copyBytes(data, length, extra, &value->payload.bytes.data)) {
        releaseRecord(value);
        return nullptr;
    }
    // The length excludes the extra zeroed bytes.
    value->payload.bytes.length = length;
    return value;
}

void freeEntries(qelm_s7_value_entry* entries, uint32_t count) {
    // Each entry's value is freed as a root record before the entry array itself.
    for (uint32_t i = 0; i < count; ++i) qelm_s7_value_free(entries[i].value);
    qelm_s7_free(entries);
}

// `holder`: the batch the record came from, whose block may hold its bytes.
void releaseContents(qelm_s7_value* value, const qelm_s7_value_batch* holder);

// Elements in the array's block are released in place, the block once; any
// appended after the decode are records of their own.
void freeArray(qelm_s7_value* array) {
    ArrayRecord* record = arrayRecord(array);
    qelm_s7_value_entry* entries = array->payload.array.entries;
    for (uint32_t i = 0; i < array->payload.array.count; ++i) {
        // A record in the block has no head, so only what it owns is released; the record itself
        // goes when the block is freed.
        if (i < record->block_count) {
            releaseContents(entries[i].value, nullptr);
        } else {
            qelm_s7_value_free(entries[i].value);
        }
    }
    // The entry array is freed here, and the block of element records is freed after it.
    qelm_s7_free(entries);
    qelm_s7_free(record->block);
}

void releaseContents(qelm_s7_value* value, const qelm_s7_value_batch* holder) {
    switch (value->kind) {
    case QELM_S7_KIND_BYTES:
        // Bytes carved from the batch's byte area are not freed here; they go away with the batch.
        if (!holdsBytes(holder, value->payload.bytes.data)) qelm_s7_free(value->payload.bytes.data);
        break;
    case QELM_S7_KIND_ARRAY: freeArray(value); break;
    case QELM_S7_KIND_STRUCT: freeEntries(value->payload.structure.entries, value->payload.structure.count); break;
    case QELM_S7_KIND_PACKED_STRUCT: qelm_s7_free(value->payload.packed.data); break;
    default: break;
    }
}

}  // namespace

// One line per scalar type: name, C type, type id, payload field.
#define QELM_S7_SCALAR_TYPES(X)                              \
    X(usint, uint8_t, QELM_S7_TYPE_USINT, u8)                \
    X(uint, uint16_t, QELM_S7_TYPE_UINT, u16)                \
    X(udint, uint32_t, QELM_S7_TYPE_UDINT, u32)              \
    X(ulint, uint64_t, QELM_S7_TYPE_ULINT, u64)              \
    X(sint, int8_t, QELM_S7_TYPE_SINT, i8)                   \
    X(int, int16_t, QELM_S7_TYPE_INT, i16)                   \
    X(dint, int32_t, QELM_S7_TYPE_DINT, i32)                 \
    X(lint, int64_t, QELM_S7_TYPE_LINT, i64)                 \
    X(byte, uint8_t, QELM_S7_TYPE_BYTE, u8)                  \
    X(word, uint16_t, QELM_S7_TYPE_WORD, u16)                \
    X(dword, uint32_t, QELM_S7_TYPE_DWORD, u32)              \
    X(lword, uint64_t, QELM_S7_TYPE_LWORD, u64)              \
    X(real, float, QELM_S7_TYPE_REAL, f32)                   \
    X(lreal, double, QELM_S7_TYPE_LREAL, f64)                \
    X(timestamp, uint64_t, QELM_S7_TYPE_TIMESTAMP, u64)      \
    X(timespan, int64_t, QELM_S7_TYPE_TIMESPAN, i64)         \
    X(rid, uint32_t, QELM_S7_TYPE_RID, u32)                  \
    X(aid, uint32_t, QELM_S7_TYPE_AID, u32)

extern "C" {

// Expands to a constructor and a getter for each scalar type, both tied to that type's id and
// payload field.
#define QELM_S7_SCALAR_FUNCTIONS(name, ctype, id, field)                                \
    qelm_s7_value* qelm_s7_value_new_##name(ctype number) {                           \
        return newScalar<ctype>(id, &Scalar::field, number);                          \
    }                                                                                 \
    qelm_s7_status qelm_s7_value_get_##name(const qelm_s7_value* value, ctype* out) { \
        return getScalar<ctype>(value, id, &Scalar::field, out);                      \
    }
// For example, this yields qelm_s7_value_new_int(int16_t) and qelm_s7_value_get_int, which use
// QELM_S7_TYPE_INT and the i16 field.
QELM_S7_SCALAR_TYPES(QELM_S7_SCALAR_FUNCTIONS)
#undef QELM_S7_SCALAR_FUNCTIONS

int qelm_s7_value_is_array_marker(uint8_t flags) {
    // Only these three flag values mark an array; anything else is a single value.
    return flags == QELM_S7_FLAG_ARRAY || flags == QELM_S7_FLAG_ADDRESS_ARRAY || flags == QELM_S7_FLAG_SPARSE_ARRAY;
}

// A null-type scalar with an all-zero payload.
qelm_s7_value* qelm_s7_value_new_null(void) { return newRecord(QELM_S7_TYPE_NULL, QELM_S7_KIND_SCALAR); }

qelm_s7_value* qelm_s7_value_new_bool(uint8_t number) {
    // Any non-zero input is stored as 1, so 7 becomes 1.
    return newScalar<uint8_t>(QELM_S7_TYPE_BOOL, &Scalar::u8, number != 0 ? 1 : 0);
}

qelm_s7_status qelm_s7_value_get_bool(const qelm_s7_value* value, uint8_t* out) {
    return getScalar<uint8_t>(value, QELM_S7_TYPE_BOOL, &Scalar::u8, out);
}

qelm_s7_value* qelm_s7_value_new_blob(const uint8_t* data, uint32_t length) {
    return newBytes(QELM_S7_TYPE_BLOB, data, length, 0);
}

qelm_s7_value* qelm_s7_value_new_wstring(const char* data, uint32_t length) {
    // One extra zero byte follows the characters so the data is NUL-terminated; the stored length
    // does not count it.
    return newBytes(QELM_S7_TYPE_WSTRING, data, length, 1);
}

qelm_s7_value* qelm_s7_value_new_array(qelm_s7_type element_type, uint8_t flags) {
    // Flags that are not an array marker give null.
    if (!qelm_s7_value_is_array_marker(flags)) return nullptr;
    // Allocated at ArrayRecord size, so the block fields exist and start zeroed.
    qelm_s7_value* value = newRecord(element_type, QELM_S7_KIND_ARRAY, sizeof(ArrayRecord));
    if (value != nullptr) value->flags = flags;
    return value;
}

qelm_s7_value* qelm_s7_value_new_struct(uint32_t struct_id) {
    qelm_s7_value* value = newRecord(QELM_S7_TYPE_STRUCT, QELM_S7_KIND_STRUCT);
    if (value != nullptr) value->payload.structure.id = struct_id;
    return value;
}

qelm_s7_value* qelm_s7_value_new_packed_struct(uint32_t struct_id, uint64_t interface_timestamp,
                                               uint32_t transport_flags, const uint8_t* data, uint32_t length) {
    if (length != 0 && data == nullptr) return nullptr;
    qelm_s7_value* value = newRecord(QELM_S7_TYPE_STRUCT, QELM_S7_KIND_PACKED_STRUCT);
    if (value == nullptr) return nullptr;
    auto& packed = value->payload.packed;
    // The bytes are copied before any field is set. On failure the record is released and the
    // result is null.
    if (!copyBytes(data, length, 0, &packed.data)) {
        releaseRecord(value);
        return nullptr;
    }
    packed.id = struct_id;
    packed.interface_timestamp = interface_timestamp;
    packed.transport_flags = transport_flags;
    packed.length = length;
    return value;
}

void qelm_s7_value_free(qelm_s7_value* value) {
    if (value == nullptr) return;
    // Scalars own nothing beyond their record. The record's own batch is passed along so that byte
    // strings inside it are not freed one by one.
    if (value->kind != QELM_S7_KIND_SCALAR) releaseContents(value, headOf(value)->batch);
    // The record is zeroed before its memory is released; a batch slot stays allocated until the
    // batch's last hold goes.
    std::memset(value, 0, sizeof *value);
    releaseRecord(value);
}

// Releases only the record's memory, not what it owns.
void qelm_s7_value_release_record(qelm_s7_value* record) { releaseRecord(record); }

// Includes the head, and arrays need the larger ArrayRecord.
size_t qelm_s7_value_record_bytes(qelm_s7_value_kind kind) {
    return sizeof(RecordHead) + (kind == QELM_S7_KIND_ARRAY ? sizeof(ArrayRecord) : sizeof(qelm_s7_value));
}

qelm_s7_value_batch* qelm_s7_value_batch_open(uint32_t records, uint32_t bytes) {
    // The block is laid out as the rounded header, then `records` slots, then `bytes` bytes for
    // byte strings.
    const size_t size = kBatchHeader + size_t{records} * sizeof(BatchSlot) + bytes;
    void* block = qelm_s7_malloc(size);
    if (block == nullptr) return nullptr;
    auto* batch = new (block) qelm_s7_value_batch{};
    auto* base = reinterpret_cast<uint8_t*>(batch);
    // The decoder's own hold; qelm_s7_value_batch_close drops it.
    batch->holds.store(1, std::memory_order_relaxed);
    batch->records_left = records;
    batch->next_slot = reinterpret_cast<BatchSlot*>(base + kBatchHeader);
    batch->bytes = base + kBatchHeader + size_t{records} * sizeof(BatchSlot);
    batch->next_byte = batch->bytes;
    batch->bytes_end = batch->bytes + bytes;
    return batch;
}

void qelm_s7_value_batch_close(qelm_s7_value_batch* batch) {
    if (batch != nullptr) releaseHold(batch);
}

// Returns null once every slot is taken. Each slot handed out adds one hold, which the record's
// free gives back.
qelm_s7_value* qelm_s7_value_batch_record(qelm_s7_value_batch* batch) {
    if (batch == nullptr || batch->records_left == 0) return nullptr;
    BatchSlot* slot = batch->next_slot++;
    --batch->records_left;
    // Only the decoding thread takes holds, while its own hold keeps the
    // batch alive.
    batch->holds.fetch_add(1, std::memory_order_relaxed);
    std::memset(&slot->value, 0, sizeof slot->value);
    slot->head.batch = batch;
    return &slot->value;
}

qelm_s7_value* qelm_s7_value_batch_new_bytes(qelm_s7_value_batch* batch, qelm_s7_type type, const uint8_t* data,
                                             uint32_t length) {
    // A WString needs one more byte for its NUL.
    const size_t extra = type == QELM_S7_TYPE_WSTRING ? 1 : 0;
    const size_t size = size_t{length} + extra;
    // Falls back to an own allocation when no slot is left or the bytes do not fit. For example,
    // with 10 bytes left, a 10-character WString needs 11 and is allocated on its own.
    if (batch == nullptr || batch->records_left == 0 ||
        size > static_cast<size_t>(batch->bytes_end - batch->next_byte))
        return newBytes(type, data, length, extra);
    qelm_s7_value* value = qelm_s7_value_batch_record(batch);
    value->type = type;
    value->kind = QELM_S7_KIND_BYTES;
    value->payload.bytes.length = length;
    // An empty Blob keeps null data, as the zeroed slot left it.
    if (size != 0) {
        uint8_t* bytes = batch->next_byte;
        batch->next_byte += size;
        if (length != 0) std::memcpy(bytes, data, length);
        if (extra != 0) bytes[length] = 0;
        value->payload.bytes.data = bytes;
    }
    return value;
}

// Only an empty array that has no block yet may reserve one, and the array must have been made by
// qelm_s7_value_new_array for the cast to hold.
qelm_s7_status qelm_s7_value_array_reserve_block(qelm_s7_value* array, uint32_t count) {
    ArrayRecord* record = arrayRecord(array);
    if (array->kind != QELM_S7_KIND_ARRAY || array->payload.array.count != 0 || record->block != nullptr)
        return QELM_S7_INVALID_ARGUMENT;
    // A count of 0 succeeds without creating a block.
    if (count == 0) return QELM_S7_OK;
    auto* block = static_cast<qelm_s7_value*>(qelm_s7_malloc(size_t{count} * sizeof(qelm_s7_value)));
    if (block == nullptr) return QELM_S7_NO_MEMORY;
    // If the entry array cannot be reserved, the block is freed again and the array is left as it
    // was.
    if (qelm_s7_value_reserve_entries(array, count) != QELM_S7_OK) {
        qelm_s7_free(block);
        return QELM_S7_NO_MEMORY;
    }
    record->block = block;
    record->block_capacity = count;
    return QELM_S7_OK;
}

// The caller fills records in this block and then commits how many are valid.
qelm_s7_value* qelm_s7_value_array_block(qelm_s7_value* array) { return arrayRecord(array)->block; }

void qelm_s7_value_array_commit_block(qelm_s7_value* array, uint32_t filled) {
    ArrayRecord* record = arrayRecord(array);
    // Clamped to the reservation: a capacity of 4 with filled 6 commits 4.
    if (filled > record->block_capacity) filled = record->block_capacity;
    auto& a = array->payload.array;
    for (uint32_t i = 0; i < filled; ++i) {
        record->block[i].parent = array;
        // Each entry's index is its position, and its value is the record in the block.
        a.entries[i] = {i, &record->block[i]};
    }
    a.count = filled;
    // This count lets freeArray tell the elements in the block from those appended later.
    record->block_count = filled;
}

// A null value gives 0.
qelm_s7_type qelm_s7_value_type(const qelm_s7_value* value) { return value ? value->type : 0; }

uint8_t qelm_s7_value_flags(const qelm_s7_value* value) { return value ? value->flags : 0; }

void qelm_s7_value_set_flags(qelm_s7_value* value, uint8_t flags) {
    if (value != nullptr) value->flags = flags;
}

int qelm_s7_value_is_array(const qelm_s7_value* value) { return value && value->kind == QELM_S7_KIND_ARRAY; }

int qelm_s7_value_is_struct(const qelm_s7_value* value) { return value && value->kind == QELM_S7_KIND_STRUCT; }

int qelm_s7_value_is_packed_struct(const qelm_s7_value* value) {
    return value && value->kind == QELM_S7_KIND_PACKED_STRUCT;
}

// Reads the id from either kind of struct; any other value, or null, gives 0.
uint32_t qelm_s7_value_struct_id(const qelm_s7_value* value) {
    if (value == nullptr) return 0;
    if (value->kind == QELM_S7_KIND_STRUCT) return value->payload.structure.id;
    if (value->kind == QELM_S7_KIND_PACKED_STRUCT) return value->payload.packed.id;
    return 0;
}

// An empty Blob may come back with null data and length 0.
qelm_s7_status qelm_s7_value_get_blob(const qelm_s7_value* value, const uint8_t** data, uint32_t* length) {
    if (data == nullptr || length == nullptr || !isSingle(value, QELM_S7_TYPE_BLOB, QELM_S7_KIND_BYTES))
        return QELM_S7_INVALID_ARGUMENT;
    *data = value->payload.bytes.data;
    *length = value->payload.bytes.length;
    return QELM_S7_OK;
}

// Strings made by these constructors end in a NUL that the returned length does not count.
qelm_s7_status qelm_s7_value_get_wstring(const qelm_s7_value* value, const char** data, uint32_t* length) {
    if (data == nullptr || length == nullptr || !isSingle(value, QELM_S7_TYPE_WSTRING, QELM_S7_KIND_BYTES))
        return QELM_S7_INVALID_ARGUMENT;
    *data = reinterpret_cast<const char*>(value->payload.bytes.data);
    *length = value->payload.bytes.length;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_value_get_packed_struct(const qelm_s7_value* value, uint32_t* struct_id,
                                               uint64_t* interface_timestamp, uint32_t* transport_flags,
                                               const uint8_t** data, uint32_t* length) {
    // Only the kind is checked, not the type.
    if (value == nullptr || value->kind != QELM_S7_KIND_PACKED_STRUCT || struct_id == nullptr ||
        interface_timestamp == nullptr || transport_flags == nullptr || data == nullptr || length == nullptr)
        return QELM_S7_INVALID_ARGUMENT;
    const auto& packed = value->payload.packed;
    *struct_id = packed.id;
    *interface_timestamp = packed.interface_timestamp;
    *transport_flags = packed.transport_flags;
    *data = packed.data;
    *length = packed.length;
    return QELM_S7_OK;
}

}  // extern "C"
