// Reads the input as a run of unsigned and signed VLQs; every number read
// must re-encode to its minimal form and read back to the same value.
#include <cstdint>
#include <cstdlib>

#include "codec/buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_s7_buf in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    bool isSigned = false;
    while (qelm_s7_buf_remaining(&in) != 0) {
        uint8_t scratch[9];
        qelm_s7_buf out{scratch, scratch + sizeof scratch};
        qelm_s7_buf back{scratch, scratch};
        if (isSigned) {
            int64_t value = 0, again = 0;
            if (qelm_s7_buf_read_signed_vlq(&in, &value) != 0) break;
            if (qelm_s7_buf_write_signed_vlq(&out, value) != 0) std::abort();
            if (static_cast<uint32_t>(out.cur - scratch) != qelm_s7_signed_vlq_size(value)) std::abort();
            back.end = out.cur;
            if (qelm_s7_buf_read_signed_vlq(&back, &again) != 0 || again != value) std::abort();
        } else {
            uint64_t value = 0, again = 0;
            if (qelm_s7_buf_read_vlq64(&in, &value) != 0) break;
            if (qelm_s7_buf_write_vlq(&out, value) != 0) std::abort();
            if (static_cast<uint32_t>(out.cur - scratch) != qelm_s7_vlq_size(value)) std::abort();
            back.end = out.cur;
            if (qelm_s7_buf_read_vlq64(&back, &again) != 0 || again != value) std::abort();
        }
        isSigned = !isSigned;
    }
    return 0;
}
