// Counting allocator for fuzz targets: installed for one input, it aborts
// when the input leaves a block of the library allocated.
#pragma once

#include <cstddef>

#include "core/alloc.h"

namespace qelm_fuzz {

class LeakGuard {
public:
    LeakGuard();
    ~LeakGuard();  // aborts if a block is still live
    LeakGuard(const LeakGuard&) = delete;
    LeakGuard& operator=(const LeakGuard&) = delete;

private:
    static void* allocate(void* self, size_t size);
    static void* reallocate(void* self, void* block, size_t size);
    static void release(void* self, void* block);

    qelm_s7_alloc_hooks hooks_;
    const qelm_s7_alloc_hooks* previous_;
    size_t live_ = 0;
};

}  // namespace qelm_fuzz
