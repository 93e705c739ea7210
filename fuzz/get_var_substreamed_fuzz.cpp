// GetVarSubStreamed reply body. Oracle: a failed decode leaves no value;
// nothing stays allocated.
#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "requests/object_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    qelm_s7_get_var_substreamed_response r{};
    if (qelm_s7_get_var_substreamed_decode_response(&in, &r) != QELM_S7_OK && r.value != nullptr) std::abort();
    qelm_s7_get_var_substreamed_response_free(&r);
    return 0;
}
