// Counting allocator for the library's hook table: counts live blocks and
// fails the k-th allocation, for leak checks and out-of-memory sweeps.
#pragma once

#include <cstddef>
#include <functional>

#include "core/alloc.h"

namespace qelm_test {

class AllocProbe {
public:
    // Installs the counting hooks for the lifetime of the probe.
    AllocProbe();
    ~AllocProbe();
    AllocProbe(const AllocProbe&) = delete;
    AllocProbe& operator=(const AllocProbe&) = delete;

    // Fail the allocation with this 1-based index (counting allocate and
    // reallocate calls from now on); 0 fails nothing.
    void failAt(size_t index);
    // Fail every allocation from the given 1-based index on.
    void failFrom(size_t index);

    size_t liveBlocks() const { return live_; }
    size_t allocations() const { return calls_; }
    size_t failures() const { return failures_; }
    size_t peakBytes() const { return peakBytes_; }

private:
    static void* allocate(void* self, size_t size);
    static void* reallocate(void* self, void* block, size_t size);
    static void release(void* self, void* block);
    bool shouldFail();

    size_t live_ = 0;
    size_t calls_ = 0;
    size_t failures_ = 0;
    size_t failAt_ = 0;
    bool failFrom_ = false;
    size_t bytes_ = 0;
    size_t peakBytes_ = 0;
    qelm_s7_alloc_hooks hooks_{};
    const qelm_s7_alloc_hooks* previous_ = nullptr;
};

// Out-of-memory sweep: runs `attempt` with the 1st, 2nd, ... allocation
// failing until a run succeeds without an injected failure. After every run
// `check(succeeded)` is called while the probe is installed, then the probe
// asserts that nothing stayed allocated once `cleanup` ran. Returns the
// number of runs.
size_t sweepAllocationFailures(const std::function<bool(AllocProbe&)>& attempt,
                               const std::function<void()>& cleanup = {});

}  // namespace qelm_test
