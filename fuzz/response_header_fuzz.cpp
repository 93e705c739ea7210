// The response header: it either decodes from the first nine bytes and
// leaves the cursor on the tenth, or refuses without reading past the end.
#include <cstdint>
#include <cstdlib>

#include "session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    qelm_s7_response_header header{};
    const qelm_s7_status status = qelm_s7_response_header_decode(&in, &header);
    if ((status == QELM_S7_OK) != (size >= QELM_S7_RESPONSE_HEADER)) std::abort();
    if (status == QELM_S7_OK) {
        if (in.cur != data + QELM_S7_RESPONSE_HEADER || header.opcode != data[0] ||
            header.function_code != (data[3] << 8 | data[4]) || header.sequence_number != (data[7] << 8 | data[8]))
            std::abort();
    }
    return 0;
}
