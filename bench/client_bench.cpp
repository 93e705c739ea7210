// The client against the simulated PLC with scale programs: requests, time,
// memory, allocations and socket calls of each browse phase, the growth from
// a tenth of the size to the full size, and reading watched tags.
//
//   qelm_benchmarks --benchmark_filter=Client
//
// Honest figures: an untimed warm-up connection first, so the simulator has
// encoded its type descriptions before any timing; every counter is the
// median over the iterations; the client's own CPU time (its thread) and the
// simulator's CPU time (its process) are separate counters, wall time beside
// them. Each browse starts from a heap that holds no free pages, as the
// program's first load after its start does: the memory a browse takes is
// faulted in anew every time, and its figures include that.
//
// Browse counters: *_ms wall time per phase (types_ms: the first block's
// call, which fetches every type description; walk_ms: the other blocks),
// client_cpu_us_per_tag for types and walk together, walk_cpu_ns_per_tag and
// walk_page_faults (the minor page faults of the client's thread in the walk),
// per_tag_time_ratio (the full size's walk CPU per tag over the tenth's:
// about 1 when flattening grows linearly), sim_cpu_ms, peak_bytes_per_tag
// (the most the library held at once, over the tags browsed),
// info_bytes_per_tag (names and LIDs), allocs_per_tag while flattening, and
// the library's socket calls for the whole browse: recv_calls (of them
// recv_empty_calls found nothing yet), poll_calls, setsockopt_calls,
// received_kb and recv_bytes_per_call (the bytes one successful recv
// brought).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "plcsim_fixture.h"
#include "qelm_s7.h"
#include "syscall_count.h"

namespace {

constexpr uint32_t kTimeoutMs = 30000;
constexpr int kReadLimit = 20;
constexpr size_t kWatchedTags = 1000;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// User and system time of a process, from /proc.
double processCpuMs(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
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

// Untimed: the simulator encodes its type descriptions on the first Explore
// of a connection and keeps them.
void warmUp(qelm_test::PlcSim& sim) {
    qelm_s7_client* client = qelm_s7_client_new();
    BrowseResult result;
    if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), kTimeoutMs) == QELM_S7_OK &&
        qelm_s7_browse_datablocks(client, &result.blocks) == QELM_S7_OK && result.blocks.count > 0) {
        result.tags.push_back({});
        qelm_s7_browse_tags(client, &result.blocks.entries[0], &result.tags.back());
    }
    result.release();
    qelm_s7_client_free(client);
}

// Names and LID paths: what the tags carry as information.
double infoBytesPerTag(const BrowseResult& result) {
    size_t bytes = 0;
    for (const auto& list : result.tags)
        for (uint32_t i = 0; i < list.count; ++i)
            bytes += std::strlen(list.tags[i].name) + 1 + list.tags[i].address.lid_count * sizeof(uint32_t);
    return result.tagCount == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(result.tagCount);
}

std::map<int, double> walkCpuNsPerTagBySize;

void BM_ClientBrowse(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const int tagTotal = static_cast<int>(state.range(1));
    qelm_test::PlcSim& sim = simulator(blocks, tagTotal);
    warmUp(sim);
    std::map<std::string, std::vector<double>> samples;
    size_t tags = 0;
    int exploreBlocks = 0, gmvBlocks = 0, exploreTags = 0, gmvTags = 0;
    for (auto _ : state) {
        // Without this, whether glibc gave the last iteration's pages back
        // (a free top of the heap beyond its trim threshold) depends on where
        // this loop's own bookkeeping happens to lie among them, and the walk
        // is measured warm in one build and cold in the next.
        malloc_trim(0);
        qelm_test::AllocProbe probe;
        qelm_s7_client* client = qelm_s7_client_new();
        auto start = Clock::now();
        if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), kTimeoutMs) != QELM_S7_OK) {
            state.SkipWithError("connect failed");
            qelm_s7_client_free(client);
            break;
        }
        samples["connect_ms"].push_back(msSince(start));
        sim.resetCounters();

        BrowseResult result;
        const qelm_bench::SyscallCount callsBefore = qelm_bench::syscallCount();
        start = Clock::now();
        if (qelm_s7_browse_datablocks(client, &result.blocks) != QELM_S7_OK) state.SkipWithError("data blocks");
        samples["datablocks_ms"].push_back(msSince(start));
        const qelm_bench::SyscallCount callsBlocks = qelm_bench::syscallCount();
        auto counters = sim.counters();
        exploreBlocks = counters["Explore"];
        gmvBlocks = counters["GetMultiVariables"];
        sim.resetCounters();

        const size_t allocationsBefore = probe.allocations();
        const qelm_bench::SyscallCount callsTags = qelm_bench::syscallCount();
        double typesMs = 0, typesCpu = 0, walkCpuStart = 0;
        long walkFaultsStart = 0;
        const double simCpuStart = processCpuMs(sim.pid());
        const double cpuStart = threadCpuMs();
        Clock::time_point walkStart = Clock::now();
        start = walkStart;
        size_t walkedTags = 0;
        for (uint32_t i = 0; i < result.blocks.count; ++i) {
            if (i == 1) {
                typesMs = msSince(start);
                walkCpuStart = threadCpuMs();
                walkFaultsStart = threadMinorFaults();
                typesCpu = walkCpuStart - cpuStart;
                walkStart = Clock::now();
            }
            result.tags.push_back({});
            if (qelm_s7_browse_tags(client, &result.blocks.entries[i], &result.tags.back()) != QELM_S7_OK)
                state.SkipWithError("tags");
            result.tagCount += result.tags.back().count;
            if (i != 0) walkedTags += result.tags.back().count;
        }
        const double cpuEnd = threadCpuMs();
        const long walkFaults = threadMinorFaults() - walkFaultsStart;
        const double walkMs = msSince(walkStart);
        const double simCpu = processCpuMs(sim.pid()) - simCpuStart;
        const qelm_bench::SyscallCount callsEnd = qelm_bench::syscallCount();
        tags = result.tagCount;
        const double n = static_cast<double>(tags);
        samples["types_ms"].push_back(typesMs);
        samples["walk_ms"].push_back(walkMs);
        samples["types_cpu_ms"].push_back(typesCpu);
        samples["client_cpu_us_per_tag"].push_back((cpuEnd - cpuStart) * 1e3 / n);
        samples["walk_cpu_ns_per_tag"].push_back((cpuEnd - walkCpuStart) * 1e6 / static_cast<double>(walkedTags));
        samples["walk_page_faults"].push_back(static_cast<double>(walkFaults));
        samples["sim_cpu_ms"].push_back(simCpu);
        samples["allocs_per_tag"].push_back(static_cast<double>(probe.allocations() - allocationsBefore) / n);
        samples["peak_bytes_per_tag"].push_back(static_cast<double>(probe.peakBytes()) / n);
        samples["info_bytes_per_tag"].push_back(infoBytesPerTag(result));
        // Only the library's calls: the simulator's control channel, asked
        // for its counters between the phases, polls once per byte it reads.
        const qelm_bench::SyscallCount blockCalls = callsBlocks - callsBefore;
        const qelm_bench::SyscallCount tagCalls = callsEnd - callsTags;
        const qelm_bench::SyscallCount calls = blockCalls + tagCalls;
        samples["recv_calls"].push_back(static_cast<double>(calls.recv));
        samples["recv_empty_calls"].push_back(static_cast<double>(calls.recvEmpty));
        samples["recv_bytes_per_call"].push_back(static_cast<double>(calls.receivedBytes) /
                                                 static_cast<double>(std::max<uint64_t>(1, calls.recv - calls.recvEmpty)));
        samples["poll_calls"].push_back(static_cast<double>(calls.poll));
        samples["setsockopt_calls"].push_back(static_cast<double>(calls.setsockopt));
        samples["received_kb"].push_back(static_cast<double>(calls.receivedBytes) / 1024.0);
        samples["recv_calls_tags"].push_back(static_cast<double>(tagCalls.recv));
        samples["recv_calls_datablocks"].push_back(static_cast<double>(blockCalls.recv));
        counters = sim.counters();
        exploreTags = counters["Explore"];
        gmvTags = counters["GetMultiVariables"];
        result.release();
        qelm_s7_client_free(client);
    }
    state.counters["blocks"] = blocks;
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["explore_datablocks"] = exploreBlocks;
    state.counters["gmv_datablocks"] = gmvBlocks;
    state.counters["explore_tags"] = exploreTags;
    state.counters["gmv_tags"] = gmvTags;
    for (const auto& [name, values] : samples) state.counters[name] = median(values);
    const double walkNs = median(samples["walk_cpu_ns_per_tag"]);
    walkCpuNsPerTagBySize[tagTotal] = walkNs;
    if (walkCpuNsPerTagBySize.count(tagTotal / 10) != 0)
        state.counters["per_tag_time_ratio"] = walkNs / walkCpuNsPerTagBySize[tagTotal / 10];
}
// A tenth of the size first, so the full size can report the ratio.
BENCHMARK(BM_ClientBrowse)->Args({50, 10000})->Args({500, 100000})->Unit(benchmark::kMillisecond)->Iterations(5);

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
    const qelm_bench::SyscallCount before = qelm_bench::syscallCount();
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
    const qelm_bench::SyscallCount after = qelm_bench::syscallCount();
    const double requests = static_cast<double>(sim.count("GetMultiVariables"));
    state.counters["watched"] = static_cast<double>(watched.size());
    state.counters["requests_per_pass"] = requests / static_cast<double>(state.iterations());
    state.counters["syscalls_per_request"] = static_cast<double>(after.total() - before.total()) / requests;
    state.counters["tags_per_s"] =
        benchmark::Counter(static_cast<double>(watched.size()), benchmark::Counter::kIsIterationInvariantRate);
    result.release();
    qelm_s7_client_free(client);
}
BENCHMARK(BM_ClientReadWatched)->Unit(benchmark::kMillisecond);

}  // namespace
