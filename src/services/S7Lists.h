#pragma once

#include "qelm_s7.h"

#include <utility>

// Move-only owners of the lists the library hands over, so that every list is freed
// exactly once on every path: taken over, dropped with a closure that never ran, or
// left behind by an exception.
template <typename List, void (*release)(List*)>
class OwnedS7List {
public:
    OwnedS7List() = default;
    ~OwnedS7List() { release(&list); }
    OwnedS7List(OwnedS7List&& other) noexcept : list(std::exchange(other.list, List{})) {}
    OwnedS7List& operator=(OwnedS7List&& other) noexcept
    {
        if (this != &other) {
            release(&list);
            list = std::exchange(other.list, List{});
        }
        return *this;
    }
    OwnedS7List(const OwnedS7List&) = delete;
    OwnedS7List& operator=(const OwnedS7List&) = delete;

    // For the library to fill; it must be empty then.
    List* out() noexcept { return &list; }
    const List& get() const noexcept { return list; }

private:
    List list{};
};

using OwnedDatablockList = OwnedS7List<qelm_s7_datablock_list, qelm_s7_datablock_list_free>;
using OwnedTagList = OwnedS7List<qelm_s7_tag_list, qelm_s7_tag_list_free>;
