// Media subtypes named by a four-character code or a format tag.
#pragma once

#include <cstdint>

#include "platform.h"

// "abcd" read as a little-endian 32-bit number, the way the platform spells FOURCCs.
constexpr uint32_t FourCC(const char (&code)[5])
{
    return (uint32_t)(uint8_t)code[0] | ((uint32_t)(uint8_t)code[1] << 8) | ((uint32_t)(uint8_t)code[2] << 16) |
           ((uint32_t)(uint8_t)code[3] << 24);
}

// {fourcc-0000-0010-8000-00AA00389B71}.
inline GUID FourCCSubtype(uint32_t fourcc)
{
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
