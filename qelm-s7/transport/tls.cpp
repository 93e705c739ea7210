#include "transport/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

#include "core/alloc.h"
#include "core/clock.h"

namespace {

constexpr uint32_t kRecordHeader = 5;
// Largest TLS 1.3 record on the wire: header, 2^14 bytes of plaintext and
// 256 bytes of expansion.
constexpr uint32_t kRecordMax = kRecordHeader + 16384 + 256;

}  // namespace

struct qelm_s7_tls_channel {
    qelm_s7_cotp* transport;
    uint8_t owns_transport;
    uint8_t handshake_done;
    uint8_t timed_out;    // a transport wait ran out during the running TLS call
    uint8_t peer_closed;  // the transport reported the connection closed
    uint8_t broken;       // the outgoing stream is corrupt or gone: everything fails
    uint8_t send_timed_out;  // what broke it was a send that ran out of time
    uint64_t deadline_ms;  // of the running operation: every transport wait ends by then (none before the first)
    uint8_t receive_buffer[QELM_S7_TLS_RECEIVE_BUFFER];
    uint32_t buffered;
    uint32_t read_position;
    uint8_t record[kRecordMax];  // outgoing record still missing its rest
    uint32_t record_fill;
    SSL_CTX* context;
    SSL* ssl;
};

namespace {

// Never asks to be retried: a record that cannot go out breaks the channel.
int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int r = qelm_s7_tls_bio_send(BIO_get_data(bio), reinterpret_cast<const unsigned char*>(data),
                                       length < 0 ? 0 : static_cast<size_t>(length));
    return r < 0 ? -1 : r;
}

int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int r = qelm_s7_tls_bio_recv(BIO_get_data(bio), reinterpret_cast<unsigned char*>(data),
                                       length < 0 ? 0 : static_cast<size_t>(length));
    if (r == QELM_S7_TLS_BIO_WANT_READ) BIO_set_retry_read(bio);
    return r < 0 ? -1 : r;
}

long bioCtrl(BIO*, int command, long, void*) {
    // Records go out as soon as they are complete, so a flush has nothing
    // left to do; answering 0 here would make the handshake fail.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// One method for the process: BIO type indexes are a small, finite supply.
const BIO_METHOD* isoOnTcpMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qelm-s7 iso-on-tcp");
        if (m != nullptr && (!BIO_meth_set_write(m, bioWrite) || !BIO_meth_set_read(m, bioRead) ||
                             !BIO_meth_set_ctrl(m, bioCtrl))) {
            BIO_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

bool configure(qelm_s7_tls_channel* channel) {
    channel->context = SSL_CTX_new(TLS_client_method());
    if (channel->context == nullptr) return false;
    SSL_CTX* ctx = channel->context;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384") != 1)
        return false;
    // PLCs present self-signed certificates.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    channel->ssl = SSL_new(ctx);
    const BIO_METHOD* method = isoOnTcpMethod();
    if (channel->ssl == nullptr || method == nullptr) return false;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return false;
    BIO_set_data(bio, channel);
    BIO_set_init(bio, 1);
    SSL_set_bio(channel->ssl, bio, bio);
    SSL_set_connect_state(channel->ssl);
    return true;
}

bool usable(const qelm_s7_tls_channel* channel) { return channel->transport != nullptr; }

bool retry(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

uint32_t timeLeft(const qelm_s7_tls_channel* channel) { return qelm_s7_clock_left_ms(channel->deadline_ms); }

// Runs one TLS call until it completes, the deadline passes or it fails.
// `call` returns 1 on success like the OpenSSL *_ex calls.
template <typename Call>
uint8_t drive(qelm_s7_tls_channel* channel, uint64_t deadline_ms, bool peer_close_is_failure, Call call) {
    channel->deadline_ms = deadline_ms;
    for (;;) {
        channel->timed_out = 0;
        ERR_clear_error();
        const int r = call();
        if (r == 1) return QELM_S7_TLS_OK;
        const int error = SSL_get_error(channel->ssl, r);
        if (retry(error) && !channel->broken) {
            // An empty TPDU or a session ticket asks for another call; a peer
            // that sends nothing else must not keep the operation alive.
            if (channel->timed_out || timeLeft(channel) == 0) return QELM_S7_TLS_TIMEOUT;
            continue;
        }
        ERR_clear_error();
        // The call that broke the stream learns what broke it; every later
        // one finds the channel broken.
        if (channel->send_timed_out) return QELM_S7_TLS_TIMEOUT;
        // A close-notify is the peer's orderly close, as a TCP close is. A
        // send that found the peer gone broke the outgoing stream, but the
        // peer's going is what happened.
        if (!peer_close_is_failure && (channel->peer_closed || error == SSL_ERROR_ZERO_RETURN))
            return QELM_S7_TLS_PEER_CLOSED;
        return QELM_S7_TLS_FAILURE;
    }
}

uint32_t recordLength(const uint8_t* record) {
    return kRecordHeader + (static_cast<uint32_t>(record[3]) << 8 | record[4]);
}

}  // namespace

extern "C" {

qelm_s7_tls_channel* qelm_s7_tls_new(qelm_s7_cotp* transport) {
    auto* channel = static_cast<qelm_s7_tls_channel*>(qelm_s7_malloc(sizeof(qelm_s7_tls_channel)));
    if (channel == nullptr) return nullptr;
    memset(channel, 0, sizeof *channel);
    channel->deadline_ms = UINT64_MAX;
    if (transport == nullptr) {
        transport = qelm_s7_cotp_new(nullptr);
        if (transport == nullptr) {
            qelm_s7_free(channel);
            return nullptr;
        }
        channel->owns_transport = 1;
    }
    channel->transport = transport;
    if (!configure(channel)) {
        qelm_s7_tls_free(channel);
        ERR_clear_error();
        return nullptr;
    }
    return channel;
}

void qelm_s7_tls_free(qelm_s7_tls_channel* channel) {
    if (channel == nullptr) return;
    SSL_free(channel->ssl);
    SSL_CTX_free(channel->context);
    if (channel->owns_transport) qelm_s7_cotp_free(channel->transport);
    qelm_s7_free(channel);
}

uint8_t qelm_s7_tls_handshake(qelm_s7_tls_channel* channel, uint32_t timeout_ms) {
    if (channel == nullptr) return QELM_S7_TLS_INVALID_ARGUMENT;
    if (channel->broken) return QELM_S7_TLS_FAILURE;
    const uint8_t code = drive(channel, qelm_s7_clock_deadline(timeout_ms), true,
                               [channel] { return SSL_do_handshake(channel->ssl); });
    if (code == QELM_S7_TLS_OK) channel->handshake_done = 1;
    return code;
}

uint8_t qelm_s7_tls_read(qelm_s7_tls_channel* channel, uint8_t* dst, uint32_t capacity, uint32_t* received,
                         uint32_t timeout_ms) {
    if (received != nullptr) *received = 0;
    if (channel == nullptr || dst == nullptr || received == nullptr || capacity == 0)
        return QELM_S7_TLS_INVALID_ARGUMENT;
    if (!channel->handshake_done || channel->broken) return QELM_S7_TLS_FAILURE;
    size_t count = 0;
    const uint8_t code =
        drive(channel, qelm_s7_clock_deadline(timeout_ms), false,
              [&] { return SSL_read_ex(channel->ssl, dst, capacity, &count); });
    if (code == QELM_S7_TLS_OK) *received = static_cast<uint32_t>(count);
    return code;
}

uint8_t qelm_s7_tls_write(qelm_s7_tls_channel* channel, const uint8_t* src, uint32_t length, uint32_t timeout_ms) {
    if (channel == nullptr || (src == nullptr && length != 0)) return QELM_S7_TLS_INVALID_ARGUMENT;
    if (!channel->handshake_done || channel->broken) return QELM_S7_TLS_FAILURE;
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    uint32_t done = 0;
    while (done < length) {
        size_t written = 0;
        const uint8_t code = drive(channel, deadline, false,
                                   [&] { return SSL_write_ex(channel->ssl, src + done, length - done, &written); });
        if (code != QELM_S7_TLS_OK) return code;
        done += static_cast<uint32_t>(written);
    }
    return QELM_S7_TLS_OK;
}

int qelm_s7_tls_bio_send(void* opaque, const unsigned char* buf, size_t length) {
    auto* channel = static_cast<qelm_s7_tls_channel*>(opaque);
    if (channel == nullptr || !usable(channel) || buf == nullptr || length > 0x7FFFFFFF) return QELM_S7_TLS_BIO_FAILED;
    if (channel->broken) return QELM_S7_TLS_BIO_FAILED;
    size_t used = 0;
    while (used < length) {
        const uint32_t want = channel->record_fill < kRecordHeader ? kRecordHeader : recordLength(channel->record);
        if (want > kRecordMax) {
            channel->broken = 1;
            return QELM_S7_TLS_BIO_FAILED;
        }
        const size_t take = want - channel->record_fill < length - used ? want - channel->record_fill : length - used;
        memcpy(channel->record + channel->record_fill, buf + used, take);
        channel->record_fill += static_cast<uint32_t>(take);
        used += take;
        if (channel->record_fill < kRecordHeader || channel->record_fill < recordLength(channel->record)) continue;
        const uint8_t code =
            qelm_s7_cotp_send(channel->transport, channel->record, channel->record_fill, timeLeft(channel));
        if (code == QELM_S7_COTP_OK) {
            channel->record_fill = 0;
            continue;
        }
        // A record that could not go out in time stays held, whole or cut,
        // and the TLS library would send it ahead of whatever is written
        // next, in place of that write's own bytes: nothing more may follow
        // it on this stream.
        channel->send_timed_out =
            code == QELM_S7_COTP_TIMEOUT || (code == QELM_S7_COTP_SOCKET_ERROR && channel->transport->send_cut);
        if (code == QELM_S7_COTP_CLOSED) channel->peer_closed = 1;
        channel->broken = 1;
        return QELM_S7_TLS_BIO_FAILED;
    }
    return static_cast<int>(length);
}

int qelm_s7_tls_bio_recv(void* opaque, unsigned char* buf, size_t length) {
    auto* channel = static_cast<qelm_s7_tls_channel*>(opaque);
    if (channel == nullptr || !usable(channel) || buf == nullptr || length > 0x7FFFFFFF) return QELM_S7_TLS_BIO_FAILED;
    if (channel->read_position == channel->buffered) {
        channel->read_position = 0;
        channel->buffered = 0;
        // The TLS library asks again and again while a record is incomplete,
        // and skips records it has no use for on its own: with bytes always
        // there, only this look at the clock ends the call at its deadline.
        const uint32_t left = timeLeft(channel);
        uint32_t got = 0;
        const uint8_t code = left == 0 ? static_cast<uint8_t>(QELM_S7_COTP_TIMEOUT)
                                       : qelm_s7_cotp_receive(channel->transport, channel->receive_buffer,
                                                              QELM_S7_TLS_RECEIVE_BUFFER, &got, left);
        if (code == QELM_S7_COTP_TIMEOUT) {
            channel->timed_out = 1;
            return QELM_S7_TLS_BIO_WANT_READ;
        }
        if (code == QELM_S7_COTP_CLOSED) {
            channel->peer_closed = 1;
            return 0;
        }
        if (code != QELM_S7_COTP_OK) return QELM_S7_TLS_BIO_FAILED;
        channel->buffered = got;
    }
    const uint32_t left = channel->buffered - channel->read_position;
    const uint32_t n = left < length ? left : static_cast<uint32_t>(length);
    // An empty data TPDU: the caller simply asks again.
    if (n == 0) return QELM_S7_TLS_BIO_WANT_READ;
    memcpy(buf, channel->receive_buffer + channel->read_position, n);
    channel->read_position += n;
    if (channel->read_position == channel->buffered) {
        channel->read_position = 0;
        channel->buffered = 0;
    }
    return static_cast<int>(n);
}

}  // extern "C"
