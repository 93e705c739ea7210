/*
 * Implements the public client entries over four layers that the record owns: socket, ISO-on-TCP
 * transport, TLS channel and S7CommPlus session, each made over the one below. A connect clears
 * the stop signal, tears down whatever the record held, builds the layers bottom to top, sets up
 * the session and reads the PLC's limits; a failure or an interrupt tears everything down again.
 * Each request entry first asks requestable, so a connection already found closed or lost answers
 * at once. Each request's result then passes through noteRequest, which marks the connection
 * closed on status 9 or an interrupt. The state moves from idle to connecting to connected, and
 * through disconnecting back to idle.
 */
#include "core/client.h"

#include <cstring>
#include <new>

#include "browse/browse.h"
#include "core/alloc.h"
#include "core/status.h"
#include "core/text.h"
#include "requests/variables.h"
#include "session/init_ssl.h"
#include "session/plc_limits.h"
#include "session/setup.h"

namespace {

// The stop signal is raised by qelm_s7_interrupt from any thread and cleared only at the start of
// qelm_s7_connect, so it stays raised for the rest of the connection.
bool interrupted(const qelm_s7_client* client) { return qelm_s7_socket_stop_raised(&client->stop) != 0; }

bool connected(const qelm_s7_client* client) {
    // All three must hold, so a raised interrupt makes every request entry see an unconnected
    // record before any request has set peer_closed.
    return client->session != nullptr && client->state.load() == QELM_S7_STATE_CONNECTED && !interrupted(client);
}

// The state stays connected when the PLC closes the connection or its byte
// stream is lost, but the session can never be answered again: every later
// request gives the same status at once (9 for a close, the lost stream's own
// status otherwise), instead of whatever a write into the dead connection or a
// remembered answer would report. 0 while requests can be made.
qelm_s7_status requestable(const qelm_s7_client* client) {
    // A 9 for an unconnected or closed record wins over any lost status recorded in the session.
    if (!connected(client) || client->peer_closed) return QELM_S7_NOT_CONNECTED;
    return client->session->lost;
}

// A request that an interrupt ended failed in whatever way its layer saw the
// socket go (closed, TLS, framing): the caller learns it as the end of the
// connection it is.
qelm_s7_status noteRequest(qelm_s7_client* client, qelm_s7_status status) {
    // Only failures are rewritten: a read that fails with 6 because the interrupt shut the socket
    // down returns 9, while a call that succeeded keeps its 0 even if the interrupt came right
    // after.
    if (status != QELM_S7_OK && interrupted(client)) status = QELM_S7_NOT_CONNECTED;
    // Once set, requestable returns 9 for every later request until qelm_s7_disconnect clears the
    // flag.
    if (status == QELM_S7_NOT_CONNECTED) client->peer_closed = 1;
    return status;
}

qelm_s7_status openTransport(qelm_s7_client* client, const char* host, uint16_t port, uint32_t timeout_ms) {
    client->socket = qelm_s7_socket_new();
    if (client->socket == nullptr) return QELM_S7_NO_MEMORY;
    // Pointing the socket at the record's stop signal is what lets qelm_s7_interrupt reach this
    // socket. Each layer is stored in the record as soon as it exists, so after a failure the
    // caller's disconnect releases whatever was built.
    client->socket->stop = &client->stop;
    client->transport = qelm_s7_cotp_new(client->socket);
    if (client->transport == nullptr) return QELM_S7_NO_MEMORY;
    const uint8_t code = qelm_s7_cotp_connect(client->transport, host, port, timeout_ms);
    // For example, COTP_CLOSED has no arm of its own in the translation and becomes 7.
    return qelm_s7_status_from_cotp(code);
}

qelm_s7_status openTls(qelm_s7_client* client, uint32_t timeout_ms) {
    qelm_s7_init_ssl_result init{};
    const uint8_t code = qelm_s7_init_ssl(client->transport, timeout_ms, &init);
    // InitSsl runs over the plain transport before any TLS channel exists. A transport failure
    // keeps its COTP translation, while a refusal reported in init.error becomes 6.
    if (code != QELM_S7_COTP_OK) return qelm_s7_status_from_cotp(code);
    if (init.error) return QELM_S7_TLS_FAILED;
    client->channel = qelm_s7_tls_new(client->transport);
    if (client->channel == nullptr) return QELM_S7_NO_MEMORY;
    // Every handshake result other than TLS_OK, a time-out included, becomes 6 rather than 4.
    return qelm_s7_tls_handshake(client->channel, timeout_ms) == QELM_S7_TLS_OK ? QELM_S7_OK : QELM_S7_TLS_FAILED;
}

qelm_s7_status connectSequence(qelm_s7_client* client, const char* host, uint16_t port, uint32_t timeout_ms) {
    qelm_s7_status status = openTransport(client, host, port, timeout_ms);
    if (status == QELM_S7_OK) status = openTls(client, timeout_ms);
    if (status != QELM_S7_OK) return status;
    client->session = qelm_s7_session_new(client->channel);
    if (client->session == nullptr) return QELM_S7_NO_MEMORY;
    // The set-up writes the identification text straight into info, so a connect that fails after
    // this step keeps the new text.
    status = qelm_s7_session_setup(client->session, timeout_ms, client->info, sizeof client->info);
    if (status != QELM_S7_OK) return status;
    int32_t max_read = 0;
    int32_t max_write = 0;
    // The limits go into locals first, and the record's limits are written only once every step
    // has succeeded. A failed connect therefore leaves the previous values in place.
    status = qelm_s7_read_limits(client->session, timeout_ms, &max_read, &max_write);
    if (status != QELM_S7_OK) return status;
    // The host is copied last. If that copy fails after every network step has succeeded, the
    // connect still fails with 2 and the record is torn down.
    client->host = qelm_s7_str_dup(host);
    if (client->host == nullptr) return QELM_S7_NO_MEMORY;
    client->max_read = max_read;
    client->max_write = max_write;
    client->timeout_ms = timeout_ms;
    client->port = port;
    return QELM_S7_OK;
}

}  // namespace

extern "C" {

qelm_s7_client* qelm_s7_client_new(void) {
    void* memory = qelm_s7_malloc(sizeof(qelm_s7_client));
    if (memory == nullptr) return nullptr;
    // The block comes from the hook table and is built with placement new, so qelm_s7_client_free
    // must run the destructor and free it by hand rather than use delete.
    std::memset(memory, 0, sizeof(qelm_s7_client));
    auto* client = new (memory) qelm_s7_client{};
    // These defaults stand until the first connect reads the PLC's limits.
    client->max_read = QELM_S7_DEFAULT_MAX_VARS;
    client->max_write = QELM_S7_DEFAULT_MAX_VARS;
    return client;
}

qelm_s7_status qelm_s7_client_free(qelm_s7_client* client) {
    if (client == nullptr) return QELM_S7_OK;
    // The layers are released before the destructor runs. The destructor call pairs with the
    // placement new, and the block goes back to the hook table it came from.
    qelm_s7_disconnect(client);
    client->~qelm_s7_client();
    qelm_s7_free(client);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_disconnect(qelm_s7_client* client) {
    if (client == nullptr) return QELM_S7_OK;
    // The state reads disconnecting for the whole teardown and returns to idle only after every
    // layer is gone.
    client->state.exchange(QELM_S7_STATE_DISCONNECTING);
    qelm_s7_free(client->host);
    client->host = nullptr;
    qelm_s7_type_info_cache_clear(&client->cache);
    // Each pointer is nulled right after its release, so a second disconnect hands only nulls to
    // the free functions.
    qelm_s7_tls_free(client->channel);
    client->channel = nullptr;
    qelm_s7_cotp_free(client->transport);
    client->transport = nullptr;
    qelm_s7_socket_free(client->socket);
    client->socket = nullptr;
    qelm_s7_session_free(client->session);
    client->session = nullptr;
    // Clearing peer_closed lets the next connect start out requestable. The stop signal and the
    // identification text are left as they are.
    client->peer_closed = 0;
    client->state.exchange(QELM_S7_STATE_IDLE);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_connect(qelm_s7_client* client, const char* host, uint16_t port, uint32_t timeout_ms) {
    // These checks come before anything is touched, so a refused call leaves a live connection
    // intact.
    if (client == nullptr || host == nullptr || port == 0) return QELM_S7_INVALID_ARGUMENT;
    // An interrupt from here on ends this connect, one that lands while the
    // previous connection is torn down included; one before it is forgotten.
    qelm_s7_socket_stop_clear(&client->stop);
    qelm_s7_disconnect(client);
    // An interrupt that landed during the teardown ends the connect here, before any socket is
    // opened.
    if (interrupted(client)) return QELM_S7_NOT_CONNECTED;
    client->state.exchange(QELM_S7_STATE_CONNECTING);
    qelm_s7_status status = connectSequence(client, host, port, timeout_ms);
    // Even a sequence that returned 0 becomes 9 when an interrupt landed during it, and the record
    // is then torn down to idle.
    if (interrupted(client)) status = QELM_S7_NOT_CONNECTED;
    if (status != QELM_S7_OK) {
        qelm_s7_disconnect(client);
        return status;
    }
    client->state.exchange(QELM_S7_STATE_CONNECTED);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_interrupt(qelm_s7_client* client) {
    // This only raises the signal; the teardown itself stays with the owning thread.
    if (client != nullptr) qelm_s7_socket_stop_raise(&client->stop);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_check_connection(qelm_s7_client* client) {
    if (client == nullptr) return QELM_S7_INVALID_ARGUMENT;
    if (const qelm_s7_status gone = requestable(client); gone != QELM_S7_OK) return gone;
    // First the recorded loss, then a look at the socket. A hang-up found here sets peer_closed,
    // so later requests give 9 without sending anything.
    if (!qelm_s7_socket_hung_up(client->socket)) return QELM_S7_OK;
    client->peer_closed = 1;
    return QELM_S7_NOT_CONNECTED;
}

// Returns the text even while idle; the "" for a null client is a literal and must never be freed.
const char* qelm_s7_get_plc_info(const qelm_s7_client* client) { return client != nullptr ? client->info : ""; }

qelm_s7_status qelm_s7_get_max_read_vars(const qelm_s7_client* client, int32_t* out) {
    if (client == nullptr || out == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // Once the connection is gone, the caller gets its loss status instead of the limit.
    if (const qelm_s7_status gone = requestable(client); gone != QELM_S7_OK) return gone;
    *out = client->max_read;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_read_vars(qelm_s7_client* client, const qelm_s7_item_address* const* items, uint32_t count,
                                 qelm_s7_value*** out) {
    // *out is nulled only after the argument check, so a null out is never written.
    if (client == nullptr || items == nullptr || out == nullptr || count == 0) return QELM_S7_INVALID_ARGUMENT;
    *out = nullptr;
    if (const qelm_s7_status gone = requestable(client); gone != QELM_S7_OK) return gone;
    // The comparison is unsigned. With a limit of 20, a count of 21 gives 16 and nothing is sent.
    if (count > static_cast<uint32_t>(client->max_read)) return QELM_S7_TOO_MANY_VARS;
    const qelm_s7_address_list list{items, count};
    qelm_s7_get_multi_variables_response reply{};
    const qelm_s7_status status = noteRequest(
        client,
        qelm_s7_get_multi_variables(client->session, &list, QELM_S7_PROTOCOL_V2, true, client->timeout_ms, &reply));
    if (status != QELM_S7_OK) return status;
    // Every item answered by a value: the item check has put them in
    // request order.
    if (reply.return_value != 0 || reply.error_count != 0 || reply.value_count != count) {
        qelm_s7_get_multi_variables_response_free(&reply);
        return QELM_S7_READ_FAILED;
    }
    *out = reply.values;
    reply.values = nullptr;
    reply.value_count = 0;
    qelm_s7_get_multi_variables_response_free(&reply);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_datablocks(qelm_s7_client* client, qelm_s7_datablock_list* out) {
    if (client == nullptr || out == nullptr) return QELM_S7_INVALID_ARGUMENT;
    if (const qelm_s7_status gone = requestable(client); gone != QELM_S7_OK) return gone;
    // The read limit is passed on as the batch size for the browse's type-description reads.
    return noteRequest(client, qelm_s7_browse_list_datablocks(client->session, static_cast<uint32_t>(client->max_read),
                                                              client->timeout_ms, out));
}

qelm_s7_status qelm_s7_browse_tags(qelm_s7_client* client, const qelm_s7_datablock* block, qelm_s7_tag_list* out) {
    if (client == nullptr || block == nullptr || block->name == nullptr || out == nullptr) {
        return QELM_S7_INVALID_ARGUMENT;
    }
    if (const qelm_s7_status gone = requestable(client); gone != QELM_S7_OK) return gone;
    const qelm_s7_status status =
        noteRequest(client, qelm_s7_type_info_cache_load(client->session, client->timeout_ms, &client->cache));
    if (status != QELM_S7_OK) return status;
    return qelm_s7_browse_list_tags(block, &client->cache, out);
}

}  // extern "C"
