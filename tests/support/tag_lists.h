// Tag lists and data-block entries made in the test, as the library would hand them
// over: every byte through the library's allocator, so the owners free them as usual.
#pragma once

#include "services/S7Lists.h"
#include "qelm_s7.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace qelm_test {

template <typename T>
T* libraryArray(std::size_t count)
{
    auto* array = static_cast<T*>(qelm_s7_malloc(sizeof(T) * count));
    if (array == nullptr)
        throw std::bad_alloc();
    return array;
}

inline char* libraryString(const std::string& text)
{
    char* copy = libraryArray<char>(text.size() + 1);
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

struct TagSpec {
    std::string name; // the full name, block name first
    std::uint8_t type = 5;
};

// The tags and their names in one block, as the library lays a list out.
inline OwnedTagList makeTagList(const std::vector<TagSpec>& specs)
{
    OwnedTagList list;
    if (specs.empty())
        return list;
    std::size_t size = sizeof(qelm_s7_tag) * specs.size();
    for (const TagSpec& spec : specs)
        size += spec.name.size() + 1;
    char* block = libraryArray<char>(size);
    qelm_s7_tag_list& out = *list.out();
    out.tags = reinterpret_cast<qelm_s7_tag*>(block);
    char* names = block + sizeof(qelm_s7_tag) * specs.size();
    for (const TagSpec& spec : specs) {
        std::memcpy(names, spec.name.c_str(), spec.name.size() + 1);
        out.tags[out.count] = qelm_s7_tag{spec.type, {}, names};
        names += spec.name.size() + 1;
        ++out.count;
    }
    return list;
}

// Entries named `names`, numbered 1, 2, ...
inline OwnedDatablockList makeDatablockList(const std::vector<std::string>& names)
{
    OwnedDatablockList list;
    if (names.empty())
        return list;
    qelm_s7_datablock_list& out = *list.out();
    out.entries = libraryArray<qelm_s7_datablock>(names.size());
    for (const std::string& name : names) {
        out.entries[out.count] = qelm_s7_datablock{out.count + 1, 0, 0, libraryString(name), QELM_S7_OK};
        ++out.count;
    }
    return list;
}

} // namespace qelm_test
