// Helpers for value tests: an owning pointer, a canonical text of a tree
// (the golden tables compare it, round trips compare two of them) and
// encode/decode wrappers that check the size contract.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/value_codec.h"

namespace qelm_test {

struct ValueFree {
    void operator()(qelm_s7_value* v) const { qelm_s7_value_free(v); }
};
using ValuePtr = std::unique_ptr<qelm_s7_value, ValueFree>;

inline const char* typeName(uint8_t type) {
    static const char* names[] = {"Null",  "Bool",      "USInt",    "UInt", "UDInt", "ULInt", "SInt",  "Int",
                                  "DInt",  "LInt",      "Byte",     "Word", "DWord", "LWord", "Real",  "LReal",
                                  "Timestamp", "Timespan", "RID", "AID",  "Blob",  "WString", "Variant", "Struct"};
    // Indexed by type id: 22 is "Variant" and 23 is "Struct". Any id beyond the table prints "?".
    return type < sizeof names / sizeof *names ? names[type] : "?";
}

inline std::string hexNumber(uint64_t v) {
    // 24 bytes fit "0x", 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

inline std::string bytesText(const uint8_t* data, uint32_t length) {
    std::string out = "[";
    // Holds a space, two hex digits and a terminator. The first byte gets no space, so {0xaa,0xbb}
    // becomes "[aa bb]".
    char text[4];
    for (uint32_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, i ? " %02x" : "%02x", data[i]);
        out += text;
    }
    return out + "]";
}

// One line per tree: "DInt 8", "[80]Bool 1", "Array<DWord>[DWord 0, ...]",
// "Sparse<UDInt>{5: UDInt 7}", "Struct 1246 {1247: DInt 8}",
// "Packed 0x90000001 ts=0x1 tf=0x400 pre=3 [aa bb]". Reals show their bits.
inline std::string describe(const qelm_s7_value* v) {
    if (v == nullptr) return "(null)";
    std::string out;
    // Non-array flags are prefixed in hex without "0x", for example flags 0x80 on Bool 1 give
    // "[80]Bool 1". Arrays show their flavour in their name instead.
    if (v->flags != 0 && v->kind != QELM_S7_KIND_ARRAY) out += "[" + hexNumber(v->flags).substr(2) + "]";
    // Every scalar case reads its payload through this one union view.
    const auto& n = v->payload.scalar;
    switch (v->kind) {
    case QELM_S7_KIND_SCALAR:
        out += typeName(v->type);
        switch (v->type) {
        case QELM_S7_TYPE_NULL: break;
        case QELM_S7_TYPE_BOOL: case QELM_S7_TYPE_USINT: case QELM_S7_TYPE_BYTE: out += " " + std::to_string(n.u8); break;
        case QELM_S7_TYPE_SINT: out += " " + std::to_string(n.i8); break;
        case QELM_S7_TYPE_UINT: case QELM_S7_TYPE_WORD: out += " " + std::to_string(n.u16); break;
        case QELM_S7_TYPE_INT: out += " " + std::to_string(n.i16); break;
        case QELM_S7_TYPE_UDINT: case QELM_S7_TYPE_DWORD: case QELM_S7_TYPE_RID: case QELM_S7_TYPE_AID:
            out += " " + std::to_string(n.u32);
            break;
        case QELM_S7_TYPE_DINT: out += " " + std::to_string(n.i32); break;
        case QELM_S7_TYPE_LINT: case QELM_S7_TYPE_TIMESPAN: out += " " + std::to_string(n.i64); break;
        case QELM_S7_TYPE_REAL: out += " " + hexNumber(n.u32); break;
        case QELM_S7_TYPE_LREAL: out += " " + hexNumber(n.u64); break;
        // Timestamp and any other unlisted scalar type are printed as unsigned 64-bit.
        default: out += " " + std::to_string(n.u64); break;
        }
        return out;
    case QELM_S7_KIND_BYTES:
        if (v->type == QELM_S7_TYPE_WSTRING)
            return out + "WString \"" + std::string(reinterpret_cast<const char*>(v->payload.bytes.data), v->payload.bytes.length) + "\"";
        return out + "Blob " + bytesText(v->payload.bytes.data, v->payload.bytes.length);
    case QELM_S7_KIND_ARRAY: {
        const bool sparse = v->flags == QELM_S7_FLAG_SPARSE_ARRAY;
        out += sparse ? "Sparse" : v->flags == QELM_S7_FLAG_ADDRESS_ARRAY ? "AddressArray" : "Array";
        out += std::string("<") + typeName(v->type) + ">" + (sparse ? "{" : "[");
        for (uint32_t i = 0; i < v->payload.array.count; ++i) {
            if (i) out += ", ";
            // Only sparse arrays print their keys; plain and address arrays print elements in
            // order.
            if (sparse) out += std::to_string(v->payload.array.entries[i].key) + ": ";
            out += describe(v->payload.array.entries[i].value);
        }
        return out + (sparse ? "}" : "]");
    }
    case QELM_S7_KIND_STRUCT:
        out += "Struct " + std::to_string(v->payload.structure.id) + " {";
        for (uint32_t i = 0; i < v->payload.structure.count; ++i) {
            if (i) out += ", ";
            out += std::to_string(v->payload.structure.entries[i].key) + ": " +
                   describe(v->payload.structure.entries[i].value);
        }
        return out + "}";
    case QELM_S7_KIND_PACKED_STRUCT: {
        const auto& p = v->payload.packed;
        return out + "Packed " + hexNumber(p.id) + " ts=" + hexNumber(p.interface_timestamp) + " tf=" +
               hexNumber(p.transport_flags) + " pre=" + std::to_string(p.length_prefix) + " " +
               bytesText(p.data, p.length);
    }
    default: return out + "?";
    }
}

// Decodes one PValue; `code` receives the codec's answer.
// With a batch, the value's record and bytes come from it while it has room.
inline ValuePtr decode(std::vector<uint8_t> bytes, uint8_t* code, size_t* consumed = nullptr,
                       qelm_s7_value_batch* batch = nullptr) {
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_value* out = reinterpret_cast<qelm_s7_value*>(uintptr_t{1});
    *code = batch != nullptr ? qelm_s7_value_decode_batched(&buf, batch, &out) : qelm_s7_value_decode(&buf, &out);
    if (*code != 0) {
        EXPECT_EQ(out, nullptr) << "failed decode left an output";
    }
    // The consumed count is taken from how far the cursor moved, even when decoding failed.
    if (consumed) *consumed = static_cast<size_t>(buf.cur - bytes.data());
    // A failed decode returns an empty ValuePtr, so the sentinel is never freed.
    return ValuePtr(*code == 0 ? out : nullptr);
}

// Encodes into exactly the predicted size; a mismatch fails the test.
inline std::vector<uint8_t> encode(const qelm_s7_value* v) {
    // A predicted size of 0 fails the test. Writing must then end exactly at buf.end, which proves
    // the prediction matches the bytes written.
    const uint32_t size = qelm_s7_value_encoded_size(v);
    std::vector<uint8_t> out(size);
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    EXPECT_NE(size, 0u) << describe(v);
    EXPECT_EQ(qelm_s7_value_encode(&buf, v), 0) << describe(v);
    EXPECT_EQ(buf.cur, buf.end) << "encoded size differs from bytes written: " << describe(v);
    return out;
}

}  // namespace qelm_test
