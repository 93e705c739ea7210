// The tags of one block while the walk finds them: compact records and two
// pools (names, LID paths) that grow as needed, turned at the end into one
// block of exactly the list's size, so a list costs what its data costs.
#ifndef QELM_S7_TAG_LIST_BUILDER_H
#define QELM_S7_TAG_LIST_BUILDER_H

#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qelm_s7_tag_record {
    uint64_t name_offset; /* in the name pool */
    uint32_t lid_offset;  /* in the LID pool */
    uint32_t lid_count;
    uint8_t softdatatype;
} qelm_s7_tag_record;

/* Zero-filled means empty. */
typedef struct qelm_s7_tag_list_builder {
    qelm_s7_tag_record* records;
    uint32_t count;
    uint32_t record_capacity;
    char* names;
    uint64_t name_bytes;
    uint64_t name_capacity;
    uint32_t* lids;
    uint32_t lid_count;
    uint32_t lid_capacity;
} qelm_s7_tag_list_builder;

/* Names and LIDs held so far, in bytes: what the byte bound counts. */
uint64_t qelm_s7_tag_list_builder_bytes(const qelm_s7_tag_list_builder* builder);

/* Makes room for one more tag with a name of name_length bytes (a NUL is
 * added) and a path of lid_count LIDs, and hands out where to write them.
 * 0; 14 beyond QELM_S7_MAX_TAGS_PER_BLOCK tags or the byte bound; 2 out of
 * memory. Nothing is added unless 0. */
qelm_s7_status qelm_s7_tag_list_builder_push(qelm_s7_tag_list_builder* builder, uint8_t softdatatype,
                                             uint64_t name_length, uint32_t lid_count, char** name,
                                             uint32_t** lids);

/* Writes the list in one allocation (tags, then LIDs, then names), every
 * address in access_area and access_subarea, and releases the builder. An
 * empty builder gives an empty list. 0; 2 out of memory (the builder is kept). */
qelm_s7_status qelm_s7_tag_list_builder_finish(qelm_s7_tag_list_builder* builder, uint32_t access_area,
                                               uint32_t access_subarea, qelm_s7_tag_list* list);

/* Frees what the builder holds and zeroes it. */
void qelm_s7_tag_list_builder_release(qelm_s7_tag_list_builder* builder);

#ifdef __cplusplus
}
#endif

#endif
