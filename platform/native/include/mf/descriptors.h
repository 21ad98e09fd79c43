// Stream and presentation descriptors with the media type handler of a stream.
#pragma once

#include "mf/media_type.h"

DEFINE_GUID(IID_IMFMediaTypeHandler, 0xe93dcf6c, 0x4b07, 0x4e1e, 0x81, 0x23, 0xaa, 0x16, 0xed, 0x6e, 0xad, 0xf5);
DEFINE_GUID(IID_IMFStreamDescriptor, 0x56c03d9c, 0x9dbb, 0x45f5, 0xab, 0x4b, 0xd8, 0x0f, 0x47, 0xc0, 0x59, 0x38);
DEFINE_GUID(IID_IMFPresentationDescriptor, 0x03cb2711, 0x24d7, 0x4db6, 0xa1, 0x7f, 0xf3, 0xa7, 0xa4, 0x79, 0xa5, 0x36);

// The presentation's duration in 100-nanosecond units (UINT64).
DEFINE_GUID(MF_PD_DURATION, 0x6c990d33, 0xbb8e, 0x477a, 0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a);

struct IMFMediaTypeHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;
};

struct IMFStreamDescriptor : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
};

struct IMFPresentationDescriptor : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                                 IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) = 0;
};

STDAPI MFCreateStreamDescriptor(DWORD identifier, DWORD typeCount, IMFMediaType** types,
                                IMFStreamDescriptor** descriptor);
// Every stream starts deselected. Clone copies the attributes and the selection and shares the
// stream descriptors, as the platform's does.
STDAPI MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                      IMFPresentationDescriptor** presentation);
