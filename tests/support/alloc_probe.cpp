/*
 * Provides malloc, realloc and free as the library's allocation hooks. A size header placed before
 * each block lets the probe track live blocks, current bytes and the peak. A chosen allocation is
 * failed by its call count. sweepAllocationFailures builds a fresh probe for each run and moves
 * the failure point one allocation later each time.
 */
#include "alloc_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qelm_test {
namespace {

// Each block carries its size in front so the probe can track bytes.
constexpr size_t kHeader = alignof(std::max_align_t);

// Stores the size at the raw start and returns the address kHeader past it. kHeader is the
// strictest fundamental alignment, so the caller's block stays aligned like malloc's.
void* fromRaw(void* raw, size_t size) {
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char*>(raw) + kHeader;
}

void* toRaw(void* block) { return static_cast<char*>(block) - kHeader; }

size_t sizeOf(void* block) {
    size_t size;
    std::memcpy(&size, toRaw(block), sizeof size);
    return size;
}

}  // namespace

AllocProbe::AllocProbe() : hooks_{allocate, reallocate, release, this} {
    previous_ = qelm_s7_alloc_swap_hooks(&hooks_);
}

AllocProbe::~AllocProbe() { qelm_s7_alloc_swap_hooks(previous_); }

void AllocProbe::failAt(size_t index) {
    // The index counts from the calls already made: with 5 calls so far, failAt(2) fails call 7.
    // Zero stays 0, which shouldFail treats as never failing.
    failAt_ = index == 0 ? 0 : calls_ + index;
    failFrom_ = false;
}

void AllocProbe::failFrom(size_t index) {
    failAt_ = calls_ + index;
    failFrom_ = true;
}

bool AllocProbe::shouldFail() {
    // Counts every call, including the ones it fails, so later indices stay stable.
    ++calls_;
    const bool fail = failAt_ != 0 && (failFrom_ ? calls_ >= failAt_ : calls_ == failAt_);
    if (fail) ++failures_;
    return fail;
}

void* AllocProbe::allocate(void* self, size_t size) {
    auto* probe = static_cast<AllocProbe*>(self);
    if (probe->shouldFail()) return nullptr;
    void* raw = std::malloc(kHeader + size);
    if (raw == nullptr) return nullptr;
    ++probe->live_;
    probe->bytes_ += size;
    if (probe->bytes_ > probe->peakBytes_) probe->peakBytes_ = probe->bytes_;
    return fromRaw(raw, size);
}

void* AllocProbe::reallocate(void* self, void* block, size_t size) {
    auto* probe = static_cast<AllocProbe*>(self);
    // A null block is forwarded to allocate, which counts the call itself, so it is counted once
    // and adds a live block.
    if (block == nullptr) return allocate(self, size);
    if (probe->shouldFail()) return nullptr;
    const size_t old = sizeOf(block);
    void* raw = std::realloc(toRaw(block), kHeader + size);
    // When realloc fails the old block stays valid and the counters stay unchanged.
    if (raw == nullptr) return nullptr;
    probe->bytes_ = probe->bytes_ - old + size;
    if (probe->bytes_ > probe->peakBytes_) probe->peakBytes_ = probe->bytes_;
    return fromRaw(raw, size);
}

void AllocProbe::release(void* self, void* block) {
    if (block == nullptr) return;
    auto* probe = static_cast<AllocProbe*>(self);
    --probe->live_;
    probe->bytes_ -= sizeOf(block);
    std::free(toRaw(block));
}

size_t sweepAllocationFailures(const std::function<bool(AllocProbe&)>& attempt, const std::function<void()>& cleanup) {
    // Example: an attempt that allocates three times is failed at calls 1, 2 and 3. Run 4 injects
    // nothing, must succeed, and returns 4.
    for (size_t k = 1;; ++k) {
        AllocProbe probe;
        probe.failAt(k);
        const bool succeeded = attempt(probe);
        const bool injected = probe.failures() != 0;
        // Cleanup runs while this run's probe is still installed, so any frees it triggers pass
        // through release before liveBlocks is read.
        if (cleanup) cleanup();
        EXPECT_EQ(probe.liveBlocks(), 0u) << "leak after failing allocation " << k;
        if (!injected) {
            EXPECT_TRUE(succeeded) << "run without injected failure did not succeed";
            return k;
        }
        if (k > 100000) {
            ADD_FAILURE() << "sweep did not terminate";
            return k;
        }
    }
}

}  // namespace qelm_test
