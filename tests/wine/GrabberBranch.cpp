#include "GrabberBranch.h"

#include <initializer_list>

#include "Nv12Md5.h"

HRESULT STDMETHODCALLTYPE CountingGrabber::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFClockStateSink) ||
        IsEqualIID(riid, IID_IMFSampleGrabberSinkCallback)) {
        *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CountingGrabber::AddRef() { return (ULONG)InterlockedIncrement(&References); }

ULONG STDMETHODCALLTYPE CountingGrabber::Release()
{
    LONG count = InterlockedDecrement(&References);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE CountingGrabber::OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG, const BYTE* data,
                                                          DWORD size)
{
    InterlockedIncrement(&Buffers);
    InterlockedExchangeAdd(&Bytes, (LONG)size);
    if (!Record.Listing)
        return S_OK;
    if (Record.Width) {
        // The sink's buffers are contiguous: rows of the picture's own width.
        const LONG pitch = (LONG)Record.Width;
        if ((uint64_t)size * 2 < (uint64_t)pitch * Record.Height * 3)
            return E_UNEXPECTED;
        const std::string md5 = Nv12Md5(data, pitch, Nv12Rows(size, pitch, Record.Height), Record.Width, Record.Height);
        std::fprintf(Record.Listing, "frame time=%lld md5=%s\n", (long long)time, md5.c_str());
    } else {
        std::fprintf(Record.Listing, "buffer time=%lld bytes=%lu\n", (long long)time, (unsigned long)size);
        if (Record.Data && size && std::fwrite(data, 1, size, Record.Data) != size)
            return E_FAIL;
    }
    return S_OK;
}

HRESULT AddGrabberBranch(IMFTopology* topology, IMFMediaSource* source, IMFPresentationDescriptor* presentation,
                         IMFStreamDescriptor* stream, IMFMediaType* sinkType,
                         IMFSampleGrabberSinkCallback* grabber, bool ignoreClock)
{
    IMFActivate* sink = nullptr;
    IMFTopologyNode* from = nullptr;
    IMFTopologyNode* to = nullptr;
    HRESULT hr = MFCreateSampleGrabberSinkActivate(sinkType, grabber, &sink);
    if (SUCCEEDED(hr) && ignoreClock)
        hr = sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE);
    if (SUCCEEDED(hr))
        hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &from);
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_SOURCE, source);
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation);
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream);
    if (SUCCEEDED(hr))
        hr = topology->AddNode(from);
    if (SUCCEEDED(hr))
        hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &to);
    if (SUCCEEDED(hr))
        hr = to->SetObject(sink);
    if (SUCCEEDED(hr))
        hr = topology->AddNode(to);
    if (SUCCEEDED(hr))
        hr = from->ConnectOutput(0, to, 0);
    for (IUnknown* object : {static_cast<IUnknown*>(sink), static_cast<IUnknown*>(from), static_cast<IUnknown*>(to)}) {
        if (object)
            object->Release();
    }
    return hr;
}
