// FLVSource: choosing the reader, stream creation and shutdown.
#include <cwctype>
#include <new>

#include "readers/FileReader.h"
#include "readers/ForwardReader.h"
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
        if (file && SUCCEEDED(file->Open(path))) {
            LocalFile = true;
            return file;
        }
        if (file)
            file->Release(); // not an error: the byte stream serves instead
    }
    DWORD capabilities = MFBYTESTREAM_IS_SEEKABLE; // a byte stream that cannot tell is taken as a file
    if (FAILED(byteStream->GetCapabilities(&capabilities)))
        capabilities = MFBYTESTREAM_IS_SEEKABLE;
    QWORD length = 0;
    // The documented answer for a length not known; a failure stays one, and fails the scan.
    Live = SUCCEEDED(byteStream->GetLength(&length)) && length > (QWORD)INT64_MAX;
    CanSeek = (capabilities & MFBYTESTREAM_IS_SEEKABLE) && !Live;
    SlowSeek = CanSeek && (capabilities & MFBYTESTREAM_HAS_SLOW_SEEK);
    if (!CanSeek) {
        Forward = new (std::nothrow) ForwardReader(byteStream);
        return Forward;
    }
    return new (std::nothrow) StreamReader(byteStream);
}

int64_t FLVSource::FirstHeldTag() const
{
    const int64_t first = FileHeader.DataOffset;
    if (!Forward)
        return first;
    const int64_t held = Forward->HeldFrom();
    return held > first ? held : first;
}

void FLVSource::ForgetBehindStreams()
{
    if (!Forward)
        return;
    int64_t lowest = INT64_MAX;
    for (uint32_t i = 0; i < StreamCount; ++i) {
        FLVStream* stream = Streams[i];
        if (!stream || !stream->IsActive() || stream->HasEnded())
            continue;
        if (stream->Position == 0)
            return; // its start search walks from the first tag held
        if (stream->Position < lowest)
            lowest = stream->Position;
    }
    if (lowest != INT64_MAX)
        Forward->Forget(lowest);
}

void FLVSource::DataArrived()
{
    AutoLock lock(Lock);
    if (State == SourceState::Shutdown)
        return;
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i])
            Streams[i]->ResumeAfterData();
    }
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
        Reader->SetReadGate(nullptr);
        Reader->Release();
        Reader = nullptr;
    }
    Forward = nullptr;
    LocalFile = false;
    CanSeek = true;
    Live = false;
    SlowSeek = false;

    Reader = ChooseReader(byteStream, url);
    if (Reader)
        Reader->SetReadGate(this);
    // The operations keep their own order (one current at a time). Over a byte stream, which
    // may stall on the network, they run on the multithreaded queue, so that a read waiting
    // there holds one of its threads and not the serial queue that the process shares; a local
    // file's operations stay on the standard queue, which hands work on with fewer switches.
    UseWorkQueue(Reader && !Forward && !LocalFile ? MFASYNC_CALLBACK_QUEUE_MULTITHREADED
                                                  : MFASYNC_CALLBACK_QUEUE_STANDARD);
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
    float rate = 1.0f;
    bool thin = false;
    Rate.Load(rate, thin);
    Rate.Store(1.0f, thin);
    StopPosition = NoStopPosition;
    if (SUCCEEDED(hr))
        hr = BuildPresentationDescriptor();
    // The open waits for its bytes; the streams' parse runs never do, under the source lock.
    if (SUCCEEDED(hr) && Forward)
        Forward->ReadAsynchronously(this, static_cast<IMFMediaSource*>(this));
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
    // Data read forward only has no duration that the open could learn.
    if (CanSeek)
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
    // A fetch still waiting for the network finds nobody to tell when it completes.
    if (Forward)
        Forward->Detach();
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
