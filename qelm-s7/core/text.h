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

/* Names the PLC sends may hold NUL bytes; in the names the library hands
 * out each is written as the two characters backslash and zero, so that a
 * name stays one C string that holds all of it. */
/* NUL bytes among the length bytes of data. */
size_t qelm_s7_nul_count(const char* data, size_t length);
/* Writes the length bytes of data at `at`, each NUL escaped; returns the end
 * (length plus the NUL count further on). */
char* qelm_s7_write_escaping_nul(char* at, const char* data, size_t length);
/* The escaped name and a NUL in a new string, as qelm_s7_str_dup_n. */
char* qelm_s7_str_dup_escaping_nul(const char* data, size_t length);

/* Copies as much of the UTF-8 text (data, length) into dst as fits in
 * capacity - 1 bytes without splitting a character, and terminates it.
 * Bytes that are not well-formed UTF-8 are copied as single characters.
 * Nothing happens for a null dst or capacity 0. */
void qelm_s7_utf8_copy_truncated(char* dst, size_t capacity, const char* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
