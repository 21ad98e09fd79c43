/*
 * Formats a GUID as braced uppercase hex in a wide buffer, returning 39 characters counting the
 * terminator, or 0 when the buffer is null or too small.
 */
#include "platform.h"

#include <cstdio>

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    // 32 digits, 4 hyphens and 2 braces.
    constexpr int Length = 38;
    if (!buffer || size < Length + 1)
        return 0;
    char text[Length + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    for (int i = 0; i <= Length; ++i)
        buffer[i] = (WCHAR)text[i];
    return Length + 1;
}
