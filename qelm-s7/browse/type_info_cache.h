// The PLC's type descriptions, fetched once per connection with one Explore
// of the type-information container and indexed by relation id.
#ifndef QELM_S7_TYPE_INFO_CACHE_H
#define QELM_S7_TYPE_INFO_CACHE_H

#include "codec/object.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The Explore target that holds the type descriptions, and the class of the
 * object whose children they are. */
#define QELM_S7_TYPE_INFO_EXPLORE_ID 537u
#define QELM_S7_TYPE_INFO_CLASS_ID 534u

typedef struct qelm_s7_type_index_entry {
    uint32_t relation_id;
    uint32_t position; /* in types; the first of equal relation ids wins */
} qelm_s7_type_index_entry;

/* Zero-filled means empty. */
typedef struct qelm_s7_type_info_cache {
    uint8_t valid;
    qelm_s7_object** objects; /* owned: every object of the Explore reply */
    uint32_t object_count;
    qelm_s7_object** types; /* borrowed: children of the container object */
    uint32_t type_count;
    qelm_s7_type_index_entry* index; /* owned: type_count entries sorted by relation id */
    /* Non-zero once a load failed on the PLC's answer: the status every
     * later load of the connection gives at once. */
    qelm_s7_status failed;
} qelm_s7_type_info_cache;

/* One Explore per connection: a valid cache gives 0 at once. 1 null
 * argument; 8 the PLC's non-zero return value; 5 no type-information
 * container in the reply; 2 out of memory; the Explore's status otherwise.
 * On failure the cache stays invalid. An answer that was too large or
 * malformed (5, 10) would come again, and the type set is large: the cache
 * remembers the status and every later call gives it without asking. Any
 * other failure (a refusal, a time-out, a closed connection, memory) lets
 * the next call try again; clearing the cache forgets the failure. */
qelm_s7_status qelm_s7_type_info_cache_load(qelm_s7_session* session, uint32_t timeout_ms,
                                            qelm_s7_type_info_cache* cache);

/* Takes an Explore reply's objects: on 0 the cache owns objects (an array
 * from the hook table) and every tree in it; on failure the caller keeps
 * them. 1 null argument or a valid cache; 5 no object of the container
 * class, or an index beyond the decode budget; 2 out of memory for the
 * index. */
qelm_s7_status qelm_s7_type_info_cache_adopt(qelm_s7_type_info_cache* cache, qelm_s7_object** objects,
                                             uint32_t object_count);

/* Frees what the cache owns and zeroes it; null is harmless. */
void qelm_s7_type_info_cache_clear(qelm_s7_type_info_cache* cache);

/* The first type description (in reply order) with this relation id; null
 * for relation id 0 (unknown), for none, and for an invalid cache. */
const qelm_s7_object* qelm_s7_type_info_cache_find(const qelm_s7_type_info_cache* cache, uint32_t relation_id);
/* The same, with its position in types when found. */
const qelm_s7_object* qelm_s7_type_info_cache_lookup(const qelm_s7_type_info_cache* cache, uint32_t relation_id,
                                                     uint32_t* position);

#ifdef __cplusplus
}
#endif

#endif
