// Media types from the DirectShow records, attribute by attribute as the platform documents
// the mappings, in the order the platform's own conversion sets them.
#include "platform.h"

#include <cstdlib>
#include <cstring>

namespace {

// The MF subtype of a wave format tag or four-character code: the tag in the first field.
GUID SubtypeOf(DWORD code)
{
    // Only the first field of the base GUID changes, so tag 1 gives a GUID equal to
    // MFAudioFormat_PCM, which the comparison with PCM and float in
    // MFInitMediaTypeFromWaveFormatEx depends on.
    GUID subtype = MFAudioFormat_Base;
    subtype.Data1 = code;
    return subtype;
}

constexpr WORD WaveFormatExtensible = 0xFFFE;
constexpr UINT32 ExtensibleExtraBytes = 22; // valid bits, channel mask, subformat GUID

constexpr DWORD BitmapRgb = 0;
constexpr DWORD BitmapBitfields = 3;

// The bytes of a VIDEOINFOHEADER's colour table or masks, which are not user data.
UINT32 ColourTableBytes(const BITMAPINFOHEADER& header)
{
    // Bitfield formats carry three DWORD masks, 12 bytes at every bit depth, so this case comes
    // before the palette arithmetic.
    if (header.biCompression == BitmapBitfields)
        return 3 * sizeof(DWORD);
    if (header.biCompression == BitmapRgb && header.biBitCount <= 8) {
        // A biClrUsed of 0 stands for the full palette: 8 bits give 256 entries and 1024 bytes,
        // while a biClrUsed of 16 gives 64 bytes.
        UINT32 colours = header.biClrUsed ? header.biClrUsed : (1u << header.biBitCount);
        return colours * 4;
    }
    // With no table, every byte behind the header counts as user data.
    return 0;
}

// What every converted AM_MEDIA_TYPE carries after its format's own attributes.
HRESULT SetRecordAttributes(IMFMediaType* type, const AM_MEDIA_TYPE& record)
{
    // The flag is inverted, because temporally compressed samples depend on others. It is written
    // in both cases, so for audio it replaces the 1 that MFInitMediaTypeFromWaveFormatEx may have
    // set for PCM or float.
    HRESULT hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, record.bTemporalCompression ? 0 : 1);
    if (SUCCEEDED(hr) && record.bFixedSizeSamples)
        hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, record.lSampleSize);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_AM_FORMAT_TYPE, record.formattype);
    return hr;
}

HRESULT InitFromVideoInfo(IMFMediaType* type, const AM_MEDIA_TYPE& record)
{
    // The length is checked before the cast, so the header's fields are read only when the block
    // holds all of them.
    if (!record.pbFormat || record.cbFormat < sizeof(VIDEOINFOHEADER))
        return MF_E_INVALIDMEDIATYPE;
    const VIDEOINFOHEADER& info = *reinterpret_cast<const VIDEOINFOHEADER*>(record.pbFormat);
    UINT32 extra = record.cbFormat - (UINT32)sizeof(VIDEOINFOHEADER);
    UINT32 colourTable = ColourTableBytes(info.bmiHeader);
    // The table size comes from header fields and may exceed the bytes present, so it is clamped.
    // With 1040 bytes behind the header and a 1024-byte table, 16 bytes of user data remain; with
    // 40 bytes, the pointer stops at the block's end and the count is 0.
    const BYTE* userData = record.pbFormat + sizeof(VIDEOINFOHEADER) + (colourTable < extra ? colourTable : extra);
    UINT32 userBytes = colourTable < extra ? extra - colourTable : 0;

    // Clearing comes after the checks, so a record that fails them leaves the type untouched. A
    // failure further down leaves it partly filled.
    HRESULT hr = type->DeleteAllItems();
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, record.majortype);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, record.subtype);
    // A VIDEOINFOHEADER has square pixels and progressive frames.
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    // A negative height marks a top-down picture, and only the magnitude is kept: -480 becomes
    // 480.
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, (UINT32)std::labs(info.bmiHeader.biWidth),
                                (UINT32)std::labs(info.bmiHeader.biHeight));
    // A zero or negative duration sets no frame rate. The test also keeps a negative value from
    // turning into a huge unsigned one in the cast.
    if (SUCCEEDED(hr) && info.AvgTimePerFrame > 0) {
        UINT32 numerator = 0, denominator = 0;
        hr = MFAverageTimePerFrameToFrameRate((UINT64)info.AvgTimePerFrame, &numerator, &denominator);
        if (SUCCEEDED(hr))
            hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, numerator, denominator);
    }
    if (SUCCEEDED(hr) && info.dwBitRate)
        hr = type->SetUINT32(MF_MT_AVG_BITRATE, info.dwBitRate);
    if (SUCCEEDED(hr) && info.dwBitErrorRate)
        hr = type->SetUINT32(MF_MT_AVG_BIT_ERROR_RATE, info.dwBitErrorRate);
    if (SUCCEEDED(hr) && userBytes)
        hr = type->SetBlob(MF_MT_USER_DATA, userData, userBytes);
    if (SUCCEEDED(hr))
        hr = SetRecordAttributes(type, record);
    return hr;
}

HRESULT InitFromWaveFormat(IMFMediaType* type, const AM_MEDIA_TYPE& record)
{
    if (!record.pbFormat || record.cbFormat < sizeof(WAVEFORMATEX))
        return MF_E_INVALIDMEDIATYPE;
    // This call clears the type before filling it, so the record's own attributes have to be set
    // afterwards or they would be lost.
    HRESULT hr = MFInitMediaTypeFromWaveFormatEx(type, reinterpret_cast<const WAVEFORMATEX*>(record.pbFormat),
                                                 record.cbFormat);
    if (hr == E_INVALIDARG)
        return MF_E_INVALIDMEDIATYPE; // the extra bytes run past the format block
    // The record's subtype replaces the one derived from the wave format's tag or subformat.
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, record.subtype);
    if (SUCCEEDED(hr))
        hr = SetRecordAttributes(type, record);
    return hr;
}

// Durations are in units of 100 nanoseconds, and the rate is Numerator / Denominator frames a
// second.
struct FrameRateEntry {
    UINT64 AverageTimePerFrame;
    UINT32 Numerator, Denominator;
};

// The platform's table of common frame durations, so that 29.97 frames a second stays exact.
constexpr FrameRateEntry CommonFrameRates[] = {
    {166833, 60000, 1001}, {333667, 30000, 1001}, {417188, 24000, 1001}, {166667, 60, 1},
    {333333, 30, 1},       {200000, 50, 1},       {400000, 25, 1},       {416667, 24, 1},
};

// Euclid's algorithm. A zero b returns a at once; the caller passes two nonzero values, so its
// divisions by the result are defined.
UINT64 GreatestCommonDivisor(UINT64 a, UINT64 b)
{
    while (b) {
        UINT64 rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

} // namespace

STDAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WAVEFORMATEX* format, UINT32 size)
{
    if (!type || !format)
        return E_POINTER;
    // The size test comes first, so the subtraction cannot wrap and cbSize is read only when it
    // lies inside the block. The header has 18 bytes: with cbSize 22 a size of 40 just passes and
    // 39 fails.
    if (size < sizeof(WAVEFORMATEX) || format->cbSize > size - sizeof(WAVEFORMATEX))
        return E_INVALIDARG;
    const BYTE* extra = reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
    UINT32 extraBytes = format->cbSize;
    GUID subtype = SubtypeOf(format->wFormatTag);
    WORD validBits = 0;
    DWORD channelMask = 0;
    // An extensible tag with fewer than 22 extra bytes is handled as a plain format: the subtype
    // comes from the tag and the extra bytes become user data.
    bool extensible = format->wFormatTag == WaveFormatExtensible && extraBytes >= ExtensibleExtraBytes;
    if (extensible) {
        // WAVEFORMATEXTENSIBLE: valid bits (2 bytes), channel mask (4), the subtype GUID (16).
        validBits = (WORD)(extra[0] | extra[1] << 8);
        // Assembling the mask byte by byte, lowest first, needs no alignment: 03 00 00 00 gives 3.
        channelMask = (DWORD)extra[2] | (DWORD)extra[3] << 8 | (DWORD)extra[4] << 16 | (DWORD)extra[5] << 24;
        std::memcpy(&subtype, extra + 6, sizeof(GUID));
        // Whatever follows the 22 extensible bytes is user data, so a cbSize of 30 leaves 8 bytes.
        extra += ExtensibleExtraBytes;
        extraBytes -= ExtensibleExtraBytes;
    }

    HRESULT hr = type->DeleteAllItems();
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, format->nChannels);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format->nSamplesPerSec);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format->nAvgBytesPerSec);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, format->nBlockAlign);
    // Zero bits per sample leaves the attribute out instead of storing a 0.
    if (SUCCEEDED(hr) && format->wBitsPerSample)
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, format->wBitsPerSample);
    // Valid bits of 0 are left out, whereas the channel mask of an extensible format is stored
    // even when it is 0.
    if (SUCCEEDED(hr) && extensible && validBits)
        hr = type->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, validBits);
    if (SUCCEEDED(hr) && extensible)
        hr = type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, channelMask);
    if (SUCCEEDED(hr) && extraBytes)
        hr = type->SetBlob(MF_MT_USER_DATA, extra, extraBytes);
    // Uncompressed samples stand alone.
    if (SUCCEEDED(hr) && (IsEqualGUID(subtype, MFAudioFormat_PCM) || IsEqualGUID(subtype, MFAudioFormat_Float)))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return hr;
}

STDAPI MFInitMediaTypeFromAMMediaType(IMFMediaType* type, const AM_MEDIA_TYPE* record)
{
    if (!type || !record)
        return E_POINTER;
    // Both GUIDs must match. A known format type under another major type falls through to
    // E_NOTIMPL with the type unchanged.
    if (IsEqualGUID(record->formattype, FORMAT_VideoInfo) && IsEqualGUID(record->majortype, MEDIATYPE_Video))
        return InitFromVideoInfo(type, *record);
    if (IsEqualGUID(record->formattype, FORMAT_WaveFormatEx) && IsEqualGUID(record->majortype, MEDIATYPE_Audio))
        return InitFromWaveFormat(type, *record);
    // The platform's conversion does not know this pairing of major type and format type.
    return E_NOTIMPL;
}

STDAPI MFAverageTimePerFrameToFrameRate(UINT64 averageTimePerFrame, UINT32* numerator, UINT32* denominator)
{
    if (!numerator || !denominator)
        return E_POINTER;
    // Only an exact duration matches. 333667 gives 30000/1001, while 333668 misses the table and
    // is reduced below to 2500000/83417.
    for (const FrameRateEntry& entry : CommonFrameRates) {
        if (entry.AverageTimePerFrame == averageTimePerFrame) {
            *numerator = entry.Numerator;
            *denominator = entry.Denominator;
            return S_OK;
        }
    }
    // This must precede the reduction, where a duration of 0 would come out as 1/0.
    if (averageTimePerFrame == 0) {
        *numerator = *denominator = 0; // no frame duration, no rate: what the platform answers
        return S_OK;
    }
    // A second has 10,000,000 units of 100 nanoseconds. A duration of 100000 has the divisor
    // 100000 and gives 100/1.
    UINT64 top = 10000000, bottom = averageTimePerFrame;
    UINT64 divisor = GreatestCommonDivisor(top, bottom);
    top /= divisor;
    bottom /= divisor;
    // Durations of hours per frame only keep the rate's order of magnitude.
    while (bottom > 0xFFFFFFFFull) {
        // Rounding up keeps the numerator at 1 or more, since (1 + 1) / 2 is 1 again. Halving both
        // sides keeps the ratio roughly the same until the denominator fits 32 bits.
        top = (top + 1) / 2;
        bottom /= 2;
    }
    *numerator = (UINT32)top;
    *denominator = (UINT32)bottom;
    return S_OK;
}
