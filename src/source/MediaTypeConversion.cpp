#include "source/MediaTypeConversion.h"

#include "support/Result.h"

namespace {

constexpr WORD ExtensibleFieldsSize = 22; // valid bits, channel mask, SubFormat

bool HasSubtype(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && !IsEqualGUID(subtype, GUID_NULL);
}

HRESULT SetTrailingBytes(IMFMediaType* type, const BYTE* format, ULONG formatSize, ULONG headerSize)
{
    if (formatSize <= headerSize)
        return S_OK;
    return type->SetBlob(MF_MT_USER_DATA, format + headerSize, formatSize - headerSize);
}

HRESULT FromVideoInfo(IMFMediaType* type, const AM_MEDIA_TYPE* record)
{
    if (record->cbFormat < sizeof(VIDEOINFOHEADER) || !record->pbFormat)
        return MF_E_INVALIDMEDIATYPE;
    const VIDEOINFOHEADER* video = reinterpret_cast<const VIDEOINFOHEADER*>(record->pbFormat);
    RETURN_IF_FAILED(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, (UINT32)video->bmiHeader.biWidth,
                                        (UINT32)video->bmiHeader.biHeight));
    if (video->AvgTimePerFrame > 0) {
        UINT32 numerator = 0, denominator = 0;
        RETURN_IF_FAILED(MFAverageTimePerFrameToFrameRate((UINT64)video->AvgTimePerFrame, &numerator, &denominator));
        RETURN_IF_FAILED(MFSetAttributeRatio(type, MF_MT_FRAME_RATE, numerator, denominator));
    }
    RETURN_IF_FAILED(MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
    return SetTrailingBytes(type, record->pbFormat, record->cbFormat, sizeof(VIDEOINFOHEADER));
}

HRESULT FromWaveFormat(IMFMediaType* type, const AM_MEDIA_TYPE* record)
{
    if (record->cbFormat < sizeof(WAVEFORMATEX) || !record->pbFormat)
        return MF_E_INVALIDMEDIATYPE;
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(record->pbFormat);
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, wave->nChannels));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, wave->nSamplesPerSec));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, wave->nAvgBytesPerSec));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, wave->nBlockAlign));
    if (wave->wBitsPerSample)
        RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, wave->wBitsPerSample));
    ULONG size = sizeof(WAVEFORMATEX) + wave->cbSize;
    // The user data follows the format structure, WAVEFORMATEXTENSIBLE's fields included.
    const ULONG structure = sizeof(WAVEFORMATEX) +
                            (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize >= ExtensibleFieldsSize
                                 ? ExtensibleFieldsSize
                                 : 0);
    return SetTrailingBytes(type, record->pbFormat, size < record->cbFormat ? size : record->cbFormat, structure);
}


// A WAVEFORMATEXTENSIBLE with nothing behind it. The platform documents the user data of a
// converted wave format as the bytes after the format structure, so such a type has none;
// some conversions keep the extensible fields as user data all the same.
bool IsBareExtensibleWave(const AM_MEDIA_TYPE* record)
{
    if (!IsEqualGUID(record->formattype, FORMAT_WaveFormatEx) || !record->pbFormat ||
        record->cbFormat < sizeof(WAVEFORMATEX))
        return false;
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(record->pbFormat);
    return wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize == ExtensibleFieldsSize;
}

} // namespace

HRESULT InitMediaTypeFromRecord(IMFMediaType* type, const AM_MEDIA_TYPE* record)
{
    if (!type || !record)
        return E_POINTER;
    HRESULT hr = MFInitMediaTypeFromAMMediaType(type, record);
    if (SUCCEEDED(hr) && HasSubtype(type)) {
        if (IsBareExtensibleWave(record))
            (void)type->DeleteItem(MF_MT_USER_DATA);
        return hr;
    }

    RETURN_IF_FAILED(type->DeleteAllItems());
    RETURN_IF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, record->majortype));
    RETURN_IF_FAILED(type->SetGUID(MF_MT_SUBTYPE, record->subtype));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, record->bFixedSizeSamples ? 1 : 0));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_SAMPLE_SIZE, record->lSampleSize));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, record->bTemporalCompression ? 0 : 1));
    RETURN_IF_FAILED(type->SetGUID(MF_MT_AM_FORMAT_TYPE, record->formattype));
    if (IsEqualGUID(record->formattype, FORMAT_VideoInfo))
        return FromVideoInfo(type, record);
    if (IsEqualGUID(record->formattype, FORMAT_WaveFormatEx))
        return FromWaveFormat(type, record);
    return FAILED(hr) ? hr : MF_E_INVALIDMEDIATYPE;
}
