// Explore reply body. Oracle: a failed decode leaves no objects; nothing
// stays allocated. The decode runs within a budget of kBudgetBytes, so that
// inputs of a few kilobytes reach its refusals (a full budget takes a 16 MiB
// message).
#include <cstdint>
#include <cstdlib>

#include "codec/value_codec.h"
#include "fuzz_alloc.h"
#include "requests/object_requests.h"

namespace {

constexpr uint64_t kBudgetBytes = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    qelm_s7_explore_response r{};
    qelm_s7_decode_budget_open_bytes(kBudgetBytes);
    const qelm_s7_status status = qelm_s7_explore_decode_response(&in, &r);
    qelm_s7_decode_budget_close();
    if (status != QELM_S7_OK && (r.objects != nullptr || r.object_count != 0)) std::abort();
    qelm_s7_explore_response_free(&r);
    return 0;
}
