/*
 * Builds, decodes and encodes trees of qelm_s7_object, each holding attributes with owned values,
 * child objects, relations and vartype and varname lists. Decoding reads a fixed header and then
 * loops over tagged elements until the end tag, recursing into child objects while counting levels
 * against QELM_S7_OBJECT_MAX_DEPTH. Object records, array growth and the merge index are charged
 * to the decode budget before allocation, and a failure at any level frees the partial object.
 * Objects own their children and values, so freeing a root frees the whole tree. Encoding writes
 * the header, attributes, children and relations in that order.
 */
#include "codec/object.h"

#include <algorithm>
#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"

namespace {

// decodeElements rejects any other tag byte as malformed; encode writes only the start, end,
// attribute and relation tags.
constexpr uint8_t kTagObjectStart = 0xA1;
constexpr uint8_t kTagObjectEnd = 0xA2;
constexpr uint8_t kTagAttribute = 0xA3;
constexpr uint8_t kTagRelation = 0xA4;
constexpr uint8_t kTagIgnored = 0xA7;
constexpr uint8_t kTagVartypes = 0xAB;
constexpr uint8_t kTagVarnames = 0xAC;

// Starts at 4 and doubles, saturating once doubling would overflow: 4, 8, 16, and any capacity
// above 2^31 - 1 becomes UINT32_MAX.
uint32_t grownCapacity(uint32_t capacity) {
    return capacity == 0 ? 4 : (capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2);
}

// Makes room for one more entry, doubling the capacity.
template <typename T>
bool reserveOne(T** items, uint32_t count, uint32_t* capacity) {
    // A full count is refused here; callers tell this apart from a failed allocation by checking
    // the count again.
    if (count == UINT32_MAX) return false;
    if (count < *capacity) return true;
    const uint32_t grown = grownCapacity(*capacity);
    // *items and *capacity change only after a successful resize.
    auto* resized = static_cast<T*>(qelm_s7_realloc(*items, static_cast<size_t>(grown) * sizeof(T)));
    if (resized == nullptr) return false;
    *items = resized;
    *capacity = grown;
    return true;
}

// A decoded object costs a record, and its entries as they grow, for a few
// bytes of the PLC's: charged to the message's decode budget like values.
template <typename T>
bool chargeOneMore(uint32_t count, uint32_t capacity) {
    // Charges nothing while spare capacity remains; before a growth it charges the whole grown
    // array, the same size reserveOne will ask for.
    return count < capacity || qelm_s7_decode_budget_charge_block(uint64_t{grownCapacity(capacity)} * sizeof(T));
}

qelm_s7_attribute* findAttribute(const qelm_s7_object* object, uint32_t id) {
    // Returns the first match; after mergeRepeatedAttributes, each id occurs once in a decoded
    // object.
    for (uint32_t i = 0; i < object->attribute_count; ++i)
        if (object->attributes[i].id == id) return &object->attributes[i];
    return nullptr;
}

// Levels from the root down to the object, the root being 1.
uint32_t depthOf(const qelm_s7_object* object) {
    uint32_t depth = 1;
    for (const qelm_s7_object* o = object->parent; o != nullptr; o = o->parent) ++depth;
    return depth;
}

// Levels of the subtree below and including the object. Every tree is held
// to the depth limit, so the recursion is bounded.
uint32_t heightOf(const qelm_s7_object* object) {
    uint32_t below = 0;
    for (uint32_t i = 0; i < object->child_count; ++i) below = std::max(below, heightOf(object->children[i]));
    return below + 1;
}

// A decoded object may repeat an attribute id: the last value wins, in the
// place of the first. Sorting an index keeps this linear-logarithmic where a
// lookup per attribute would be quadratic in a hostile reply.
uint8_t mergeRepeatedAttributes(qelm_s7_object* object) {
    const uint32_t n = object->attribute_count;
    if (n < 2) return QELM_S7_WIRE_OK;
    if (!qelm_s7_decode_budget_charge_block(uint64_t{n} * sizeof(uint32_t))) return QELM_S7_WIRE_MALFORMED;
    // The index array is charged before it is allocated, like the object's own arrays.
    qelm_s7::HookPtr<uint32_t> order(static_cast<uint32_t*>(qelm_s7_malloc(sizeof(uint32_t) * n)));
    if (!order) return QELM_S7_WIRE_NO_MEMORY;
    uint32_t* index = order.get();
    for (uint32_t i = 0; i < n; ++i) index[i] = i;
    qelm_s7_attribute* attributes = object->attributes;
    // Ties break on position, so each group of equal ids lists its entries in arrival order.
    // Example: ids [7, 3, 7, 7] sort to positions [1, 0, 2, 3].
    std::sort(index, index + n, [attributes](uint32_t a, uint32_t b) {
        return attributes[a].id != attributes[b].id ? attributes[a].id < attributes[b].id : a < b;
    });
    for (uint32_t g = 0; g < n;) {
        uint32_t end = g + 1;
        while (end < n && attributes[index[end]].id == attributes[index[g]].id) ++end;
        if (end - g > 1) {
            // The first occurrence takes the last value, and the ones between are freed; the last
            // entry's value is moved, not freed. In the example, position 0 gets position 3's
            // value and position 2's value is freed.
            qelm_s7_attribute& first = attributes[index[g]];
            qelm_s7_value_free(first.value);
            first.value = attributes[index[end - 1]].value;
            attributes[index[end - 1]].value = nullptr;
            for (uint32_t k = g + 1; k + 1 < end; ++k) {
                qelm_s7_value_free(attributes[index[k]].value);
                attributes[index[k]].value = nullptr;
            }
        }
        g = end;
    }
    // Entries whose value was emptied drop out and the rest keep arrival order, so the example
    // ends as [7, 3] with 7 holding the last value; capacity is unchanged.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (attributes[i].value != nullptr) attributes[kept++] = attributes[i];
    object->attribute_count = kept;
    return QELM_S7_WIRE_OK;
}

uint8_t appendAttribute(qelm_s7_object* object, uint32_t id, qelm_s7_value* value) {
    // UINT32_MAX entries gives WIRE_NULL and a failed allocation WIRE_NO_MEMORY; the decoder and
    // the public setter each remap these codes.
    if (!reserveOne(&object->attributes, object->attribute_count, &object->attribute_capacity))
        return object->attribute_count == UINT32_MAX ? QELM_S7_WIRE_NULL : QELM_S7_WIRE_NO_MEMORY;
    object->attributes[object->attribute_count++] = {id, value};
    return QELM_S7_WIRE_OK;
}

uint8_t appendChild(qelm_s7_object* object, qelm_s7_object* child) {
    if (!reserveOne(&object->children, object->child_count, &object->child_capacity))
        return object->child_count == UINT32_MAX ? QELM_S7_WIRE_NULL : QELM_S7_WIRE_NO_MEMORY;
    object->children[object->child_count++] = child;
    // Setting parent marks the child as owned, which add_child checks to refuse a second owner.
    child->parent = object;
    return QELM_S7_WIRE_OK;
}

uint8_t decodeAttribute(qelm_s7_buf* buf, qelm_s7_object* object) {
    uint32_t id = 0;
    // Ids are read as vlq32, so larger ones are truncated rather than refused.
    uint8_t code = qelm_s7_buf_read_vlq32(buf, &id);
    if (code != QELM_S7_WIRE_OK) return code;
    // The attribute slot is charged before its value is decoded.
    if (!chargeOneMore<qelm_s7_attribute>(object->attribute_count, object->attribute_capacity))
        return QELM_S7_WIRE_MALFORMED;
    qelm_s7_value* value = nullptr;
    code = qelm_s7_value_decode(buf, &value);
    if (code != QELM_S7_WIRE_OK) return code;
    code = appendAttribute(object, id, value);
    // On append failure the decoded value is freed here because the object never took it; a full
    // count is reported as MALFORMED.
    if (code != QELM_S7_WIRE_OK) qelm_s7_value_free(value);
    return code == QELM_S7_WIRE_NULL ? uint8_t{QELM_S7_WIRE_MALFORMED} : code;
}

uint8_t decodeRelation(qelm_s7_buf* buf, qelm_s7_object* object) {
    uint64_t id = 0;
    uint8_t code = qelm_s7_buf_read_vlq64(buf, &id);
    if (code != QELM_S7_WIRE_OK) return code;
    // Relation ids are read as 64 bits so that one above UINT32_MAX is refused rather than
    // truncated.
    if (id > UINT32_MAX) return QELM_S7_WIRE_MALFORMED;
    uint32_t value = 0;
    // A short read of the value is reported as MALFORMED, unlike attributes, which pass SHORT on.
    if (qelm_s7_buf_read_u32(buf, &value) != QELM_S7_WIRE_OK ||
        !chargeOneMore<qelm_s7_relation>(object->relation_count, object->relation_capacity))
        return QELM_S7_WIRE_MALFORMED;
    if (!reserveOne(&object->relations, object->relation_count, &object->relation_capacity))
        return object->relation_count == UINT32_MAX ? QELM_S7_WIRE_MALFORMED : QELM_S7_WIRE_NO_MEMORY;
    object->relations[object->relation_count++] = {static_cast<uint32_t>(id), value};
    return QELM_S7_WIRE_OK;
}

uint8_t decodeBody(qelm_s7_buf* buf, qelm_s7_object** out, uint32_t depth);

uint8_t decodeChild(qelm_s7_buf* buf, qelm_s7_object* object, uint32_t depth) {
    // depth is the parent's level, so a child at depth + 1 never exceeds QELM_S7_OBJECT_MAX_DEPTH.
    if (depth >= QELM_S7_OBJECT_MAX_DEPTH ||
        !chargeOneMore<qelm_s7_object*>(object->child_count, object->child_capacity))
        return QELM_S7_WIRE_MALFORMED;
    qelm_s7_object* child = nullptr;
    uint8_t code = decodeBody(buf, &child, depth + 1);
    if (code != QELM_S7_WIRE_OK) return code;
    code = appendChild(object, child);
    // A child that could not be attached is freed whole, subtree included.
    if (code != QELM_S7_WIRE_OK) qelm_s7_object_free(child);
    return code == QELM_S7_WIRE_NULL ? uint8_t{QELM_S7_WIRE_MALFORMED} : code;
}

uint8_t decodeElements(qelm_s7_buf* buf, qelm_s7_object* object, uint32_t depth) {
    for (;;) {
        uint8_t tag = 0;
        uint8_t code = qelm_s7_buf_read_u8(buf, &tag);
        if (code != QELM_S7_WIRE_OK) return code;
        switch (tag) {
        // The end tag closes this object only; a child's end tag returns to its parent's loop
        // through decodeChild.
        case kTagObjectEnd: return mergeRepeatedAttributes(object);
        case kTagAttribute: code = decodeAttribute(buf, object); break;
        case kTagObjectStart: code = decodeChild(buf, object, depth); break;
        case kTagRelation: code = decodeRelation(buf, object); break;
        // Only the tag byte is consumed, because this tag carries no payload.
        case kTagIgnored: break;
        case kTagVartypes:
            // A repeated list replaces the earlier one, which is freed first.
            qelm_s7_vartype_list_free(&object->vartypes);
            code = qelm_s7_vartype_list_decode(buf, &object->vartypes);
            break;
        case kTagVarnames:
            qelm_s7_varname_list_free(&object->varnames);
            code = qelm_s7_varname_list_decode(buf, &object->varnames);
            break;
        default: return QELM_S7_WIRE_MALFORMED;
        }
        // On error the partly filled object is left for decodeBody to free.
        if (code != QELM_S7_WIRE_OK) return code;
    }
}

uint8_t decodeBody(qelm_s7_buf* buf, qelm_s7_object** out, uint32_t depth) {
    if (buf == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    *out = nullptr;
    uint32_t relationId = 0, classId = 0, classFlags = 0, attributeId = 0;
    // Any header read failure, including running out of bytes, is reported as MALFORMED.
    if (qelm_s7_buf_read_u32(buf, &relationId) != QELM_S7_WIRE_OK || qelm_s7_buf_read_vlq32(buf, &classId) != QELM_S7_WIRE_OK ||
        qelm_s7_buf_read_vlq32(buf, &classFlags) != QELM_S7_WIRE_OK ||
        qelm_s7_buf_read_vlq32(buf, &attributeId) != QELM_S7_WIRE_OK)
        return QELM_S7_WIRE_MALFORMED;
    // The record is charged before allocation, so each nested object counts against the budget
    // too.
    if (!qelm_s7_decode_budget_charge_block(sizeof(qelm_s7_object))) return QELM_S7_WIRE_MALFORMED;
    qelm_s7_object* object = qelm_s7_object_new(relationId, classId, attributeId);
    if (object == nullptr) return QELM_S7_WIRE_NO_MEMORY;
    // class_flags is set here because object_new takes no flags.
    object->class_flags = classFlags;
    const uint8_t code = decodeElements(buf, object, depth);
    if (code != QELM_S7_WIRE_OK) {
        qelm_s7_object_free(object);
        return code;
    }
    *out = object;
    return QELM_S7_WIRE_OK;
}

bool writeTag(qelm_s7_buf* buf, uint8_t tag) { return qelm_s7_buf_write_u8(buf, tag) == QELM_S7_WIRE_OK; }
bool writeVlq(qelm_s7_buf* buf, uint64_t v) { return qelm_s7_buf_write_vlq(buf, v) == QELM_S7_WIRE_OK; }

}  // namespace

extern "C" {

qelm_s7_object* qelm_s7_object_new(uint32_t relation_id, uint32_t class_id, uint32_t attribute_id) {
    auto* object = static_cast<qelm_s7_object*>(qelm_s7_malloc(sizeof(qelm_s7_object)));
    if (object == nullptr) return nullptr;
    // Zeroing leaves the counts, arrays, lists, parent and class_flags empty.
    std::memset(object, 0, sizeof *object);
    object->relation_id = relation_id;
    object->class_id = class_id;
    object->attribute_id = attribute_id;
    return object;
}

// Frees the attributes' values and the children recursively, then the arrays and lists; it does
// not remove the object from a parent's children array.
void qelm_s7_object_free(qelm_s7_object* object) {
    if (object == nullptr) return;
    for (uint32_t i = 0; i < object->attribute_count; ++i) qelm_s7_value_free(object->attributes[i].value);
    for (uint32_t i = 0; i < object->child_count; ++i) qelm_s7_object_free(object->children[i]);
    qelm_s7_free(object->attributes);
    qelm_s7_free(object->children);
    qelm_s7_free(object->relations);
    qelm_s7_vartype_list_free(&object->vartypes);
    qelm_s7_varname_list_free(&object->varnames);
    std::memset(object, 0, sizeof *object);
    qelm_s7_free(object);
}

uint8_t qelm_s7_object_set_attribute(qelm_s7_object* object, uint32_t id, qelm_s7_value* value) {
    if (object == nullptr || value == nullptr) return QELM_S7_WIRE_NULL;
    qelm_s7_attribute* existing = findAttribute(object, id);
    // Storing the value already held does nothing, so that value is not freed and stored again.
    if (existing != nullptr && existing->value == value) return QELM_S7_WIRE_OK;
    // A member of another value (possibly of the very value it would
    // replace) is owned by its container; storing it would free it twice.
    if (value->parent != nullptr) return QELM_S7_WIRE_NULL;
    // Replacing frees the old value; the object takes ownership of the new one only on a WIRE_OK
    // result.
    if (existing != nullptr) {
        qelm_s7_value_free(existing->value);
        existing->value = value;
        return QELM_S7_WIRE_OK;
    }
    const uint8_t code = appendAttribute(object, id, value);
    // A failed allocation is reported as SHORT from this public setter, and the caller keeps the
    // value.
    return code == QELM_S7_WIRE_NO_MEMORY ? uint8_t{QELM_S7_WIRE_SHORT} : code;
}

uint8_t qelm_s7_object_add_child(qelm_s7_object* object, qelm_s7_object* child) {
    // The child must be a root; an owned child would end up in two children arrays.
    if (object == nullptr || child == nullptr || child->parent != nullptr) return QELM_S7_WIRE_NULL;
    for (const qelm_s7_object* o = object; o != nullptr; o = o->parent)
        if (o == child) return QELM_S7_WIRE_NULL;  // would contain itself
    // Example: a child of height 2 under an object at depth 3 makes 5 levels, refused only if that
    // exceeds QELM_S7_OBJECT_MAX_DEPTH.
    if (depthOf(object) + heightOf(child) > QELM_S7_OBJECT_MAX_DEPTH) return QELM_S7_WIRE_NULL;
    const uint8_t code = appendChild(object, child);
    return code == QELM_S7_WIRE_NO_MEMORY ? uint8_t{QELM_S7_WIRE_SHORT} : code;
}

uint8_t qelm_s7_object_get_attribute(const qelm_s7_object* object, uint32_t id, qelm_s7_value** out) {
    if (object == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    // The returned value stays owned by the object and lives until the attribute is replaced or
    // the object is freed.
    const qelm_s7_attribute* attribute = findAttribute(object, id);
    if (attribute == nullptr) return QELM_S7_WIRE_NULL;
    *out = attribute->value;
    return QELM_S7_WIRE_OK;
}

uint32_t qelm_s7_object_child_count(const qelm_s7_object* object) { return object ? object->child_count : 0; }
qelm_s7_object** qelm_s7_object_children(const qelm_s7_object* object) { return object ? object->children : nullptr; }
uint32_t qelm_s7_object_class_id(const qelm_s7_object* object) { return object ? object->class_id : 0; }
uint32_t qelm_s7_object_relation_id(const qelm_s7_object* object) { return object ? object->relation_id : 0; }
const qelm_s7_varname_list* qelm_s7_object_varnames(const qelm_s7_object* object) {
    return object ? &object->varnames : nullptr;
}
const qelm_s7_vartype_list* qelm_s7_object_vartypes(const qelm_s7_object* object) {
    return object ? &object->vartypes : nullptr;
}

uint32_t qelm_s7_object_encoded_size(const qelm_s7_object* object) {
    if (object == nullptr) return 0;
    // The 5 covers the start tag and the four-byte relation id; each relation adds a tag and a
    // four-byte value, and the final 1 is the end tag. Vartype and varname lists add nothing, as
    // encode does not write them.
    uint32_t size = 5 + qelm_s7_vlq_size(object->class_id) + qelm_s7_vlq_size(object->class_flags) +
                    qelm_s7_vlq_size(object->attribute_id);
    for (uint32_t i = 0; i < object->attribute_count; ++i)
        size += 1 + qelm_s7_vlq_size(object->attributes[i].id) + qelm_s7_value_encoded_size(object->attributes[i].value);
    for (uint32_t i = 0; i < object->child_count; ++i) size += qelm_s7_object_encoded_size(object->children[i]);
    for (uint32_t i = 0; i < object->relation_count; ++i) size += 5 + qelm_s7_vlq_size(object->relations[i].id);
    return size + 1;
}

uint8_t qelm_s7_object_encode(qelm_s7_buf* buf, const qelm_s7_object* object) {
    if (buf == nullptr || object == nullptr) return QELM_S7_WIRE_NULL;
    // A failed write returns SHORT with the bytes already written left in place; codes from the
    // value encoder pass through unchanged.
    if (!writeTag(buf, kTagObjectStart) || qelm_s7_buf_write_u32(buf, object->relation_id) != QELM_S7_WIRE_OK ||
        !writeVlq(buf, object->class_id) || !writeVlq(buf, object->class_flags) || !writeVlq(buf, object->attribute_id))
        return QELM_S7_WIRE_SHORT;
    for (uint32_t i = 0; i < object->attribute_count; ++i) {
        if (!writeTag(buf, kTagAttribute) || !writeVlq(buf, object->attributes[i].id)) return QELM_S7_WIRE_SHORT;
        const uint8_t code = qelm_s7_value_encode(buf, object->attributes[i].value);
        if (code != QELM_S7_WIRE_OK) return code;
    }
    for (uint32_t i = 0; i < object->child_count; ++i) {
        const uint8_t code = qelm_s7_object_encode(buf, object->children[i]);
        if (code != QELM_S7_WIRE_OK) return code;
    }
    for (uint32_t i = 0; i < object->relation_count; ++i) {
        if (!writeTag(buf, kTagRelation) || !writeVlq(buf, object->relations[i].id) ||
            qelm_s7_buf_write_u32(buf, object->relations[i].value) != QELM_S7_WIRE_OK)
            return QELM_S7_WIRE_SHORT;
    }
    return writeTag(buf, kTagObjectEnd) ? QELM_S7_WIRE_OK : QELM_S7_WIRE_SHORT;
}

uint8_t qelm_s7_object_decode(qelm_s7_buf* buf, qelm_s7_object** out) {
    if (buf == nullptr || out == nullptr) return QELM_S7_WIRE_NULL;
    *out = nullptr;
    uint8_t tag = 0;
    const uint8_t code = qelm_s7_buf_read_u8(buf, &tag);
    if (code != QELM_S7_WIRE_OK) return code;
    // The tag byte has been consumed even when NO_OBJECT is returned.
    if (tag != kTagObjectStart) return QELM_S7_WIRE_NO_OBJECT;
    return qelm_s7_object_decode_body(buf, out);
}

uint8_t qelm_s7_object_decode_body(qelm_s7_buf* buf, qelm_s7_object** out) {
    // Within the message's budget, or one of the object's own.
    qelm_s7_decode_budget_open();
    // The root is level 1, and close is reached on every path because decodeBody's result is
    // returned only afterwards.
    const uint8_t code = decodeBody(buf, out, 1);
    qelm_s7_decode_budget_close();
    return code;
}

}  // extern "C"
