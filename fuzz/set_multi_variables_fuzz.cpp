// SetMultiVariables reply; the first input byte is the request's item count.
// Oracle: no more errors than items; nothing stays allocated.
#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "requests/variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qelm_fuzz::LeakGuard guard;
    const uint32_t items = data[0];
    qelm_s7_buf in{const_cast<uint8_t*>(data) + 1, const_cast<uint8_t*>(data) + size};
    qelm_s7_set_multi_variables_response r{};
    if (qelm_s7_set_multi_variables_decode_response(&in, items, &r) == QELM_S7_OK && r.error_count > items) std::abort();
    qelm_s7_set_multi_variables_response_free(&r);
    return 0;
}
