#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 in its strict form: shortest sequences only, no surrogates, nothing past U+10FFFF.

// The length of the valid UTF-8 sequence that starts at `at` (inside `text`) and its
// code point; 0 when the bytes there are not one (a stray continuation byte, a cut
// sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& c);

// Whether `text` is valid UTF-8 throughout or, when `lastMayBeCut`, up to a last sequence
// that its end cuts short: a lead byte and fewer continuation bytes than it needs, each of
// them allowed where it stands (as a text cut at a byte count ends), behind at least one
// whole multi-byte sequence, without which nothing says the text is UTF-8 at all.
bool isUtf8(std::string_view text, bool lastMayBeCut);
