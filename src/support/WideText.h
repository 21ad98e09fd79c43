// UTF-8 to and from the platform's wide strings: UTF-16 where WCHAR has 16 bits (Windows),
// UTF-32 where it has 32 (the native stand-in). Bytes that are no UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

typedef std::basic_string<WCHAR> WideString;

namespace widetext {

constexpr uint32_t Replacement = 0xFFFD;

// The code point at `at`, which moves past it; a malformed or overlong sequence, a surrogate
// or a value past U+10FFFF is one U+FFFD per byte that starts it.
inline uint32_t NextCodePoint(const std::string& text, size_t& at)
{
    const uint8_t lead = (uint8_t)text[at++];
    if (lead < 0x80)
        return lead;
    int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? (lead <= 0xEF ? 2 : -1) : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || at + extra > text.size())
        return Replacement;
    uint32_t code = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        const uint8_t next = (uint8_t)text[at + i];
        if ((next & 0xC0) != 0x80)
            return Replacement;
        code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < Smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return Replacement;
    at += extra;
    return code;
}

} // namespace widetext

inline WideString WideFromUtf8(const std::string& text)
{
    WideString wide;
    wide.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = widetext::NextCodePoint(text, at);
        if (sizeof(WCHAR) == 2 && code >= 0x10000) {
            code -= 0x10000;
            wide += (WCHAR)(0xD800 + (code >> 10));
            wide += (WCHAR)(0xDC00 + (code & 0x3FF));
        } else {
            wide += (WCHAR)code;
        }
    }
    return wide;
}

inline std::string Utf8FromWide(const WCHAR* wide)
{
    std::string text;
    for (; wide && *wide; ++wide) {
        uint32_t code = (uint32_t)*wide;
        if (sizeof(WCHAR) == 2 && code >= 0xD800 && code <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + ((uint32_t)*++wide - 0xDC00);
        else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            code = widetext::Replacement;
        if (code < 0x80) {
            text += (char)code;
        } else if (code < 0x800) {
            text += (char)(0xC0 | (code >> 6));
            text += (char)(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += (char)(0xE0 | (code >> 12));
            text += (char)(0x80 | ((code >> 6) & 0x3F));
            text += (char)(0x80 | (code & 0x3F));
        } else {
            text += (char)(0xF0 | (code >> 18));
            text += (char)(0x80 | ((code >> 12) & 0x3F));
            text += (char)(0x80 | ((code >> 6) & 0x3F));
            text += (char)(0x80 | (code & 0x3F));
        }
    }
    return text;
}
