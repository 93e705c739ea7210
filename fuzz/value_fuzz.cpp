// Decodes the input two ways: as one PValue, and as the values of one reply
// (one after another into one batch, within one budget, as every read does).
// Nothing may stay allocated afterwards; a single value that decodes must
// survive the round trip (its encoding has exactly the predicted size,
// decodes again, and encodes to the same bytes) and the S7 STRING getter
// reads it safely; a reply's values are freed in an order the input picks,
// the batch's own hold given up anywhere among them.
//
// Both ways decode within a budget of kBudgetBytes, the real one's edges at
// 1/2048 scale, which the fuzzer reaches in a few milliseconds (a full budget
// would have every such input build a quarter of a gigabyte, and at 1/64
// the expanding inputs took nearly all of the fuzzer's time). An input that
// starts with kExpandMarker is a compact form of a large one, so that shapes
// of kilobytes (the decode budget's) fit a seed: runs of
// [count: 3 bytes, big-endian][length: 1 byte][length bytes], each pattern
// written count times; a length of 0 is followed by [length][pattern] and
// writes each copy after a key (a VLQ counting from 1), for sparse arrays
// and structs whose keys must differ.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/value_codec.h"
#include "fuzz_alloc.h"

namespace {

constexpr uint8_t kExpandMarker = 0xFE;
// As many values as a reply of the PLC's largest read limit brings.
constexpr uint32_t kMaxReplyValues = 64;
constexpr uint64_t kBudgetBytes = 128 * 1024;
// A message of a quarter of the budget reaches it (array elements take a
// byte, records 64 to 96); larger ones would only slow the fuzzer down.
constexpr size_t kExpandMaxBytes = 32 * 1024;

void require(bool condition) {
    if (!condition) std::abort();
}

// Writes key as a VLQ at `to`; returns its size.
size_t putKey(uint8_t* to, uint32_t key) {
    uint8_t groups[5];
    size_t n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(key & 0x7F);
        key >>= 7;
    } while (key != 0);
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

// The compact input's expansion, written at `to` unless to is null (then
// only measured); at most kExpandMaxBytes.
size_t expandInto(const uint8_t* data, size_t size, uint8_t* to) {
    size_t written = 0;
    size_t at = 1;
    while (at + 4 <= size && written < kExpandMaxBytes) {
        const uint32_t count = uint32_t{data[at]} << 16 | uint32_t{data[at + 1]} << 8 | data[at + 2];
        size_t length = data[at + 3];
        at += 4;
        const bool keyed = length == 0;
        if (keyed) {
            if (at >= size) break;
            length = data[at++];
        }
        if (length > size - at) length = size - at;
        for (uint32_t i = 0; i < count && written < kExpandMaxBytes; ++i) {
            uint8_t key[5];
            const size_t keyLength = keyed ? putKey(key, i + 1) : 0;
            const size_t room = kExpandMaxBytes - written;
            const size_t fromKey = std::min(keyLength, room);
            const size_t fromPattern = std::min(length, room - fromKey);
            if (to != nullptr) {
                std::memcpy(to + written, key, fromKey);
                std::memcpy(to + written + fromKey, data + at, fromPattern);
            }
            written += fromKey + fromPattern;
        }
        at += length;
    }
    return written;
}

std::vector<uint8_t> expand(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(expandInto(data, size, nullptr));
    expandInto(data, size, out.data());
    return out;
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

void decodeOne(std::vector<uint8_t>& input) {
    qelm_s7_buf in{input.data(), input.data() + input.size()};
    qelm_s7_value* value = nullptr;
    qelm_s7_decode_budget_open_bytes(kBudgetBytes);
    const uint8_t code = qelm_s7_value_decode(&in, &value);
    qelm_s7_decode_budget_close();
    if (code != QELM_S7_WIRE_OK) {
        require(value == nullptr);
        return;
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
}

void decodeReply(std::vector<uint8_t>& input) {
    qelm_s7_buf in{input.data(), input.data() + input.size()};
    std::vector<qelm_s7_value*> values;
    qelm_s7_value_batch* batch = qelm_s7_value_batch_open(kMaxReplyValues, 4096);
    qelm_s7_decode_budget_open_bytes(kBudgetBytes);
    while (values.size() < kMaxReplyValues && in.cur != in.end) {
        qelm_s7_value* value = nullptr;
        if (qelm_s7_value_decode_batched(&in, batch, &value) != QELM_S7_WIRE_OK) {
            require(value == nullptr);
            break;
        }
        values.push_back(value);
    }
    qelm_s7_decode_budget_close();
    // The order: a shuffle driven by the input's bytes, and the batch's hold
    // given up after as many values as its first byte says.
    const size_t n = values.size();
    for (size_t i = 1; i < n; ++i) std::swap(values[i], values[input[i % input.size()] % (i + 1)]);
    const size_t closeAfter = input.empty() ? 0 : input[0] % (n + 1);
    for (size_t i = 0; i <= n; ++i) {
        if (i == closeAfter) qelm_s7_value_batch_close(batch);
        if (i < n) qelm_s7_value_free(values[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    std::vector<uint8_t> input =
        size != 0 && data[0] == kExpandMarker ? expand(data, size) : std::vector<uint8_t>(data, data + size);
    decodeOne(input);
    decodeReply(input);
    return 0;
}
