// The client against the simulated PLC with scale programs: requests, wall
// time, memory and allocations of each browse phase, the growth from a
// tenth of the size to the full size, and reading watched tags.
//
//   qelm_benchmarks --benchmark_filter=Client
//
// Counters: requests per phase (explore_*, gmv_*), milliseconds per phase
// (*_ms; flatten_ms is types_explore_ms, the first block's call that also
// fetches every type description, plus walk_ms for the rest), flattened tags
// per second, peak bytes the library held and allocations per tag while
// flattening; the full-size run adds per_tag_time_ratio, its walk time per
// tag over the tenth's (about 1 when flattening grows linearly).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "alloc_probe.h"
#include "plcsim_fixture.h"
#include "qelm_s7.h"

namespace {

constexpr uint32_t kTimeoutMs = 30000;
constexpr int kReadLimit = 20;
constexpr size_t kWatchedTags = 1000;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One simulator per program size, started once: loading 100,000 tags takes
// the simulator seconds.
qelm_test::PlcSim& simulator(int blocks, int tags) {
    struct Running {
        std::unique_ptr<qelm_test::TempProgram> program;
        std::unique_ptr<qelm_test::PlcSim> sim;
    };
    static std::map<std::pair<int, int>, Running> running;
    Running& r = running[{blocks, tags}];
    if (!r.sim) {
        r.program = qelm_test::scaleProgram(blocks, tags, kReadLimit);
        r.sim = std::make_unique<qelm_test::PlcSim>(r.program->path());
    }
    return *r.sim;
}

struct BrowseResult {
    qelm_s7_datablock_list blocks{};
    std::vector<qelm_s7_tag_list> tags;
    size_t tagCount = 0;
    void release() {
        for (auto& t : tags) qelm_s7_tag_list_free(&t);
        tags.clear();
        qelm_s7_datablock_list_free(&blocks);
    }
};

std::map<int, double> nsPerTagBySize;

void BM_ClientBrowse(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const int tagTotal = static_cast<int>(state.range(1));
    qelm_test::PlcSim& sim = simulator(blocks, tagTotal);
    double connectMs = 0, blocksMs = 0, tagsMs = 0, typesMs = 0, walkMs = 0;
    Clock::time_point walkStart;
    size_t walked = 0;
    int exploreBlocks = 0, gmvBlocks = 0, exploreTags = 0, gmvTags = 0;
    size_t peakBytes = 0, flattenAllocations = 0, tags = 0;
    for (auto _ : state) {
        qelm_test::AllocProbe probe;
        qelm_s7_client* client = qelm_s7_client_new();
        auto start = Clock::now();
        if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), kTimeoutMs) != QELM_S7_OK) {
            state.SkipWithError("connect failed");
            qelm_s7_client_free(client);
            break;
        }
        connectMs += msSince(start);
        sim.resetCounters();

        BrowseResult result;
        start = Clock::now();
        if (qelm_s7_browse_datablocks(client, &result.blocks) != QELM_S7_OK) state.SkipWithError("data blocks");
        blocksMs += msSince(start);
        auto counters = sim.counters();
        exploreBlocks = counters["Explore"];
        gmvBlocks = counters["GetMultiVariables"];
        sim.resetCounters();

        const size_t allocationsBefore = probe.allocations();
        start = Clock::now();
        size_t walkedTags = 0;
        for (uint32_t i = 0; i < result.blocks.count; ++i) {
            // The first block's call also fetches every type description.
            if (i == 1) {
                typesMs += msSince(start);
                walkStart = Clock::now();
            }
            result.tags.push_back({});
            if (qelm_s7_browse_tags(client, &result.blocks.entries[i], &result.tags.back()) != QELM_S7_OK) {
                state.SkipWithError("tags");
            }
            result.tagCount += result.tags.back().count;
            if (i != 0) walkedTags += result.tags.back().count;
        }
        tagsMs += msSince(start);
        walkMs += msSince(walkStart);
        walked = walkedTags;
        flattenAllocations = probe.allocations() - allocationsBefore;
        peakBytes = probe.peakBytes();
        tags = result.tagCount;
        counters = sim.counters();
        exploreTags = counters["Explore"];
        gmvTags = counters["GetMultiVariables"];
        result.release();
        qelm_s7_client_free(client);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["blocks"] = blocks;
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["connect_ms"] = connectMs / n;
    state.counters["datablocks_ms"] = blocksMs / n;
    state.counters["flatten_ms"] = tagsMs / n;
    state.counters["explore_datablocks"] = exploreBlocks;
    state.counters["gmv_datablocks"] = gmvBlocks;
    state.counters["explore_tags"] = exploreTags;
    state.counters["gmv_tags"] = gmvTags;
    state.counters["tags_per_s"] = static_cast<double>(tags) / (tagsMs / n / 1000.0);
    state.counters["peak_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
    state.counters["allocs_per_tag"] = static_cast<double>(flattenAllocations) / static_cast<double>(tags);
    state.counters["types_explore_ms"] = typesMs / n;
    state.counters["walk_ms"] = walkMs / n;
    // Flattening alone, the type descriptions already held.
    const double nsPerTag = walkMs / n * 1e6 / static_cast<double>(walked);
    state.counters["walk_ns_per_tag"] = nsPerTag;
    nsPerTagBySize[tagTotal] = nsPerTag;
    if (tagTotal >= 100000 && nsPerTagBySize.count(tagTotal / 10) != 0) {
        state.counters["per_tag_time_ratio"] = nsPerTag / nsPerTagBySize[tagTotal / 10];
    }
}
// A tenth of the size first, so the full size can report the ratio.
BENCHMARK(BM_ClientBrowse)->Args({50, 10000})->Args({500, 100000})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClientReadWatched(benchmark::State& state) {
    qelm_test::PlcSim& sim = simulator(50, 10000);
    qelm_s7_client* client = qelm_s7_client_new();
    BrowseResult result;
    std::vector<const qelm_s7_item_address*> watched;
    if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), kTimeoutMs) != QELM_S7_OK ||
        qelm_s7_browse_datablocks(client, &result.blocks) != QELM_S7_OK) {
        state.SkipWithError("connect or browse failed");
    }
    for (uint32_t i = 0; i < result.blocks.count && watched.size() < kWatchedTags; ++i) {
        result.tags.push_back({});
        qelm_s7_browse_tags(client, &result.blocks.entries[i], &result.tags.back());
        for (uint32_t t = 0; t < result.tags.back().count && watched.size() < kWatchedTags; ++t) {
            watched.push_back(&result.tags.back().tags[t].address);
        }
    }
    sim.resetCounters();
    for (auto _ : state) {
        for (size_t first = 0; first < watched.size(); first += kReadLimit) {
            qelm_s7_value** values = nullptr;
            const auto count = static_cast<uint32_t>(std::min<size_t>(kReadLimit, watched.size() - first));
            if (qelm_s7_read_vars(client, watched.data() + first, count, &values) != QELM_S7_OK) {
                state.SkipWithError("read failed");
                break;
            }
            for (uint32_t i = 0; i < count; ++i) qelm_s7_value_free(values[i]);
            qelm_s7_free(values);
        }
    }
    const double requests = static_cast<double>(sim.count("GetMultiVariables"));
    state.counters["watched"] = static_cast<double>(watched.size());
    state.counters["requests_per_pass"] = requests / static_cast<double>(state.iterations());
    state.counters["tags_per_s"] =
        benchmark::Counter(static_cast<double>(watched.size()), benchmark::Counter::kIsIterationInvariantRate);
    result.release();
    qelm_s7_client_free(client);
}
BENCHMARK(BM_ClientReadWatched)->Unit(benchmark::kMillisecond);

}  // namespace
