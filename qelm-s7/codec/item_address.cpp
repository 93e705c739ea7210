/*
 * Holds an item address as a LID array grown one entry at a time, plus an access area and subarea,
 * and writes it into a request as VLQ fields alongside a fixed ObjectQualifier trailer. Each size
 * function mirrors its encoder field for field, so a caller can size a buffer before encoding. The
 * encoders report any failed write as QELM_S7_NO_MEMORY and leave the bytes already written in
 * place.
 */
#include "codec/item_address.h"

#include <cstring>

#include "core/alloc.h"

namespace {

// These are the ids and type codes the qualifier encoder writes; each type id goes into the value
// header written before its value.
constexpr uint32_t kObjectQualifierId = 1256;
constexpr uint32_t kQualifierParentRid = 1257;
constexpr uint32_t kQualifierParentAid = 1258;
constexpr uint32_t kQualifierKeyUdint = 1259;
constexpr uint8_t kTypeUdint = 4;
constexpr uint8_t kTypeRid = 18;
constexpr uint8_t kTypeAid = 19;

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_item_address_init(qelm_s7_item_address* address) {
    if (address == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // Zeroing leaves no LIDs and a null array, which is the state push_lid and clear work from.
    std::memset(address, 0, sizeof *address);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_item_address_push_lid(qelm_s7_item_address* address, uint32_t lid) {
    // A full count is refused so the incremented count below cannot wrap to zero.
    if (address == nullptr || address->lid_count == UINT32_MAX) return QELM_S7_INVALID_ARGUMENT;
    const size_t count = static_cast<size_t>(address->lid_count) + 1;
    // Grows by exactly one entry per push; the address's array and count are updated only after
    // the new slot is filled.
    auto* lids = static_cast<uint32_t*>(qelm_s7_realloc(address->lids, count * sizeof(uint32_t)));
    if (lids == nullptr) return QELM_S7_NO_MEMORY;
    lids[count - 1] = lid;
    address->lids = lids;
    address->lid_count = static_cast<uint32_t>(count);
    return QELM_S7_OK;
}

void qelm_s7_item_address_clear(qelm_s7_item_address* address) {
    if (address == nullptr) return;
    // Zeroing after the free lets the address be reused or cleared again.
    qelm_s7_free(address->lids);
    std::memset(address, 0, sizeof *address);
}

qelm_s7_status qelm_s7_item_address_copy(const qelm_s7_item_address* source, qelm_s7_item_address* destination) {
    if (source == nullptr || destination == nullptr) return QELM_S7_INVALID_ARGUMENT;
    if (source == destination) return QELM_S7_OK;
    // The destination is zeroed without freeing what it held, so it should be empty or cleared; on
    // allocation failure it is left empty.
    std::memset(destination, 0, sizeof *destination);
    // An empty source copies no array, leaving the destination's lids null.
    if (source->lid_count != 0) {
        auto* lids = static_cast<uint32_t*>(qelm_s7_malloc(static_cast<size_t>(source->lid_count) * sizeof(uint32_t)));
        if (lids == nullptr) return QELM_S7_NO_MEMORY;
        std::memcpy(lids, source->lids, static_cast<size_t>(source->lid_count) * sizeof(uint32_t));
        destination->lids = lids;
        destination->lid_count = source->lid_count;
    }
    destination->access_area = source->access_area;
    destination->access_subarea = source->access_subarea;
    return QELM_S7_OK;
}

uint32_t qelm_s7_item_address_field_count(const qelm_s7_item_address* address) {
    // The four fixed fields are the symbol CRC, access area, count and subarea, as encode writes
    // them.
    return address == nullptr ? 0 : address->lid_count + 4;
}

uint32_t qelm_s7_item_address_encoded_size(const qelm_s7_item_address* address) {
    if (address == nullptr) return 0;
    // Sums the fields encode writes. Example: area 5, subarea 2 and LIDs {3, 200} give 1+1+1+1 for
    // the fixed fields plus 1 and 2, so 7 bytes.
    uint32_t size = qelm_s7_vlq_size(0) + qelm_s7_vlq_size(address->access_area) +
                    qelm_s7_vlq_size(uint64_t{address->lid_count} + 1) + qelm_s7_vlq_size(address->access_subarea);
    for (uint32_t i = 0; i < address->lid_count; ++i) size += qelm_s7_vlq_size(address->lids[i]);
    return size;
}

qelm_s7_status qelm_s7_item_address_encode(qelm_s7_buf* buf, const qelm_s7_item_address* address) {
    if (buf == nullptr || address == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // The count field carries lid_count + 1, matching encoded_size; the && chain stops at the
    // first failed write.
    bool ok = qelm_s7_buf_write_vlq(buf, 0) == QELM_S7_WIRE_OK &&  // symbol CRC
              qelm_s7_buf_write_vlq(buf, address->access_area) == QELM_S7_WIRE_OK &&
              qelm_s7_buf_write_vlq(buf, uint64_t{address->lid_count} + 1) == QELM_S7_WIRE_OK &&
              qelm_s7_buf_write_vlq(buf, address->access_subarea) == QELM_S7_WIRE_OK;
    for (uint32_t i = 0; ok && i < address->lid_count; ++i) ok = qelm_s7_buf_write_vlq(buf, address->lids[i]) == QELM_S7_WIRE_OK;
    return ok ? QELM_S7_OK : QELM_S7_NO_MEMORY;
}

uint32_t qelm_s7_object_qualifier_size(void) {
    // The 15 fixed bytes are two u32 fields (8), three two-byte value headers (6) and the closing
    // zero byte (1); the rest are the VLQ ids and zero values.
    return 15 + qelm_s7_vlq_size(kQualifierParentRid) + qelm_s7_vlq_size(kQualifierParentAid) + qelm_s7_vlq_size(0) +
           qelm_s7_vlq_size(kQualifierKeyUdint) + qelm_s7_vlq_size(0);
}

qelm_s7_status qelm_s7_object_qualifier_encode(qelm_s7_buf* buf) {
    if (buf == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // After the leading u32 id come three id, header, value triples: the RID value as a u32 zero,
    // the AID and UDInt values as VLQ zeros.
    const bool ok = qelm_s7_buf_write_u32(buf, kObjectQualifierId) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_vlq(buf, kQualifierParentRid) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_value_header(buf, kTypeRid) == QELM_S7_OK &&
                    qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_vlq(buf, kQualifierParentAid) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_value_header(buf, kTypeAid) == QELM_S7_OK &&
                    qelm_s7_buf_write_vlq(buf, 0) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_vlq(buf, kQualifierKeyUdint) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_value_header(buf, kTypeUdint) == QELM_S7_OK &&
                    qelm_s7_buf_write_vlq(buf, 0) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_write_u8(buf, 0) == QELM_S7_WIRE_OK;  // end of the element list
    return ok ? QELM_S7_OK : QELM_S7_NO_MEMORY;
}

qelm_s7_status qelm_s7_buf_write_value_header(qelm_s7_buf* buf, uint8_t type_id) {
    // If the type byte lacks room, the flags byte stays written.
    const bool ok = qelm_s7_buf_write_u8(buf, 0) == QELM_S7_WIRE_OK && qelm_s7_buf_write_u8(buf, type_id) == QELM_S7_WIRE_OK;
    return ok ? QELM_S7_OK : QELM_S7_NO_MEMORY;
}

}  // extern "C"
