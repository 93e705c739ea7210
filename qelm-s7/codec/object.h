// S7CommPlus objects: the trees that describe the session, the data blocks
// and their types, with their tagged wire encoding 0xA1 to 0xAC.
#ifndef QELM_S7_OBJECT_H
#define QELM_S7_OBJECT_H

#include "codec/buf.h"
#include "codec/type_info.h"
#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Objects nest at most this many levels, the root counting as one: deeper
 * input is malformed, and trees built through the API are held to the same
 * bound so that freeing and encoding never recurse without limit. */
#define QELM_S7_OBJECT_MAX_DEPTH 64

typedef struct qelm_s7_attribute {
    uint32_t id;
    qelm_s7_value* value; /* owned */
} qelm_s7_attribute;

typedef struct qelm_s7_relation {
    uint32_t id;
    uint32_t value;
} qelm_s7_relation;

typedef struct qelm_s7_object {
    uint32_t relation_id;
    uint32_t class_id;
    uint32_t class_flags;
    uint32_t attribute_id;
    qelm_s7_attribute* attributes; /* ids unique; in the order first set */
    uint32_t attribute_count;
    struct qelm_s7_object** children; /* owned, in order */
    uint32_t child_count;
    qelm_s7_relation* relations;
    uint32_t relation_count;
    qelm_s7_vartype_list vartypes; /* only in decoded type descriptions */
    qelm_s7_varname_list varnames;
    /* Private bookkeeping. */
    struct qelm_s7_object* parent;
    uint32_t attribute_capacity;
    uint32_t child_capacity;
    uint32_t relation_capacity;
} qelm_s7_object;

/* A zeroed object with the three ids; null when memory runs out. */
qelm_s7_object* qelm_s7_object_new(uint32_t relation_id, uint32_t class_id, uint32_t attribute_id);
/* Frees the whole tree; nothing for null. */
void qelm_s7_object_free(qelm_s7_object* object);

/* Takes ownership of value on success (0). 1: null argument, a value that
 * already belongs to a container, or a full array; 2: out of memory. An
 * existing id has its old value freed and replaced. On failure the caller
 * keeps the value. */
uint8_t qelm_s7_object_set_attribute(qelm_s7_object* object, uint32_t id, qelm_s7_value* value);
/* Takes ownership of child (a root) on success (0). 1: null argument, a
 * child that already has a parent, the object itself or one of its
 * ancestors, a tree that would nest deeper than the limit, or a full array;
 * 2: out of memory. */
uint8_t qelm_s7_object_add_child(qelm_s7_object* object, qelm_s7_object* child);
/* Borrowed value of an attribute: 0, or 1 when there is none. */
uint8_t qelm_s7_object_get_attribute(const qelm_s7_object* object, uint32_t id, qelm_s7_value** out);

uint32_t qelm_s7_object_child_count(const qelm_s7_object* object);
qelm_s7_object** qelm_s7_object_children(const qelm_s7_object* object);
uint32_t qelm_s7_object_class_id(const qelm_s7_object* object);
uint32_t qelm_s7_object_relation_id(const qelm_s7_object* object);
const qelm_s7_varname_list* qelm_s7_object_varnames(const qelm_s7_object* object);
const qelm_s7_vartype_list* qelm_s7_object_vartypes(const qelm_s7_object* object);

/* Exact bytes qelm_s7_object_encode writes (the lists are never encoded). */
uint32_t qelm_s7_object_encoded_size(const qelm_s7_object* object);
uint8_t qelm_s7_object_encode(qelm_s7_buf* buf, const qelm_s7_object* object);

/* Decoders: 0 success; 1 null argument or a value that could not be built;
 * 2 too few bytes; 3 malformed (an unknown tag, a relation id beyond 32 bits,
 * nesting deeper than the limit); 4 out of memory; 5 (qelm_s7_object_decode
 * only) the first byte is not an object start, so no object follows.
 * On failure *out is null and nothing stays allocated. */
uint8_t qelm_s7_object_decode(qelm_s7_buf* buf, qelm_s7_object** out);
/* One object whose 0xA1 tag was already consumed. */
uint8_t qelm_s7_object_decode_body(qelm_s7_buf* buf, qelm_s7_object** out);

#ifdef __cplusplus
}
#endif

#endif
