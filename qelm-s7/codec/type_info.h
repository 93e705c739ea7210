// Type-information lists: the member types (vartype list) and member names
// (varname list) of a type description the PLC sends. Decoded only.
#ifndef QELM_S7_TYPE_INFO_H
#define QELM_S7_TYPE_INFO_H

#include "codec/buf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The array and struct layout of a member, the part of its offset
 * information the tag walk reads; all 0 for a plain leaf. */
typedef struct qelm_s7_vartype_shape {
    uint32_t struct_relation_id; /* 0 unless is_struct */
    int32_t array_lower_bound;
    uint32_t array_count;        /* all dimensions together */
    int32_t dim_lower_bounds[6]; /* dimension 0 (innermost) first */
    uint32_t dim_counts[6];      /* 0 for dimensions the array lacks */
    uint8_t is_struct;
    uint8_t is_array;
    uint8_t is_multi_array;
} qelm_s7_vartype_shape;

/* The offset information of one member as the wire has it; fields a kind
 * does not carry are 0. Only the shape outlives decoding. */
typedef struct qelm_s7_offset_info {
    uint16_t kind; /* attribute_flags >> 12 */
    uint16_t short_value1;
    uint16_t short_value2;
    uint32_t value1;
    uint32_t value2;
    uint32_t struct_info[4];
    uint32_t struct_array_value1;
    uint32_t struct_array_value2;
    uint32_t extra[5];
    qelm_s7_vartype_shape shape;
} qelm_s7_offset_info;

/* One member in a fixed small record: a type description has a record per
 * member of every type the PLC holds, kept for the whole connection. */
typedef struct qelm_s7_vartype {
    uint32_t lid;
    uint32_t symbol_crc;
    uint16_t attribute_flags; /* the offset kind in the top four bits */
    uint8_t softdatatype;
    uint8_t bitoffset_info;
    uint32_t shape; /* 1 + position in the list's shapes; 0 for a plain leaf */
} qelm_s7_vartype;

/* Members, then the shapes of those with an array or a struct, in one
 * allocation owned by items. */
typedef struct qelm_s7_vartype_list {
    uint32_t count;
    uint32_t shape_count;
    qelm_s7_vartype* items;        /* null when empty */
    qelm_s7_vartype_shape* shapes; /* null when none */
} qelm_s7_vartype_list;

/* Names, NUL-terminated, one after the other; name i starts at
 * offsets[i] and ends before offsets[i + 1]. One allocation owned by
 * offsets. */
typedef struct qelm_s7_varname_list {
    uint32_t count;
    uint32_t* offsets; /* count + 1 entries; null when empty */
    char* text;
    /* 1 when a name holds a NUL byte of its own: looked for once, when the
     * list is decoded, so that its users need not look at every name. */
    uint8_t names_hold_nul;
} qelm_s7_varname_list;

/* The shape of a member of the list; null for a plain leaf. */
const qelm_s7_vartype_shape* qelm_s7_vartype_list_shape(const qelm_s7_vartype_list* list,
                                                        const qelm_s7_vartype* item);

/* Name i (below count) and its length without the NUL. */
const char* qelm_s7_varname_list_name(const qelm_s7_varname_list* list, uint32_t i, uint32_t* length);

/* Decoders: 0 success, 1 null argument, 2 too few bytes, 3 offset kind above
 * 15 or a list beyond the decode budget (value_codec.h), 4 out of memory. On failure the list is left empty. The list is
 * overwritten, not released first. */
uint8_t qelm_s7_varname_list_decode(qelm_s7_buf* buf, qelm_s7_varname_list* out);
uint8_t qelm_s7_vartype_list_decode(qelm_s7_buf* buf, qelm_s7_vartype_list* out);
/* Zeroes the record and reads the kind's fields; too few bytes for the kind
 * gives 2 with nothing consumed. */
uint8_t qelm_s7_offset_info_decode(qelm_s7_buf* buf, uint16_t kind, qelm_s7_offset_info* out);
/* Byte length of a kind's offset information; 0 for a kind above 15. */
uint32_t qelm_s7_offset_info_size(uint16_t kind);

/* Release everything and leave the list empty; a second free is harmless. */
void qelm_s7_varname_list_free(qelm_s7_varname_list* list);
void qelm_s7_vartype_list_free(qelm_s7_vartype_list* list);

#ifdef __cplusplus
}
#endif

#endif
