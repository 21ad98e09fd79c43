// Big-endian field access: every integer in an FLV file and its script data is big-endian.
#pragma once

#include <cstdint>

inline uint16_t ReadBigEndian16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

inline uint32_t ReadBigEndian24(const uint8_t* p) { return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]; }

inline uint32_t ReadBigEndian32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

inline uint64_t ReadBigEndian64(const uint8_t* p)
{
    return ((uint64_t)ReadBigEndian32(p) << 32) | ReadBigEndian32(p + 4);
}

// A 24-bit two's complement field (the AVC composition time) as a signed value.
inline int32_t SignExtend24(uint32_t value)
{
    value &= 0xFFFFFFu;
    return (value & 0x800000u) ? (int32_t)(value | 0xFF000000u) : (int32_t)value;
}
