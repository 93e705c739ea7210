// Decoding realistic replies (20 mixed scalars, a 64 KiB byte array, 1000
// WStrings), each next to memcpy of the same bytes. A counting hook table
// reports the allocations per decoded element. The mixed scalars share one
// block as a read reply's values do; EachAlone gives each value its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/value_codec.h"
#include "core/alloc.h"

namespace {

struct Counting {
    size_t calls = 0;
    static void* allocate(void* self, size_t size) {
        ++static_cast<Counting*>(self)->calls;
        return std::malloc(size);
    }
    static void* reallocate(void* self, void* block, size_t size) {
        ++static_cast<Counting*>(self)->calls;
        return std::realloc(block, size == 0 ? 1 : size);
    }
    static void release(void*, void* block) { std::free(block); }
};

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

void appendVlq(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t scratch[9];
    qelm_s7_buf buf{scratch, scratch + sizeof scratch};
    qelm_s7_buf_write_vlq(&buf, value);
    out.insert(out.end(), scratch, buf.cur);
}

// Twenty PValues as a watch-table read returns them: the usual tag types.
std::vector<uint8_t> mixedScalars() {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) {
        append(out, {0x00, 0x01, 0x01});                          // Bool
        append(out, {0x00, 0x07, 0x80, 0x01});                    // Int
        append(out, {0x00, 0x08, 0x87, 0xFF, 0xFF, 0xFF, 0x7F});  // DInt
        append(out, {0x00, 0x0E, 0x42, 0x28, 0x00, 0x00});        // Real
        append(out, {0x00, 0x15, 0x05, 'M', 'o', 't', 'o', 'r'}); // WString
    }
    return out;
}

std::vector<uint8_t> byteArray() {
    std::vector<uint8_t> out = {0x10, QELM_S7_TYPE_BYTE};
    appendVlq(out, 65536);
    for (int i = 0; i < 65536; ++i) out.push_back(static_cast<uint8_t>(i * 7));
    return out;
}

std::vector<uint8_t> wstringArray() {
    std::vector<uint8_t> out = {0x10, QELM_S7_TYPE_WSTRING};
    appendVlq(out, 1000);
    for (int i = 0; i < 1000; ++i) {
        const std::string text = "DB_Production.Line" + std::to_string(i % 7) + ".Station" + std::to_string(i);
        appendVlq(out, text.size());
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

// Decodes every PValue of the input, then frees them (both are timed: a
// reader frees what it decodes). Batched, the values share one block as the
// values of one read reply do.
void decodeAll(benchmark::State& state, std::vector<uint8_t> input, int elements, bool batched = false) {
    Counting counting;
    const qelm_s7_alloc_hooks hooks{Counting::allocate, Counting::reallocate, Counting::release, &counting};
    const qelm_s7_alloc_hooks* previous = qelm_s7_alloc_swap_hooks(&hooks);
    std::vector<qelm_s7_value*> values;
    values.reserve(static_cast<size_t>(elements));
    const auto records = static_cast<uint32_t>(elements);
    for (auto _ : state) {
        qelm_s7_value_batch* batch =
            batched ? qelm_s7_value_batch_open(records, static_cast<uint32_t>(input.size()) + records) : nullptr;
        qelm_s7_buf buf{input.data(), input.data() + input.size()};
        values.clear();
        while (buf.cur != buf.end) {
            qelm_s7_value* v = nullptr;
            if (qelm_s7_value_decode_batched(&buf, batch, &v) != 0) {
                state.SkipWithError("decode failed");
                break;
            }
            values.push_back(v);
        }
        qelm_s7_value_batch_close(batch);
        benchmark::DoNotOptimize(values.data());
        for (qelm_s7_value* v : values) qelm_s7_value_free(v);
    }
    qelm_s7_alloc_swap_hooks(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["allocs_per_element"] =
        static_cast<double>(counting.calls) / static_cast<double>(state.iterations() * elements);
}

void copyAll(benchmark::State& state, std::vector<uint8_t> input) {
    std::vector<uint8_t> out(input.size());
    for (auto _ : state) {
        std::memcpy(out.data(), input.data(), input.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_DecodeMixedScalars(benchmark::State& state) { decodeAll(state, mixedScalars(), 20, true); }
void BM_DecodeMixedScalarsEachAlone(benchmark::State& state) { decodeAll(state, mixedScalars(), 20); }
void BM_MemcpyMixedScalars(benchmark::State& state) { copyAll(state, mixedScalars()); }
void BM_DecodeByteArray64K(benchmark::State& state) { decodeAll(state, byteArray(), 65536); }
void BM_MemcpyByteArray64K(benchmark::State& state) { copyAll(state, byteArray()); }
void BM_DecodeWStringArray1000(benchmark::State& state) { decodeAll(state, wstringArray(), 1000); }
void BM_MemcpyWStringArray1000(benchmark::State& state) { copyAll(state, wstringArray()); }

}  // namespace

BENCHMARK(BM_DecodeMixedScalars);
BENCHMARK(BM_DecodeMixedScalarsEachAlone);
BENCHMARK(BM_MemcpyMixedScalars);
BENCHMARK(BM_DecodeByteArray64K);
BENCHMARK(BM_MemcpyByteArray64K);
BENCHMARK(BM_DecodeWStringArray1000);
BENCHMARK(BM_MemcpyWStringArray1000);
