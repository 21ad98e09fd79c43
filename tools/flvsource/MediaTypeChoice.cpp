#include "MediaTypeChoice.h"

namespace flvsource {

namespace {

HRESULT ChooseOnStream(IMFStreamDescriptor* stream, DWORD index)
{
    IMFMediaTypeHandler* handler = nullptr;
    HRESULT hr = stream->GetMediaTypeHandler(&handler);
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    hr = handler->GetMediaTypeCount(&count);
    if (SUCCEEDED(hr) && index < count) {
        IMFMediaType* type = nullptr;
        hr = handler->GetMediaTypeByIndex(index, &type);
        if (SUCCEEDED(hr)) {
            hr = handler->SetCurrentMediaType(type);
            type->Release();
        }
    }
    handler->Release();
    return hr;
}

} // namespace

HRESULT ChooseMediaType(IMFMediaSource* source, DWORD index)
{
    if (!source)
        return E_POINTER;
    IMFPresentationDescriptor* presentation = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    hr = presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        hr = presentation->GetStreamDescriptorByIndex(i, &selected, &stream);
        if (SUCCEEDED(hr)) {
            hr = ChooseOnStream(stream, index);
            stream->Release();
        }
    }
    presentation->Release();
    return hr;
}

} // namespace flvsource
