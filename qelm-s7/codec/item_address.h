// Wire encoding of item addresses and the ObjectQualifier request trailer.
#ifndef QELM_S7_ITEM_ADDRESS_H
#define QELM_S7_ITEM_ADDRESS_H

#include "codec/buf.h"
#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Address fields the address adds to a request header: LID count + 4. */
uint32_t qelm_s7_item_address_field_count(const qelm_s7_item_address* address);
/* Exact encoded length; 0 for null. */
uint32_t qelm_s7_item_address_encoded_size(const qelm_s7_item_address* address);
/* 1 for a null argument, 2 when the cursor runs out (partly written). */
qelm_s7_status qelm_s7_item_address_encode(qelm_s7_buf* buf, const qelm_s7_item_address* address);

uint32_t qelm_s7_object_qualifier_size(void);
qelm_s7_status qelm_s7_object_qualifier_encode(qelm_s7_buf* buf);

/* Plain scalar value header: flags 0x00, then the type id. */
qelm_s7_status qelm_s7_buf_write_value_header(qelm_s7_buf* buf, uint8_t type_id);

#ifdef __cplusplus
}
#endif

#endif
