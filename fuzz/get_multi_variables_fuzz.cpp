// GetMultiVariables reply and item check. The first input byte is the
// request's item count. Oracle: answers never exceed the count, a checked
// reply that answers every item with a value is in item order, nothing
// stays allocated on any path.
#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "requests/variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qelm_fuzz::LeakGuard guard;
    const uint32_t items = data[0];
    qelm_s7_buf in{const_cast<uint8_t*>(data) + 1, const_cast<uint8_t*>(data) + size};
    qelm_s7_get_multi_variables_response r{};
    if (qelm_s7_get_multi_variables_decode_response(&in, items, &r) != QELM_S7_OK) {
        if (r.values != nullptr || r.error_codes != nullptr || r.value_count != 0) std::abort();
        return 0;
    }
    if (uint64_t{r.value_count} + r.error_count > items) std::abort();
    if (qelm_s7_get_multi_variables_check_items(&r, items) == QELM_S7_OK && r.value_count == items) {
        for (uint32_t i = 0; i < items; ++i)
            if (r.value_item_numbers[i] != i + 1) std::abort();
    }
    qelm_s7_get_multi_variables_response_free(&r);
    return 0;
}
