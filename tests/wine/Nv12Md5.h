// The MD5 of an NV12 picture's visible part with its planes packed, as ffmpeg's framemd5 of nv12
// hashes it, from a buffer of `rows` luma rows of `pitch` bytes followed by the chroma plane.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Md5.h"

inline std::string Nv12Md5(const BYTE* data, LONG pitch, UINT32 rows, UINT32 width, UINT32 height)
{
    std::vector<uint8_t> packed;
    packed.reserve((size_t)width * height * 3 / 2);
    const BYTE* chroma = data + (size_t)pitch * rows;
    for (UINT32 row = 0; row < height; ++row)
        packed.insert(packed.end(), data + (size_t)pitch * row, data + (size_t)pitch * row + width);
    for (UINT32 row = 0; row < (height + 1) / 2; ++row)
        packed.insert(packed.end(), chroma + (size_t)pitch * row, chroma + (size_t)pitch * row + width);
    return flvsource::Md5Hex(packed.data(), packed.size());
}

// Wine's decoder pads the planes to whole macroblocks whatever the type's frame size says: a
// contiguous buffer's length tells the rows of its luma plane.
inline UINT32 Nv12Rows(DWORD length, LONG pitch, UINT32 typeRows)
{
    const UINT32 held = pitch > 0 ? (UINT32)((uint64_t)length * 2 / (3 * (uint64_t)pitch)) : 0;
    return held > typeRows ? held : typeRows;
}
