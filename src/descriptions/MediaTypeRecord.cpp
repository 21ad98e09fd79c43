#include "descriptions/MediaTypeRecord.h"

#include <cstring>

void MediaTypeRecord::Init()
{
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    formattype = GUID_NULL;
    pUnk = nullptr;
    cbFormat = 0;
    pbFormat = nullptr;
}

void MediaTypeRecord::Free()
{
    if (cbFormat != 0) {
        CoTaskMemFree(pbFormat);
        cbFormat = 0;
        pbFormat = nullptr;
    }
    if (pUnk) {
        pUnk->Release();
        pUnk = nullptr;
    }
}

void MediaTypeRecord::SetSampleSize(uint32_t size)
{
    if (size != 0) {
        lSampleSize = size;
        bFixedSizeSamples = TRUE;
    } else {
        bFixedSizeSamples = FALSE;
    }
}

uint8_t* MediaTypeRecord::AllocFormat(uint32_t cb)
{
    if (cb == cbFormat)
        return pbFormat;
    if (cb == 0) {
        // Task memory of 0 bytes may still be a block, which a record with cbFormat 0 would
        // never release.
        CoTaskMemFree(pbFormat);
        cbFormat = 0;
        pbFormat = nullptr;
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(CoTaskMemAlloc(cb));
    if (!block)
        return cbFormat >= cb ? pbFormat : nullptr;
    if (cbFormat != 0)
        CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = cb;
    return block;
}

bool MediaTypeRecord::SetFormat(const uint8_t* bytes, uint32_t cb)
{
    uint8_t* block = AllocFormat(cb);
    if (!block)
        return false;
    if (cb != 0 && bytes)
        std::memcpy(block, bytes, cb);
    return true;
}
