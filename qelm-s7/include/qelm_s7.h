/*
 * qelm_s7.h - client library for S7 PLCs speaking S7CommPlus over TLS 1.3.
 *
 * Conventions for every function declared here:
 *   - Records are created by *_new and released by the matching *_free.
 *   - Every operation that can fail returns a qelm_s7_status (0 = success,
 *     see the table below). No function throws or aborts.
 *   - All memory goes through one allocator hook table (malloc, realloc and
 *     free by default). Anything the library hands to the caller is released
 *     by the caller with the free function named at that declaration.
 *   - The library creates no threads and takes no locks: one client record is
 *     used by one thread at a time; the caller serialises access. The one
 *     exception is qelm_s7_interrupt, which any thread may call at any time.
 */
#ifndef QELM_S7_H
#define QELM_S7_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------ */

/* One-byte result of every library operation that can fail. */
typedef uint8_t qelm_s7_status;

enum {
    /* Success. */
    QELM_S7_OK = 0,
    /* A required pointer is null, the port is 0, or the item count is 0. */
    QELM_S7_INVALID_ARGUMENT = 1,
    /* An allocation through the hook table failed; at connect also a TLS
     * set-up the TLS library refused. */
    QELM_S7_NO_MEMORY = 2,
    /* Name resolution failed, or no resolved address accepted the TCP
     * connection. */
    QELM_S7_CONNECT_FAILED = 3,
    /* A wait ran out: TCP connect, ISO-on-TCP, a request's response, or a
     * request's send (the PLC stopped taking bytes; the connection is then
     * gone, see the client overview). */
    QELM_S7_TIMEOUT = 4,
    /* Malformed or unexpected data from the PLC: an ISO-on-TCP frame at
     * connect, a missing or malformed InitSsl reply, a malformed S7CommPlus
     * frame, a response that does not match its request, a reply body or a
     * type description that cannot be decoded. */
    QELM_S7_PROTOCOL_ERROR = 5,
    /* The PLC refused InitSsl, the TLS handshake failed or timed out, or a
     * TLS read or write failed (a PLC that closed or reset the connection,
     * or ended TLS with a close-notify, gives 9 instead). */
    QELM_S7_TLS_FAILED = 6,
    /* Other transport failure at connect: the peer closed the connection,
     * a socket error, or an oversized answer to the connection request. On a
     * connection: the PLC's byte stream lost its frame boundary (a malformed
     * frame header, a socket error under a read), so the connection is gone;
     * the request that found it and every call after it give 7. */
    QELM_S7_TRANSPORT_FAILED = 7,
    /* The PLC answered with a system event instead of a response, or an
     * Explore reply carried a non-zero return value. */
    QELM_S7_SYSTEM_EVENT = 8,
    /* The record is not connected, the call was interrupted, or the PLC
     * closed or reset the connection, or ended TLS with a close-notify:
     * whether a request's send, its read or qelm_s7_check_connection found
     * it. */
    QELM_S7_NOT_CONNECTED = 9,
    /* A request failed to encode, a reply carries a malformed value or id
     * list, or a value does not have the shape a getter needs. */
    QELM_S7_BAD_VALUE = 10,
    /* The PLC refused the session set-up or the limits read, or answered
     * without what they need. */
    QELM_S7_SETUP_REFUSED = 11,
    /* The session's effective protection level is 4 or higher. */
    QELM_S7_ACCESS_DENIED = 12,
    /* A read failed: the reply has a non-zero return value, an error item,
     * or no values. */
    QELM_S7_READ_FAILED = 13,
    /* A block's type description flattens into more than
     * QELM_S7_MAX_TAGS_PER_BLOCK tags, or into tags whose names and LID
     * paths need more than QELM_S7_MAX_TAG_BYTES_PER_BLOCK bytes; the tag
     * list is left empty. */
    QELM_S7_TOO_MANY_TAGS = 14,
    /* More variables were asked for than the PLC's read limit. */
    QELM_S7_TOO_MANY_VARS = 16
};

/* ------------------------------------------------------------------------
 * Memory
 * ------------------------------------------------------------------------ */

/* Allocate, resize and release through the library's allocator hooks.
 * qelm_s7_realloc(NULL, n) allocates; a failed resize returns NULL and leaves
 * the old block valid; a size of 0 never releases the block.
 * qelm_s7_free(NULL) does nothing. Arrays that the library hands out (for
 * example the value array of qelm_s7_read_vars) are released with
 * qelm_s7_free. */
void* qelm_s7_malloc(size_t size);
void* qelm_s7_realloc(void* block, size_t size);
void qelm_s7_free(void* block);

/* ------------------------------------------------------------------------
 * Item addresses
 * ------------------------------------------------------------------------ */

/* The address of one PLC variable: an access area (a data block's or an
 * area's RID, or a system object), an access subarea (which view of it) and
 * a path of LIDs below the subarea, outermost first.
 *
 * The record itself belongs to whoever embeds it; the functions below own
 * only the LID array, which qelm_s7_item_address_clear releases. After init
 * or clear every field is zero. */
typedef struct qelm_s7_item_address {
    uint32_t access_area;
    uint32_t access_subarea;
    uint32_t* lids;     /* null when lid_count is 0 */
    uint32_t lid_count;
} qelm_s7_item_address;

/* Zeroes every field. 1 for a null address. */
qelm_s7_status qelm_s7_item_address_init(qelm_s7_item_address* address);

/* Appends one LID. 1 for a null address or a path that is already full;
 * 2 when memory runs out (the address is then unchanged). */
qelm_s7_status qelm_s7_item_address_push_lid(qelm_s7_item_address* address, uint32_t lid);

/* Releases the LID array and zeroes every field; harmless on a cleared or
 * null address. */
void qelm_s7_item_address_clear(qelm_s7_item_address* address);

/* Deep copy: the destination is overwritten (not released first) and gets an
 * independent LID array. 1 for a null argument; 2 when memory runs out (the
 * destination is then cleared). Copying an address onto itself is 0 and
 * changes nothing. */
qelm_s7_status qelm_s7_item_address_copy(const qelm_s7_item_address* source,
                                         qelm_s7_item_address* destination);

/* ------------------------------------------------------------------------
 * Values
 * ------------------------------------------------------------------------ */

/* A typed S7CommPlus value: a tree of records with scalars, byte strings,
 * arrays (plain, address, sparse), structs and packed structs.
 *
 * Ownership: whoever creates a root value with a constructor, or receives
 * one from the library, owns it and releases it with qelm_s7_value_free,
 * which releases the whole tree. A value attached to a container belongs to
 * the container from then on; never free an element yourself. Pointers that
 * getters hand out (elements, Blob, WString and packed-struct bytes) are
 * borrowed: valid until the owning root is freed, never freed by the caller.
 *
 * The record is readable for diagnostics, but callers change it only through
 * the functions below; those keep the tree's invariants (one parent per
 * element, no cycles, arrays of one element type). Fields a kind does not use
 * are zero. */

/* The value's type id; an array carries the type id of its elements. */
typedef uint8_t qelm_s7_type;
enum {
    QELM_S7_TYPE_NULL = 0,
    QELM_S7_TYPE_BOOL = 1,
    QELM_S7_TYPE_USINT = 2,
    QELM_S7_TYPE_UINT = 3,
    QELM_S7_TYPE_UDINT = 4,
    QELM_S7_TYPE_ULINT = 5,
    QELM_S7_TYPE_SINT = 6,
    QELM_S7_TYPE_INT = 7,
    QELM_S7_TYPE_DINT = 8,
    QELM_S7_TYPE_LINT = 9,
    QELM_S7_TYPE_BYTE = 10,
    QELM_S7_TYPE_WORD = 11,
    QELM_S7_TYPE_DWORD = 12,
    QELM_S7_TYPE_LWORD = 13,
    QELM_S7_TYPE_REAL = 14,
    QELM_S7_TYPE_LREAL = 15,
    QELM_S7_TYPE_TIMESTAMP = 16,
    QELM_S7_TYPE_TIMESPAN = 17,
    QELM_S7_TYPE_RID = 18,
    QELM_S7_TYPE_AID = 19,
    QELM_S7_TYPE_BLOB = 20,
    QELM_S7_TYPE_WSTRING = 21,
    QELM_S7_TYPE_VARIANT = 22, /* never a value of its own */
    QELM_S7_TYPE_STRUCT = 23
};

typedef uint32_t qelm_s7_value_kind;
enum {
    QELM_S7_KIND_SCALAR = 0,
    QELM_S7_KIND_BYTES = 1,         /* Blob, WString */
    QELM_S7_KIND_ARRAY = 2,         /* plain, address or sparse array */
    QELM_S7_KIND_STRUCT = 3,
    QELM_S7_KIND_PACKED_STRUCT = 4
};

/* Array markers of the flags byte; an array has exactly one of them. A single
 * value decoded from the PLC keeps the flags byte it arrived with, which is
 * never one of these three. */
enum {
    QELM_S7_FLAG_ARRAY = 0x10,
    QELM_S7_FLAG_ADDRESS_ARRAY = 0x20,
    QELM_S7_FLAG_SPARSE_ARRAY = 0x40
};

struct qelm_s7_value;

/* One slot of an array or struct. Plain and address arrays: the key is the
 * index (0, 1, 2, ...); sparse arrays: the caller's key, non-zero and unique;
 * structs: the member id, unique. Entries keep the order they were added in. */
typedef struct qelm_s7_value_entry {
    uint32_t key;
    struct qelm_s7_value* value;
} qelm_s7_value_entry;

typedef struct qelm_s7_value {
    qelm_s7_type type;
    uint8_t flags;
    qelm_s7_value_kind kind;
    struct qelm_s7_value* parent; /* the container holding it; null for a root */
    union {
        union {
            uint8_t u8;  /* Bool (0 or 1), USInt, Byte */
            uint16_t u16; /* UInt, Word */
            uint32_t u32; /* UDInt, DWord, RID, AID */
            uint64_t u64; /* ULInt, LWord, Timestamp */
            int8_t i8;   /* SInt */
            int16_t i16; /* Int */
            int32_t i32; /* DInt */
            int64_t i64; /* LInt, Timespan */
            float f32;   /* Real */
            double f64;  /* LReal */
        } scalar;
        struct {
            /* WString: length + 1 bytes, NUL at [length]. Blob: exactly
             * length bytes, null when length is 0. */
            uint8_t* data;
            uint32_t length;
        } bytes;
        struct {
            /* Grows by doubling; the capacity follows from the count. */
            qelm_s7_value_entry* entries;
            uint32_t count;
        } array;
        struct {
            uint32_t id;
            qelm_s7_value_entry* entries;
            uint32_t count;
        } structure;
        struct {
            uint32_t id;
            uint64_t interface_timestamp;
            uint32_t transport_flags;
            uint8_t* data; /* raw member data, null when length is 0 */
            uint32_t length;
            /* With transport flag 0x400 the wire carries one more number in
             * front of the byte length; it is kept so the value goes back to
             * the PLC exactly as it came. */
            uint32_t length_prefix;
        } packed;
    } payload;
} qelm_s7_value;

/* Constructors: a new root value, or null when memory runs out or the
 * arguments are refused. Scalars get flags 0. */
qelm_s7_value* qelm_s7_value_new_null(void);
qelm_s7_value* qelm_s7_value_new_bool(uint8_t value); /* stores 1 for any non-zero */
qelm_s7_value* qelm_s7_value_new_usint(uint8_t value);
qelm_s7_value* qelm_s7_value_new_uint(uint16_t value);
qelm_s7_value* qelm_s7_value_new_udint(uint32_t value);
qelm_s7_value* qelm_s7_value_new_ulint(uint64_t value);
qelm_s7_value* qelm_s7_value_new_sint(int8_t value);
qelm_s7_value* qelm_s7_value_new_int(int16_t value);
qelm_s7_value* qelm_s7_value_new_dint(int32_t value);
qelm_s7_value* qelm_s7_value_new_lint(int64_t value);
qelm_s7_value* qelm_s7_value_new_byte(uint8_t value);
qelm_s7_value* qelm_s7_value_new_word(uint16_t value);
qelm_s7_value* qelm_s7_value_new_dword(uint32_t value);
qelm_s7_value* qelm_s7_value_new_lword(uint64_t value);
qelm_s7_value* qelm_s7_value_new_real(float value);
qelm_s7_value* qelm_s7_value_new_lreal(double value);
qelm_s7_value* qelm_s7_value_new_timestamp(uint64_t value);
qelm_s7_value* qelm_s7_value_new_timespan(int64_t value);
qelm_s7_value* qelm_s7_value_new_rid(uint32_t value);
qelm_s7_value* qelm_s7_value_new_aid(uint32_t value);
/* Copies length bytes; null data is allowed only with length 0. */
qelm_s7_value* qelm_s7_value_new_blob(const uint8_t* data, uint32_t length);
/* Copies length UTF-8 bytes and adds a NUL; (null, 0) is the empty string. */
qelm_s7_value* qelm_s7_value_new_wstring(const char* data, uint32_t length);
/* flags must be exactly one array marker; any element type is accepted. */
qelm_s7_value* qelm_s7_value_new_array(qelm_s7_type element_type, uint8_t flags);
qelm_s7_value* qelm_s7_value_new_struct(uint32_t struct_id);
/* Copies length bytes of raw member data; null data only with length 0. */
qelm_s7_value* qelm_s7_value_new_packed_struct(uint32_t struct_id, uint64_t interface_timestamp,
                                               uint32_t transport_flags, const uint8_t* data, uint32_t length);

/* Releases the value and everything it owns; null is harmless. Free only
 * roots: an element dies with its container. */
void qelm_s7_value_free(qelm_s7_value* value);

/* Plain accessors; each answers 0 (or false) for null. */
qelm_s7_type qelm_s7_value_type(const qelm_s7_value* value);
uint8_t qelm_s7_value_flags(const qelm_s7_value* value);
/* Stores the byte unchecked. The encoder refuses a value whose flags do not
 * match its kind (an array marker on a non-array, none on an array). */
void qelm_s7_value_set_flags(qelm_s7_value* value, uint8_t flags);
int qelm_s7_value_is_array(const qelm_s7_value* value);
int qelm_s7_value_is_struct(const qelm_s7_value* value);
int qelm_s7_value_is_packed_struct(const qelm_s7_value* value);
/* Id of a struct or packed struct, 0 for anything else. */
uint32_t qelm_s7_value_struct_id(const qelm_s7_value* value);

/* Typed getters: 0 and *out filled only for a scalar of exactly this type
 * (kind scalar, flags none of the array markers); otherwise 1 and *out is
 * left untouched. There is no conversion between types. */
qelm_s7_status qelm_s7_value_get_bool(const qelm_s7_value* value, uint8_t* out);
qelm_s7_status qelm_s7_value_get_usint(const qelm_s7_value* value, uint8_t* out);
qelm_s7_status qelm_s7_value_get_uint(const qelm_s7_value* value, uint16_t* out);
qelm_s7_status qelm_s7_value_get_udint(const qelm_s7_value* value, uint32_t* out);
qelm_s7_status qelm_s7_value_get_ulint(const qelm_s7_value* value, uint64_t* out);
qelm_s7_status qelm_s7_value_get_sint(const qelm_s7_value* value, int8_t* out);
qelm_s7_status qelm_s7_value_get_int(const qelm_s7_value* value, int16_t* out);
qelm_s7_status qelm_s7_value_get_dint(const qelm_s7_value* value, int32_t* out);
qelm_s7_status qelm_s7_value_get_lint(const qelm_s7_value* value, int64_t* out);
qelm_s7_status qelm_s7_value_get_byte(const qelm_s7_value* value, uint8_t* out);
qelm_s7_status qelm_s7_value_get_word(const qelm_s7_value* value, uint16_t* out);
qelm_s7_status qelm_s7_value_get_dword(const qelm_s7_value* value, uint32_t* out);
qelm_s7_status qelm_s7_value_get_lword(const qelm_s7_value* value, uint64_t* out);
qelm_s7_status qelm_s7_value_get_real(const qelm_s7_value* value, float* out);
qelm_s7_status qelm_s7_value_get_lreal(const qelm_s7_value* value, double* out);
qelm_s7_status qelm_s7_value_get_timestamp(const qelm_s7_value* value, uint64_t* out);
qelm_s7_status qelm_s7_value_get_timespan(const qelm_s7_value* value, int64_t* out);
qelm_s7_status qelm_s7_value_get_rid(const qelm_s7_value* value, uint32_t* out);
qelm_s7_status qelm_s7_value_get_aid(const qelm_s7_value* value, uint32_t* out);
/* Borrowed views of the value's bytes (same acceptance rule). A WString is
 * NUL-terminated at *length; a Blob's data may be null when *length is 0. */
qelm_s7_status qelm_s7_value_get_blob(const qelm_s7_value* value, const uint8_t** data, uint32_t* length);
qelm_s7_status qelm_s7_value_get_wstring(const qelm_s7_value* value, const char** data, uint32_t* length);
/* Any packed struct; data is borrowed. */
qelm_s7_status qelm_s7_value_get_packed_struct(const qelm_s7_value* value, uint32_t* struct_id,
                                               uint64_t* interface_timestamp, uint32_t* transport_flags,
                                               const uint8_t** data, uint32_t* length);
/* An S7 STRING (a USInt array: maximum length, current length, characters)
 * as a new NUL-terminated C string, released by the caller with
 * qelm_s7_free. 1 when the value is not a USInt array, 2 when memory runs
 * out, 10 when the length or a character element is not a USInt scalar. */
qelm_s7_status qelm_s7_value_get_s7string(const qelm_s7_value* value, char** out);

/* Containers. Attaching hands the element to the container: on 0 the
 * container owns it. A refused (1) or failed (2) call changes nothing and the
 * caller still owns the element. 1 also for an element that already has a
 * parent, an element that is the container or one of its ancestors, and a
 * container already holding 4294967294 entries. */
/* Plain and address arrays: the element must have the array's type id and
 * not be an array; its key is its index. */
qelm_s7_status qelm_s7_value_array_append(qelm_s7_value* array, qelm_s7_value* element);
/* Sparse arrays: as append, with a non-zero key not yet present. */
qelm_s7_status qelm_s7_value_sparse_set(qelm_s7_value* array, uint32_t key, qelm_s7_value* element);
/* Entry count of any array, 0 for anything else. */
uint32_t qelm_s7_value_array_count(const qelm_s7_value* value);
/* Element (and key) at a position of any array; 1 when out of range. */
qelm_s7_status qelm_s7_value_array_get(const qelm_s7_value* value, uint32_t index, qelm_s7_value** out);
qelm_s7_status qelm_s7_value_array_get_entry(const qelm_s7_value* value, uint32_t index, uint32_t* key,
                                             qelm_s7_value** out);
/* Structs (kind 3): a new key appends; an existing key frees the old member
 * and puts the new one in its place (setting the very same element again
 * changes nothing). Any element type and kind is accepted. */
qelm_s7_status qelm_s7_value_struct_set(qelm_s7_value* structure, uint32_t key, qelm_s7_value* element);
qelm_s7_status qelm_s7_value_struct_find(const qelm_s7_value* structure, uint32_t key, qelm_s7_value** out);
qelm_s7_status qelm_s7_value_struct_get_entry(const qelm_s7_value* structure, uint32_t index, uint32_t* key,
                                              qelm_s7_value** out);
/* Member count of a plain struct, 0 for anything else (packed structs too). */
uint32_t qelm_s7_value_struct_count(const qelm_s7_value* value);

/* ------------------------------------------------------------------------
 * Client: connect, browse, read
 * ------------------------------------------------------------------------
 *
 * A typical caller:
 *
 *     qelm_s7_client* c = qelm_s7_client_new();
 *     qelm_s7_datablock_list blocks = {0};
 *     qelm_s7_tag_list tags = {0};
 *     if (c != NULL && qelm_s7_connect(c, "192.168.0.1", 102, 10000) == QELM_S7_OK &&
 *         qelm_s7_browse_datablocks(c, &blocks) == QELM_S7_OK &&
 *         qelm_s7_browse_tags(c, &blocks.entries[0], &tags) == QELM_S7_OK && tags.count > 0) {
 *         printf("%s\n", qelm_s7_get_plc_info(c));
 *         const qelm_s7_item_address* items[1] = {&tags.tags[0].address};
 *         qelm_s7_value** values = NULL;
 *         float f;
 *         if (qelm_s7_read_vars(c, items, 1, &values) == QELM_S7_OK) {
 *             if (qelm_s7_value_get_real(values[0], &f) == QELM_S7_OK) printf("%s = %g\n", tags.tags[0].name, f);
 *             qelm_s7_value_free(values[0]);
 *             qelm_s7_free(values);
 *         }
 *     }
 *     qelm_s7_tag_list_free(&tags);
 *     qelm_s7_datablock_list_free(&blocks);
 *     qelm_s7_client_free(c);
 *
 * Every entry blocks until it is done. The time-out given to connect bounds
 * each step of the connection, not a call as a whole. The steps are the TCP
 * connect, the ISO-on-TCP request and its confirm, InitSsl and its answer,
 * the TLS handshake, and each request (its send and its answer together). A
 * call of several steps can take one time-out for each: a connect up to
 * eight (four of them the three requests of the session set-up and the
 * limits read), qelm_s7_browse_datablocks one for its Explore and one for
 * each read of up to the read limit of blocks, qelm_s7_browse_tags one for
 * the type descriptions when they are not cached yet. A PLC that answers each
 * request just within the time-out therefore makes such a call last that
 * many time-outs. Name resolution has no time-out of its own.
 *
 * qelm_s7_interrupt ends a connection, and wakes a call blocked on it, from
 * another thread.
 *
 * A broken connection is not noticed by itself: the record stays connected,
 * and each later request fails, at once with QELM_S7_NOT_CONNECTED when the
 * PLC closed the connection, after the time-out with QELM_S7_TIMEOUT when it
 * went silent, until the caller disconnects or connects again.
 * qelm_s7_check_connection finds a closed connection without a request.
 *
 * A connection is gone, for good, once a call returns 7 (its byte stream lost
 * its frame boundary), 6 (TLS failed under a request),
 * 9 (closed or reset by the PLC, a TLS close-notify included, or
 * interrupted), whichever call found it and whether a send or a read did, or
 * 4 from a request whose send ran out of time (the PLC stopped taking bytes:
 * the rest of the request can never follow, and nothing else may take its
 * place): every later call on it returns that same status at once and sends
 * nothing, qelm_s7_get_max_read_vars and qelm_s7_check_connection included,
 * until the next connect. A request whose answer does not come in time (4)
 * leaves the connection as it is; the late answer is dropped when it comes.
 *
 * Each request ends at its time-out whatever the PLC sends meanwhile: a PLC
 * whose bytes never stop (a message without end, one stray or refused
 * message after another) gets 4 as a silent one does. */

/* One PLC connection. Opaque; made by qelm_s7_client_new, released by
 * qelm_s7_client_free, reusable across any number of connects and
 * disconnects. Use one record from one thread at a time (the owning thread);
 * only qelm_s7_interrupt may come from another thread meanwhile. */
typedef struct qelm_s7_client qelm_s7_client;

/* An idle record; null when memory runs out. */
qelm_s7_client* qelm_s7_client_new(void);

/* Disconnects (below) and releases the record; 0. Null is harmless (0). */
qelm_s7_status qelm_s7_client_free(qelm_s7_client* client);

/* Connects to the PLC at host (a name or an address) and port and sets up
 * the session: TCP, ISO-on-TCP, InitSsl, TLS 1.3, session set-up, then the
 * PLC's read and write limits. timeout_ms is kept for every later request.
 *
 * A null client or host, or port 0, gives 1 and leaves the record, and any
 * connection it holds, untouched. Otherwise whatever the record held is torn
 * down first (nothing is sent to the old PLC), and then:
 *   0  connected;
 *   2  out of memory, or the TLS library refused its set-up;
 *   3  name resolution failed or no address accepted the TCP connection;
 *   4  a wait at the TCP or ISO-on-TCP step ran out;
 *   5  the PLC answered ISO-on-TCP or InitSsl with something malformed,
 *      or did not answer InitSsl (a time-out included), or a session
 *      set-up reply could not be decoded;
 *   6  the PLC refused InitSsl, the TLS handshake failed or timed out, or
 *      a TLS read or write of the session set-up failed;
 *   7  the PLC closed the connection or a socket error at the ISO-on-TCP step,
 *      or a malformed frame header after TLS (the byte stream is lost);
 *   8  the PLC answered a set-up request with a system event;
 *   9  the PLC closed the connection during the session set-up;
 *   10 the PLC's answer to the session creation carries a malformed id list;
 *   11 the PLC refused the session set-up or the limits read, or answered
 *      without what they need;
 *   12 access denied: the session's protection level is 4 or higher.
 * A set-up request that runs out of time after TLS gives 4.
 * On any failure the record is idle again, with every layer released; the
 * identification text keeps the previous connection's text, unless the
 * set-up got as far as reading the new one. */
qelm_s7_status qelm_s7_connect(qelm_s7_client* client, const char* host, uint16_t port, uint32_t timeout_ms);

/* Closes the connection without a word to the PLC and releases every layer
 * and the type cache of qelm_s7_browse_tags; the identification text stays.
 * Harmless on an idle record; null is harmless. Always 0. */
qelm_s7_status qelm_s7_disconnect(qelm_s7_client* client);

/* Ends the record's connection from any thread, whether or not another
 * thread is inside a call on the record: the way to stop a long call (a
 * connect, a browse of many requests, a read waiting on a silent PLC) at
 * once. It is the only entry that may be called while another thread is
 * inside a call on the same record; the caller keeps the record alive until
 * it returns (qelm_s7_client_free must not run meanwhile).
 *
 * A blocked wait of the running call wakes at once: the connection's socket
 * is shut down with shutdown(2), never closed here, so no descriptor number
 * is reused under the running call. The running call, and every later call
 * on that connection, returns 9 (QELM_S7_NOT_CONNECTED) at once and sends
 * nothing more to the PLC; a call that had already completed keeps its
 * result. Every step of a running connect wakes (the TCP connect under way,
 * ISO-on-TCP, InitSsl, TLS, the session set-up, the limits read), and the
 * connect returns 9 with the record idle; only name resolution cannot be
 * woken: the connect returns 9 as soon as the resolver answers, without
 * opening a socket.
 *
 * The record stays the owning thread's: it is reusable by the next
 * qelm_s7_connect, and qelm_s7_disconnect by the owning thread still
 * releases everything. An interrupt reaches the connection that is open or
 * being opened when it is called. qelm_s7_connect forgets every interrupt
 * raised before it was entered, and is stopped by every one raised from the
 * moment it is entered, while it still tears down the record's previous
 * connection included. So an interrupt that lands just before a connect is
 * entered does not stop that connect. A caller that may interrupt while its
 * owning thread is about to connect therefore keeps a flag of its own, sets
 * it before interrupting, and either checks it on the owning thread when
 * qelm_s7_connect returns (disconnecting when it is set) or repeats the
 * interrupt while the flag is set and the connect still runs.
 *
 * Null is harmless. Always 0. */
qelm_s7_status qelm_s7_interrupt(qelm_s7_client* client);

/* Whether the PLC has closed or reset the connection, found without a
 * request: the connection's socket is looked at, at once, and nothing is read
 * from it or sent on it (bytes the PLC sent meanwhile stay for the next
 * request). Call it from the owning thread like any other entry, for example
 * once a second while no request is due. A PLC that went silent without
 * closing the connection cannot be told from a healthy one this way; only
 * the next request's time-out finds it.
 *   0  the connection is open as far as its socket tells;
 *   1  a null client;
 *   9  not connected, interrupted, or the PLC closed or reset the
 *      connection: from then on every request gives 9 at once, as after a
 *      request that found the connection closed;
 *   4, 6, 7 the connection was lost earlier with this status (see above). */
qelm_s7_status qelm_s7_check_connection(qelm_s7_client* client);

/* The PLC's identification text from the last session set-up, NUL-terminated
 * UTF-8 of at most 255 bytes, cut on a character boundary; empty until a
 * set-up found one. The buffer lives in the record: never freed by the
 * caller, overwritten by the next connect. "" for a null client. */
const char* qelm_s7_get_plc_info(const qelm_s7_client* client);

/* The PLC's limit of variables per read request, read at connect: 0; 1 a
 * null argument; 9 not connected; once the connection is gone, the status
 * that found it (4, 6, 7 or 9, see above). A PLC that reports 0 or less, or no
 * DInt, gets the limit 16. */
qelm_s7_status qelm_s7_get_max_read_vars(const qelm_s7_client* client, int32_t* out);

/* Reads count variables in one request; count must not exceed the read
 * limit. Checks, in order: a null client, items or out, or count 0 give 1;
 * then *out is set to null; not connected 9; count above the read limit 16
 * with nothing sent. A request failure gives its status (4, 5, 6, 8, 9, 2,
 * 10); a reply with a non-zero return value, an error item or no value
 * gives 13. A reply refused for its size (over 16 MiB) or its frame count
 * gives 5 once it has been read to its end, within the time-out (each of
 * its frames counts against it, however fast they come), and the
 * connection goes on. A reply whose frame header is malformed gives 7 (a
 * failing read or send its 6, 7 or 9, 9 whenever the PLC closed or reset
 * the connection): the connection is gone, and every request on
 * it after that gives the same status at once, sending nothing, until the
 * next connect. On 0, *out is a new array of exactly count values, element i
 * being the value of items[i] (its type follows the variable's data type:
 * qelm_s7_value_type, the typed getters). The caller owns the array and the
 * values: free each value with qelm_s7_value_free, then the array with
 * qelm_s7_free. The item addresses are only read. */
qelm_s7_status qelm_s7_read_vars(qelm_s7_client* client, const qelm_s7_item_address* const* items, uint32_t count,
                                 qelm_s7_value*** out);

/* One browse entry: a data block, or one of the fixed areas "I", "Q", "M",
 * "S7Counters", "S7Timers" (number 0, RIDs 80 to 84), which follow the data
 * blocks in that order. */
typedef struct qelm_s7_datablock {
    uint32_t number;        /* data block number (low 16 bits of the RID); 0 for the areas */
    uint32_t rid;           /* relation id: the access area of the block's variables */
    uint32_t type_info_rid; /* relation id of its type description; 0 when it could not be read */
    char* name;             /* NUL-terminated UTF-8; owned by the list. A NUL byte inside the
                               name the PLC sends is written as the two characters "\0", as
                               in tag names */
    qelm_s7_status type_info_status; /* 0, or 13 (QELM_S7_READ_FAILED) when the PLC answered the
                                        read of the type-description RID with an error: the
                                        block's tags cannot be listed. A block the PLC has no
                                        type for has 0 here and type_info_rid 0 */
} qelm_s7_datablock;

/* The list record is the caller's (zero it before first use); its contents
 * belong to the list from a successful browse until
 * qelm_s7_datablock_list_free. */
typedef struct qelm_s7_datablock_list {
    qelm_s7_datablock* entries; /* null when count is 0 */
    uint32_t count;
} qelm_s7_datablock_list;

/* Lists the PLC's data blocks (in the PLC's order), then the five areas.
 * 0 success; 1 a null argument; 9 not connected; 8 the PLC refused the
 * listing; 2 out of memory; a request failure gives its status (4, 5, 6, 7,
 * 9; 5 and 7 as for qelm_s7_read_vars).
 * Until the listing arrives the list is untouched (whatever it held is not
 * freed: free it first); after that a failure leaves it empty. A block is
 * listed once, however often the PLC names it. A block whose
 * type-description RID cannot be read is listed with type_info_rid 0, and
 * with type_info_status 13 when the PLC answered that read with an error.
 * A listing whose reply would make the library allocate more than its
 * decode budget (256 MiB, counted at what each block costs) gives 5. */
qelm_s7_status qelm_s7_browse_datablocks(qelm_s7_client* client, qelm_s7_datablock_list* out);

/* Frees every name and the entry array and leaves the list empty, so a
 * second call is harmless; null is harmless. */
void qelm_s7_datablock_list_free(qelm_s7_datablock_list* list);

/* No block flattens into more tags than this; more give
 * QELM_S7_TOO_MANY_TAGS. */
#define QELM_S7_MAX_TAGS_PER_BLOCK 1000000u
/* Nor into tags whose names (each with its NUL) and LID paths (4 bytes per
 * LID) take more bytes than this together: every element's name repeats
 * the block's and its members' names, so a few long names on a large array
 * would otherwise ask for gigabytes. More give QELM_S7_TOO_MANY_TAGS. */
#define QELM_S7_MAX_TAG_BYTES_PER_BLOCK (64u * 1024u * 1024u)

/* One readable leaf variable. */
typedef struct qelm_s7_tag {
    uint8_t softdatatype;         /* the PLC's software data type (1 BOOL, 5 INT, 62 WSTRING, ...) */
    qelm_s7_item_address address; /* hand it to qelm_s7_read_vars; LID array owned by the list
                                     (never clear it; qelm_s7_item_address_copy keeps a copy) */
    char* name;                   /* "Block.Member", "Block.Array[-1]", "Block.Matrix[1,0]",
                                     "Block.Records[2].Field"; owned by the list. Never holds a
                                     NUL before its end: a NUL byte inside a member name the PLC
                                     sends is written as the two characters "\0" (backslash,
                                     zero); every other name is the PLC's unchanged */
} qelm_s7_tag;

/* The list record is the caller's (zero it before first use); its contents
 * belong to the list until qelm_s7_tag_list_free. */
typedef struct qelm_s7_tag_list {
    uint32_t count;
    qelm_s7_tag* tags; /* null when count is 0 */
} qelm_s7_tag_list;

/* Flattens one entry of qelm_s7_browse_datablocks into its tags, in the
 * order of the block's members, array elements with the outermost index
 * first. The PLC's type descriptions are fetched by the first call of a
 * connection and kept until disconnect, so later calls send nothing.
 * 0 success (also an empty list: a block without a type description, or
 * without readable members); 1 a null argument or a block without a name;
 * 9 not connected; 8 the PLC
 * refused the type listing; 5 the type descriptions are malformed, beyond
 * the decode budget, or nest 64 structs deep; 13 the block's
 * type_info_status (its type-description RID could not be read); 14 more
 * than QELM_S7_MAX_TAGS_PER_BLOCK tags or more than
 * QELM_S7_MAX_TAG_BYTES_PER_BLOCK bytes of names and LIDs; 2 out of
 * memory; a request failure gives its status (4, 5, 6, 7, 9; 5 and 7 as for
 * qelm_s7_read_vars). A type listing
 * that failed with 5 or 10 (an answer too large or malformed) is not asked
 * for again: every later call gives the same status at once until the next
 * connect, unless the connection is gone meanwhile (then its 6, 7 or 9);
 * after any other failure the next call asks again. The list is
 * overwritten, not freed first (free it first); after a failure it is empty.
 * block is only read. */
qelm_s7_status qelm_s7_browse_tags(qelm_s7_client* client, const qelm_s7_datablock* block, qelm_s7_tag_list* out);

/* Frees the tags with their addresses and names (the list holds them all in
 * one allocation) and leaves the list empty, so a second call is harmless;
 * null is harmless. */
void qelm_s7_tag_list_free(qelm_s7_tag_list* list);


#ifdef __cplusplus
}
#endif

#endif /* QELM_S7_H */
