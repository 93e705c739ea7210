// NUL-terminated strings from the hook table, and the cut of UTF-8 text to a
// buffer's size.
#ifndef QELM_S7_TEXT_H
#define QELM_S7_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* New strings, released with qelm_s7_free; null when memory runs out or an
 * argument is null. */
char* qelm_s7_str_dup(const char* text);
/* length bytes of data (which need not be terminated) and a NUL. */
char* qelm_s7_str_dup_n(const char* data, size_t length);
char* qelm_s7_str_concat(const char* a, const char* b);
char* qelm_s7_str_concat3(const char* a, const char* b, const char* c);

/* Copies as much of the UTF-8 text (data, length) into dst as fits in
 * capacity - 1 bytes without splitting a character, and terminates it.
 * Bytes that are not well-formed UTF-8 are copied as single characters.
 * Nothing happens for a null dst or capacity 0. */
void qelm_s7_utf8_copy_truncated(char* dst, size_t capacity, const char* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
