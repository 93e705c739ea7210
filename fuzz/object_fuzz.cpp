// Object decoding reaches the value codec and both type-information lists.
// Oracle: an object that decodes re-encodes to bytes that decode and encode
// to the same bytes again; nothing stays allocated. The first decode runs
// within a budget of kBudgetBytes, so that inputs of a few kilobytes reach
// its refusals (a full budget takes a 16 MiB message).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/object.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "fuzz_alloc.h"

namespace {

constexpr uint64_t kBudgetBytes = 64 * 1024;

uint8_t* encodeOrAbort(const qelm_s7_object* object, uint32_t* size) {
    *size = qelm_s7_object_encoded_size(object);
    auto* bytes = static_cast<uint8_t*>(qelm_s7_malloc(*size ? *size : 1));
    if (bytes == nullptr) std::abort();
    qelm_s7_buf buf{bytes, bytes + *size};
    if (qelm_s7_object_encode(&buf, object) != 0 || buf.cur != buf.end) std::abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    qelm_s7_object* object = nullptr;
    qelm_s7_decode_budget_open_bytes(kBudgetBytes);
    const uint8_t code = qelm_s7_object_decode(&in, &object);
    qelm_s7_decode_budget_close();
    if (code != 0) {
        if (object != nullptr) std::abort();
        return 0;
    }
    uint32_t firstSize = 0;
    uint8_t* first = encodeOrAbort(object, &firstSize);
    qelm_s7_object_free(object);

    qelm_s7_buf again{first, first + firstSize};
    qelm_s7_object* reread = nullptr;
    if (qelm_s7_object_decode(&again, &reread) != 0 || again.cur != again.end) std::abort();
    uint32_t secondSize = 0;
    uint8_t* second = encodeOrAbort(reread, &secondSize);
    if (secondSize != firstSize || std::memcmp(first, second, firstSize) != 0) std::abort();
    qelm_s7_object_free(reread);
    qelm_s7_free(first);
    qelm_s7_free(second);
    return 0;
}
