// PValue encoder and its exact size. Both apply the same refusals, so a
// value that sizes to 0 is exactly one the encoder answers with 1, and any
// other value writes exactly its size.
#include <cstring>

#include "codec/value_codec.h"
#include "codec/value_internal.h"

namespace {

// Every encode function returns one of these wire codes; kRefused marks a value the encoder will
// not write at all, while any other non-OK code comes from a failed buffer write and is passed up
// unchanged.
constexpr uint8_t kOk = QELM_S7_WIRE_OK;
constexpr uint8_t kRefused = QELM_S7_WIRE_NULL;
// A bit in a packed struct's transport_flags. When it is set, a VLQ length_prefix sits between the
// transport flags and the length. structPayloadSize and qelm_s7_value_encode_struct both test it,
// so they must change together.
constexpr uint32_t kPackedLengthPrefixFlag = 0x400;

// This compares for equality, not as a bit test, so flags that carry the sparse bit among others
// do not count as sparse.
bool isSparse(const qelm_s7_value* v) { return v->flags == QELM_S7_FLAG_SPARSE_ARRAY; }

// These are the only types a sparse array may hold. arraySize and qelm_s7_value_encode both refuse
// any other type before they look at the entries.
bool sparseType(uint8_t type) {
    return type == QELM_S7_TYPE_UDINT || type == QELM_S7_TYPE_DINT || type == QELM_S7_TYPE_BLOB ||
           type == QELM_S7_TYPE_WSTRING;
}

// The array markers on the wire follow the kind: an array must carry one,
// anything else none, or the peer would read a different shape.
bool headerFitsKind(const qelm_s7_value* v) {
    // For example, kind ARRAY with flags 0 fails, and so does a scalar whose flags byte is 0x10.
    return (v->kind == QELM_S7_KIND_ARRAY) == (qelm_s7_value_is_array_marker(v->flags) != 0);
}

// A struct's id decides how a peer reads its payload, so the kind must agree.
bool structFitsId(const qelm_s7_value* v) {
    const bool packed = v->kind == QELM_S7_KIND_PACKED_STRUCT;
    // The kind must be one of the two struct kinds. Being packed must also match what the id says,
    // so a plain STRUCT whose id reads as packed is refused.
    return (v->kind == QELM_S7_KIND_STRUCT || packed) && packed == qelm_s7_struct_id_is_packed(qelm_s7_value_struct_id(v));
}

// Single values other than Null and structs, as their getters accept them.
bool encodableSingle(const qelm_s7_value* v) {
    if (v == nullptr || qelm_s7_value_is_array_marker(v->flags)) return false;
    // Every type numbered from BOOL to AID is treated as a scalar that singleSize and writeSingle
    // handle. Adding a type inside that range without a case there would size and write it as a
    // WString.
    if (v->type >= QELM_S7_TYPE_BOOL && v->type <= QELM_S7_TYPE_AID) return v->kind == QELM_S7_KIND_SCALAR;
    if (v->type == QELM_S7_TYPE_BLOB || v->type == QELM_S7_TYPE_WSTRING) return v->kind == QELM_S7_KIND_BYTES;
    return false;
}

bool isNullScalar(const qelm_s7_value* v) {
    // A Null writes no payload, so its whole encoding is the two header bytes.
    return v->type == QELM_S7_TYPE_NULL && v->kind == QELM_S7_KIND_SCALAR && headerFitsKind(v);
}

// This must agree with writeSingle case by case. Fixed-width types count their width, and the
// UDINT, AID, ULINT, DINT, LINT and TIMESPAN cases count the VLQ length of the actual value.
uint64_t singleSize(const qelm_s7_value* v) {
    const auto& n = v->payload.scalar;
    switch (v->type) {
    case QELM_S7_TYPE_BOOL: case QELM_S7_TYPE_USINT: case QELM_S7_TYPE_SINT: case QELM_S7_TYPE_BYTE: return 1;
    case QELM_S7_TYPE_UINT: case QELM_S7_TYPE_INT: case QELM_S7_TYPE_WORD: return 2;
    case QELM_S7_TYPE_DWORD: case QELM_S7_TYPE_REAL: case QELM_S7_TYPE_RID: return 4;
    case QELM_S7_TYPE_LWORD: case QELM_S7_TYPE_LREAL: case QELM_S7_TYPE_TIMESTAMP: return 8;
    case QELM_S7_TYPE_UDINT: case QELM_S7_TYPE_AID: return qelm_s7_vlq_size(n.u32);
    case QELM_S7_TYPE_ULINT: return qelm_s7_vlq_size(n.u64);
    case QELM_S7_TYPE_DINT: return qelm_s7_signed_vlq_size(n.i32);
    case QELM_S7_TYPE_LINT: case QELM_S7_TYPE_TIMESPAN: return qelm_s7_signed_vlq_size(n.i64);
    // The leading 1 is the root byte that writeSingle emits before a Blob's length and bytes.
    case QELM_S7_TYPE_BLOB: return 1 + qelm_s7_vlq_size(v->payload.bytes.length) + uint64_t{v->payload.bytes.length};
    // Only WString reaches this case, because encodableSingle has already refused every other
    // type.
    default: return qelm_s7_vlq_size(v->payload.bytes.length) + uint64_t{v->payload.bytes.length};  // WString
    }
}

// This forward declaration is needed because struct members recurse back into sizeOf.
bool sizeOf(const qelm_s7_value* v, uint64_t* size);

// Payload of a struct from its id on.
bool structPayloadSize(const qelm_s7_value* v, uint64_t* size) {
    if (!headerFitsKind(v) || !structFitsId(v)) return false;
    if (v->kind == QELM_S7_KIND_PACKED_STRUCT) {
        const auto& p = v->payload.packed;
        *size = 4 + 8 + qelm_s7_vlq_size(p.transport_flags) + qelm_s7_vlq_size(p.length) + uint64_t{p.length};
        if (p.transport_flags & kPackedLengthPrefixFlag) *size += qelm_s7_vlq_size(p.length_prefix);
        return true;
    }
    // The 4 is the id and the 1 is the trailing 0 byte that ends the member list. Each member adds
    // its key VLQ and its full encoding, header included, because the encoder writes members
    // through qelm_s7_value_encode.
    uint64_t total = 4 + 1;
    const auto& s = v->payload.structure;
    for (uint32_t i = 0; i < s.count; ++i) {
        uint64_t member = 0;
        if (!sizeOf(s.entries[i].value, &member)) return false;
        total += qelm_s7_vlq_size(s.entries[i].key) + member;
    }
    *size = total;
    return true;
}

// Payload of one single value (the part after flags and type).
bool payloadSize(const qelm_s7_value* v, uint64_t* size) {
    if (v == nullptr) return false;
    // Struct kinds are checked first, so a struct never reaches encodableSingle, which would
    // refuse it.
    if (v->kind == QELM_S7_KIND_STRUCT || v->kind == QELM_S7_KIND_PACKED_STRUCT) return structPayloadSize(v, size);
    if (isNullScalar(v)) {
        *size = 0;
        return true;
    }
    if (!encodableSingle(v)) return false;
    *size = singleSize(v);
    return true;
}

// Array elements carry no flags or type byte of their own. DWORD, RID and LWORD elements go out as
// VLQs here, unlike the fixed width they take as single values. This mirrors
// qelm_s7_value_encode_array_element.
bool elementSize(uint8_t arrayType, const qelm_s7_value* element, uint64_t* size) {
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    switch (arrayType) {
    case QELM_S7_TYPE_DWORD:
        if (qelm_s7_value_get_dword(element, &u32) != QELM_S7_OK) return false;
        *size = qelm_s7_vlq_size(u32);
        return true;
    case QELM_S7_TYPE_RID:
        if (qelm_s7_value_get_rid(element, &u32) != QELM_S7_OK) return false;
        *size = qelm_s7_vlq_size(u32);
        return true;
    case QELM_S7_TYPE_LWORD:
        if (qelm_s7_value_get_lword(element, &u64) != QELM_S7_OK) return false;
        *size = qelm_s7_vlq_size(u64);
        return true;
    default: return payloadSize(element, size);
    }
}

bool arraySize(const qelm_s7_value* v, uint64_t* size) {
    const bool sparse = isSparse(v);
    if (sparse && !sparseType(v->type)) return false;
    const auto& a = v->payload.array;
    // The 2 is the flags and type bytes. A dense array adds the VLQ of its count. A sparse array
    // has no count and adds 1 for the 0 byte that ends it.
    uint64_t total = 2 + (sparse ? 1 : qelm_s7_vlq_size(a.count));
    for (uint32_t i = 0; i < a.count; ++i) {
        uint64_t element = 0;
        // Key 0 is the end marker of a sparse array, so no entry may use it.
        if (sparse && a.entries[i].key == 0) return false;
        if (!elementSize(v->type, a.entries[i].value, &element)) return false;
        // Each sparse element also carries its key as a VLQ in front of it.
        total += element + (sparse ? qelm_s7_vlq_size(a.entries[i].key) : 0);
    }
    *size = total;
    return true;
}

bool sizeOf(const qelm_s7_value* v, uint64_t* size) {
    if (v == nullptr || !headerFitsKind(v)) return false;
    // arraySize counts its own header. For every other kind, sizeOf adds the two header bytes to
    // the payload.
    if (v->kind == QELM_S7_KIND_ARRAY) return arraySize(v, size);
    uint64_t payload = 0;
    if (!payloadSize(v, &payload)) return false;
    *size = 2 + payload;
    return true;
}

// This returns 0 both for a refusal and for a total that does not fit in 32 bits; a total of
// exactly 2^32, for example, gives 0.
uint32_t narrow(bool ok, uint64_t size) { return ok && size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0; }

// This assumes encodableSingle has accepted v and writes the same widths singleSize counts. It
// returns the first code that is not OK.
uint8_t writeSingle(qelm_s7_buf* buf, const qelm_s7_value* v) {
    const auto& n = v->payload.scalar;
    const auto& bytes = v->payload.bytes;
    uint8_t code;
    switch (v->type) {
    case QELM_S7_TYPE_BOOL: case QELM_S7_TYPE_USINT: case QELM_S7_TYPE_SINT: case QELM_S7_TYPE_BYTE:
        return qelm_s7_buf_write_u8(buf, n.u8);
    case QELM_S7_TYPE_UINT: case QELM_S7_TYPE_INT: case QELM_S7_TYPE_WORD: return qelm_s7_buf_write_u16(buf, n.u16);
    case QELM_S7_TYPE_DWORD: case QELM_S7_TYPE_REAL: case QELM_S7_TYPE_RID: return qelm_s7_buf_write_u32(buf, n.u32);
    case QELM_S7_TYPE_LWORD: case QELM_S7_TYPE_LREAL: case QELM_S7_TYPE_TIMESTAMP:
        return qelm_s7_buf_write_u64(buf, n.u64);
    case QELM_S7_TYPE_UDINT: case QELM_S7_TYPE_AID: return qelm_s7_buf_write_vlq(buf, n.u32);
    case QELM_S7_TYPE_ULINT: return qelm_s7_buf_write_vlq(buf, n.u64);
    case QELM_S7_TYPE_DINT: return qelm_s7_buf_write_signed_vlq(buf, n.i32);
    case QELM_S7_TYPE_LINT: case QELM_S7_TYPE_TIMESPAN: return qelm_s7_buf_write_signed_vlq(buf, n.i64);
    case QELM_S7_TYPE_BLOB:
        // The root id is not kept, so a Blob always goes out as root 0,
        // which has no header.
        if ((code = qelm_s7_buf_write_u8(buf, 0)) != kOk) return code;
        // After the root byte, a Blob shares WString's length and bytes layout.
        [[fallthrough]];
    default:  // WString
        if ((code = qelm_s7_buf_write_vlq(buf, bytes.length)) != kOk) return code;
        return qelm_s7_buf_write_bytes(buf, bytes.data, bytes.length);
    }
}

}  // namespace

extern "C" {

// This is the number of bytes qelm_s7_value_encode writes for value, or 0 when sizeOf refuses it.
uint32_t qelm_s7_value_encoded_size(const qelm_s7_value* value) {
    uint64_t size = 0;
    const bool ok = sizeOf(value, &size);
    return narrow(ok, size);
}

uint32_t qelm_s7_value_scalar_size(const qelm_s7_value* value) {
    // Only the payload of a non-Null, non-struct single value is counted here. Null, structs and
    // arrays all give 0.
    return encodableSingle(value) ? narrow(true, singleSize(value)) : 0;
}

uint8_t qelm_s7_value_encode(qelm_s7_buf* buf, const qelm_s7_value* value) {
    // These refusals happen before any byte is written.
    if (buf == nullptr || value == nullptr || !headerFitsKind(value)) return kRefused;
    const bool array = value->kind == QELM_S7_KIND_ARRAY;
    const bool sparse = array && isSparse(value);
    if (sparse && !sparseType(value->type)) return kRefused;
    uint8_t code = qelm_s7_buf_write_u8(buf, value->flags);
    // Each write runs only if the previous one succeeded, so the first failure is the code
    // returned.
    if (code == kOk) code = qelm_s7_buf_write_u8(buf, value->type);
    if (code != kOk) return code;
    // For a value that is not an array, encode_scalar writes only the payload after the two header
    // bytes.
    if (!array) return qelm_s7_value_encode_scalar(buf, value);
    const auto& a = value->payload.array;
    // Only a dense array writes its count. A sparse array instead ends with the 0 byte written at
    // the return below.
    if (!sparse && (code = qelm_s7_buf_write_vlq(buf, a.count)) != kOk) return code;
    for (uint32_t i = 0; i < a.count; ++i) {
        if (sparse) {
            // Key 0 ends a sparse array on the wire.
            if (a.entries[i].key == 0) return kRefused;
            if ((code = qelm_s7_buf_write_vlq(buf, a.entries[i].key)) != kOk) return code;
        }
        if ((code = qelm_s7_value_encode_array_element(buf, value->type, a.entries[i].value)) != kOk) return code;
    }
    return sparse ? qelm_s7_buf_write_u8(buf, 0) : kOk;
}

// This writes the payload only, with no flags or type bytes. It serves both single values and
// non-packed-DWORD/RID/LWORD array elements.
uint8_t qelm_s7_value_encode_scalar(qelm_s7_buf* buf, const qelm_s7_value* value) {
    if (buf == nullptr || value == nullptr) return kRefused;
    if (value->kind == QELM_S7_KIND_STRUCT || value->kind == QELM_S7_KIND_PACKED_STRUCT)
        return qelm_s7_value_encode_struct(buf, value);
    if (isNullScalar(value)) return kOk;
    if (!encodableSingle(value)) return kRefused;
    return writeSingle(buf, value);
}

// The checks and widths here must match elementSize one for one, or encoded_size would stop
// matching the bytes written.
uint8_t qelm_s7_value_encode_array_element(qelm_s7_buf* buf, uint8_t array_type, const qelm_s7_value* element) {
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    switch (array_type) {
    case QELM_S7_TYPE_DWORD:
        if (qelm_s7_value_get_dword(element, &u32) != QELM_S7_OK) return kRefused;
        return qelm_s7_buf_write_vlq(buf, u32);
    case QELM_S7_TYPE_RID:
        if (qelm_s7_value_get_rid(element, &u32) != QELM_S7_OK) return kRefused;
        return qelm_s7_buf_write_vlq(buf, u32);
    case QELM_S7_TYPE_LWORD:
        if (qelm_s7_value_get_lword(element, &u64) != QELM_S7_OK) return kRefused;
        return qelm_s7_buf_write_vlq(buf, u64);
    default: return qelm_s7_value_encode_scalar(buf, element);
    }
}

uint8_t qelm_s7_value_encode_struct(qelm_s7_buf* buf, const qelm_s7_value* value) {
    if (buf == nullptr || value == nullptr || !headerFitsKind(value) || !structFitsId(value)) return kRefused;
    // The 4-byte id goes first, and a reader picks the packed or member layout from it.
    uint8_t code = qelm_s7_buf_write_u32(buf, qelm_s7_value_struct_id(value));
    if (code != kOk) return code;
    if (value->kind == QELM_S7_KIND_PACKED_STRUCT) {
        const auto& p = value->payload.packed;
        if ((code = qelm_s7_buf_write_u64(buf, p.interface_timestamp)) != kOk) return code;
        if ((code = qelm_s7_buf_write_vlq(buf, p.transport_flags)) != kOk) return code;
        if ((p.transport_flags & kPackedLengthPrefixFlag) && (code = qelm_s7_buf_write_vlq(buf, p.length_prefix)) != kOk)
            return code;
        if ((code = qelm_s7_buf_write_vlq(buf, p.length)) != kOk) return code;
        // The data bytes follow their VLQ length directly; the packed form has no end marker.
        return qelm_s7_buf_write_bytes(buf, p.data, p.length);
    }
    const auto& s = value->payload.structure;
    for (uint32_t i = 0; i < s.count; ++i) {
        if ((code = qelm_s7_buf_write_vlq(buf, s.entries[i].key)) != kOk) return code;
        // Members go through the full encoder with their own header, so arrays and structs can
        // nest inside a struct.
        if ((code = qelm_s7_value_encode(buf, s.entries[i].value)) != kOk) return code;
    }
    // A 0 byte in place of a key ends the member list.
    return qelm_s7_buf_write_u8(buf, 0);
}

}  // extern "C"
