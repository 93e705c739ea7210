// VLQ encode and decode of a realistic mix of numbers (ids, LIDs, counts,
// RIDs, the odd 64-bit value) next to memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/buf.h"

namespace {

// Built once on first call from the fixed seed 7, so every benchmark and every run works on the
// same 4096 values. In each group of eight, three are below 128, two lie in 128..16127, one keeps
// the high bits 0x8A0E0000, one is below 0xFFFFFFFF and one is a full 64-bit draw.
const std::vector<uint64_t>& mix() {
    static const std::vector<uint64_t> values = [] {
        std::mt19937_64 rng(7);
        std::vector<uint64_t> v;
        for (int i = 0; i < 4096; ++i) {
            switch (i % 8) {
            case 0: case 1: case 2: v.push_back(rng() % 128); break;          // small LIDs, counts
            case 3: case 4: v.push_back(128 + rng() % 16000); break;           // attribute ids
            case 5: v.push_back(0x8A0E0000u | (rng() % 0xFFFF)); break;        // RIDs
            case 6: v.push_back(rng() % 0xFFFFFFFFu); break;                   // 32-bit values
            default: v.push_back(rng()); break;                                // 64-bit values
            }
        }
        return v;
    }();
    return values;
}

// Sizes the vector exactly by summing qelm_s7_vlq_size over the mix, then writes every value into
// it. The result is the decode input, the memcpy source and the byte count each benchmark reports.
std::vector<uint8_t> encoded() {
    size_t size = 0;
    for (uint64_t v : mix()) size += qelm_s7_vlq_size(v);
    std::vector<uint8_t> out(size);
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    for (uint64_t v : mix()) qelm_s7_buf_write_vlq(&buf, v);
    return out;
}

void BM_VlqEncode(benchmark::State& state) {
    // The encoded vector is reused only as a destination of exactly the right size. Each iteration
    // starts a fresh cursor at its front and overwrites the same bytes.
    std::vector<uint8_t> out = encoded();
    for (auto _ : state) {
        qelm_s7_buf buf{out.data(), out.data() + out.size()};
        for (uint64_t v : mix()) qelm_s7_buf_write_vlq(&buf, v);
        // Without these, the compiler could drop writes whose results are never read.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counting encoded bytes rather than values makes the throughput comparable with the memcpy
    // benchmark.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_VlqDecode(benchmark::State& state) {
    std::vector<uint8_t> in = encoded();
    for (auto _ : state) {
        qelm_s7_buf buf{in.data(), in.data() + in.size()};
        // Values are summed until the first non-zero return, and the sum goes to DoNotOptimize so
        // the decode work stays live.
        uint64_t sum = 0, v = 0;
        while (qelm_s7_buf_read_vlq64(&buf, &v) == 0) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// A baseline that copies the same number of bytes the VLQ benchmarks produce or consume.
void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<uint8_t> in = encoded();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_VlqEncode);
BENCHMARK(BM_VlqDecode);
BENCHMARK(BM_MemcpySameBytes);
