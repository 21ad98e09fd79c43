// FLVSource: choosing the reader, stream creation and shutdown.
#include <cwctype>
#include <new>

#include "readers/FileReader.h"
#include "readers/StreamReader.h"
#include "source/FLVSource.h"
#include "source/MediaTypeConversion.h"
#include "source/PlatformMediaType.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

bool StartsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        if (!*text || std::towlower(*text) != std::towlower(*prefix))
            return false;
    }
    return true;
}

} // namespace

IStreamReader* FLVSource::ChooseReader(IMFByteStream* byteStream, const wchar_t* url)
{
    bool direct = url && !StartsWithIgnoringCase(url, L"http:") && !StartsWithIgnoringCase(url, L"https:") &&
                  !StartsWithIgnoringCase(url, L"ftp:");
    if (direct) {
        const wchar_t* path = url;
        if (StartsWithIgnoringCase(path, L"file:///"))
            path += 8;
        if (StartsWithIgnoringCase(path, L"file://"))
            path += 7;
        CFileReader* file = new (std::nothrow) CFileReader;
        if (file && SUCCEEDED(file->Open(path)))
            return file;
        if (file)
            file->Release(); // not an error: the byte stream serves instead
    }
    return new (std::nothrow) StreamReader(byteStream);
}

HRESULT FLVSource::Open(IMFByteStream* byteStream, const wchar_t* url)
{
    if (!byteStream) {
        Shutdown();
        return E_FAIL;
    }
    AutoLock lock(Lock);
    ReleaseStreams();
    Fixups.Clear();
    if (Reader) {
        Reader->Release();
        Reader = nullptr;
    }

    Reader = ChooseReader(byteStream, url);
    HRESULT hr = Reader ? ScanFile(Reader) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        State = SourceState::Opening;
        if (FoundTypes & FLVTypeFlags::Video)
            (void)CreateStream(Video, VideoStreamId); // a stream that cannot be made is simply absent
        if (FoundTypes & FLVTypeFlags::Audio)
            (void)CreateStream(Audio, AudioStreamId);
        hr = S_OK;
    }
    LastSampleTime = 0;
    StartPosition = 0;
    Rate.store(1.0);
    StopPosition = NoStopPosition;
    if (SUCCEEDED(hr))
        hr = BuildPresentationDescriptor();
    if (FAILED(hr))
        Shutdown();
    return hr;
}

HRESULT FLVSource::CreateStream(SampleEntry& description, uint8_t streamId)
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i] && StreamIds[i] == streamId)
            return S_OK;
    }
    DWORD typeCount;
    if (description.TagType == FLVTagVideo)
        typeCount = 2;
    else if (description.TagType == FLVTagAudio)
        typeCount = 1;
    else
        return E_FAIL;

    // The platform's decoders' type first, current by default; then the description's own.
    IMFMediaType* types[3] = {};
    DWORD made = 0;
    HRESULT hr = CreatePlatformMediaType(description, &types[0]);
    if (hr == S_OK)
        made = 1;
    else if (hr == S_FALSE)
        hr = S_OK;
    for (DWORD index = 0; index < typeCount && SUCCEEDED(hr); ++index) {
        MediaTypeRecord record;
        hr = description.GetMediaType((int32_t)index, record);
        if (hr == VFW_S_NO_MORE_ITEMS) {
            hr = S_OK;
            break;
        }
        IMFMediaType* type = nullptr;
        if (SUCCEEDED(hr))
            hr = MFCreateMediaType(&type);
        if (SUCCEEDED(hr))
            hr = InitMediaTypeFromRecord(type, &record);
        record.Free();
        if (SUCCEEDED(hr))
            types[made++] = type;
        else if (type)
            type->Release();
    }

    IMFStreamDescriptor* descriptor = nullptr;
    IMFMediaTypeHandler* handler = nullptr;
    FLVStream* stream = nullptr;
    if (SUCCEEDED(hr) && made == 0)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = MFCreateStreamDescriptor(streamId, made, types, &descriptor);
    if (SUCCEEDED(hr))
        hr = descriptor->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->SetCurrentMediaType(types[0]);
    if (SUCCEEDED(hr)) {
        HRESULT created = S_OK;
        stream = new (std::nothrow) FLVStream(this, descriptor, &description, streamId, created);
        hr = stream ? created : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && StreamCount >= MaxStreams)
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        Streams[StreamCount] = stream;
        Streams[StreamCount]->AddRef();
        StreamIds[StreamCount] = streamId;
        ++StreamCount;
        HasVideo = HasVideo || description.TagType == FLVTagVideo;
    }
    if (stream) {
        if (FAILED(hr))
            stream->Shutdown();
        stream->Release();
    }
    if (handler)
        handler->Release();
    if (descriptor)
        descriptor->Release();
    for (DWORD i = 0; i < made; ++i)
        types[i]->Release();
    return hr;
}

HRESULT FLVSource::BuildPresentationDescriptor()
{
    if (!(FoundTypes & FLVTypeFlags::Media) || StreamCount == 0)
        return E_FAIL;
    IMFStreamDescriptor* descriptors[MaxStreams] = {};
    HRESULT hr = S_OK;
    uint32_t collected = 0;
    for (; collected < StreamCount && SUCCEEDED(hr); ++collected) {
        hr = Streams[collected]->GetStreamDescriptor(&descriptors[collected]);
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr))
        hr = MFCreatePresentationDescriptor(StreamCount, descriptors, &PresentationDescriptor);
    for (uint32_t i = 0; i < collected; ++i) {
        if (descriptors[i])
            descriptors[i]->Release();
    }
    // Every stream is selected by default: the first video stream, then the first audio stream.
    const GUID* majorTypes[] = {&MFMediaType_Video, &MFMediaType_Audio};
    for (const GUID* wanted : majorTypes) {
        for (uint32_t i = 0; i < StreamCount && SUCCEEDED(hr); ++i) {
            BOOL selected = FALSE;
            IMFStreamDescriptor* stream = nullptr;
            IMFMediaTypeHandler* handler = nullptr;
            GUID major = GUID_NULL;
            hr = PresentationDescriptor->GetStreamDescriptorByIndex(i, &selected, &stream);
            if (SUCCEEDED(hr))
                hr = stream->GetMediaTypeHandler(&handler);
            if (SUCCEEDED(hr))
                hr = handler->GetMajorType(&major);
            if (handler)
                handler->Release();
            if (stream)
                stream->Release();
            if (SUCCEEDED(hr) && IsEqualGUID(major, *wanted)) {
                hr = PresentationDescriptor->SelectStream(i);
                break;
            }
        }
    }
    if (FAILED(hr))
        return hr;
    PresentationDescriptor->SetUINT64(MF_PD_DURATION, (UINT64)DurationMs * 10000);
    State = SourceState::Stopped;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVSource::Shutdown()
{
    // Before the lock: the operation that holds it cuts its scan short and lets go.
    ShuttingDown.store(true);
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i])
            Streams[i]->Shutdown();
    }
    // The streams keep their reference on the source until the pipeline lets them go; dropping the
    // table's references here breaks the cycle, so that everything is freed after that.
    ReleaseStreams();
    if (EventQueue) {
        EventQueue->Shutdown();
        EventQueue->Release();
        EventQueue = nullptr;
    }
    if (PresentationDescriptor) {
        PresentationDescriptor->Release();
        PresentationDescriptor = nullptr;
    }
    if (CurrentOp) {
        CurrentOp->Release();
        CurrentOp = nullptr;
    }
    State = SourceState::Shutdown;
    return S_OK;
}
