// The platform's DirectShow media type, AM_MEDIA_TYPE, with the operations that fill it and
// own its format block. It adds no data, so a record is passed to the platform as one.
#pragma once

#include <cstdint>

#include "platform.h"

struct MediaTypeRecord : public AM_MEDIA_TYPE {
    MediaTypeRecord() { Init(); }
    ~MediaTypeRecord() { Free(); }

    // Every field 0, then fixed-size samples and a sample size of 1. Releases nothing: for a
    // new record or one that holds nothing.
    void Init();
    // Releases the format block (task memory) and the object reference.
    void Free();

    void SetMajorType(const GUID& type) { majortype = type; }
    void SetSubtype(const GUID& type) { subtype = type; }
    void SetFormatType(const GUID& type) { formattype = type; }
    void SetTemporalCompression(bool compressed) { bTemporalCompression = compressed ? TRUE : FALSE; }
    // A nonzero size also makes the samples fixed-size; 0 only makes them variable.
    void SetSampleSize(uint32_t size);

    // A format block of at least cb bytes, or null. The block already held is kept when it
    // has exactly cb bytes, or as a fallback when a new one cannot be had and it is large
    // enough. A block of 0 bytes is no block: the old one is released and null returned.
    [[nodiscard]] uint8_t* AllocFormat(uint32_t cb);
    // A block as AllocFormat gives it, filled with cb bytes; false when there is none.
    [[nodiscard]] bool SetFormat(const uint8_t* bytes, uint32_t cb);

    MediaTypeRecord(const MediaTypeRecord&) = delete;
    MediaTypeRecord& operator=(const MediaTypeRecord&) = delete;
};

static_assert(sizeof(MediaTypeRecord) == sizeof(AM_MEDIA_TYPE), "a record is passed to the platform as AM_MEDIA_TYPE");
