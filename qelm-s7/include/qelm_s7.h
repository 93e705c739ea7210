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
 *     used by one thread at a time; the caller serialises access.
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
    /* A wait ran out: TCP connect, ISO-on-TCP, or a request's response. */
    QELM_S7_TIMEOUT = 4,
    /* Malformed or unexpected data from the PLC: an ISO-on-TCP frame at
     * connect, a missing or malformed InitSsl reply, a malformed S7CommPlus
     * frame, a response that does not match its request, a reply body or a
     * type description that cannot be decoded. */
    QELM_S7_PROTOCOL_ERROR = 5,
    /* The PLC refused InitSsl, the TLS handshake failed or timed out, or a
     * TLS read or write failed. */
    QELM_S7_TLS_FAILED = 6,
    /* Other transport failure at connect: the peer closed the connection,
     * a socket error, or an oversized answer to the connection request. */
    QELM_S7_TRANSPORT_FAILED = 7,
    /* The PLC answered with a system event instead of a response, or an
     * Explore reply carried a non-zero return value. */
    QELM_S7_SYSTEM_EVENT = 8,
    /* The record is not connected, or the PLC closed the connection during
     * a request. */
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

#ifdef __cplusplus
}
#endif

#endif /* QELM_S7_H */
