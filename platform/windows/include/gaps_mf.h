// Declarations the mingw-w64 headers lack, from the platform documentation, and the DirectShow
// headers whose records and identifiers MFInitMediaTypeFromAMMediaType takes.
#pragma once

#include <amvideo.h>
#include <mmreg.h>
#include <uuids.h>

#ifndef MFBYTESTREAM_DOES_NOT_USE_NETWORK
#define MFBYTESTREAM_DOES_NOT_USE_NETWORK 0x00000800
#endif

// The platform names the MPEG-2 profile key for every video codec's profile too.
#ifndef MF_MT_VIDEO_PROFILE
#define MF_MT_VIDEO_PROFILE MF_MT_MPEG2_PROFILE
#endif

// The handler interface is declared by mfidl.h, its identifier is not.
inline constexpr GUID IID_IMFByteStreamHandler = {
    0xbb420aa4, 0x765b, 0x4a1f, {0x91, 0xfe, 0xd6, 0xa8, 0xa1, 0x43, 0x92, 0x4c}};

extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);

// The byte-stream handler interface of the source resolver (mfidl.h here does not declare it).
#ifndef __IMFByteStreamHandler_INTERFACE_DEFINED__
#define __IMFByteStreamHandler_INTERFACE_DEFINED__
struct IPropertyStore;
struct IMFByteStreamHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BeginCreateObject(IMFByteStream* byteStream, LPCWSTR url, DWORD flags,
                                                        IPropertyStore* props, IUnknown** cancelCookie,
                                                        IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                                      IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown* cancelCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxNumberOfBytesRequiredForResolution(QWORD* bytes) = 0;
};
#endif

// Subtypes that mfapi.h declares only for Windows 10 builds, while this one targets Windows 7:
// the wave format tag in the first field of the audio base GUID.
#if WINVER < 0x0A00
inline constexpr GUID MFAudioFormat_FLAC = {
    0x0000f1ac, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID MFAudioFormat_Opus = {
    0x0000704f, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
#endif
// 'AV01', which mfapi.h declares only for Windows 10 version 1709 builds, under this condition.
#if !(WDK_NTDDI_VERSION >= NTDDI_WIN10_RS3)
inline constexpr GUID MFVideoFormat_AV1 = {
    0x31305641, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
#endif
