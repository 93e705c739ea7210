// Allocator hook table: every byte the library allocates goes through it.
#ifndef QELM_S7_ALLOC_H
#define QELM_S7_ALLOC_H

#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qelm_s7_alloc_hooks {
    /* New block of size bytes, null when memory runs out. */
    void* (*allocate)(void* user_data, size_t size);
    /* Resize; a null block allocates; null when memory runs out, the old
     * block then stays valid. A size of 0 must not release the block. */
    void* (*reallocate)(void* user_data, void* block, size_t size);
    /* Release; must accept null. */
    void (*release)(void* user_data, void* block);
    void* user_data;
} qelm_s7_alloc_hooks;

/* Test seam, not part of the public interface: makes hooks the current table
 * (null restores the default table) and returns the previous one. The table
 * must outlive its use. Blocks must be released through the table that
 * allocated them, so swap only while the library holds nothing. */
const qelm_s7_alloc_hooks* qelm_s7_alloc_swap_hooks(const qelm_s7_alloc_hooks* hooks);

/* What a block of size bytes really takes from the platform's malloc: the
 * request and an 8-byte header rounded up to 16, at least 32 (a 1-byte
 * string costs 32, a 64-byte record 80). 0 for no block. Limits on memory
 * that a PLC's bytes decide count blocks at this cost, not at their size. */
uint64_t qelm_s7_alloc_cost(uint64_t size);

#ifdef __cplusplus
}

namespace qelm_s7 {

// Owns one block from the hook table until released or handed over.
template <typename T>
class HookPtr {
public:
    HookPtr() = default;
    explicit HookPtr(T* p) : p_(p) {}
    HookPtr(const HookPtr&) = delete;
    HookPtr& operator=(const HookPtr&) = delete;
    ~HookPtr() { qelm_s7_free(p_); }
    T* get() const { return p_; }
    T* release() { T* p = p_; p_ = nullptr; return p; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace qelm_s7
#endif

#endif
