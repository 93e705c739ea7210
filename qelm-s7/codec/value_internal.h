// Value-model steps shared by the container operations and the decoder.
#ifndef QELM_S7_VALUE_INTERNAL_H
#define QELM_S7_VALUE_INTERNAL_H

#include "codec/value_codec.h"
#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True for 0x10, 0x20 and 0x40: the flags byte of an array. */
int qelm_s7_value_is_array_marker(uint8_t flags);

/* Appends (key, element) to an array or struct without looking at the key.
 * 1 for a full container, an element with a parent, or a cycle; 2 when the
 * entries cannot grow. Nothing changes unless 0. */
qelm_s7_status qelm_s7_value_attach(qelm_s7_value* container, uint32_t key, qelm_s7_value* element);

/* Room for count entries at once, where attaching one by one would grow the
 * entries by doubling. 2 when memory runs out (nothing changes). */
qelm_s7_status qelm_s7_value_reserve_entries(qelm_s7_value* container, uint32_t count);

/* Decoding an array of count elements into one block of records: reserve
 * the block and the entries for an empty array (1 for anything else, 2 when
 * memory runs out), fill the block's records in order (they start
 * uninitialised), then commit the first `filled` of them, which appends each
 * with its index as its key (filled at most the reserved count). Freeing the
 * array releases the block once. */
qelm_s7_status qelm_s7_value_array_reserve_block(qelm_s7_value* array, uint32_t count);
qelm_s7_value* qelm_s7_value_array_block(qelm_s7_value* array);
void qelm_s7_value_array_commit_block(qelm_s7_value* array, uint32_t filled);

/* What the hooks are asked for, so that a decoder can charge it before it
 * builds: a record of this kind made on its own (its head and, for an array,
 * its tail included); an entries array with room for count entries (rounded
 * up as entries grow); and what the next attach to a container of count
 * entries allocates (the grown entries array, 0 while there is room). */
size_t qelm_s7_value_record_bytes(qelm_s7_value_kind kind);
size_t qelm_s7_value_entries_bytes(uint32_t count);
size_t qelm_s7_value_attach_bytes(uint32_t count);

/* Moves a root record's contents into slot (its elements follow) and frees
 * the emptied record. */
void qelm_s7_value_move_into(qelm_s7_value* slot, qelm_s7_value* record);

/* Returns a root record's own memory, leaving its contents alone. */
void qelm_s7_value_release_record(qelm_s7_value* record);

/* The next zeroed root record of a batch, or null when the batch is null or
 * full (the caller then makes a record of its own). Freeing it with
 * qelm_s7_value_free gives it back to the batch. */
qelm_s7_value* qelm_s7_value_batch_record(qelm_s7_value_batch* batch);
/* A Blob or WString root (qelm_s7_value_new_blob, _new_wstring) in the batch
 * when its record and bytes fit there, else one of its own; null when memory
 * runs out. */
qelm_s7_value* qelm_s7_value_batch_new_bytes(qelm_s7_value_batch* batch, qelm_s7_type type, const uint8_t* data,
                                             uint32_t length);

/* Whether two entries of a container share a key. Sorting a copy of the keys
 * keeps a container of n entries at n log n, where a scan per insert would
 * be quadratic; keys that already ascend cost one pass and no allocation.
 * 2 when memory for the copy runs out. */
qelm_s7_status qelm_s7_value_has_repeated_key(const qelm_s7_value* container, int* repeated);

/* Gives a struct filled by qelm_s7_value_attach the shape a run of
 * qelm_s7_value_struct_set calls would have left: for a repeated key the
 * last member takes the first one's place and the others are freed.
 * 2 when memory runs out (the struct is then unchanged). */
qelm_s7_status qelm_s7_value_struct_merge_repeated_keys(qelm_s7_value* structure);

#ifdef __cplusplus
}
#endif

#endif
