#pragma once

#include <string>
#include <string_view>

// The text of an S7 STRING's characters, as UTF-8. The PLC keeps one byte per character
// in its Western code page, Windows-1252, and raw bytes of that code page would show as
// escapes in a UTF-8 program. A string that is valid UTF-8 throughout was written as
// such and stays as it is, and so does one that fills its STRING's length
// (`fillsItsLength`), holds a whole multi-byte character and ends in a character that
// length cut within its bytes: the cut bytes stay, for the display rule to escape
// ("Größe Gr\xC3"). Without a whole multi-byte character before it, or in a shorter
// string, which was not cut, a last lead byte is a Windows-1252 letter ("Café", "Straß").
// Any other string is read byte by byte as Windows-1252. The choice is made for the whole string, so one text is never
// a mix of two readings. The five bytes that code page leaves undefined become the C1
// controls of the same value.
std::string s7StringText(std::string_view bytes, bool fillsItsLength);
