// The shell's property system as a property handler meets it: property keys, the read-only
// property store with its capabilities, and initialisation from a stream.
#pragma once

#include "com/propvariant.h"
#include "com/stream.h"

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool IsEqualPropertyKey(REFPROPERTYKEY a, REFPROPERTYKEY b)
{
    return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

DEFINE_GUID(IID_IPropertyStore, 0x886d8eeb, 0x8cf2, 0x4446, 0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99);
DEFINE_GUID(IID_IPropertyStoreCapabilities, 0xc8e2d566, 0x186e, 0x4d49, 0xbf, 0x41, 0x69, 0x09, 0xea, 0xd5, 0x6a,
            0xcc);
DEFINE_GUID(IID_IInitializeWithStream, 0xb824b49d, 0x22ac, 0x4161, 0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f);

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

#ifndef STG_E_ACCESSDENIED
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#endif
#ifndef ERROR_ALREADY_INITIALIZED
#define ERROR_ALREADY_INITIALIZED 1247L
#endif

struct IPropertyStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

struct IPropertyStoreCapabilities : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY key) = 0;
};

struct IInitializeWithStream : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) = 0;
};

// The system's keys for what Explorer shows of a media file: the format identifier and the
// property identifier of each, as the property system documents them.
#define QMX_DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
    inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}
#define QMX_SUMMARY_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0xF29F85E0, 0x4FF9, 0x1068, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9, id)
#define QMX_AUDIO_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0x64440490, 0x4C8B, 0x11D1, 0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03, id)
#define QMX_VIDEO_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0x64440491, 0x4C8B, 0x11D1, 0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03, id)
QMX_SUMMARY_KEY(PKEY_Title, 2);
QMX_SUMMARY_KEY(PKEY_Author, 4);
QMX_SUMMARY_KEY(PKEY_Comment, 6);
QMX_AUDIO_KEY(PKEY_Audio_Format, 2);
QMX_AUDIO_KEY(PKEY_Media_Duration, 3);
QMX_AUDIO_KEY(PKEY_Audio_EncodingBitrate, 4);
QMX_AUDIO_KEY(PKEY_Audio_SampleRate, 5);
QMX_AUDIO_KEY(PKEY_Audio_ChannelCount, 7);
QMX_VIDEO_KEY(PKEY_Video_FrameWidth, 3);
QMX_VIDEO_KEY(PKEY_Video_FrameHeight, 4);
QMX_VIDEO_KEY(PKEY_Video_FrameRate, 6);
QMX_VIDEO_KEY(PKEY_Video_EncodingBitrate, 8);
QMX_VIDEO_KEY(PKEY_Video_Compression, 10);
QMX_VIDEO_KEY(PKEY_Video_TotalBitrate, 43);
