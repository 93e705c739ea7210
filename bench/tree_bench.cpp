// The tag tree: the worker's build time and the items' memory per tag, the main
// thread's time to take a built tree in place of a shown one, filter time per
// keystroke, and the frame time of the tree panel with everything collapsed and with
// a node of 100,000 rows open.
//
//   qelm_app_benchmarks --benchmark_filter=Tree
//
// Shapes: flat (one block of 100,000 tags), array (one array of 100,000 elements),
// blocks (1,000 blocks of 100 tags), cube (one array of 100 x 100 x 10 elements),
// million (1,000 blocks of 100 structures of 10 members: 1,000,000 tags), deep (one
// tag of 8,000 components, about 16 KB of name). Each shape states its node count,
// which its tree must have: one node per distinct name under every node.
// Counters: tags, nodes, bytes_per_tag (heap the items hold, the tag lists
// excluded), bytes (the same for the whole tree), vertices (of the panel's last
// frame) and rows (of the whole tree, open nodes included).
#include <benchmark/benchmark.h>

#include "look/AppTextures.h"
#include "look/Theme.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "Views/tree/TagTree.h"
#include "Views/tree/TreeItems.h"
#include "Views/watch/TagInspector.h"
#include "app_package.h"
#include "tag_lists.h"

#include "korvel/ui/Application.h"
#include "korvel/ui/HeadlessBackend.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"

#include <imgui.h>
#include <malloc.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ui = korvel::ui;

struct BlockSpec {
    std::string name;
    std::vector<qelm_test::TagSpec> tags;
};
struct Shape {
    std::vector<BlockSpec> blocks;
    std::size_t nodes = 0; // below the blocks
};

enum ShapeId { Flat, Array, Blocks, Cube, Million, Deep, ArrayOf1000 };
const char* const shapeNames[] = {"flat", "array", "blocks", "cube", "million", "deep", "array1000"};

Shape arrayShape(int elements)
{
    Shape shape{{{"Recorder", {}}}, 1 + static_cast<std::size_t>(elements)};
    for (int i = 0; i < elements; ++i)
        shape.blocks[0].tags.push_back({"Recorder.samples[" + std::to_string(i) + "]", 8});
    return shape;
}

// `blocks` blocks of `motors` structures of 10 members each.
Shape stationsShape(int blocks, int motors)
{
    Shape shape{{}, static_cast<std::size_t>(blocks) * static_cast<std::size_t>(motors) * 11};
    for (int b = 0; b < blocks; ++b) {
        BlockSpec block{"Station_" + std::to_string(b), {}};
        for (int i = 0; i < motors * 10; ++i)
            block.tags.push_back({block.name + ".Motor_" + std::to_string(i / 10) + ".Value_" + std::to_string(i % 10), 8});
        shape.blocks.push_back(std::move(block));
    }
    return shape;
}

Shape makeShape(ShapeId id)
{
    switch (id) {
    case Flat: {
        Shape shape{{{"Plant", {}}}, 100000};
        for (int i = 0; i < 100000; ++i)
            shape.blocks[0].tags.push_back({"Plant.Signal_" + std::to_string(i), 5});
        return shape;
    }
    case Array: return arrayShape(100000);
    case ArrayOf1000: return arrayShape(1000);
    case Blocks: return stationsShape(1000, 10);
    case Million: return stationsShape(1000, 100);
    case Cube: {
        Shape shape{{{"Cube", {}}}, 1 + 100 + 100 * 100 + 100 * 100 * 10};
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j)
                for (int k = 0; k < 10; ++k)
                    shape.blocks[0].tags.push_back(
                        {"Cube.cells[" + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k) + "]", 8});
        return shape;
    }
    case Deep: {
        std::string name = "Deep";
        for (int i = 0; i < 8000; ++i)
            name += i % 2 ? ".b" : ".a";
        return Shape{{{"Deep", {{name, 8}}}}, 8000};
    }
    }
    return {};
}

const Shape& shape(ShapeId id)
{
    static std::map<ShapeId, Shape> shapes;
    auto found = shapes.find(id);
    if (found == shapes.end())
        found = shapes.emplace(id, makeShape(id)).first;
    return found->second;
}

std::size_t tagCount(const Shape& shape)
{
    std::size_t count = 0;
    for (const BlockSpec& block : shape.blocks)
        count += block.tags.size();
    return count;
}

// The lists as a load hands them over.
LoadedTree loadedTree(const Shape& shape)
{
    std::vector<std::string> names;
    for (const BlockSpec& block : shape.blocks)
        names.push_back(block.name);
    LoadedTree tree{qelm_test::makeDatablockList(names), {}, {}};
    for (const BlockSpec& block : shape.blocks)
        tree.tagLists.push_back(qelm_test::makeTagList(block.tags));
    return tree;
}

std::size_t nodeCount(const TagTree& tree)
{
    std::size_t count = 0;
    for (const auto& item : tree.getItems())
        count += item->nodeCount();
    return count;
}

// False, and the benchmark ends with an error, when the tree does not have the
// shape's nodes.
bool hasItsShape(benchmark::State& state, const TagTree& tree, const Shape& shape)
{
    const std::size_t nodes = nodeCount(tree);
    state.counters["nodes"] = static_cast<double>(nodes);
    if (nodes == shape.nodes)
        return true;
    state.SkipWithError(("the tree has " + std::to_string(nodes) + " nodes, the shape " +
                         std::to_string(shape.nodes)).c_str());
    return false;
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The process-wide services the tree's drawing needs: the package (font, icons) and a
// watch list that is never read.
struct Services {
    Services() { loadProgramPackage(); }
    PlcConnection plc;
    ThreadPool pool;
    TagInspector inspector{plc, pool, [] { return std::chrono::steady_clock::time_point{}; }};
};

Services& services()
{
    static Services instance;
    return instance;
}

// The worker's build of the items from the loaded lists.
void BM_TreeBuild(benchmark::State& state)
{
    const Shape& blocks = shape(static_cast<ShapeId>(state.range(0)));
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadedTree loaded = loadedTree(blocks);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        auto tree = std::make_unique<TagTree>(std::move(loaded));
        state.PauseTiming();
        bytes = static_cast<double>(heapInUse() - before);
        const bool shaped = hasItsShape(state, *tree, blocks);
        tree.reset();
        state.ResumeTiming();
        if (!shaped)
            return;
    }
    const auto tags = static_cast<double>(tagCount(blocks));
    state.counters["tags"] = tags;
    state.counters["bytes"] = bytes;
    state.counters["bytes_per_tag"] = bytes / tags;
    state.SetLabel(shapeNames[state.range(0)]);
}
BENCHMARK(BM_TreeBuild)->DenseRange(Flat, Deep)->Unit(benchmark::kMillisecond)->Iterations(3);

// The main thread's part of a load: a built tree takes the place of a shown one of
// the same shape, whose freeing goes to the worker (as the tree view does it).
void BM_TreeTake(benchmark::State& state)
{
    const Shape& blocks = shape(static_cast<ShapeId>(state.range(0)));
    ThreadPool pool;
    pool.init(1);
    auto shown = std::make_unique<TagTree>(loadedTree(blocks));
    for (auto _ : state) {
        state.PauseTiming();
        auto built = std::make_unique<TagTree>(loadedTree(blocks));
        state.ResumeTiming();
        std::unique_ptr<TagTree> old = std::exchange(shown, std::move(built));
        pool.submit([old = std::move(old)] {});
        state.PauseTiming();
        // The worker's freeing is not the main thread's time.
        std::promise<void> freed;
        pool.submit([&freed] { freed.set_value(); });
        freed.get_future().wait();
        state.ResumeTiming();
    }
    pool.shutdown();
    state.counters["tags"] = static_cast<double>(tagCount(blocks));
    state.SetLabel(shapeNames[state.range(0)]);
}
BENCHMARK(BM_TreeTake)->Arg(Flat)->Arg(Million)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TreeFilter(benchmark::State& state)
{
    const char* const needles[] = {"", "zzzz", "a", "recorder.samples[99999]-and-then-some-more-text-after-it"};
    const Shape& blocks = shape(static_cast<ShapeId>(state.range(0)));
    TagTree tree(loadedTree(blocks));
    if (!hasItsShape(state, tree, blocks))
        return;
    const std::string needle = needles[state.range(1)];
    for (auto _ : state)
        tree.applyFilter(needle);
    state.counters["tags"] = static_cast<double>(tagCount(blocks));
    state.SetLabel(std::string(shapeNames[state.range(0)]) + " needle=\"" + needle + "\"");
}
BENCHMARK(BM_TreeFilter)->ArgsProduct({{Flat, Array, Blocks, Cube, Million}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// The tree panel as the tree view has it: an ImGui panel in a scroll view, 400 x 800.
class TreeWindow {
public:
    explicit TreeWindow(const Shape& blocks)
        : tree(loadedTree(blocks)), app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::Headless), "bench"), "bench"),
          window(ui::Application::createWindow("bench", 400, 800, 0)),
          backend(ui::HeadlessWindow::of(*window))
    {
        const Theme& theme = Theme::instance();
        look = {AppTextures::svg("icons/folder.svg", 256, 256), AppTextures::svg("icons/tag.svg", 256, 256),
                theme.textColor(), theme.textHoveredColor()};
        scrollView = window->getRootWidget()->addChild<ui::ScrollView>(0.0f, 0.0f, 400.0f, 800.0f);
        panel = scrollView->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 400.0f, 800.0f);
        panel->setDefaultFont(theme.defaultFont(), theme.largeFontSize() * theme.fontScale());
        theme.applyImGuiStyle(panel->getImGuiContext());
        panel->setBuildImGuiFunction([this] {
            const float top = scrollView->getScroll().y;
            const float height = tree.draw(look, services().inspector, top, top + scrollView->getActualSize().y).y;
            panel->setPreferredSize(400.0f, height);
        });
        app.runFrame();
        app.runFrame();
        rowHeight = height() / static_cast<float>(blocks.blocks.size());
    }

    // Opens the node of the row at `row`, `depth` levels in, by a click on its arrow.
    void open(int row, int depth)
    {
        const float x = 12.0f + 20.0f * static_cast<float>(depth);
        const float y = rowHeight * static_cast<float>(row) + 10.0f;
        backend.injectMouseMove(x, y);
        backend.injectMouseButton(ui::MouseButton::Left, true);
        app.runFrame();
        backend.injectMouseButton(ui::MouseButton::Left, false);
        backend.injectMouseMove(390.0f, 790.0f);
        app.runFrame();
        app.runFrame();
    }

    float height() const { return panel->getActualSize().y; }
    float rows() const { return height() / rowHeight; }
    int vertices() const
    {
        for (const ui::PanelRecord& record : backend.lastFrame().panels())
            return record.drawData ? record.drawData->TotalVtxCount : 0;
        return 0;
    }

    TagTree tree;
    ui::Application app;
    ui::Window* window;
    ui::HeadlessWindow& backend;
    ui::ScrollView* scrollView;
    ui::ImGuiPanel* panel;
    TreeRows::Look look;
    float rowHeight = 0.0f;
};

// Frame time of the tree panel; states: 0 collapsed, 1 the array's 100,000 rows open,
// 2 the same scrolled to the middle, 3 an array of only 1,000 rows open.
void BM_TreeFrame(benchmark::State& state)
{
    services();
    const int mode = static_cast<int>(state.range(0));
    const ShapeId id = mode == 0 ? Flat : mode == 3 ? ArrayOf1000 : Array;
    TreeWindow window(shape(id));
    if (mode != 0) {
        window.open(0, 0);
        window.open(1, 1);
        if (window.rows() < static_cast<float>(tagCount(shape(id)))) {
            state.SkipWithError("the array did not open");
            return;
        }
    }
    if (mode == 2) {
        window.scrollView->setScroll({0.0f, window.height() / 2.0f});
        window.app.runFrame();
    }
    for (auto _ : state)
        window.app.runFrame();
    state.counters["vertices"] = window.vertices();
    state.counters["rows"] = window.rows();
    const char* const labels[] = {"collapsed", "100,000 rows open", "100,000 rows open, scrolled to the middle",
                                  "1,000 rows open"};
    state.SetLabel(labels[mode]);
}
BENCHMARK(BM_TreeFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
