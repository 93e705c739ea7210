#pragma once

#include <cstddef>
#include <vector>

#include "qelm_s7.h"

// Deep copies of item addresses, owned by a read job so that the tag lists they came
// from may be freed while it runs. Move-only: each LID array is released exactly once,
// by whichever owner holds it last.
class ItemAddressCopies {
public:
    // Room for `capacity` addresses; the addresses never move once appended.
    explicit ItemAddressCopies(std::size_t capacity);
    ~ItemAddressCopies();
    ItemAddressCopies(ItemAddressCopies&& other) noexcept = default;
    ItemAddressCopies& operator=(ItemAddressCopies&&) = delete;
    ItemAddressCopies(const ItemAddressCopies&) = delete;
    ItemAddressCopies& operator=(const ItemAddressCopies&) = delete;

    // Appends a copy of `source`; false, with nothing appended, when the library runs
    // out of memory or the capacity is used up.
    bool append(const qelm_s7_item_address& source);

    std::size_t size() const noexcept { return pointers.size(); }
    // The copies in append order, as qelm_s7_read_vars takes them.
    const qelm_s7_item_address* const* data() const noexcept { return pointers.data(); }

private:
    std::vector<qelm_s7_item_address> copies;
    std::vector<const qelm_s7_item_address*> pointers;
};
