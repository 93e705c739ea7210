/*
 * Installs malloc-backed hooks that count the library's live blocks for the guard's lifetime, and
 * aborts at destruction if any remain.
 */
#include "fuzz_alloc.h"

#include <cstdio>
#include <cstdlib>

namespace qelm_fuzz {

// hooks_ is declared before previous_, so the table is filled in before its address is swapped in.
LeakGuard::LeakGuard() : hooks_{allocate, reallocate, release, this}, previous_(qelm_s7_alloc_swap_hooks(&hooks_)) {}

LeakGuard::~LeakGuard() {
    // The previous hooks are restored before the check, so library frees after this point no
    // longer reach this guard.
    qelm_s7_alloc_swap_hooks(previous_);
    if (live_ != 0) {
        std::fprintf(stderr, "leak: %zu library blocks still allocated after the input\n", live_);
        std::abort();
    }
}

void* LeakGuard::allocate(void* self, size_t size) {
    void* block = std::malloc(size);
    if (block) ++static_cast<LeakGuard*>(self)->live_;
    return block;
}

void* LeakGuard::reallocate(void* self, void* block, size_t size) {
    // A zero size is raised to 1 so a resize always yields a block, keeping the count correct;
    // only a resize of a null block counts as a new one.
    void* resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized && block == nullptr) ++static_cast<LeakGuard*>(self)->live_;
    return resized;
}

void LeakGuard::release(void* self, void* block) {
    if (block == nullptr) return;
    --static_cast<LeakGuard*>(self)->live_;
    std::free(block);
}

}  // namespace qelm_fuzz
