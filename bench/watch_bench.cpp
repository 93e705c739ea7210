// The watch list at 1,000 watched tags against the simulated PLC, and its table.
//
//   qelm_app_benchmarks --benchmark_filter=Watch
//
// BM_WatchRefresh/L (read limit L): one refresh as the worker runs it (requests, the
// values rendered as text). Counters: requests_per_refresh (1,000 / L rounded up),
// client_cpu_us_per_tag (the worker thread's CPU time per tag, the simulator apart).
// BM_WatchMainThread/L: what one refresh costs the main thread, in its CPU time:
// build_us (the update that copies the addresses and submits the read),
// apply_frame_us (the frame that stores the values in the rows) and idle_frame_us (a
// frame with nothing to apply, for comparison).
// BM_WatchTableFrame: one frame of the watch table with 1,000 rows in a 1200 x 800
// window; target under 16 ms, rows off screen are not drawn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Views/watch/ItemAddressCopies.h"
#include "app_package.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "Views/watch/InspectorView.h"
#include "Views/watch/TagInspector.h"
#include "Views/watch/WatchRead.h"
#include "korvel/ui/Application.h"
#include "korvel/ui/HeadlessBackend.h"
#include "korvel/ui/Window.h"
#include "plcsim_fixture.h"
#include "qelm_s7.h"

namespace {

constexpr std::uint32_t timeoutMs = 30000;
constexpr std::size_t watchedTags = 1000;

using Clock = std::chrono::steady_clock;

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A simulator per read limit with one block of 1,000 tags, and the tags browsed once.
// The program admits requests of 1,000 items; the limit the PLC reports is the
// benchmark's (the connect's own limits read asks for two items at once).
struct WatchedPlc {
    explicit WatchedPlc(int limit)
        : program(qelm_test::scaleProgram(1, static_cast<int>(watchedTags), static_cast<int>(watchedTags))),
          sim(qelm_test::PlcSim::Options(program->path(), R"({"max_read": )" + std::to_string(limit) + "}"))
    {
        qelm_s7_client* client = qelm_s7_client_new();
        qelm_s7_datablock_list blocks{};
        if (qelm_s7_connect(client, sim.host().c_str(), sim.port(), timeoutMs) == QELM_S7_OK &&
            qelm_s7_browse_datablocks(client, &blocks) == QELM_S7_OK && blocks.count > 0)
            qelm_s7_browse_tags(client, &blocks.entries[0], &tags);
        qelm_s7_datablock_list_free(&blocks);
        qelm_s7_client_free(client);
    }
    ~WatchedPlc() { qelm_s7_tag_list_free(&tags); }

    std::unique_ptr<qelm_test::TempProgram> program;
    qelm_test::PlcSim sim;
    qelm_s7_tag_list tags{};
};

WatchedPlc& watchedPlc(int limit)
{
    static std::map<int, std::unique_ptr<WatchedPlc>> running;
    std::unique_ptr<WatchedPlc>& plc = running[limit];
    if (!plc)
        plc = std::make_unique<WatchedPlc>(limit);
    return *plc;
}

void BM_WatchRefresh(benchmark::State& state)
{
    WatchedPlc& plc = watchedPlc(static_cast<int>(state.range(0)));
    if (plc.tags.count != watchedTags) {
        state.SkipWithError("browse failed");
        return;
    }
    ItemAddressCopies addresses(watchedTags);
    std::vector<std::uint8_t> types;
    for (std::uint32_t i = 0; i < plc.tags.count; ++i) {
        addresses.append(plc.tags.tags[i].address);
        types.push_back(plc.tags.tags[i].softdatatype);
    }
    PlcConnection connection(timeoutMs);
    if (connection.connect(plc.sim.host(), plc.sim.port()) != QELM_S7_OK) {
        state.SkipWithError("connect failed");
        return;
    }
    plc.sim.resetCounters();
    double cpu = 0;
    for (auto _ : state) {
        std::vector<std::string> values(watchedTags);
        std::vector<ItemRead> items(watchedTags, ItemRead::Good);
        std::size_t turn = 0;
        const double start = threadCpuMicroseconds();
        if (readWatchValues(connection, addresses, types, values, items, turn) != QELM_S7_OK) {
            state.SkipWithError("read failed");
            break;
        }
        cpu += threadCpuMicroseconds() - start;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["requests_per_refresh"] = static_cast<double>(plc.sim.count("GetMultiVariables")) / iterations;
    state.counters["client_cpu_us_per_tag"] = cpu / iterations / static_cast<double>(watchedTags);
}
BENCHMARK(BM_WatchRefresh)->Arg(1)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An application with one headless window, as the program has one.
struct HeadlessWindow {
    HeadlessWindow()
        : app(korvel::ui::RenderContext::create(static_cast<int>(korvel::ui::RenderBackend::Headless), "bench"),
              "bench"),
          window(korvel::ui::Application::createWindow("bench", 1200, 800, 0))
    {
    }
    korvel::ui::Application app;
    korvel::ui::Window* window;
};

void BM_WatchMainThread(benchmark::State& state)
{
    WatchedPlc& plc = watchedPlc(static_cast<int>(state.range(0)));
    HeadlessWindow headless;
    PlcConnection connection(timeoutMs);
    ThreadPool pool;
    pool.init(1);
    Clock::time_point now = Clock::now();
    TagInspector inspector(connection, pool, [&now] { return now; });
    if (plc.tags.count != watchedTags || connection.connect(plc.sim.host(), plc.sim.port()) != QELM_S7_OK) {
        state.SkipWithError("browse or connect failed");
        return;
    }
    for (std::uint32_t i = 0; i < plc.tags.count; ++i)
        inspector.add(&plc.tags.tags[i]);
    // CPU time of the main thread, so that a loaded machine's preemption does not count.
    double build = 0, apply = 0, idle = 0;
    for (auto _ : state) {
        now += std::chrono::seconds(1);
        double start = threadCpuMicroseconds();
        inspector.update();
        build += threadCpuMicroseconds() - start;
        double applying = 0;
        while (inspector.busy()) {
            start = threadCpuMicroseconds();
            headless.app.runFrame();
            applying = threadCpuMicroseconds() - start;
        }
        apply += applying;
        start = threadCpuMicroseconds();
        headless.app.runFrame();
        idle += threadCpuMicroseconds() - start;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["build_us"] = build / iterations;
    state.counters["apply_frame_us"] = apply / iterations;
    state.counters["idle_frame_us"] = idle / iterations;
    if (inspector.entries().back().value.empty())
        state.SkipWithError("no values arrived");
}
BENCHMARK(BM_WatchMainThread)->Arg(1)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchTableFrame(benchmark::State& state)
{
    loadProgramPackage();
    std::vector<std::string> names;
    std::vector<qelm_s7_tag> tags(watchedTags);
    names.reserve(watchedTags);
    for (std::size_t i = 0; i < watchedTags; ++i) {
        names.push_back("Block0001.Tag" + std::to_string(i));
        tags[i] = qelm_s7_tag{static_cast<std::uint8_t>(i % 8 + 1), {}, names.back().data()};
    }
    HeadlessWindow headless;
    TagInspector& inspector = TagInspector::instance();
    for (const qelm_s7_tag& tag : tags)
        inspector.add(&tag);
    auto* view = headless.window->getRootWidget()->addChild<InspectorView>();
    view->setPreferredSize(1200, 800);
    headless.app.runFrame();
    for (auto _ : state)
        headless.app.runFrame();
    state.counters["rows"] = static_cast<double>(inspector.entries().size());
    inspector.clear();
}
BENCHMARK(BM_WatchTableFrame)->Unit(benchmark::kMillisecond);

} // namespace
