/*
 * Builds NUL-terminated strings through the hook table and cuts UTF-8 text at character
 * boundaries. Escaping counts the NULs first, so a single allocation of length plus NUL count plus
 * one byte holds the result. Truncation walks the text one sequence at a time and treats any
 * malformed byte as a one-byte character.
 */
#include "core/text.h"

#include <cstring>

#include "core/alloc.h"

namespace {

// Byte length of the UTF-8 sequence that starts at data[0], 1 when the bytes
// there are not a complete, well-formed sequence.
size_t utf8SequenceLength(const unsigned char* data, size_t available) {
    const unsigned char lead = data[0];
    size_t length = 1;
    // Leads F5 to FF fall into the next branch and get 1. Leads C0 and C1, continuation bytes and
    // ASCII all stay at 1.
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
        length = 2;
    }
    // A sequence cut off by the end of the data counts as one byte; for example, E2 82 at the very
    // end gives 1.
    if (length > available) return 1;
    for (size_t i = 1; i < length; ++i) {
        // Only the 10xxxxxx form of each following byte is checked.
        if ((data[i] & 0xC0) != 0x80) return 1;
    }
    return length;
}

}  // namespace

extern "C" {

char* qelm_s7_str_dup_n(const char* data, size_t length) {
    // With a length of SIZE_MAX, adding one for the NUL would wrap to 0.
    if (data == nullptr || length == SIZE_MAX) return nullptr;
    auto* copy = static_cast<char*>(qelm_s7_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, data, length);
    copy[length] = '\0';
    return copy;
}

size_t qelm_s7_nul_count(const char* data, size_t length) {
    size_t nuls = 0;
    for (size_t i = 0; i < length; ++i) nuls += data[i] == '\0' ? 1 : 0;
    return nuls;
}

char* qelm_s7_write_escaping_nul(char* at, const char* data, size_t length) {
    for (const char* end = data + length; data != end;) {
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(end - data));
        const size_t plain = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data)
                                            : static_cast<size_t>(end - data);
        std::memcpy(at, data, plain);
        at += plain;
        data += plain;
        // Data that ends without a NUL stops here, with no escape written after it.
        if (data == end) break;
        *at++ = '\\';
        *at++ = '0';
        ++data;
    }
    return at;
}

char* qelm_s7_str_dup_escaping_nul(const char* data, size_t length) {
    if (data == nullptr) return nullptr;
    const size_t nuls = qelm_s7_nul_count(data, length);
    // This guard ensures length + nuls + 1 cannot wrap around.
    if (length > SIZE_MAX - 1 - nuls) return nullptr;
    auto* copy = static_cast<char*>(qelm_s7_malloc(length + nuls + 1));
    if (copy == nullptr) return nullptr;
    *qelm_s7_write_escaping_nul(copy, data, length) = '\0';
    return copy;
}

char* qelm_s7_str_dup(const char* text) {
    return text == nullptr ? nullptr : qelm_s7_str_dup_n(text, std::strlen(text));
}

char* qelm_s7_str_concat3(const char* a, const char* b, const char* c) {
    if (a == nullptr || b == nullptr || c == nullptr) return nullptr;
    const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    auto* joined = static_cast<char*>(qelm_s7_malloc(la + lb + lc + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, a, la);
    std::memcpy(joined + la, b, lb);
    std::memcpy(joined + la + lb, c, lc);
    joined[la + lb + lc] = '\0';
    return joined;
}

char* qelm_s7_str_concat(const char* a, const char* b) {
    return qelm_s7_str_concat3(a, b, "");
}

void qelm_s7_utf8_copy_truncated(char* dst, size_t capacity, const char* data, size_t length) {
    if (dst == nullptr || capacity == 0) return;
    // Zeroing the whole buffer first supplies the terminator and leaves every byte after the copy
    // as NUL.
    std::memset(dst, 0, capacity);
    if (data == nullptr) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t used = 0;
    while (used < length) {
        const size_t next = utf8SequenceLength(bytes + used, length - used);
        // Reserving capacity - 1 leaves room for the terminator, and the walk stops at the first
        // sequence that does not fit. With capacity 4, "abé" needs 4 bytes against 3 available, so
        // only "ab" is copied.
        if (used + next > capacity - 1) break;
        used += next;
    }
    std::memcpy(dst, data, used);
}

}  // extern "C"
