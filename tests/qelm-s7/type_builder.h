// Type descriptions built through the object API, as the PLC's Explore of
// its type-information container would deliver them.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "browse/type_info_cache.h"
#include "codec/object.h"
#include "core/alloc.h"

namespace qelm_test {

// Builds type-description objects and a loaded type-information cache for tests, and turns decoded
// tag lists into plain values that tests can compare. The MemberSpec helpers set a member's name,
// LID, soft data type and shape. makeType lays a list of specs out as one type object, with a
// vartype item and a shape for each member plus a packed name table. TypeCache hangs those objects
// under one container and hands it to the cache, which frees them when cleared. view and PrintTo
// let gtest compare and print the tags a browse produces.
constexpr uint32_t kTypeClassId = 535;

// One member of a type description.
struct MemberSpec {
    std::string name;
    uint32_t lid;
    uint8_t softdatatype;
    qelm_s7_vartype_shape shape{};
};

// A leaf keeps an all-zero shape; makeType still stores it, so every member has a shape entry at
// its own index.
inline MemberSpec leaf(std::string name, uint32_t lid, uint8_t softdatatype) {
    return {std::move(name), lid, softdatatype, {}};
}

inline MemberSpec structMember(std::string name, uint32_t lid, uint32_t struct_rid) {
    // Struct members get soft data type 17, the same value structArray passes. The nested type is
    // named only through struct_relation_id.
    MemberSpec m{std::move(name), lid, 17, {}};
    m.shape.is_struct = 1;
    m.shape.struct_relation_id = struct_rid;
    return m;
}

// One-dimensional array: the lower bound may be negative (for example -2 with count 10 covers
// -2..7), and is_multi_array stays 0.
inline MemberSpec array(std::string name, uint32_t lid, uint8_t softdatatype, int32_t lower, uint32_t count) {
    MemberSpec m{std::move(name), lid, softdatatype, {}};
    m.shape.is_array = 1;
    m.shape.array_lower_bound = lower;
    m.shape.array_count = count;
    return m;
}

inline MemberSpec structArray(std::string name, uint32_t lid, uint32_t struct_rid, int32_t lower, uint32_t count) {
    // Starts from array() and then adds the struct flag, so the shape has both is_array and
    // is_struct set and also carries the element type's relation id.
    MemberSpec m = array(std::move(name), lid, 17, lower, count);
    m.shape.is_struct = 1;
    m.shape.struct_relation_id = struct_rid;
    return m;
}

// dims: {lower bound, count} per dimension, outermost first, as declared.
inline MemberSpec multiArray(std::string name, uint32_t lid, uint8_t softdatatype,
                             std::vector<std::pair<int32_t, uint32_t>> dims) {
    MemberSpec m{std::move(name), lid, softdatatype, {}};
    m.shape.is_multi_array = 1;
    // array_count becomes the product of all counts. For dims {{0, 2}, {1, 3}}, dimension 0 gets
    // {1, 3}, dimension 1 gets {0, 2}, and total is 6. An empty dims gives a total of 1.
    uint32_t total = 1;
    for (size_t k = 0; k < dims.size(); ++k) {
        const auto& d = dims[dims.size() - 1 - k];  // dimension 0 is the innermost
        m.shape.dim_lower_bounds[k] = d.first;
        m.shape.dim_counts[k] = d.second;
        total *= d.second;
    }
    m.shape.array_count = total;
    return m;
}

// A type-description object; the lists are allocated through the hooks, as
// the decoder makes them, so that qelm_s7_object_free releases them.
inline qelm_s7_object* makeType(uint32_t rid, const std::vector<MemberSpec>& members) {
    // A null object, or one with no members, is returned without lists, so a type with no members
    // has count 0 and null arrays.
    qelm_s7_object* type = qelm_s7_object_new(rid, kTypeClassId, 0);
    if (type == nullptr || members.empty()) return type;
    const auto n = static_cast<uint32_t>(members.size());
    // Every member gets a shape; a plain leaf's is all zero, as decoded.
    const size_t itemBytes = n * sizeof(qelm_s7_vartype);
    // Items and shapes share one allocation: shapes start right after the n items, so only items
    // is a separate block for the free routine.
    type->vartypes.items =
        static_cast<qelm_s7_vartype*>(qelm_s7_malloc(itemBytes + n * sizeof(qelm_s7_vartype_shape)));
    type->vartypes.shapes =
        reinterpret_cast<qelm_s7_vartype_shape*>(reinterpret_cast<uint8_t*>(type->vartypes.items) + itemBytes);
    type->vartypes.count = n;
    type->vartypes.shape_count = n;
    // Names: the offsets, then the names.
    const size_t offsetBytes = (n + 1) * sizeof(uint32_t);
    size_t bytes = offsetBytes;
    for (const MemberSpec& m : members) bytes += m.name.size() + 1;
    type->varnames.offsets = static_cast<uint32_t*>(qelm_s7_malloc(bytes));
    type->varnames.text = reinterpret_cast<char*>(type->varnames.offsets) + offsetBytes;
    type->varnames.count = n;
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        qelm_s7_vartype vt{};
        vt.lid = members[i].lid;
        vt.softdatatype = members[i].softdatatype;
        // shape is the 1-based index into shapes, so member i points at shapes[i], the entry
        // written on the next line but one.
        vt.shape = i + 1;
        type->vartypes.items[i] = vt;
        type->vartypes.shapes[i] = members[i].shape;
        // Copies the terminating NUL as well, which is why each name takes size + 1 bytes and the
        // next offset moves by that much.
        std::memcpy(type->varnames.text + at, members[i].name.c_str(), members[i].name.size() + 1);
        type->varnames.offsets[i] = at;
        at += static_cast<uint32_t>(members[i].name.size() + 1);
        // c_str() stops at an embedded NUL for C readers, so the flag records that name lengths
        // must come from the offsets and not from strlen.
        if (members[i].name.find('\0') != std::string::npos) type->varnames.names_hold_nul = 1;
    }
    type->varnames.offsets[n] = at;
    return type;
}

// A loaded cache over the given types (freed with the cache).
class TypeCache {
public:
    // The container and the one-element objects array both come from the allocator hooks, so the
    // cache can take ownership of them. If adopt fails, both are freed here and cache_ stays zero,
    // which the destructor's clear then handles.
    explicit TypeCache(const std::vector<qelm_s7_object*>& types) {
        qelm_s7_object* container = qelm_s7_object_new(0x9F000000u, QELM_S7_TYPE_INFO_CLASS_ID, 0);
        for (qelm_s7_object* t : types) qelm_s7_object_add_child(container, t);
        auto** objects = static_cast<qelm_s7_object**>(qelm_s7_malloc(sizeof(qelm_s7_object*)));
        objects[0] = container;
        if (qelm_s7_type_info_cache_adopt(&cache_, objects, 1) != QELM_S7_OK) {
            qelm_s7_object_free(container);
            qelm_s7_free(objects);
        }
    }
    ~TypeCache() { qelm_s7_type_info_cache_clear(&cache_); }
    // Not copyable: two copies would clear the same adopted objects twice.
    TypeCache(const TypeCache&) = delete;
    TypeCache& operator=(const TypeCache&) = delete;
    const qelm_s7_type_info_cache* get() const { return &cache_; }

private:
    qelm_s7_type_info_cache cache_{};
};

// A tag as plain data, for comparisons.
struct TagView {
    std::string name;
    uint8_t softdatatype;
    uint32_t area;
    uint32_t subarea;
    std::vector<uint32_t> lids;
    bool operator==(const TagView&) const = default;
};

// gtest's printing hook for failed comparisons. A tag named X with sdt 5, area 1, subarea 2 and
// LIDs 3, 4 prints as "X sdt 5 {1, 2, [3, 4]}".
inline void PrintTo(const TagView& t, std::ostream* os) {
    *os << t.name << " sdt " << int(t.softdatatype) << " {" << t.area << ", " << t.subarea << ", [";
    for (size_t i = 0; i < t.lids.size(); ++i) *os << (i ? ", " : "") << t.lids[i];
    *os << "]}";
}

// Copies each tag's name, address area, subarea and LID path out of the C list, so the result does
// not depend on the list's lifetime.
inline std::vector<TagView> view(const qelm_s7_tag_list& list) {
    std::vector<TagView> out;
    for (uint32_t i = 0; i < list.count; ++i) {
        const qelm_s7_tag& t = list.tags[i];
        out.push_back({t.name, t.softdatatype, t.address.access_area, t.address.access_subarea,
                       std::vector<uint32_t>(t.address.lids, t.address.lids + t.address.lid_count)});
    }
    return out;
}

}  // namespace qelm_test
