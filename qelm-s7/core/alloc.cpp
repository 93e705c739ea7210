#include "core/alloc.h"

#include <atomic>
#include <cstdlib>

namespace {

void* defaultAllocate(void*, size_t size) { return std::malloc(size); }

// glibc's realloc(p, 0) frees p and returns null, which the hook contract
// would read as "out of memory, old block still valid". Keep at least one
// byte so a zero size resizes instead of releasing.
void* defaultReallocate(void*, void* block, size_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void defaultRelease(void*, void* block) { std::free(block); }

const qelm_s7_alloc_hooks kDefaultHooks = {defaultAllocate, defaultReallocate, defaultRelease, nullptr};

std::atomic<const qelm_s7_alloc_hooks*> gHooks{&kDefaultHooks};

}  // namespace

extern "C" {

const qelm_s7_alloc_hooks* qelm_s7_alloc_swap_hooks(const qelm_s7_alloc_hooks* hooks) {
    return gHooks.exchange(hooks ? hooks : &kDefaultHooks);
}

uint64_t qelm_s7_alloc_cost(uint64_t size) {
    if (size == 0) return 0;
    if (size > UINT64_MAX - 32) return UINT64_MAX;
    const uint64_t rounded = (size + 8 + 15) / 16 * 16;
    return rounded < 32 ? 32 : rounded;
}

void* qelm_s7_malloc(size_t size) {
    const qelm_s7_alloc_hooks* h = gHooks.load(std::memory_order_relaxed);
    return h->allocate(h->user_data, size);
}

void* qelm_s7_realloc(void* block, size_t size) {
    const qelm_s7_alloc_hooks* h = gHooks.load(std::memory_order_relaxed);
    return h->reallocate(h->user_data, block, size);
}

void qelm_s7_free(void* block) {
    const qelm_s7_alloc_hooks* h = gHooks.load(std::memory_order_relaxed);
    h->release(h->user_data, block);
}

}  // extern "C"
