// Golden bytes in tests are written as hex text, as a capture shows them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelm_test {

// Converts golden bytes between hex text and byte vectors. hex() takes digits of either case and
// skips spaces, '|' and newlines even between the two digits of a byte, so "0A|f f" gives {0x0a,
// 0xff}. Any other character throws std::invalid_argument, and so does an odd digit count. toHex()
// writes lowercase pairs joined by single spaces, so the same bytes come back as "0a ff".
inline std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        else if (c == ' ' || c == '|' || c == '\n') continue;
        else throw std::invalid_argument("bad hex character");
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace qelm_test
