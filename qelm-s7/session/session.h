// The S7CommPlus session over the TLS channel: framing of messages into
// frames, the request header, reassembly of received messages with bounded
// memory, and the exchange that pairs a request with its response.
#ifndef QELM_S7_SESSION_H
#define QELM_S7_SESSION_H

#include <stdbool.h>

#include "codec/buf.h"
#include "qelm_s7.h"
#include "transport/tls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message buffer that grew past this is released with its message (or
 * at the latest before the next one); a smaller one is kept for the next. */
#define QELM_S7_MESSAGE_KEEP_BYTES 1048576u

/* Frame limits: what the library sends per frame, what it accepts per
 * frame, per message (frames) and per message (bytes). */
#define QELM_S7_FRAME_SEND_DATA 987u
#define QELM_S7_FRAME_MAX_DATA 1978u
#define QELM_S7_FRAME_HEADER 4u
#define QELM_S7_MESSAGE_MAX_FRAMES 16384u
#define QELM_S7_MESSAGE_MAX_BYTES 16777216u
#define QELM_S7_REQUEST_HEADER 13u
#define QELM_S7_RESPONSE_HEADER 9u

/* Protocol versions and opcodes. */
enum {
    QELM_S7_PROTOCOL_V1 = 1,
    QELM_S7_PROTOCOL_V2 = 2,
    QELM_S7_PROTOCOL_V3 = 3,
    QELM_S7_PROTOCOL_SYSTEM_EVENT = 0xFE
};
enum {
    QELM_S7_OPCODE_REQUEST = 0x31,
    QELM_S7_OPCODE_RESPONSE = 0x32,
    QELM_S7_OPCODE_RESPONSE2 = 0x02,
    QELM_S7_OPCODE_NOTIFICATION = 0x33
};

/* Function codes. */
enum {
    QELM_S7_FN_EXPLORE = 0x04BB,
    QELM_S7_FN_CREATE_OBJECT = 0x04CA,
    QELM_S7_FN_DELETE_OBJECT = 0x04D4,
    QELM_S7_FN_SET_VARIABLE = 0x04F2,
    QELM_S7_FN_SET_MULTI_VARIABLES = 0x0542,
    QELM_S7_FN_GET_MULTI_VARIABLES = 0x054C,
    QELM_S7_FN_SET_VAR_SUBSTREAMED = 0x057C,
    QELM_S7_FN_GET_VAR_SUBSTREAMED = 0x0586,
    QELM_S7_FN_INIT_SSL = 0x05B3
};

/* The session id a new session carries until the set-up replaces it. */
#define QELM_S7_INITIAL_SESSION_ID 288u

/* The byte stream under the session. Results are QELM_S7_TLS_* codes
 * (status.h). read returns at least one byte on success. The default table
 * runs over a qelm_s7_tls_channel; tests put a scripted peer here. */
typedef struct qelm_s7_session_io {
    uint8_t (*read)(void* context, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t timeout_ms);
    uint8_t (*write)(void* context, const uint8_t* src, uint32_t length, uint32_t timeout_ms);
} qelm_s7_session_io;

typedef struct qelm_s7_session {
    const qelm_s7_session_io* io; /* not owned */
    void* io_context;             /* the TLS channel by default; not owned */
    uint32_t session_id;
    uint32_t integrity_counter_a;
    uint32_t integrity_counter_b;
    uint16_t sequence_number; /* the last one sent */
    uint8_t frame_buffer[QELM_S7_FRAME_HEADER + QELM_S7_FRAME_MAX_DATA];
    uint32_t frame_fill;
    uint8_t* message_data; /* owned: the message being reassembled, kept for the next one */
    uint32_t message_length;
    uint32_t message_capacity;
    uint8_t message_version;
    uint32_t fragment_count;
    /* A message refused part-way (too large, too many frames, mixed versions,
     * no memory) whose frames are well formed is read on to its end frame,
     * keeping nothing but its first bytes (to tell whose answer it was);
     * refused is the status it ends with, 0 while none is being skipped. */
    uint8_t refused;
    uint8_t refused_head[QELM_S7_RESPONSE_HEADER];
    uint8_t refused_head_length;
    /* Once the stream lost its frame boundary (a malformed frame header, a
     * failed read, a send that failed or ran out of time), nothing that
     * follows can be told apart: every later receive and exchange gives this
     * status at once, with nothing sent. 0 while the stream is sound. */
    uint8_t lost;
} qelm_s7_session;

/* A received message. A message from the session borrows the session's
 * buffer, which the next receive reuses: read it, then free it before the
 * session receives again. qelm_s7_message_free releases only what the
 * record owns. */
typedef struct qelm_s7_message {
    uint8_t* data;
    uint32_t length;
    uint8_t protocol_version;
    uint8_t borrowed; /* data is the session's buffer */
} qelm_s7_message;

/* What a request layer hands to the exchange; the body is only read. */
typedef struct qelm_s7_request {
    const uint8_t* body;
    uint32_t body_length;
    uint16_t function_code;
    uint8_t protocol_version;
} qelm_s7_request;

typedef struct qelm_s7_response_header {
    uint16_t sequence_number;
    uint16_t function_code;
    uint8_t opcode;
} qelm_s7_response_header;

/* A zeroed session over the channel (not owned), with session id 288; null
 * when memory runs out. */
qelm_s7_session* qelm_s7_session_new(qelm_s7_tls_channel* channel);
/* The same over another byte stream; io must outlive the session. Null when
 * io lacks a function or memory runs out. */
qelm_s7_session* qelm_s7_session_new_with_io(const qelm_s7_session_io* io, void* context);
/* Frees the partial message and the record; never touches the channel.
 * Null is harmless. */
void qelm_s7_session_free(qelm_s7_session* session);

/* Advances the integrity counter of the function code (A for CreateObject,
 * DeleteObject, SetVariable, SetMultiVariables and SetVarSubStreamed, B for
 * every other code), wrapping to 0, and returns its new value; 0 for a null
 * session. */
uint32_t qelm_s7_session_next_integrity_id(qelm_s7_session* session, uint16_t function_code);

/* Receives one whole message within timeout_ms. 0: out borrows it;
 * 1 null argument; 4 time-out (every byte received so far is kept for the
 * next call, and so is the skipping of a refused message). The clock is
 * looked at after every frame, every message dropped and before every read,
 * so a peer whose bytes never stop cannot hold the call past its time-out;
 * a message already complete is still handed out.
 * A message that cannot be taken but whose frames are well formed (over
 * 16 MiB or 16384 frames, frames of two versions, an end frame that ends
 * nothing) gives 5, or 2 when memory ran out, once it has been read to its
 * end frame; the bytes behind it stay, so the stream goes on. A refused
 * message that is a notification or answers another request than the last
 * one sent is dropped without a word, as the exchange drops such messages.
 * A malformed frame header (marker, version, length) or a failing channel
 * loses the stream (see lost): everything received is dropped, and this call
 * and every later one give 9 after a close, 6 after a TLS failure and 7
 * otherwise. */
qelm_s7_status qelm_s7_session_receive(qelm_s7_session* session, qelm_s7_message* out, uint32_t timeout_ms);

/* Sends the request (header, body, end frame) and waits, within one deadline
 * of timeout_ms, for its response: notifications and answers to earlier
 * requests are dropped on the way. 0: out owns the response, header
 * included; 1 null argument or empty body; 8 a system event arrived instead;
 * 5 a response that does not match (version, opcode, function code) or
 * cannot be decoded; otherwise the status of the send or the receive. A send
 * that fails or times out (4) loses the stream as a failed read does: what it
 * left unsent can never follow. A receive that times out does not.
 * On a lost stream it sends nothing and gives its status at once. The response
 * borrows the session's buffer like a received message. */
qelm_s7_status qelm_s7_session_exchange(qelm_s7_session* session, const qelm_s7_request* request,
                                        qelm_s7_message* out, uint32_t timeout_ms);

/* Marks the stream lost after a failed read or send: everything received is
 * dropped, and the status (9 after a close, 6 after a TLS failure, 4 after a
 * send that timed out, 7 otherwise) is returned, now and by every later
 * receive and exchange. */
qelm_s7_status qelm_s7_session_lose(qelm_s7_session* session, qelm_s7_status status);

/* Whether a message starting with these bytes is none of the last request's
 * business: a notification, or a response numbered for another request. */
bool qelm_s7_session_is_stray(const qelm_s7_session* session, const uint8_t* data, uint32_t length);

/* Frees the data and clears the record; null is harmless. */
void qelm_s7_message_free(qelm_s7_message* message);
/* Frees the message and, when it grew the session's buffer past
 * QELM_S7_MESSAGE_KEEP_BYTES, that buffer too: a large reply then holds its
 * memory only while it is decoded, not for the rest of the connection. */
void qelm_s7_session_release_message(qelm_s7_session* session, qelm_s7_message* message);

/* Reads the 9-byte response header: 1 null argument, 5 too few bytes, else 0
 * with the cursor on the body. Only reads; the caller compares. */
qelm_s7_status qelm_s7_response_header_decode(qelm_s7_buf* buf, qelm_s7_response_header* out);

#ifdef __cplusplus
}
#endif

#endif
