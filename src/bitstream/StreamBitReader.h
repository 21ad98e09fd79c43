// Big-endian bit fields and byte runs from a window of the file, fetched through the reader
// four bytes at a time and never beyond the window.
#pragma once

#include <cstdint>

#include "readers/IStreamReader.h"

struct StreamBitReader {
    IStreamReader* Reader = nullptr; // not owned; no reference is taken
    int64_t Position = 0;            // file position of the next byte to fetch
    uint32_t Cache = 0;              // fetched bits not yet consumed, left-aligned
    int32_t CachedBits = 0;
    int32_t Remaining = 0;           // bytes of the window not yet fetched

    // E_POINTER for a null reader, E_INVALIDARG for a negative window.
    HRESULT Init(IStreamReader* reader, int64_t position, int32_t size);
    // 0 done; 3 the window is exhausted; otherwise the reader's result. n is 1 to 32.
    int32_t ReadBits(int32_t n, uint32_t* value);
    // Whole bytes, on a byte boundary only (E_INVALIDARG otherwise); results as ReadBits.
    int32_t ReadBytes(int32_t n, uint8_t* out);
};
