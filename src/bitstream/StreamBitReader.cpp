#include "bitstream/StreamBitReader.h"

HRESULT StreamBitReader::Init(IStreamReader* reader, int64_t position, int32_t size)
{
    if (!reader)
        return E_POINTER;
    if (size < 0)
        return E_INVALIDARG;
    Reader = reader;
    Position = position;
    Remaining = size;
    Cache = 0;
    CachedBits = 0;
    return S_OK;
}

int32_t StreamBitReader::ReadBits(int32_t n, uint32_t* value)
{
    if (n < 1 || n > 32 || !value)
        return E_INVALIDARG;
    uint64_t result = 0;
    while (n > 0) {
        if (CachedBits == 0) {
            if (Remaining == 0)
                return 3;
            int32_t k = Remaining < 4 ? Remaining : 4;
            uint8_t fetched[4];
            HRESULT hr = Reader->SyncRead(Position, k, fetched);
            if (hr != S_OK)
                return hr;
            Position += k;
            Remaining -= k;
            for (int32_t i = 0; i < k; ++i) {
                Cache |= (uint32_t)fetched[i] << (24 - CachedBits);
                CachedBits += 8;
            }
        }
        int32_t m = n < CachedBits ? n : CachedBits;
        // 64-bit intermediates: a shift by the full 32 bits is undefined on a 32-bit value.
        result = (result << m) | ((uint64_t)Cache >> (32 - m));
        Cache = (uint32_t)((uint64_t)Cache << m);
        CachedBits -= m;
        n -= m;
    }
    *value = (uint32_t)result;
    return 0;
}

int32_t StreamBitReader::ReadBytes(int32_t n, uint8_t* out)
{
    if (n < 0 || (CachedBits % 8) != 0 || (n > 0 && !out))
        return E_INVALIDARG;
    if ((int64_t)(CachedBits / 8) + Remaining < n)
        return 3;
    while (CachedBits > 0 && n > 0) {
        *out++ = (uint8_t)(Cache >> 24);
        Cache <<= 8;
        CachedBits -= 8;
        --n;
    }
    if (n > 0) {
        HRESULT hr = Reader->SyncRead(Position, n, out);
        if (hr != S_OK)
            return hr;
        Position += n;
        Remaining -= n;
    }
    return 0;
}
