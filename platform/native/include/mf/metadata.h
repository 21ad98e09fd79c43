// The metadata service of a media source: its provider and the metadata it gives.
#pragma once

#include "mf/descriptors.h"

DEFINE_GUID(IID_IMFMetadataProvider, 0x56181d2d, 0xe221, 0x4adb, 0xb1, 0xc8, 0x3c, 0xee, 0x6a, 0x53, 0xf7, 0x6f);
DEFINE_GUID(IID_IMFMetadata, 0xf88cfb8c, 0xef16, 0x4991, 0xb4, 0x50, 0xcb, 0x8c, 0x69, 0xe5, 0x17, 0x04);
DEFINE_GUID(MF_METADATA_PROVIDER_SERVICE, 0xdb214084, 0x58a4, 0x4d2e, 0xb8, 0x4f, 0x6f, 0x75, 0x5b, 0x2f, 0x7a, 0x0d);
DEFINE_GUID(MF_PROPERTY_HANDLER_SERVICE, 0xa3face02, 0x32b8, 0x41dd, 0x90, 0xe7, 0x5f, 0xef, 0x7c, 0x89, 0x91, 0xb5);

struct IMFMetadata : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetLanguage(LPCWSTR language) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLanguage(LPWSTR* language) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllLanguages(PROPVARIANT* languages) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(LPCWSTR name, const PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(LPCWSTR name, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteProperty(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllPropertyNames(PROPVARIANT* names) = 0;
};

struct IMFMetadataProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetMFMetadata(IMFPresentationDescriptor* descriptor, DWORD streamId,
                                                    DWORD flags, IMFMetadata** metadata) = 0;
};
