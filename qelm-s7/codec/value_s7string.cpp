// S7 STRING variables arrive as USInt arrays: maximum length, current
// length, then one character per element.
#include <cstring>

#include "core/alloc.h"
#include "qelm_s7.h"

namespace {

bool characterAt(const qelm_s7_value* array, uint32_t index, uint8_t* out) {
    qelm_s7_value* element = nullptr;
    return qelm_s7_value_array_get(array, index, &element) == QELM_S7_OK &&
           qelm_s7_value_get_usint(element, out) == QELM_S7_OK;
}

}  // namespace

extern "C" qelm_s7_status qelm_s7_value_get_s7string(const qelm_s7_value* value, char** out) {
    if (value == nullptr || out == nullptr || value->type != QELM_S7_TYPE_USINT || value->kind != QELM_S7_KIND_ARRAY)
        return QELM_S7_INVALID_ARGUMENT;
    const uint32_t count = qelm_s7_value_array_count(value);
    uint8_t length = 0;
    if (count >= 3 && !characterAt(value, 1, &length)) return QELM_S7_BAD_VALUE;
    auto* text = static_cast<char*>(qelm_s7_malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        *out = nullptr;
        return QELM_S7_NO_MEMORY;
    }
    std::memset(text, 0, static_cast<size_t>(length) + 1);
    // The maximum length (element 0) is not needed; fewer characters than
    // the current length simply end the text early.
    for (uint32_t i = 2; i - 2 < length && i < count; ++i) {
        uint8_t character;
        if (!characterAt(value, i, &character)) {
            qelm_s7_free(text);
            return QELM_S7_BAD_VALUE;
        }
        text[i - 2] = static_cast<char>(character);
    }
    *out = text;
    return QELM_S7_OK;
}
