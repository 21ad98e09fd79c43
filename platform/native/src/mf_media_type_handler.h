// The media type handler of a stand-in stream descriptor: the stream's list of media types
// and its current type.
#pragma once

#include <mutex>
#include <vector>

#include "mf_ref_counted.h"

namespace qmx_native {

class MediaTypeHandler : public RefCounted<IMFMediaTypeHandler> {
public:
    // Takes a reference on every type; none of them may be null.
    MediaTypeHandler(IMFMediaType* const* types, DWORD count);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override;

private:
    ~MediaTypeHandler() override;

    std::mutex Lock;
    std::vector<IMFMediaType*> Types;
    IMFMediaType* Current = nullptr;
};

} // namespace qmx_native
