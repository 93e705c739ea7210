// PValue decoder. Everything here reads what a PLC sends: every count and
// length is checked against the bytes that remain before it sizes a loop or
// an allocation, and every failure frees what was built.
#include <bit>
#include <cstring>

#include "codec/value_codec.h"
#include "codec/value_internal.h"
#include "core/alloc.h"

namespace {

constexpr uint8_t kOk = QELM_S7_WIRE_OK;
constexpr uint8_t kNull = QELM_S7_WIRE_NULL;
constexpr uint8_t kShort = QELM_S7_WIRE_SHORT;
constexpr uint8_t kMalformed = QELM_S7_WIRE_MALFORMED;
constexpr uint8_t kNoMemory = QELM_S7_WIRE_NO_MEMORY;
constexpr uint32_t kPackedLengthPrefixFlag = 0x400;

// Frees a value under construction unless it is handed out.
class Building {
public:
    explicit Building(qelm_s7_value* value) : value_(value) {}
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    ~Building() { qelm_s7_value_free(value_); }
    qelm_s7_value* get() const { return value_; }
    qelm_s7_value* release() {
        qelm_s7_value* v = value_;
        value_ = nullptr;
        return v;
    }

private:
    qelm_s7_value* value_;
};

// Every entry point checks the cursor once; below it the inline readers
// take bytes without checking it again.
uint32_t remaining(const qelm_s7_buf* buf) { return static_cast<uint32_t>(buf->end - buf->cur); }

bool refusedType(uint8_t type) { return type == QELM_S7_TYPE_VARIANT || type > QELM_S7_TYPE_STRUCT; }

// A 32-bit VLQ: running out gives `missing`, a larger number 3.
uint8_t readVlq32(qelm_s7_buf* buf, uint32_t* out, uint8_t missing) {
    uint64_t value = 0;
    if (qelm_s7::takeVlq64(buf, &value) != kOk) return missing;
    if (value > UINT32_MAX) return kMalformed;
    *out = static_cast<uint32_t>(value);
    return kOk;
}

uint8_t readU64(qelm_s7_buf* buf, uint64_t* out) {
    uint32_t high = 0, low = 0;
    uint8_t code = qelm_s7::takeU32(buf, &high);
    if (code == kOk) code = qelm_s7::takeU32(buf, &low);
    if (code == kOk) *out = (static_cast<uint64_t>(high) << 32) | low;
    return code;
}

// Hands a freshly made value out: null means the record was not created.
uint8_t made(qelm_s7_value* value, uint8_t flags, qelm_s7_value** out) {
    if (value == nullptr) return kNull;
    value->flags = flags;
    *out = value;
    return kOk;
}

// What the values of the message being decoded may still take.
thread_local uint32_t tBudgetScopes = 0;
thread_local uint64_t tBudgetLeft = 0;

// A decoder entry opens the budget unless an outer call (or the request
// that decodes a whole message) already did.
using BudgetScope = qelm_s7::DecodeBudgetScope;

// Every allocation that a PLC's bytes cause is charged, at what the block
// costs, before it is made; false once the values would need more than the
// budget. A grown entries array is charged whole, so the old and new arrays
// of a reallocation are both within what was charged.
bool charge(uint64_t bytes) { return qelm_s7_decode_budget_charge_block(bytes); }

// A record made on its own, and the block of its data (none for 0 bytes).
bool chargeRecord(qelm_s7_value_kind kind, uint64_t data_bytes = 0) {
    return charge(qelm_s7_value_record_bytes(kind)) && charge(data_bytes);
}

// The next member or sparse element of a container of count entries.
bool chargeAttach(uint32_t count) { return charge(qelm_s7_value_attach_bytes(count)); }

// The repeated-key check of a finished container may sort a copy of its keys.
bool chargeKeyCheck(uint32_t count) { return charge(uint64_t{count} * sizeof(uint64_t)); }

// Fixed-width and VLQ numbers, everything but byte strings and structs, read
// into a zeroed record.
uint8_t readNumber(qelm_s7_buf* buf, uint8_t type, qelm_s7_value* v) {
    auto& n = v->payload.scalar;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int64_t i64 = 0;
    uint8_t code = kOk;
    switch (type) {
    case QELM_S7_TYPE_NULL: break;
    case QELM_S7_TYPE_BOOL:
    case QELM_S7_TYPE_USINT:
    case QELM_S7_TYPE_SINT:
    case QELM_S7_TYPE_BYTE:
        if ((code = qelm_s7::takeU8(buf, &u8)) != kOk) return code;
        if (type == QELM_S7_TYPE_SINT) {
            n.i8 = static_cast<int8_t>(u8);
        } else {
            n.u8 = type == QELM_S7_TYPE_BOOL ? (u8 != 0 ? 1 : 0) : u8;
        }
        break;
    case QELM_S7_TYPE_UINT:
    case QELM_S7_TYPE_INT:
    case QELM_S7_TYPE_WORD:
        if ((code = qelm_s7::takeU16(buf, &u16)) != kOk) return code;
        if (type == QELM_S7_TYPE_INT) {
            n.i16 = static_cast<int16_t>(u16);
        } else {
            n.u16 = u16;
        }
        break;
    case QELM_S7_TYPE_DWORD:
    case QELM_S7_TYPE_RID:
    case QELM_S7_TYPE_REAL:
        if ((code = qelm_s7::takeU32(buf, &u32)) != kOk) return code;
        if (type == QELM_S7_TYPE_REAL) {
            n.f32 = std::bit_cast<float>(u32);
        } else {
            n.u32 = u32;
        }
        break;
    case QELM_S7_TYPE_LWORD:
    case QELM_S7_TYPE_LREAL:
    case QELM_S7_TYPE_TIMESTAMP:
        if ((code = readU64(buf, &u64)) != kOk) return code;
        if (type == QELM_S7_TYPE_LREAL) {
            n.f64 = std::bit_cast<double>(u64);
        } else {
            n.u64 = u64;
        }
        break;
    case QELM_S7_TYPE_UDINT:
    case QELM_S7_TYPE_AID:
        if ((code = readVlq32(buf, &n.u32, kShort)) != kOk) return code;
        break;
    case QELM_S7_TYPE_ULINT:
        if ((code = qelm_s7::takeVlq64(buf, &n.u64)) != kOk) return code;
        break;
    case QELM_S7_TYPE_DINT:
        if ((code = qelm_s7::takeSignedVlq(buf, &i64)) != kOk) return code;
        if (i64 < INT32_MIN || i64 > INT32_MAX) return kMalformed;
        n.i32 = static_cast<int32_t>(i64);
        break;
    case QELM_S7_TYPE_LINT:
    case QELM_S7_TYPE_TIMESPAN:
        if ((code = qelm_s7::takeSignedVlq(buf, &n.i64)) != kOk) return code;
        break;
    default: return kMalformed;
    }
    v->type = type;
    v->kind = QELM_S7_KIND_SCALAR;
    return kOk;
}

uint8_t decodeWString(qelm_s7_buf* buf, qelm_s7_value** out, qelm_s7_value_batch* batch) {
    uint32_t length = 0;
    // Only the low 32 bits of the length count, as the PLC's own readers do.
    uint64_t announced = 0;
    if (qelm_s7::takeVlq64(buf, &announced) != kOk) return kMalformed;
    length = static_cast<uint32_t>(announced);
    if (remaining(buf) < length) return kShort;
    if (!chargeRecord(QELM_S7_KIND_BYTES, uint64_t{length} + 1)) return kMalformed;
    qelm_s7_value* v = qelm_s7_value_batch_new_bytes(batch, QELM_S7_TYPE_WSTRING, buf->cur, length);
    if (v == nullptr) return kNull;
    buf->cur += length;
    *out = v;
    return kOk;
}

uint8_t decodeBlob(qelm_s7_buf* buf, qelm_s7_value** out, bool with_header, qelm_s7_value_batch* batch) {
    uint32_t rootId = 0, length = 0;
    if (readVlq32(buf, &rootId, kMalformed) != kOk) return kMalformed;
    if (with_header && rootId > 1) {
        uint32_t first = 0, second = 0;
        uint8_t headerType = 0;
        if (qelm_s7::takeU32(buf, &first) != kOk || qelm_s7::takeU32(buf, &second) != kOk ||
            qelm_s7::takeU8(buf, &headerType) != kOk || (headerType != 2 && headerType != 3))
            return kMalformed;
    }
    if (readVlq32(buf, &length, kMalformed) != kOk) return kMalformed;
    if (remaining(buf) < length) return kShort;
    if (!chargeRecord(QELM_S7_KIND_BYTES, length)) return kMalformed;
    qelm_s7_value* v = qelm_s7_value_batch_new_bytes(batch, QELM_S7_TYPE_BLOB, buf->cur, length);
    if (v == nullptr) return kNull;
    buf->cur += length;
    *out = v;
    return kOk;
}

bool sparseType(uint8_t type) {
    return type == QELM_S7_TYPE_UDINT || type == QELM_S7_TYPE_DINT || type == QELM_S7_TYPE_BLOB ||
           type == QELM_S7_TYPE_WSTRING;
}

// One element of a plain or address array, written without flags and type,
// into its slot of the array's block.
uint8_t decodeArrayElement(qelm_s7_buf* buf, uint8_t type, uint32_t depth, qelm_s7_value* slot) {
    auto& n = slot->payload.scalar;
    uint8_t code = kOk;
    switch (type) {
    case QELM_S7_TYPE_DWORD:
    case QELM_S7_TYPE_RID: code = readVlq32(buf, &n.u32, kShort); break;
    case QELM_S7_TYPE_LWORD: code = qelm_s7::takeVlq64(buf, &n.u64); break;
    case QELM_S7_TYPE_BLOB:
    case QELM_S7_TYPE_WSTRING:
    case QELM_S7_TYPE_STRUCT: {
        qelm_s7_value* element = nullptr;
        if ((code = qelm_s7_value_decode_scalar(buf, 0, type, &element, depth)) != kOk) return code;
        qelm_s7_value_move_into(slot, element);
        return kOk;
    }
    default: return readNumber(buf, type, slot);
    }
    if (code != kOk) return code;
    slot->type = type;
    slot->kind = QELM_S7_KIND_SCALAR;
    return kOk;
}

uint8_t decodeArray(qelm_s7_buf* buf, uint8_t flags, uint8_t type, uint32_t depth, qelm_s7_value** out) {
    if (refusedType(type)) return kMalformed;
    uint32_t count = 0;
    uint8_t code = readVlq32(buf, &count, kMalformed);
    if (code != kOk) return code;
    // Every element but a Null takes at least one byte, so a count the
    // remaining bytes cannot hold is a lie, and an array of Nulls would cost
    // records without input: refuse both before building anything, and an
    // array whose record, element block and entries would overrun the
    // message's budget too.
    if (count != 0 && (type == QELM_S7_TYPE_NULL || count > remaining(buf) || depth + 1 > QELM_S7_VALUE_MAX_DEPTH))
        return kMalformed;
    if (!chargeRecord(QELM_S7_KIND_ARRAY, uint64_t{count} * sizeof(qelm_s7_value)) ||
        !charge(qelm_s7_value_entries_bytes(count)))
        return kMalformed;
    Building array(qelm_s7_value_new_array(type, flags));
    if (array.get() == nullptr) return kNull;
    if (qelm_s7_value_array_reserve_block(array.get(), count) != QELM_S7_OK) return kNull;
    qelm_s7_value* slots = qelm_s7_value_array_block(array.get());
    uint32_t filled = 0;
    for (; filled < count; ++filled) {
        std::memset(&slots[filled], 0, sizeof slots[filled]);
        if ((code = decodeArrayElement(buf, type, depth + 1, &slots[filled])) != kOk) break;
    }
    // The elements decoded so far are the array's, so a failure frees them.
    qelm_s7_value_array_commit_block(array.get(), filled);
    if (code != kOk) return code;
    *out = array.release();
    return kOk;
}

uint8_t decodeSparseArray(qelm_s7_buf* buf, uint8_t type, uint32_t depth, qelm_s7_value** out) {
    if (!sparseType(type)) return kMalformed;
    if (!chargeRecord(QELM_S7_KIND_ARRAY)) return kMalformed;
    Building array(qelm_s7_value_new_array(type, QELM_S7_FLAG_SPARSE_ARRAY));
    if (array.get() == nullptr) return kNoMemory;
    for (;;) {
        uint32_t key = 0;
        uint8_t code = readVlq32(buf, &key, kShort);
        if (code != kOk) return code;
        if (key == 0) break;
        if (depth >= QELM_S7_VALUE_MAX_DEPTH || !chargeAttach(array.get()->payload.array.count)) return kMalformed;
        qelm_s7_value* element = nullptr;
        code = type == QELM_S7_TYPE_BLOB ? qelm_s7_value_decode_blob(buf, &element, false)
                                         : qelm_s7_value_decode_scalar(buf, 0, type, &element, depth + 1);
        if (code != kOk) return code;
        // Keys are checked once the array is complete: a lookup per key would
        // make a long array quadratic.
        const qelm_s7_status attached = qelm_s7_value_attach(array.get(), key, element);
        if (attached != QELM_S7_OK) {
            qelm_s7_value_free(element);
            return attached == QELM_S7_NO_MEMORY ? kNoMemory : kMalformed;
        }
    }
    if (!chargeKeyCheck(array.get()->payload.array.count)) return kMalformed;
    int repeated = 0;
    if (qelm_s7_value_has_repeated_key(array.get(), &repeated) != QELM_S7_OK) return kNoMemory;
    if (repeated) return kMalformed;
    *out = array.release();
    return kOk;
}

uint8_t decodePackedStruct(qelm_s7_buf* buf, uint32_t id, qelm_s7_value** out) {
    uint64_t timestamp = 0;
    uint32_t transportFlags = 0, length = 0, prefix = 0;
    if (readU64(buf, &timestamp) != kOk) return kMalformed;
    uint8_t code = readVlq32(buf, &transportFlags, kMalformed);
    if (code == kOk) code = readVlq32(buf, &length, kMalformed);
    if (code == kOk && (transportFlags & kPackedLengthPrefixFlag) != 0) {
        prefix = length;
        code = readVlq32(buf, &length, kMalformed);
    }
    if (code != kOk) return code;
    if (remaining(buf) < length) return kShort;
    if (!chargeRecord(QELM_S7_KIND_PACKED_STRUCT, length)) return kMalformed;
    qelm_s7_value* v = qelm_s7_value_new_packed_struct(id, timestamp, transportFlags, buf->cur, length);
    if (v == nullptr) return kNull;
    v->payload.packed.length_prefix = prefix;
    buf->cur += length;
    *out = v;
    return kOk;
}

uint8_t decodePlainStruct(qelm_s7_buf* buf, uint32_t id, uint32_t depth, qelm_s7_value** out) {
    if (!chargeRecord(QELM_S7_KIND_STRUCT)) return kMalformed;
    Building structure(qelm_s7_value_new_struct(id));
    if (structure.get() == nullptr) return kNull;
    for (;;) {
        uint32_t key = 0;
        uint8_t code = readVlq32(buf, &key, kShort);
        if (code != kOk) return code;
        if (key == 0) break;
        if (!chargeAttach(structure.get()->payload.structure.count)) return kMalformed;
        qelm_s7_value* member = nullptr;
        if ((code = qelm_s7_value_decode_nested(buf, &member, depth + 1)) != kOk) return code;
        if (qelm_s7_value_attach(structure.get(), key, member) != QELM_S7_OK) {
            qelm_s7_value_free(member);
            return kNull;
        }
    }
    // A repeated key replaces the earlier member; settled once at the end
    // for the same reason as sparse keys.
    if (!chargeKeyCheck(structure.get()->payload.structure.count)) return kMalformed;
    if (qelm_s7_value_struct_merge_repeated_keys(structure.get()) != QELM_S7_OK) return kNull;
    *out = structure.release();
    return kOk;
}

// A single value (no array marker) from its payload on, within an open
// budget; its record and bytes come from the batch while it has room.
uint8_t decodeSingle(qelm_s7_buf* buf, uint8_t flags, uint8_t type, qelm_s7_value** out, uint32_t depth,
                     qelm_s7_value_batch* batch) {
    if (depth > QELM_S7_VALUE_MAX_DEPTH || refusedType(type)) return kMalformed;
    if (!qelm_s7::usable(buf)) return kShort;
    qelm_s7_value* v = nullptr;
    uint8_t code;
    switch (type) {
    case QELM_S7_TYPE_BLOB: code = decodeBlob(buf, &v, true, batch); break;
    case QELM_S7_TYPE_WSTRING: code = decodeWString(buf, &v, batch); break;
    case QELM_S7_TYPE_STRUCT: code = qelm_s7_value_decode_struct(buf, &v, depth); break;
    default:
        if (!chargeRecord(QELM_S7_KIND_SCALAR)) return kMalformed;
        v = qelm_s7_value_batch_record(batch);
        if (v == nullptr) v = qelm_s7_value_new_null();
        if (v == nullptr) return kNull;
        code = readNumber(buf, type, v);
        if (code != kOk) {
            qelm_s7_value_free(v);
            v = nullptr;
        }
        break;
    }
    if (code != kOk) return code;
    return made(v, flags, out);
}

// Flags, type and payload of one value.
uint8_t decodeValue(qelm_s7_buf* buf, qelm_s7_value** out, uint32_t depth, qelm_s7_value_batch* batch) {
    if (depth > QELM_S7_VALUE_MAX_DEPTH) return kMalformed;
    if (!qelm_s7::usable(buf)) return kShort;
    BudgetScope budget;
    uint8_t flags = 0, type = 0;
    uint8_t code = qelm_s7::takeU8(buf, &flags);
    if (code == kOk) code = qelm_s7::takeU8(buf, &type);
    if (code != kOk) return code;
    if (flags == QELM_S7_FLAG_ARRAY || flags == QELM_S7_FLAG_ADDRESS_ARRAY)
        return decodeArray(buf, flags, type, depth, out);
    if (flags == QELM_S7_FLAG_SPARSE_ARRAY) return decodeSparseArray(buf, type, depth, out);
    return decodeSingle(buf, flags, type, out, depth, batch);
}

}  // namespace

extern "C" {

void qelm_s7_decode_budget_open(void) { qelm_s7_decode_budget_open_bytes(QELM_S7_DECODE_BUDGET_BYTES); }

void qelm_s7_decode_budget_open_bytes(uint64_t bytes) {
    if (tBudgetScopes++ == 0) tBudgetLeft = bytes;
}

bool qelm_s7_decode_budget_charge_block(uint64_t size) {
    const uint64_t cost = qelm_s7_alloc_cost(size);
    if (cost > tBudgetLeft) return false;
    tBudgetLeft -= cost;
    return true;
}

void qelm_s7_decode_budget_close(void) {
    if (tBudgetScopes > 0) --tBudgetScopes;
}

bool qelm_s7_struct_id_is_packed(uint32_t id) {
    return (id >= 0x90000001u && id <= 0x9FFFFFFEu) || (id >= 0x02000001u && id <= 0x02FFFFFEu);
}

uint8_t qelm_s7_value_decode(qelm_s7_buf* buf, qelm_s7_value** out) {
    return qelm_s7_value_decode_nested(buf, out, 1);
}

uint8_t qelm_s7_value_decode_batched(qelm_s7_buf* buf, qelm_s7_value_batch* batch, qelm_s7_value** out) {
    if (buf == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    return decodeValue(buf, out, 1, batch);
}

uint8_t qelm_s7_value_decode_nested(qelm_s7_buf* buf, qelm_s7_value** out, uint32_t depth) {
    if (buf == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    return decodeValue(buf, out, depth, nullptr);
}

uint8_t qelm_s7_value_decode_scalar(qelm_s7_buf* buf, uint8_t flags, uint8_t type, qelm_s7_value** out,
                                    uint32_t depth) {
    if (buf == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    BudgetScope budget;
    return decodeSingle(buf, flags, type, out, depth, nullptr);
}

uint8_t qelm_s7_value_decode_blob(qelm_s7_buf* buf, qelm_s7_value** out, bool with_header) {
    if (buf == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    if (!qelm_s7::usable(buf)) return kMalformed;
    BudgetScope budget;
    return decodeBlob(buf, out, with_header, nullptr);
}

uint8_t qelm_s7_value_decode_struct(qelm_s7_buf* buf, qelm_s7_value** out, uint32_t depth) {
    if (buf == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    if (!qelm_s7::usable(buf)) return kShort;
    BudgetScope budget;
    uint32_t id = 0;
    const uint8_t code = qelm_s7::takeU32(buf, &id);
    if (code != kOk) return code;
    return qelm_s7_struct_id_is_packed(id) ? decodePackedStruct(buf, id, out) : decodePlainStruct(buf, id, depth, out);
}

}  // extern "C"
