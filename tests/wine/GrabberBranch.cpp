#include "GrabberBranch.h"

#include <initializer_list>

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

HRESULT STDMETHODCALLTYPE CountingGrabber::OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE*,
                                                          DWORD size)
{
    InterlockedIncrement(&Buffers);
    InterlockedExchangeAdd(&Bytes, (LONG)size);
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
