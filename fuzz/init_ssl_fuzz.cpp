// The clear-text InitSsl reply: any payload is read or refused, never read
// past its end. Oracle: the refusal flag is bit 62 of the return value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/status.h"
#include "session/init_ssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > QELM_S7_INIT_SSL_REPLY_MAX + 1) return 0;
    // An exact-size copy lets the address sanitizer see any read past the end.
    auto* payload = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (payload == nullptr) std::abort();
    std::memcpy(payload, data, size);
    qelm_s7_init_ssl_result result{};
    const uint8_t code = qelm_s7_init_ssl_decode_reply(payload, static_cast<uint32_t>(size), &result);
    if (code == QELM_S7_COTP_OK && result.error != ((result.return_value >> 62) & 1)) std::abort();
    if (code != QELM_S7_COTP_OK && code != QELM_S7_COTP_PROTOCOL_ERROR) std::abort();
    std::free(payload);
    return 0;
}
