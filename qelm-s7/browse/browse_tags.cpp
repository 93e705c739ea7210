// The tag walk: a block's type description flattened into one tag per
// readable leaf. The path being walked (names and LIDs) lives in fixed
// per-depth slots, so a member that leads to no tag costs no copy of its
// prefix; only a tag's own name and LID path are written, once, into the
// list's pools.
#include <cstring>

#include "browse/browse.h"
#include "browse/tag_list_builder.h"
#include "core/alloc.h"
#include "core/text.h"

namespace {

constexpr uint8_t kSoftdatatypeBbool = 40;
constexpr uint32_t kMaxDimensions = 6;
// "[" then up to six signed 64-bit numbers with their commas, then "]".
constexpr uint32_t kSuffixCapacity = 2 + kMaxDimensions * 21;
// A member's LID, and for an array element its index and the struct LID.
constexpr uint32_t kMaxLidsPerLevel = 3;

// One depth of the path: ".member" and, for an array element, "[i,...]".
// A NUL in a member name is written as the two characters "\0", so every
// tag name is a C string that holds the whole path.
struct Level {
    const char* member;
    size_t member_length;
    size_t member_nuls;
    char suffix[kSuffixCapacity];
    uint32_t suffix_length;
};

struct Walk {
    const qelm_s7_type_info_cache* cache;
    // Per type of the cache: 1 + the deepest depth at which the type was
    // walked and yielded nothing; 0 while unknown.
    uint8_t* empty_depth;
    const char* block_name;
    size_t block_name_length;
    Level levels[QELM_S7_BROWSE_MAX_DEPTH];
    uint32_t lids[QELM_S7_BROWSE_MAX_DEPTH * kMaxLidsPerLevel];
    uint32_t lid_count;
    qelm_s7_tag_list_builder tags;
};

qelm_s7_status walkType(Walk* walk, const qelm_s7_object* type, uint32_t depth);

// Decimal digits of value after `at`; returns the new end.
char* writeNumber(char* at, int64_t value) {
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) *at++ = '-';
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) *at++ = digits[--n];
    return at;
}

// "[outermost,...,innermost]": indexes[0] is the innermost dimension.
void setSuffix(Level* level, const int64_t* indexes, uint32_t dimensions) {
    char* at = level->suffix;
    *at++ = '[';
    for (uint32_t k = dimensions; k-- > 0;) {
        at = writeNumber(at, indexes[k]);
        if (k != 0) *at++ = ',';
    }
    *at++ = ']';
    level->suffix_length = static_cast<uint32_t>(at - level->suffix);
}

// Text of the value in [lower, lower + count - 1] that is written with the
// fewest characters: the one nearest to zero. A dimension without a count
// has no upper end.
int64_t shortestIndex(int64_t lower, uint32_t count) {
    const int64_t upper = count == 0 ? INT64_MAX : lower + int64_t{count} - 1;
    if (lower > 0) return lower;
    return upper < 0 ? upper : 0;
}

// Length of the shortest suffix any element of the given dimensions can
// have (lower bounds and counts innermost first).
uint32_t shortestSuffixLength(const int32_t* lower_bounds, const uint32_t* counts, uint32_t dimensions) {
    int64_t indexes[kMaxDimensions];
    for (uint32_t k = 0; k < dimensions; ++k) indexes[k] = shortestIndex(lower_bounds[k], counts[k]);
    Level probe;
    setSuffix(&probe, indexes, dimensions);
    return probe.suffix_length;
}

char* writeMember(char* at, const Level& level) {
    if (level.member_nuls == 0) {
        std::memcpy(at, level.member, level.member_length);
        return at + level.member_length;
    }
    return qelm_s7_write_escaping_nul(at, level.member, level.member_length);
}

// The tag at the current path: its name is the block name and every level
// down to depth, its LID path the LIDs pushed so far.
qelm_s7_status addTag(Walk* walk, uint32_t depth, uint8_t softdatatype) {
    uint64_t length = walk->block_name_length;
    for (uint32_t d = 0; d <= depth; ++d) {
        const Level& level = walk->levels[d];
        length += 1 + level.member_length + level.member_nuls + level.suffix_length;
    }
    char* name = nullptr;
    uint32_t* lids = nullptr;
    const qelm_s7_status status =
        qelm_s7_tag_list_builder_push(&walk->tags, softdatatype, length, walk->lid_count, &name, &lids);
    if (status != QELM_S7_OK) return status;
    std::memcpy(name, walk->block_name, walk->block_name_length);
    name += walk->block_name_length;
    for (uint32_t d = 0; d <= depth; ++d) {
        const Level& level = walk->levels[d];
        *name++ = '.';
        name = writeMember(name, level);
        std::memcpy(name, level.suffix, level.suffix_length);
        name += level.suffix_length;
    }
    std::memcpy(lids, walk->lids, walk->lid_count * sizeof(uint32_t));
    return QELM_S7_OK;
}

// Every instance of a struct type at one depth yields the same tags: a type
// that yielded nothing once yields nothing at that depth or above, so a type
// graph that fans out without reaching a readable leaf is walked once per
// type, not once per path through it.
qelm_s7_status walkStruct(Walk* walk, const qelm_s7_object* type, uint32_t position, uint32_t depth) {
    uint8_t* empty_depth = &walk->empty_depth[position];
    if (*empty_depth > depth) return QELM_S7_OK;
    const uint32_t before = walk->tags.count;
    const qelm_s7_status status = walkType(walk, type, depth);
    if (status == QELM_S7_OK && walk->tags.count == before && *empty_depth <= depth)
        *empty_depth = static_cast<uint8_t>(depth + 1);
    return status;
}

// What every element of an array member is: a struct instance of one type,
// or a browsable leaf. Decided once per member.
struct ElementType {
    const qelm_s7_object* struct_type;
    uint32_t struct_position;
    uint8_t softdatatype;
};

// false when the elements yield no tags at all: a leaf type that is not
// browsable, or a struct type the PLC did not describe.
bool elementType(const Walk* walk, const qelm_s7_vartype* vartype, const qelm_s7_vartype_shape& shape,
                 ElementType* element) {
    element->softdatatype = vartype->softdatatype;
    element->struct_type = nullptr;
    element->struct_position = 0;
    if (shape.is_struct) {
        element->struct_type =
            qelm_s7_type_info_cache_lookup(walk->cache, shape.struct_relation_id, &element->struct_position);
        return element->struct_type != nullptr;
    }
    return qelm_s7_is_browsable_type(vartype->softdatatype);
}

// One element at the path's current level, whose suffix is already set.
qelm_s7_status walkElement(Walk* walk, const ElementType& type, uint32_t element, uint32_t depth) {
    const uint32_t saved = walk->lid_count;
    walk->lids[walk->lid_count++] = element;
    qelm_s7_status status;
    if (type.struct_type != nullptr) {
        walk->lids[walk->lid_count++] = QELM_S7_STRUCT_ELEMENT_LID;
        status = walkStruct(walk, type.struct_type, type.struct_position, depth + 1);
    } else {
        status = addTag(walk, depth, type.softdatatype);
    }
    walk->lid_count = saved;
    return status;
}

// Every element of an array member yields the same tags but for its index,
// since they share one type: the first element tells whether the rest can
// yield anything and whether they would overflow the block's bounds, so
// neither an array of billions of empty elements nor one that is too large
// is walked element by element. The bytes of the rest are counted with the
// shortest index text their dimensions allow (a first index of -99999 is
// longer than a later 5), so only a block that is sure to overflow is
// refused early; the tag list refuses any other once it really does.
class ElementRun {
public:
    ElementRun(const Walk* walk, uint32_t element_count, const Level& level, uint32_t shortest_suffix_length)
        : walk_(walk), level_(level), element_count_(element_count), shortest_suffix_length_(shortest_suffix_length),
          first_tags_(walk->tags.count), first_bytes_(qelm_s7_tag_list_builder_bytes(&walk->tags)) {}

    qelm_s7_status afterFirst(bool* stop) const {
        const uint64_t per_element = walk_->tags.count - first_tags_;
        const uint64_t first_element_bytes = qelm_s7_tag_list_builder_bytes(&walk_->tags) - first_bytes_;
        const uint64_t longer = level_.suffix_length > shortest_suffix_length_
                                    ? level_.suffix_length - shortest_suffix_length_
                                    : 0;
        const uint64_t bytes_per_element = first_element_bytes - per_element * longer;
        *stop = per_element == 0;
        const uint64_t rest = element_count_ - 1u;
        if (per_element * rest > QELM_S7_MAX_TAGS_PER_BLOCK - walk_->tags.count ||
            bytes_per_element * rest > QELM_S7_MAX_TAG_BYTES_PER_BLOCK - qelm_s7_tag_list_builder_bytes(&walk_->tags))
            return QELM_S7_TOO_MANY_TAGS;
        return QELM_S7_OK;
    }

private:
    const Walk* walk_;
    const Level& level_;  // holds the first element's suffix when it ends
    uint32_t element_count_;
    uint32_t shortest_suffix_length_;
    uint32_t first_tags_;
    uint64_t first_bytes_;
};

qelm_s7_status walkArray(Walk* walk, const qelm_s7_vartype* vartype, const qelm_s7_vartype_shape& shape,
                         uint32_t depth) {
    ElementType type{};
    if (shape.array_count == 0 || !elementType(walk, vartype, shape, &type)) return QELM_S7_OK;
    Level& level = walk->levels[depth];
    const int32_t lower = shape.array_lower_bound;
    ElementRun run(walk, shape.array_count, level, shortestSuffixLength(&lower, &shape.array_count, 1));
    for (uint32_t i = 0; i < shape.array_count; ++i) {
        const int64_t index = int64_t{shape.array_lower_bound} + i;
        setSuffix(&level, &index, 1);
        const qelm_s7_status status = walkElement(walk, type, i, depth);
        if (status != QELM_S7_OK) return status;
        if (i == 0) {
            bool stop = false;
            const qelm_s7_status first = run.afterFirst(&stop);
            if (first != QELM_S7_OK || stop) return first;
        }
    }
    return QELM_S7_OK;
}

qelm_s7_status walkMultiArray(Walk* walk, const qelm_s7_vartype* vartype, const qelm_s7_vartype_shape& shape,
                              uint32_t depth) {
    ElementType type{};
    if (shape.array_count == 0 || !elementType(walk, vartype, shape, &type)) return QELM_S7_OK;
    uint32_t dimensions = 0;
    for (uint32_t k = 0; k < kMaxDimensions; ++k) dimensions += shape.dim_counts[k] != 0 ? 1 : 0;
    if (dimensions == 0) dimensions = 1;
    // Rows of BBOOL arrays start at multiples of 8 elements.
    const uint32_t inner = shape.dim_counts[0];
    const uint32_t row_padding = vartype->softdatatype == kSoftdatatypeBbool && inner % 8 != 0 ? 8 - inner % 8 : 0;

    Level& level = walk->levels[depth];
    ElementRun run(walk, shape.array_count, level,
                   shortestSuffixLength(shape.dim_lower_bounds, shape.dim_counts, dimensions));
    uint32_t index[kMaxDimensions] = {};
    uint64_t element = 0;
    for (uint32_t produced = 0; produced < shape.array_count; ++produced) {
        if (element > UINT32_MAX) return QELM_S7_PROTOCOL_ERROR;
        int64_t named[kMaxDimensions];
        for (uint32_t k = 0; k < dimensions; ++k) named[k] = int64_t{shape.dim_lower_bounds[k]} + index[k];
        setSuffix(&level, named, dimensions);
        const qelm_s7_status status = walkElement(walk, type, static_cast<uint32_t>(element), depth);
        if (status != QELM_S7_OK) return status;
        if (produced == 0) {
            bool stop = false;
            const qelm_s7_status first = run.afterFirst(&stop);
            if (first != QELM_S7_OK || stop) return first;
        }
        ++index[0];
        if (row_padding != 0 && index[0] == inner) element += row_padding;
        for (uint32_t k = 0; k + 1 < kMaxDimensions; ++k) {
            if (shape.dim_counts[k] != 0 && index[k] >= shape.dim_counts[k]) {
                index[k] = 0;
                ++index[k + 1];
            }
        }
        ++element;
    }
    return QELM_S7_OK;
}

qelm_s7_status walkMember(Walk* walk, const qelm_s7_vartype* vartype, const qelm_s7_vartype_shape* shape,
                          uint32_t depth) {
    if (shape != nullptr && shape->is_array) return walkArray(walk, vartype, *shape, depth);
    if (shape != nullptr && shape->is_multi_array) return walkMultiArray(walk, vartype, *shape, depth);
    if (shape != nullptr && shape->is_struct) {
        uint32_t position = 0;
        const qelm_s7_object* struct_type =
            qelm_s7_type_info_cache_lookup(walk->cache, shape->struct_relation_id, &position);
        if (struct_type == nullptr) return QELM_S7_OK;
        return walkStruct(walk, struct_type, position, depth + 1);
    }
    if (qelm_s7_is_browsable_type(vartype->softdatatype)) return addTag(walk, depth, vartype->softdatatype);
    return QELM_S7_OK;
}

qelm_s7_status walkType(Walk* walk, const qelm_s7_object* type, uint32_t depth) {
    if (depth >= QELM_S7_BROWSE_MAX_DEPTH) return QELM_S7_PROTOCOL_ERROR;
    const qelm_s7_vartype_list* vartypes = qelm_s7_object_vartypes(type);
    const qelm_s7_varname_list* varnames = qelm_s7_object_varnames(type);
    if (vartypes == nullptr || varnames == nullptr || vartypes->items == nullptr || varnames->offsets == nullptr)
        return QELM_S7_OK;
    const uint32_t members = vartypes->count < varnames->count ? vartypes->count : varnames->count;
    Level& level = walk->levels[depth];
    const uint32_t saved = walk->lid_count;
    for (uint32_t i = 0; i < members; ++i) {
        const qelm_s7_vartype* vartype = &vartypes->items[i];
        uint32_t name_length = 0;
        level.member = qelm_s7_varname_list_name(varnames, i, &name_length);
        level.member_length = name_length;
        level.member_nuls = varnames->names_hold_nul ? qelm_s7_nul_count(level.member, name_length) : 0;
        level.suffix_length = 0;
        walk->lids[walk->lid_count++] = vartype->lid;
        const qelm_s7_status status = walkMember(walk, vartype, qelm_s7_vartype_list_shape(vartypes, vartype), depth);
        walk->lid_count = saved;
        if (status != QELM_S7_OK) return status;
    }
    return QELM_S7_OK;
}

}  // namespace

extern "C" {

bool qelm_s7_is_browsable_type(uint8_t t) {
    return (t >= 1 && t <= 12) || t == 14 || t == 19 || t == 20 || (t >= 22 && t <= 24) || t == 28 || t == 29 ||
           t == 40 || (t >= 48 && t <= 55) || t == 61 || t == 62 || (t >= 64 && t <= 67) || t == 96 ||
           (t >= 128 && t <= 130) || t == 132 || t == 134 || (t >= 144 && t <= 156) || (t >= 160 && t <= 164) ||
           (t >= 168 && t <= 171) || (t >= 173 && t <= 175) || t == 192 || t == 193 || (t >= 195 && t <= 197) ||
           (t >= 208 && t <= 210);
}

qelm_s7_status qelm_s7_browse_list_tags(const qelm_s7_datablock* block, const qelm_s7_type_info_cache* cache,
                                        qelm_s7_tag_list* list) {
    if (block == nullptr || block->name == nullptr || cache == nullptr || !cache->valid || list == nullptr)
        return QELM_S7_INVALID_ARGUMENT;
    list->count = 0;
    list->tags = nullptr;
    // A block whose type could not be read is not an empty one.
    if (block->type_info_status != QELM_S7_OK) return block->type_info_status;
    const qelm_s7_object* type = qelm_s7_type_info_cache_find(cache, block->type_info_rid);
    if (type == nullptr) return QELM_S7_OK;

    qelm_s7::HookPtr<Walk> walk(static_cast<Walk*>(qelm_s7_malloc(sizeof(Walk) + cache->type_count)));
    if (!walk) return QELM_S7_NO_MEMORY;
    Walk* w = walk.get();
    std::memset(w, 0, sizeof(Walk) + cache->type_count);
    w->cache = cache;
    w->empty_depth = reinterpret_cast<uint8_t*>(w + 1);
    w->block_name = block->name;
    w->block_name_length = std::strlen(block->name);
    qelm_s7_status status = walkType(w, type, 0);
    if (status == QELM_S7_OK) {
        const uint32_t subarea =
            block->rid >= QELM_S7_DATABLOCK_RID_BASE ? QELM_S7_DATABLOCK_SUBAREA : QELM_S7_AREA_SUBAREA;
        status = qelm_s7_tag_list_builder_finish(&w->tags, block->rid, subarea, list);
    }
    qelm_s7_tag_list_builder_release(&w->tags);
    return status;
}

void qelm_s7_tag_list_free(qelm_s7_tag_list* list) {
    if (list == nullptr) return;
    // Tags, their LID paths and their names are one block.
    qelm_s7_free(list->tags);
    list->tags = nullptr;
    list->count = 0;
}

}  // extern "C"
