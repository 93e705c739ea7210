/*
 * Turns a data block's type description into a flat tag list, each tag a dotted name with indexes
 * plus a LID path from the block root. walk_type visits each member, extending the name with
 * ".member" and the path with the member's LID. Arrays go to walk_array or walk_multi_array,
 * structs recurse through walkStruct one level deeper, and browsable leaves go to add_tag, which
 * appends to the list and takes over the name and the address. Per-type empty_depth bytes skip
 * struct types already known to yield nothing, ElementRun checks after the first array element
 * whether the rest fit the bound, and list_tags sets up the context and frees the partial list on
 * any failure.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "browse.h"
#include "request.h"
#include "text.h"

namespace {

constexpr uint32_t kTagArrayInitialCapacity = 32;
constexpr uint8_t kSoftdatatypeBbool = 40;
// The most dimensions read from dim_counts and dim_lower_bounds.
constexpr uint32_t kMaxDimensions = 6;
// Room for "[", a signed 64-bit index of up to 20 characters, "]" and the NUL.
constexpr size_t kIndexSuffixSize = 32;
constexpr size_t kMultiIndexSuffixSize = 160;

// Name and address being built for one member or element; released unless
// handed to a tag.
struct PendingTag {
    char* name = nullptr;
    qelm_s7_item_address address{};
    PendingTag() = default;
    // Copying is deleted because two copies would free the same name and path.
    PendingTag(const PendingTag&) = delete;
    PendingTag& operator=(const PendingTag&) = delete;
    // add_tag leaves name null and address zeroed after taking them, so the destructor finds
    // nothing of a tag that was handed over.
    ~PendingTag() {
        qelm_s7_free(name);
        qelm_s7_item_address_clear(&address);
    }
};

// prefix's path with extra LIDs appended, in one allocation.
qelm_s7_status extendAddress(const qelm_s7_item_address* prefix, const uint32_t* lids, uint32_t count,
                             qelm_s7_item_address* out) {
    const uint64_t total = uint64_t{prefix->lid_count} + count;
    // The combined path must fit a uint32_t count.
    if (total > UINT32_MAX) return QELM_S7_PROTOCOL_ERROR;
    auto* path = static_cast<uint32_t*>(qelm_s7_malloc(static_cast<size_t>(total) * sizeof(uint32_t)));
    if (path == nullptr) return QELM_S7_NO_MEMORY;
    // The root address has no LIDs, so nothing is copied from its pointer; e.g. prefix [5]
    // extended by [2] gives [5, 2].
    if (prefix->lid_count != 0) std::memcpy(path, prefix->lids, prefix->lid_count * sizeof(uint32_t));
    std::memcpy(path + prefix->lid_count, lids, count * sizeof(uint32_t));
    out->access_area = prefix->access_area;
    out->access_subarea = prefix->access_subarea;
    out->lids = path;
    out->lid_count = static_cast<uint32_t>(total);
    return QELM_S7_OK;
}

// What every element of an array member is: a struct instance of one type,
// or a browsable leaf. Decided once per member.
struct ElementShape {
    // Non-null for struct elements, which are walked as instances of this type; null for leaves.
    const qelm_s7_object* struct_type;
    // Position of struct_type in the cache's types, which also indexes empty_depth.
    uint32_t struct_position;
    uint8_t softdatatype;
};

// Every instance of a struct type at one depth yields the same tags: a type
// that yielded nothing once yields nothing at that depth or above, so a type
// graph that fans out without reaching a readable leaf is walked once per
// type, not once per path through it.
qelm_s7_status walkStruct(qelm_s7_browse_context* context, const qelm_s7_object* type, uint32_t position,
                          const char* name, const qelm_s7_item_address* address, uint32_t depth) {
    // Without empty_depth, no walk is skipped.
    uint8_t* empty_depth = context->empty_depth != nullptr ? &context->empty_depth[position] : nullptr;
    // The byte holds one more than the deepest depth at which this type yielded nothing, and 0
    // means nothing is known. E.g. empty at depth 2 stores 3, so later walks at depth 2 or 1 are
    // skipped while one at depth 3 runs; a deeper walk is repeated because it may reach
    // QELM_S7_BROWSE_MAX_DEPTH, which is an error rather than an empty result.
    if (empty_depth != nullptr && *empty_depth > depth) return QELM_S7_OK;
    const uint32_t before = context->list->count;
    const qelm_s7_status status = qelm_s7_browse_walk_type(context, type, name, address, depth);
    // Recorded only on success with no tag added, and the stored depth only ever rises.
    if (status == QELM_S7_OK && empty_depth != nullptr && context->list->count == before && *empty_depth <= depth) {
        *empty_depth = static_cast<uint8_t>(depth + 1);
    }
    return status;
}

// false when the elements yield no tags at all: a leaf type that is not
// browsable, or a struct type the PLC did not describe.
bool elementShape(const qelm_s7_browse_context* context, const qelm_s7_vartype* vartype, ElementShape* shape) {
    shape->softdatatype = vartype->softdatatype;
    shape->struct_type = nullptr;
    shape->struct_position = 0;
    if (vartype->offset_info.is_struct) {
        shape->struct_type = qelm_s7_type_info_cache_lookup(context->cache, vartype->offset_info.struct_relation_id,
                                                            &shape->struct_position);
        // A struct whose relation id the cache lacks yields no tags.
        return shape->struct_type != nullptr;
    }
    return qelm_s7_is_browsable_type(vartype->softdatatype);
}

qelm_s7_status walkElement(qelm_s7_browse_context* context, const ElementShape& shape, const char* member_name,
                           const qelm_s7_item_address* member_address, const char* suffix, uint32_t element,
                           uint32_t depth) {
    PendingTag pending;
    pending.name = qelm_s7_str_concat(member_name, suffix);
    if (pending.name == nullptr) return QELM_S7_NO_MEMORY;
    // Every element's path gets its element index; struct elements also get
    // QELM_S7_STRUCT_ELEMENT_LID, which a leaf leaves out by taking only the first LID.
    const uint32_t lids[2] = {element, QELM_S7_STRUCT_ELEMENT_LID};
    const uint32_t lid_count = shape.struct_type != nullptr ? 2 : 1;
    const qelm_s7_status status = extendAddress(member_address, lids, lid_count, &pending.address);
    if (status != QELM_S7_OK) return status;
    if (shape.struct_type != nullptr) {
        // E.g. with lower bound 0, struct element 2 of member "DB.a" with path [L] is named
        // "DB.a[2]", gets path [L, 2, QELM_S7_STRUCT_ELEMENT_LID] and is walked one level deeper.
        return walkStruct(context, shape.struct_type, shape.struct_position, pending.name, &pending.address, depth + 1);
    }
    // add_tag takes pending's name and address on success; otherwise the destructor frees them.
    return qelm_s7_browse_add_tag(context, &pending.name, &pending.address, shape.softdatatype);
}

// Every element of an array member yields the same number of tags, since
// they share one type: the first element tells whether the rest can yield
// anything and whether they would overflow the block's bound, so neither
// an array of billions of empty elements nor one that is too large is
// walked element by element.
class ElementRun {
public:
    ElementRun(const qelm_s7_browse_context* context, uint32_t element_count)
        : context_(context), element_count_(element_count), first_start_(context->list->count) {}

    // After the first element: stop (with 0) when the elements yield
    // nothing, 14 when the rest would exceed the bound.
    qelm_s7_status afterFirst(bool* stop) const {
        const uint64_t per_element = context_->list->count - first_start_;
        *stop = per_element == 0;
        // E.g. 3 tags per element, 100 elements and room for 200 more: 3 × 99 = 297 > 200 gives
        // QELM_S7_TOO_MANY_TAGS before the rest are walked. The first element's tags stay in the
        // list.
        const uint64_t room = QELM_S7_MAX_TAGS_PER_BLOCK - context_->list->count;
        // The product is taken in 64 bits, so it cannot wrap.
        if (per_element * (element_count_ - 1u) > room) return QELM_S7_TOO_MANY_TAGS;
        return QELM_S7_OK;
    }

private:
    const qelm_s7_browse_context* context_;
    uint32_t element_count_;
    uint32_t first_start_;
};

bool formatIndexSuffix(char (&suffix)[kIndexSuffixSize], int64_t index) {
    const int written = std::snprintf(suffix, sizeof suffix, "[%" PRId64 "]", index);
    // A negative result or a truncated string counts as failure; the callers report it as
    // QELM_S7_NO_MEMORY.
    return written > 0 && static_cast<size_t>(written) < sizeof suffix;
}

// "[outermost,...,innermost]" of the element at the given indexes.
bool formatMultiIndexSuffix(char (&suffix)[kMultiIndexSuffixSize], const qelm_s7_offset_info& info,
                            const uint32_t (&index)[kMaxDimensions], uint32_t dimensions) {
    size_t used = 0;
    suffix[used++] = '[';
    // k counts down from the highest dimension because index[0] is the innermost; e.g. two
    // dimensions with lower bounds {0, 1} and index {3, 0} give "[1,3]".
    for (uint32_t k = dimensions; k-- > 0;) {
        const int64_t value = int64_t{info.dim_lower_bounds[k]} + index[k];
        const int written = std::snprintf(suffix + used, sizeof suffix - used, "%s%" PRId64,
                                          k + 1 == dimensions ? "" : ",", value);
        // Stops on truncation rather than writing past the buffer.
        if (written < 0 || static_cast<size_t>(written) >= sizeof suffix - used) return false;
        used += static_cast<size_t>(written);
    }
    // Needs room for the closing ']' and the NUL.
    if (used + 2 > sizeof suffix) return false;
    suffix[used++] = ']';
    suffix[used] = '\0';
    return true;
}

}  // namespace

extern "C" {

bool qelm_s7_is_browsable_type(uint8_t t) {
    // Membership in a fixed set of softdatatype codes; any other code yields no tag.
    return (t >= 1 && t <= 12) || t == 14 || t == 19 || t == 20 || (t >= 22 && t <= 24) || t == 28 || t == 29 ||
           t == 40 || (t >= 48 && t <= 55) || t == 61 || t == 62 || (t >= 64 && t <= 67) || t == 96 ||
           (t >= 128 && t <= 130) || t == 132 || t == 134 || (t >= 144 && t <= 156) || (t >= 160 && t <= 164) ||
           (t >= 168 && t <= 171) || (t >= 173 && t <= 175) || t == 192 || t == 193 || (t >= 195 && t <= 197) ||
           (t >= 208 && t <= 210);
}

qelm_s7_status qelm_s7_browse_add_tag(qelm_s7_browse_context* context, char** name, qelm_s7_item_address* address,
                                      uint8_t softdatatype) {
    if (context == nullptr || context->list == nullptr || name == nullptr || *name == nullptr ||
        address == nullptr) {
        return QELM_S7_INVALID_ARGUMENT;
    }
    qelm_s7_tag_list* list = context->list;
    // The per-block tag bound is checked before the array grows.
    if (list->count >= QELM_S7_MAX_TAGS_PER_BLOCK) return QELM_S7_TOO_MANY_TAGS;
    void* tags = list->tags;
    // The capacity lives in the context, not the list; on failure the list and the caller's name
    // and address are unchanged.
    if (!qelm_s7_array_reserve(&tags, &context->capacity, list->count, sizeof(qelm_s7_tag),
                               kTagArrayInitialCapacity)) {
        return QELM_S7_NO_MEMORY;
    }
    list->tags = static_cast<qelm_s7_tag*>(tags);
    qelm_s7_tag& tag = list->tags[list->count++];
    tag.softdatatype = softdatatype;
    // The tag takes over the address's LID array and the caller's copy is zeroed, so exactly one
    // owner holds it.
    tag.address = *address;
    tag.name = *name;
    std::memset(address, 0, sizeof *address);
    *name = nullptr;
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_walk_array(qelm_s7_browse_context* context, const qelm_s7_vartype* vartype,
                                         const char* member_name, const qelm_s7_item_address* member_address,
                                         uint32_t depth) {
    const qelm_s7_offset_info& info = vartype->offset_info;
    ElementShape shape{};
    // No elements, a non-browsable leaf type or an undescribed struct type yield no tags, with
    // status 0.
    if (info.array_count == 0 || !elementShape(context, vartype, &shape)) return QELM_S7_OK;
    ElementRun run(context, info.array_count);
    for (uint32_t i = 0; i < info.array_count; ++i) {
        char suffix[kIndexSuffixSize];
        // Names use the declared lower bound while the LID is the zero-based i, e.g. lower bound
        // -2 names element 0 "[-2]"; the sum is taken in int64_t, so it cannot overflow.
        if (!formatIndexSuffix(suffix, int64_t{info.array_lower_bound} + i)) return QELM_S7_NO_MEMORY;
        const qelm_s7_status status = walkElement(context, shape, member_name, member_address, suffix, i, depth);
        if (status != QELM_S7_OK) return status;
        if (i == 0) {
            bool stop = false;
            const qelm_s7_status first = run.afterFirst(&stop);
            // Stops after the first element when it yielded nothing, or with 14 when the rest
            // would overflow the bound.
            if (first != QELM_S7_OK || stop) return first;
        }
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_walk_multi_array(qelm_s7_browse_context* context, const qelm_s7_vartype* vartype,
                                               const char* member_name,
                                               const qelm_s7_item_address* member_address, uint32_t depth) {
    const qelm_s7_offset_info& info = vartype->offset_info;
    ElementShape shape{};
    if (info.array_count == 0 || !elementShape(context, vartype, &shape)) return QELM_S7_OK;
    uint32_t dimensions = 0;
    // Counts the non-zero dimension sizes; if none is set, the array counts as having one
    // dimension.
    for (uint32_t k = 0; k < kMaxDimensions; ++k) dimensions += info.dim_counts[k] != 0 ? 1 : 0;
    if (dimensions == 0) dimensions = 1;
    // Rows of BBOOL arrays start at multiples of 8 elements.
    const uint32_t inner = info.dim_counts[0];
    // E.g. an inner size of 5 gives padding 3, so the first row takes LIDs 0 to 4 and the next
    // starts at 8.
    const uint32_t row_padding = vartype->softdatatype == kSoftdatatypeBbool && inner % 8 != 0 ? 8 - inner % 8 : 0;

    ElementRun run(context, info.array_count);
    uint32_t index[kMaxDimensions] = {};
    uint64_t element = 0;
    // The loop runs array_count times whatever the dimension sizes; index holds the position in
    // each dimension and element the LID.
    for (uint32_t produced = 0; produced < info.array_count; ++produced) {
        // Padding can push the LID past 32 bits, which is reported as a protocol error.
        if (element > UINT32_MAX) return QELM_S7_PROTOCOL_ERROR;
        char suffix[kMultiIndexSuffixSize];
        if (!formatMultiIndexSuffix(suffix, info, index, dimensions)) return QELM_S7_NO_MEMORY;
        const qelm_s7_status status = walkElement(context, shape, member_name, member_address, suffix,
                                                  static_cast<uint32_t>(element), depth);
        if (status != QELM_S7_OK) return status;
        if (produced == 0) {
            bool stop = false;
            const qelm_s7_status first = run.afterFirst(&stop);
            if (first != QELM_S7_OK || stop) return first;
        }
        ++index[0];
        // With inner 5, after element 4 this adds 3, and the increment below makes the next LID 8.
        if (row_padding != 0 && index[0] == inner) element += row_padding;
        // One ascending pass carries wrap-arounds upward, so a carry into dimension k+1 is checked
        // in the same pass; dimensions of size 0 never wrap.
        for (uint32_t k = 0; k + 1 < kMaxDimensions; ++k) {
            if (info.dim_counts[k] != 0 && index[k] >= info.dim_counts[k]) {
                index[k] = 0;
                ++index[k + 1];
            }
        }
        ++element;
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_walk_type(qelm_s7_browse_context* context, const qelm_s7_object* type,
                                        const char* prefix, const qelm_s7_item_address* prefix_address,
                                        uint32_t depth) {
    // This error travels up to list_tags, which frees the partial list.
    if (depth >= QELM_S7_BROWSE_MAX_DEPTH) return QELM_S7_PROTOCOL_ERROR;
    const qelm_s7_vartype_list* vartypes = qelm_s7_object_vartypes(type);
    const qelm_s7_varname_list* varnames = qelm_s7_object_varnames(type);
    // A type without member types or names yields no tags.
    if (vartypes == nullptr || varnames == nullptr || vartypes->items == nullptr || varnames->names == nullptr) {
        return QELM_S7_OK;
    }
    // Only members that have both a type and a name are walked.
    const uint32_t members = vartypes->count < varnames->count ? vartypes->count : varnames->count;
    for (uint32_t i = 0; i < members; ++i) {
        const qelm_s7_vartype* vartype = &vartypes->items[i];
        const qelm_s7_offset_info& info = vartype->offset_info;
        // A null name becomes empty, so the tag is named "prefix.".
        const char* varname = varnames->names[i] != nullptr ? varnames->names[i] : "";
        PendingTag member;
        member.name = qelm_s7_str_concat3(prefix, ".", varname);
        if (member.name == nullptr) return QELM_S7_NO_MEMORY;
        qelm_s7_status status = extendAddress(prefix_address, &vartype->lid, 1, &member.address);
        if (status != QELM_S7_OK) return status;
        // The flags are tested in this order, so a member marked as an array is never walked as a
        // plain struct here.
        if (info.is_array) {
            status = qelm_s7_browse_walk_array(context, vartype, member.name, &member.address, depth);
        } else if (info.is_multi_array) {
            status = qelm_s7_browse_walk_multi_array(context, vartype, member.name, &member.address, depth);
        } else if (info.is_struct) {
            uint32_t position = 0;
            const qelm_s7_object* struct_type =
                qelm_s7_type_info_cache_lookup(context->cache, info.struct_relation_id, &position);
            // A struct type the cache lacks is skipped without an error.
            if (struct_type != nullptr) {
                status = walkStruct(context, struct_type, position, member.name, &member.address, depth + 1);
            }
        } else if (qelm_s7_is_browsable_type(vartype->softdatatype)) {
            status = qelm_s7_browse_add_tag(context, &member.name, &member.address, vartype->softdatatype);
        }
        // At the end of each iteration, member's destructor frees its name and path unless add_tag
        // took them.
        if (status != QELM_S7_OK) return status;
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_browse_list_tags(const qelm_s7_datablock* block, const qelm_s7_type_info_cache* cache,
                                        qelm_s7_tag_list* list) {
    // Only a loaded cache is accepted.
    if (block == nullptr || block->name == nullptr || cache == nullptr || !cache->valid || list == nullptr) {
        return QELM_S7_INVALID_ARGUMENT;
    }
    // The list is emptied first, so every return leaves it defined.
    list->count = 0;
    list->tags = nullptr;
    const qelm_s7_object* type = qelm_s7_type_info_cache_find(cache, block->type_info_rid);
    // An unknown type gives an empty list and 0; with an empty cache this also returns before the
    // allocation below.
    if (type == nullptr) return QELM_S7_OK;

    qelm_s7_item_address root{};
    root.access_area = block->rid;
    // The subarea depends on whether rid reaches QELM_S7_DATABLOCK_RID_BASE.
    root.access_subarea = block->rid >= QELM_S7_DATABLOCK_RID_BASE ? QELM_S7_DATABLOCK_SUBAREA : QELM_S7_AREA_SUBAREA;
    // One byte for each entry of the cache's types, zeroed to mean nothing is known yet.
    qelm_s7::HookPtr<uint8_t> empty_depth(static_cast<uint8_t*>(qelm_s7_malloc(cache->type_count)));
    if (!empty_depth) return QELM_S7_NO_MEMORY;
    std::memset(empty_depth.get(), 0, cache->type_count);
    // capacity starts at 0 because the list has no tag array yet.
    qelm_s7_browse_context context{cache, list, 0, empty_depth.get()};
    // With the block's name as prefix, members are named "Name.member".
    const qelm_s7_status status = qelm_s7_browse_walk_type(&context, type, block->name, &root, 0);
    if (status != QELM_S7_OK) qelm_s7_tag_list_free(list);
    return status;
}

void qelm_s7_tag_list_free(qelm_s7_tag_list* list) {
    if (list == nullptr) return;
    // Frees each tag's path and name, then the array, and leaves the list empty; a null list is
    // harmless.
    for (uint32_t i = 0; i < list->count; ++i) {
        qelm_s7_item_address_clear(&list->tags[i].address);
        qelm_s7_free(list->tags[i].name);
    }
    qelm_s7_free(list->tags);
    list->tags = nullptr;
    list->count = 0;
}

}  // extern "C"
