/*
 * Decodes the two type-information lists of a type description (member types and member names) and
 * the per-kind offset information inside each member type. Each list decoder runs readBlocks twice
 * over the same bytes. The first pass runs on a copy of the buffer, checks every entry and counts
 * what it needs. Then the size is charged to the decode budget and the list is allocated as one
 * block of exactly that size. The second pass runs on the real buffer and fills the block without
 * bounds checks, because the first pass already proved the bytes. The offset information is a
 * fixed-size little-endian record whose length and layout depend on a kind from 0 to 15.
 */
#include "codec/type_info.h"

#include <algorithm>
#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"

namespace {

// The kind of a member's offset information sits in the top four bits of the big-endian flags, so
// it is the high nibble of byte 9 of this header.
constexpr uint32_t kElementHeaderSize = 12;  // lid, crc, softdatatype, flags, bitoffset

// Reads little-endian fields from bytes whose length was checked up front.
struct LittleEndian {
    // Cursor advanced by every read, with no bounds check of its own: the caller must have checked
    // the whole record's length before reading.
    const uint8_t* p;
    uint16_t u16() {
        // Low byte first: the bytes 0x34 0x12 give 0x1234.
        const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        p += 4;
        return v;
    }
    // The same four bytes read as two's complement, so FF FF FF FF gives -1.
    int32_t i32() { return static_cast<int32_t>(u32()); }
};

// 12 bytes, which is the whole record for kinds 2 and 9 and the start of every shaped kind.
void readHead(LittleEndian& in, qelm_s7_offset_info* o) {
    o->short_value1 = in.u16();
    o->short_value2 = in.u16();
    o->value1 = in.u32();
    o->value2 = in.u32();
}

// 8 bytes: kind 3 is readHead plus this, 12 + 8 = 20, matching the size table.
void readArray(LittleEndian& in, qelm_s7_offset_info* o) {
    o->shape.array_lower_bound = in.i32();
    o->shape.array_count = in.u32();
}

// 48 bytes: all six lower bounds come first, then all six counts.
void readDimensions(LittleEndian& in, qelm_s7_offset_info* o) {
    for (int32_t& bound : o->shape.dim_lower_bounds) bound = in.i32();
    for (uint32_t& count : o->shape.dim_counts) count = in.u32();
}

void readStructArrayPair(LittleEndian& in, qelm_s7_offset_info* o) {
    o->struct_array_value2 = in.u32();  // this pair arrives reversed
    o->struct_array_value1 = in.u32();
}

// 20 bytes: the relation id and four words of struct information.
void readStruct(LittleEndian& in, qelm_s7_offset_info* o) {
    o->shape.struct_relation_id = in.u32();
    for (uint32_t& info : o->struct_info) info = in.u32();
}

// Reads extra[first] through extra[last] inclusive, four bytes each.
void readExtra(LittleEndian& in, qelm_s7_offset_info* o, int first, int last) {
    for (int i = first; i <= last; ++i) o->extra[i] = in.u32();
}

// Kinds 1, 2, 8 and 9 describe a plain leaf: only a byte offset.
bool hasShape(uint16_t kind) { return kind != 1 && kind != 2 && kind != 8 && kind != 9; }

// Walks the block structure shared by both lists: after each whole entry,
// once the running count reaches the block end, the next block length
// follows; a length of 0 ends the list.
template <typename ReadEntry>
uint8_t readBlocks(qelm_s7_buf* buf, uint32_t position, uint32_t blockEnd, ReadEntry readEntry) {
    // Positions count from the start of the list's first length field, so a block ends `length`
    // bytes after its own length field. For example, a varname block of length 5 that holds the
    // 3-byte name "abc" uses 1 + 3 + 1 = 5 bytes. Position 2 + 5 = 7 reaches blockEnd 7, so the
    // next length is read, and a 0 there ends the list.
    for (;;) {
        uint32_t used = 0;
        // The entry reader reports in `used` how many bytes it consumed, and the running position
        // advances by that amount.
        uint8_t code = readEntry(&used);
        if (code != QELM_S7_WIRE_OK) return code;
        position += used;
        // Still inside the current block, so another entry follows without a new length field.
        if (position < blockEnd) continue;
        uint16_t length = 0;
        code = qelm_s7_buf_read_u16(buf, &length);
        if (code != QELM_S7_WIRE_OK) return code;
        position += 2;
        // The next block ends `length` bytes past the new length field.
        blockEnd = position + length;
        if (length == 0) return QELM_S7_WIRE_OK;
    }
}

}  // namespace

extern "C" {

// The table and the switch in qelm_s7_offset_info_decode must agree byte for byte. Kind 0 reads 12
// + 20 + 8 + 4 + 12 + 48 = 104 bytes, and kind 7 reads 12 + 8 + 48 + 8 + 20 = 96.
uint32_t qelm_s7_offset_info_size(uint16_t kind) {
    static const uint8_t kSizes[16] = {104, 4, 12, 20, 68, 32, 48, 96, 4, 12, 20, 68, 32, 48, 96, 40};
    return kind < 16 ? kSizes[kind] : 0;
}

uint8_t qelm_s7_offset_info_decode(qelm_s7_buf* buf, uint16_t kind, qelm_s7_offset_info* out) {
    if (buf == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    // The record is zeroed and tagged with its kind before any check, so on failure the caller
    // still gets a zeroed record, and fields a kind does not read stay 0.
    std::memset(out, 0, sizeof *out);
    out->kind = kind;
    if (kind > 15) return QELM_S7_WIRE_MALFORMED;
    const uint32_t size = qelm_s7_offset_info_size(kind);
    // The length is checked once for the whole record, which lets the LittleEndian reads skip
    // their own checks. When too few bytes remain, nothing is consumed.
    if (qelm_s7_buf_remaining(buf) < size) return QELM_S7_WIRE_SHORT;
    // Reads go through a copy of the cursor; the buffer itself advances only at the end, by the
    // table size.
    LittleEndian in{buf->cur};
    switch (kind) {
    // Kinds 1 and 8 both carry two 16-bit words, in opposite order.
    case 1:
        out->value2 = in.u16();
        out->value1 = in.u16();
        break;
    case 8:
        out->value1 = in.u16();
        out->value2 = in.u16();
        break;
    case 2: case 9:
        readHead(in, out);
        break;
    case 3: case 10:
        readHead(in, out);
        readArray(in, out);
        out->shape.is_array = 1;
        break;
    case 4: case 11:
        readHead(in, out);
        readArray(in, out);
        readDimensions(in, out);
        out->shape.is_multi_array = 1;
        break;
    case 5: case 12:
        readHead(in, out);
        readStruct(in, out);
        out->shape.is_struct = 1;
        break;
    case 6: case 13:
        readHead(in, out);
        readArray(in, out);
        readStructArrayPair(in, out);
        readStruct(in, out);
        out->shape.is_struct = 1;
        out->shape.is_array = 1;
        break;
    case 7: case 14:
        readHead(in, out);
        readArray(in, out);
        readDimensions(in, out);
        readStructArrayPair(in, out);
        readStruct(in, out);
        out->shape.is_struct = 1;
        out->shape.is_multi_array = 1;
        break;
    case 15:
        readHead(in, out);
        readStruct(in, out);
        readExtra(in, out, 0, 1);
        out->shape.is_struct = 1;
        break;
    // Kind 0 has the longest layout. Its array count falls between extra[1] and extra[2] rather
    // than next to a lower bound.
    default:  // kind 0
        readHead(in, out);
        readStruct(in, out);
        readExtra(in, out, 0, 1);
        out->shape.array_count = in.u32();
        readExtra(in, out, 2, 4);
        readDimensions(in, out);
        out->shape.is_struct = 1;
        out->shape.is_multi_array = 1;
        break;
    }
    // The table size equals the bytes the chosen case read, so the buffer ends up exactly past the
    // record.
    buf->cur += size;
    return QELM_S7_WIRE_OK;
}

uint8_t qelm_s7_varname_list_decode(qelm_s7_buf* buf, qelm_s7_varname_list* out) {
    if (buf == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    std::memset(out, 0, sizeof *out);
    uint16_t length = 0;
    uint8_t code = qelm_s7_buf_read_u16(buf, &length);
    // Either a failed read or a length of 0 returns here. After a length of 0 the code is OK, and
    // the memset has left an empty list with null pointers.
    if (code != QELM_S7_WIRE_OK || length == 0) return code;

    // A first pass counts the names and their bytes, so that the list is one
    // allocation of exactly its size: the offsets, then the names.
    qelm_s7_buf scan = *buf;
    uint32_t count = 0;
    uint64_t bytes = 0;
    // The start position 2 accounts for the length field that was already read.
    code = readBlocks(&scan, 2, 2u + length, [&](uint32_t* used) -> uint8_t {
        uint8_t n = 0;
        // An entry is a length byte n, then n name bytes, then one trailing byte. The skip of n +
        // 1 covers both the name and the trailing byte, so the entry uses n + 2 bytes.
        if (qelm_s7_buf_read_u8(&scan, &n) != QELM_S7_WIRE_OK) return QELM_S7_WIRE_SHORT;
        if (qelm_s7_buf_skip(&scan, uint32_t{n} + 1) != QELM_S7_WIRE_OK) return QELM_S7_WIRE_SHORT;
        ++count;
        bytes += uint64_t{n} + 1;
        *used = uint32_t{n} + 2;
        return QELM_S7_WIRE_OK;
    });
    if (code != QELM_S7_WIRE_OK) return code;
    // Name offsets are stored in 32 bits, so the total text must fit in 32 bits.
    if (bytes > UINT32_MAX) return QELM_S7_WIRE_NO_MEMORY;  // offsets are 32-bit

    // Two bytes of input make an offset and a NUL: charged with the
    // message's other records.
    const size_t offsetBytes = (size_t{count} + 1) * sizeof(uint32_t);
    const qelm_s7::DecodeBudgetScope budget;
    // A failed budget charge is reported as malformed (3).
    if (!qelm_s7_decode_budget_charge_block(offsetBytes + bytes)) return QELM_S7_WIRE_MALFORMED;
    // The offsets (count + 1 of them) come first, then the names. For example, the names "ab" and
    // "c" give count 2 and 3 + 2 = 5 text bytes, so the block is 12 + 5 = 17 bytes, with offsets
    // 0, 3 and 5.
    auto* offsets = static_cast<uint32_t*>(qelm_s7_malloc(offsetBytes + static_cast<size_t>(bytes)));
    if (offsets == nullptr) return QELM_S7_WIRE_NO_MEMORY;
    char* text = reinterpret_cast<char*>(offsets) + offsetBytes;
    uint32_t filled = 0;
    uint32_t at = 0;
    // The return code is ignored because the first pass succeeded on the very same bytes; this
    // pass reads without checks.
    readBlocks(buf, 2, 2u + length, [&](uint32_t* used) -> uint8_t {
        const uint8_t n = *buf->cur;
        // The trailing wire byte is not copied: a NUL is written in its place.
        std::memcpy(text + at, buf->cur + 1, n);
        text[at + n] = '\0';
        offsets[filled++] = at;
        at += uint32_t{n} + 1;
        buf->cur += uint32_t{n} + 2;  // the length, the name and its trailing byte
        *used = uint32_t{n} + 2;
        return QELM_S7_WIRE_OK;
    });
    // The sentinel offset gives the last name its end, so that name i always has offsets[i + 1] to
    // measure against.
    offsets[count] = at;
    out->offsets = offsets;
    out->text = text;
    out->count = count;
    // Every name ends in its own NUL; any further one lies inside a name.
    out->names_hold_nul = static_cast<size_t>(std::count(text, text + at, '\0')) != count ? 1 : 0;
    return QELM_S7_WIRE_OK;
}

uint8_t qelm_s7_vartype_list_decode(qelm_s7_buf* buf, qelm_s7_vartype_list* out) {
    if (buf == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    std::memset(out, 0, sizeof *out);
    uint16_t length = 0;
    uint8_t code = qelm_s7_buf_read_u16(buf, &length);
    if (code != QELM_S7_WIRE_OK) return code;
    // The skip comes before the empty check, so even an empty list consumes 6 bytes.
    code = qelm_s7_buf_skip(buf, 4);  // present even in an empty list; not interpreted
    if (code != QELM_S7_WIRE_OK || length == 0) return code;

    // A first pass checks every entry and counts the members and the shapes,
    // so that the list is allocated once at exactly its size.
    qelm_s7_buf scan = *buf;
    uint32_t count = 0;
    uint32_t shapeCount = 0;
    // The start position 6 covers the length field and the four skipped bytes, so the block length
    // counts those four bytes too.
    code = readBlocks(&scan, 6, 2u + length, [&](uint32_t* used) -> uint8_t {
        if (qelm_s7_buf_remaining(&scan) < kElementHeaderSize) return QELM_S7_WIRE_SHORT;
        // This is the same value as attribute_flags >> 12 in the second pass, because the flags
        // are big-endian at bytes 9 and 10.
        const uint16_t kind = static_cast<uint16_t>(scan.cur[9] >> 4);
        const uint32_t size = qelm_s7_offset_info_size(kind);
        if (size == 0) return QELM_S7_WIRE_MALFORMED;
        // The header and the kind's whole offset record must both be present before the entry
        // counts.
        if (qelm_s7_buf_remaining(&scan) < kElementHeaderSize + size) return QELM_S7_WIRE_SHORT;
        scan.cur += kElementHeaderSize + size;
        ++count;
        // Only members that are not plain leaves get a shape slot.
        if (hasShape(kind)) ++shapeCount;
        *used = kElementHeaderSize + size;
        return QELM_S7_WIRE_OK;
    });
    if (code != QELM_S7_WIRE_OK) return code;

    // One block holds the items followed by the shapes, and items owns it.
    const size_t itemBytes = size_t{count} * sizeof(qelm_s7_vartype);
    const size_t shapeBytes = size_t{shapeCount} * sizeof(qelm_s7_vartype_shape);
    const qelm_s7::DecodeBudgetScope budget;
    if (!qelm_s7_decode_budget_charge_block(itemBytes + shapeBytes)) return QELM_S7_WIRE_MALFORMED;
    auto* items = static_cast<qelm_s7_vartype*>(qelm_s7_malloc(itemBytes + shapeBytes));
    if (items == nullptr) return QELM_S7_WIRE_NO_MEMORY;
    auto* shapes = shapeCount != 0
                       ? reinterpret_cast<qelm_s7_vartype_shape*>(reinterpret_cast<uint8_t*>(items) + itemBytes)
                       : nullptr;
    uint32_t filled = 0;
    uint32_t shaped = 0;
    // Second pass over bytes the scan already checked, so its return code is ignored.
    readBlocks(buf, 6, 2u + length, [&](uint32_t* used) -> uint8_t {
        qelm_s7_vartype& item = items[filled++];
        LittleEndian in{buf->cur};
        item.lid = in.u32();
        item.symbol_crc = in.u32();
        item.softdatatype = buf->cur[8];
        item.attribute_flags = static_cast<uint16_t>((buf->cur[9] << 8) | buf->cur[10]);  // big-endian, unlike the rest
        item.bitoffset_info = buf->cur[11];
        // 0 marks a plain leaf, which has no entry in shapes.
        item.shape = 0;
        buf->cur += kElementHeaderSize;
        const uint16_t kind = static_cast<uint16_t>(item.attribute_flags >> 12);
        qelm_s7_offset_info info;
        // The result is ignored because the kind is at most 15 and the scan proved the bytes are
        // present.
        qelm_s7_offset_info_decode(buf, kind, &info);
        if (hasShape(kind)) {
            shapes[shaped++] = info.shape;
            // Stored one-based so that 0 can mean no shape: the third shaped member gets 3 and
            // lives in shapes[2].
            item.shape = shaped;
        }
        *used = kElementHeaderSize + qelm_s7_offset_info_size(kind);
        return QELM_S7_WIRE_OK;
    });
    out->items = items;
    out->shapes = shapes;
    out->count = count;
    out->shape_count = shapeCount;
    return QELM_S7_WIRE_OK;
}

const qelm_s7_vartype_shape* qelm_s7_vartype_list_shape(const qelm_s7_vartype_list* list,
                                                        const qelm_s7_vartype* item) {
    // Both 0 (a leaf) and any index past shape_count give null.
    if (item->shape == 0 || item->shape > list->shape_count) return nullptr;
    return &list->shapes[item->shape - 1];
}

// There is no bounds check, so i must be below count. The length leaves out the NUL: offsets 3 and
// 5 give a length of 1.
const char* qelm_s7_varname_list_name(const qelm_s7_varname_list* list, uint32_t i, uint32_t* length) {
    *length = list->offsets[i + 1] - list->offsets[i] - 1;
    return list->text + list->offsets[i];
}

void qelm_s7_varname_list_free(qelm_s7_varname_list* list) {
    if (list == nullptr) return;
    qelm_s7_free(list->offsets);  // the names live in the same block
    // Zeroing leaves count 0 and both pointers null, so the list reads as empty afterwards.
    std::memset(list, 0, sizeof *list);
}

void qelm_s7_vartype_list_free(qelm_s7_vartype_list* list) {
    if (list == nullptr) return;
    qelm_s7_free(list->items);  // the shapes live in the same block
    std::memset(list, 0, sizeof *list);
}

}  // extern "C"
