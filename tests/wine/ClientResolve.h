// The Wine clients' way to a source: the platform's source resolver, as a player asks it.
#pragma once

#include <mfidl.h>

#include <string>

namespace wineclient {

// The resolver's object of the given kind for a URL, or for a byte stream with the URL as its name.
template <typename Interface>
HRESULT Resolve(const std::wstring& url, IMFByteStream* stream, DWORD flags, REFIID iid, Interface** object)
{
    IMFSourceResolver* resolver = nullptr;
    HRESULT hr = MFCreateSourceResolver(&resolver);
    if (FAILED(hr))
        return hr;
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    IUnknown* unknown = nullptr;
    if (stream)
        hr = resolver->CreateObjectFromByteStream(stream, url.c_str(), flags, nullptr, &type, &unknown);
    else
        hr = resolver->CreateObjectFromURL(url.c_str(), flags, nullptr, &type, &unknown);
    resolver->Release();
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(iid, reinterpret_cast<void**>(object));
    if (unknown)
        unknown->Release();
    return hr;
}

inline HRESULT ResolveSource(const std::wstring& url, IMFByteStream* stream, IMFMediaSource** source)
{
    return Resolve(url, stream, MF_RESOLUTION_MEDIASOURCE, IID_IMFMediaSource, source);
}

} // namespace wineclient
