// Decodes the input as one PValue. Nothing may stay allocated afterwards,
// whatever decodes must survive the round trip (its encoding has exactly the
// predicted size, decodes again, and encodes to the same bytes), and the S7
// STRING getter reads it safely.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/value_codec.h"
#include "fuzz_alloc.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<uint8_t> encode(const qelm_s7_value* value) {
    const uint32_t size = qelm_s7_value_encoded_size(value);
    require(size != 0);
    std::vector<uint8_t> out(size);
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    require(qelm_s7_value_encode(&buf, value) == QELM_S7_WIRE_OK);
    require(buf.cur == buf.end);
    return out;
}

std::vector<uint8_t> reencode(std::vector<uint8_t> bytes) {
    qelm_s7_buf in{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_value* value = nullptr;
    require(qelm_s7_value_decode(&in, &value) == QELM_S7_WIRE_OK);
    require(in.cur == in.end);
    std::vector<uint8_t> again = encode(value);
    qelm_s7_value_free(value);
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    std::vector<uint8_t> input(data, data + size);
    qelm_s7_buf in{input.data(), input.data() + input.size()};
    qelm_s7_value* value = nullptr;
    if (qelm_s7_value_decode(&in, &value) != QELM_S7_WIRE_OK) {
        require(value == nullptr);
        return 0;
    }
    // The S7 STRING getter the application formats tag values with: any
    // USInt array, whatever its length bytes claim.
    char* text = nullptr;
    const qelm_s7_status status = qelm_s7_value_get_s7string(value, &text);
    require(status == QELM_S7_OK ? text != nullptr && std::strlen(text) <= qelm_s7_value_array_count(value)
                                 : text == nullptr);
    qelm_s7_free(text);
    const std::vector<uint8_t> first = encode(value);
    qelm_s7_value_free(value);
    require(reencode(first) == first);
    return 0;
}
