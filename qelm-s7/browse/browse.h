// Browsing: the list of data blocks and areas, and the flattening of one
// block's type description into tags.
#ifndef QELM_S7_BROWSE_H
#define QELM_S7_BROWSE_H

#include <stdbool.h>

#include "browse/type_info_cache.h"
#include "codec/object.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Relation ids and subareas of the browse. */
#define QELM_S7_DATABLOCK_CLASS_ID 2574u
#define QELM_S7_DATABLOCK_RID_BASE 0x8A0E0000u
#define QELM_S7_DATABLOCK_SUBAREA 2550u
#define QELM_S7_AREA_SUBAREA 3736u
/* LID of a data block's type-information RID, and the LID every struct
 * element of an array carries before its members. */
#define QELM_S7_TYPE_INFO_LID 1u
#define QELM_S7_STRUCT_ELEMENT_LID 1u
/* Data blocks a PLC can have: their number is 16 bits of the RID. */
#define QELM_S7_MAX_DATABLOCKS 65536u
/* Struct types nest at most this deep below a block. */
#define QELM_S7_BROWSE_MAX_DEPTH 64u

/* --- Data-block list --------------------------------------------------- */

/* One Explore of the PLC's data blocks, their type-information RIDs read in
 * batches of at most max_per_read, then the five areas. 0; 1 null argument
 * or max_per_read 0; 2 out of memory; 5 a reply, and what is built from it,
 * beyond the decode budget (value_codec.h); 8 the Explore's non-zero return
 * value; the status of a failed request otherwise. The list is untouched
 * until the Explore succeeds and empty after any later failure. A block
 * whose type-information read gave an error item gets type_info_status 13. */
qelm_s7_status qelm_s7_browse_list_datablocks(qelm_s7_session* session, uint32_t max_per_read, uint32_t timeout_ms,
                                              qelm_s7_datablock_list* list);

/* The Explore filter that selects data blocks; on 0 the caller owns *out. */
qelm_s7_status qelm_s7_datablock_filter_new(qelm_s7_value** out);

/* Appends the data blocks among the objects of an Explore reply to list
 * (whose array has *capacity entries) and, for each, the address of its
 * type-information RID to addresses (zeroed, with room for object_count
 * entries or QELM_S7_MAX_DATABLOCKS, whichever is fewer; entry i belongs to
 * the i-th block appended by this call). Objects that are not data blocks,
 * have no name, or name a block already in the list are skipped. A NUL in
 * a name is escaped as in tag names. 1 null argument or a list that would
 * overflow, 2 out of memory, 5 beyond the decode budget; on failure the list
 * may hold the blocks appended so far. */
qelm_s7_status qelm_s7_datablocks_collect(qelm_s7_object* const* objects, uint32_t object_count,
                                          qelm_s7_datablock_list* list, uint32_t* capacity,
                                          qelm_s7_item_address* addresses);

/* Appends "I", "Q", "M", "S7Counters" and "S7Timers". 1 a list that would
 * overflow, 2 out of memory. */
qelm_s7_status qelm_s7_datablocks_append_areas(qelm_s7_datablock_list* list, uint32_t* capacity);

/* --- Tag flattening ---------------------------------------------------- */

/* The tags of one block (or area). 0 also for a block whose type is
 * unknown; 1 null argument, a block without a name or an invalid cache;
 * 2 out of memory; 5 structs nested QELM_S7_BROWSE_MAX_DEPTH deep or an
 * element LID beyond 32 bits; 14 more than QELM_S7_MAX_TAGS_PER_BLOCK tags
 * or more than QELM_S7_MAX_TAG_BYTES_PER_BLOCK bytes of names and LIDs. The
 * list (one allocation) is overwritten, and empty after a failure. A block
 * whose type_info_status is not 0 gives that status with an empty list. */
qelm_s7_status qelm_s7_browse_list_tags(const qelm_s7_datablock* block, const qelm_s7_type_info_cache* cache,
                                        qelm_s7_tag_list* list);

/* Software data types that name a readable leaf. */
bool qelm_s7_is_browsable_type(uint8_t softdatatype);

#ifdef __cplusplus
}
#endif

#endif
