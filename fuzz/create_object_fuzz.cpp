// CreateObject reply body. Oracle: a failed decode leaves the record empty;
// nothing stays allocated.
#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "requests/object_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    qelm_s7_create_object_response r{};
    if (qelm_s7_create_object_decode_response(&in, &r) != QELM_S7_OK &&
        (r.object_ids != nullptr || r.object != nullptr || r.object_id_count != 0))
        std::abort();
    qelm_s7_create_object_response_free(&r);
    return 0;
}
