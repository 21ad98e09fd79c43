// decode_client: plays an FLV file as a player does, through the platform's own decoders fed by
// the registered module, and writes what they decoded so that it can be held to ffmpeg's decoding.
//
//   decode_client reader URL OUTDIR [--rgb32]
//       the source reader with NV12 and 16-bit PCM output: OUTDIR/video.txt, one line per frame
//       ("frame time=T md5=M" over the visible picture, planes packed), OUTDIR/audio.pcm and
//       OUTDIR/audio.txt (one line per buffer: time and bytes), and the output types. With
//       --rgb32 the video is RGB32 through the reader's video processing, each visible picture
//       also appended top-down to OUTDIR/video.rgb32.
//   decode_client session URL [--video] [--out OUTDIR] [control]
//       the media session, the audio stream (and with --video the video stream too) into sample
//       grabber sinks that ignore the clock: prints the session's events, the buffers each sink
//       took, and "ended" on MESessionEnded. Exit 0 when the session ended with no error event.
//       With --out, what the sinks took goes to OUTDIR as the reader's output does; with --trace,
//       what goes between the source and the session goes to FILE (TracingSource.h). A control
//       (SessionControl.h: --start S, --seek-after N S, --pause-after N, --pause-seek-after N S,
//       --stop-seek-after N S, --rate-after N R, and --clock for sinks that follow the
//       presentation clock) is asked of the playing session.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GrabberBranch.h"
#include "ClientResolve.h"
#include "ClientText.h"
#include "ModuleClient.h"
#include "Nv12Md5.h"
#include "SessionControl.h"
#include "TracingSource.h"

// mfreadwrite.h names the sink in a declaration that mfidl.h, as included here, leaves undeclared.
struct IMFMediaSink;
#include <mfreadwrite.h>

namespace {

using flvsource::ResultText;
using wineclient::Wide;

// Long enough for a 1080p clip decoded in software under Wine; a stall fails instead of hanging.
constexpr DWORD SessionTimeoutMs = 60000;

int Fail(const char* what, HRESULT hr) { return wineclient::Fail("decode_client", what, hr); }

template <class T> void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// --- the source reader ---------------------------------------------------------------------

struct PictureLayout {
    UINT32 Width = 0;        // the visible picture
    UINT32 Height = 0;
    UINT32 BufferHeight = 0; // rows of the luma plane in the buffer
    LONG Stride = 0;
    std::string RawPath;     // where the next frame's raw buffer goes; empty: nowhere
    bool Rgb32 = false;
    std::FILE* RgbFrames = nullptr; // where RGB32 pictures go
};

HRESULT ReadLayout(IMFSourceReader* reader, DWORD stream, PictureLayout& layout)
{
    IMFMediaType* type = nullptr;
    HRESULT hr = reader->GetCurrentMediaType(stream, &type);
    if (FAILED(hr))
        return hr;
    hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &layout.Width, &layout.BufferHeight);
    layout.Height = layout.BufferHeight;
    MFVideoArea area;
    UINT32 size = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area),
                                                 sizeof area, &size)) &&
        size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0) {
        layout.Width = (UINT32)area.Area.cx;
        layout.Height = (UINT32)area.Area.cy;
    }
    UINT32 stride = 0;
    layout.Stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? (LONG)stride : 0;
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    UINT32 frameWidth = 0, frameHeight = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &frameWidth, &frameHeight);
    std::printf("video type=%s frame=%ux%u visible=%ux%u stride=%ld\n",
                IsEqualGUID(subtype, MFVideoFormat_NV12)    ? "NV12"
                : IsEqualGUID(subtype, MFVideoFormat_RGB32) ? "RGB32"
                                                            : "other", frameWidth, frameHeight, layout.Width,
                layout.Height, (long)layout.Stride);
    type->Release();
    return hr;
}

// A sample's picture locked for reading: as a 2-D buffer where it is one (Pitch its own), else
// contiguous (Length set, Pitch for the caller to tell); unlocked when it goes.
class LockedPicture {
public:
    HRESULT Lock(IMFSample* sample)
    {
        HRESULT hr = sample->ConvertToContiguousBuffer(&Buffer);
        if (FAILED(hr))
            return hr;
        Locked2d = SUCCEEDED(Buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&Planar))) &&
                   SUCCEEDED(Planar->Lock2D(&Data, &Pitch));
        if (!Locked2d)
            hr = Buffer->Lock(&Data, nullptr, &Length);
        Locked = SUCCEEDED(hr);
        return hr;
    }
    ~LockedPicture()
    {
        if (Locked && Locked2d)
            Planar->Unlock2D();
        else if (Locked)
            Buffer->Unlock();
        SafeRelease(Planar);
        SafeRelease(Buffer);
    }

    BYTE* Data = nullptr;
    LONG Pitch = 0;
    DWORD Length = 0;
    bool Locked2d = false;

private:
    IMFMediaBuffer* Buffer = nullptr;
    IMF2DBuffer* Planar = nullptr;
    bool Locked = false;
};

// The MD5 of the sample's visible NV12 picture (Nv12Md5).
HRESULT PictureMd5(IMFSample* sample, PictureLayout& layout, std::string& md5)
{
    LockedPicture picture;
    HRESULT hr = picture.Lock(sample);
    if (FAILED(hr))
        return hr;
    if (!picture.Locked2d)
        picture.Pitch = layout.Stride > 0 ? layout.Stride : (LONG)layout.Width;
    if (!layout.RawPath.empty()) {
        // The first frame's buffer as it came, for a look at the decoder's layout.
        if (std::FILE* raw = std::fopen(layout.RawPath.c_str(), "wb")) {
            std::fwrite(picture.Data, 1,
                        picture.Locked2d ? (size_t)picture.Pitch * layout.BufferHeight * 3 / 2 : picture.Length, raw);
            std::fclose(raw);
        }
        layout.RawPath.clear();
    }
    const UINT32 rows =
        picture.Locked2d ? layout.BufferHeight : Nv12Rows(picture.Length, picture.Pitch, layout.BufferHeight);
    md5 = Nv12Md5(picture.Data, picture.Pitch, rows, layout.Width, layout.Height);
    return S_OK;
}

// The visible RGB32 picture, rows top-down and packed: its MD5, and the rows appended to RgbFrames.
HRESULT RgbPicture(IMFSample* sample, PictureLayout& layout, std::string& md5)
{
    LockedPicture picture;
    HRESULT hr = picture.Lock(sample);
    if (FAILED(hr))
        return hr;
    const BYTE* data = picture.Data;
    LONG pitch = picture.Pitch;
    if (!picture.Locked2d) {
        // The buffer's own rows: a type's default stride need not be in bytes.
        pitch = (LONG)(picture.Length / (layout.BufferHeight ? layout.BufferHeight : 1));
        if ((uint64_t)pitch < (uint64_t)layout.Width * 4)
            return E_UNEXPECTED;
        // A bottom-up picture's first row is the buffer's last.
        if (layout.Stride < 0) {
            data += (size_t)pitch * (layout.BufferHeight - 1);
            pitch = -pitch;
        }
    }
    std::vector<uint8_t> packed;
    packed.reserve((size_t)layout.Width * 4 * layout.Height);
    for (UINT32 row = 0; row < layout.Height; ++row) {
        const BYTE* line = data + (ptrdiff_t)pitch * (ptrdiff_t)row;
        packed.insert(packed.end(), line, line + (size_t)layout.Width * 4);
    }
    md5 = flvsource::Md5Hex(packed.data(), packed.size());
    if (layout.RgbFrames && std::fwrite(packed.data(), 1, packed.size(), layout.RgbFrames) != packed.size())
        return E_FAIL;
    return S_OK;
}

HRESULT AppendAudio(IMFSample* sample, std::FILE* pcm, LONGLONG time, std::FILE* listing)
{
    IMFMediaBuffer* buffer = nullptr;
    HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (SUCCEEDED(hr)) {
        if (length && std::fwrite(data, 1, length, pcm) != length)
            hr = E_FAIL;
        std::fprintf(listing, "buffer time=%lld bytes=%lu\n", (long long)time, (unsigned long)length);
        buffer->Unlock();
    }
    buffer->Release();
    return hr;
}

HRESULT RequestOutput(IMFSourceReader* reader, DWORD stream, bool video, bool rgb32)
{
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (FAILED(hr))
        return hr;
    hr = type->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, !video ? MFAudioFormat_PCM : rgb32 ? MFVideoFormat_RGB32 : MFVideoFormat_NV12);
    if (SUCCEEDED(hr) && !video)
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr))
        hr = reader->SetCurrentMediaType(stream, nullptr, type);
    type->Release();
    return hr;
}

int Reader(const std::wstring& url, const std::string& out, bool rgb32)
{
    IMFSourceReader* reader = nullptr;
    IMFAttributes* attributes = nullptr;
    // RGB32 comes from the reader's video processor behind the decoder.
    HRESULT hr = MFCreateAttributes(&attributes, 1);
    if (SUCCEEDED(hr) && rgb32)
        hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    if (SUCCEEDED(hr))
        hr = MFCreateSourceReaderFromURL(url.c_str(), attributes, &reader);
    SafeRelease(attributes);
    if (FAILED(hr))
        return Fail("MFCreateSourceReaderFromURL", hr);
    // Stream 0 is the video, stream 1 the audio, as the source numbers them.
    bool streams[2] = {false, false};
    for (DWORD i = 0; i < 2; ++i) {
        IMFMediaType* native = nullptr;
        if (FAILED(reader->GetNativeMediaType(i, 0, &native)))
            continue;
        GUID major = GUID_NULL;
        native->GetGUID(MF_MT_MAJOR_TYPE, &major);
        native->Release();
        const bool video = IsEqualGUID(major, MFMediaType_Video) != 0;
        hr = RequestOutput(reader, i, video, rgb32);
        std::printf("output stream=%u %s: %s\n", (unsigned)i, !video ? "PCM" : rgb32 ? "RGB32" : "NV12",
                    ResultText(hr).c_str());
        if (FAILED(hr)) {
            reader->Release();
            return Fail("no decoder for the stream", hr);
        }
        reader->SetStreamSelection(i, TRUE);
        streams[i] = true;
    }
    PictureLayout layout;
    layout.Rgb32 = rgb32;
    if (!rgb32)
        layout.RawPath = out + "\\frame0.nv12";
    if (streams[0] && FAILED(hr = ReadLayout(reader, 0, layout))) {
        reader->Release();
        return Fail("the video output type", hr);
    }
    std::FILE* video = std::fopen((out + "\\video.txt").c_str(), "w");
    std::FILE* pcm = std::fopen((out + "\\audio.pcm").c_str(), "wb");
    std::FILE* audio = std::fopen((out + "\\audio.txt").c_str(), "w");
    if (rgb32)
        layout.RgbFrames = std::fopen((out + "\\video.rgb32").c_str(), "wb");
    if (!video || !pcm || !audio || (rgb32 && !layout.RgbFrames)) {
        reader->Release();
        return Fail("creating the output files", E_FAIL);
    }
    // Each stream read to its end in turn, as the platform's reader serves any order.
    for (DWORD stream = 0; stream < 2 && SUCCEEDED(hr); ++stream) {
        if (!streams[stream])
            continue;
        size_t count = 0;
        for (;;) {
            DWORD index = 0, flags = 0;
            LONGLONG time = 0;
            IMFSample* sample = nullptr;
            hr = reader->ReadSample(stream, 0, &index, &flags, &time, &sample);
            // Any failure is one, MF_E_END_OF_STREAM too: a player would stop there, without the
            // frames the decoder gives at its drain.
            if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ERROR))
                hr = E_FAIL;
            if (SUCCEEDED(hr) && stream == 0 && (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED))
                hr = ReadLayout(reader, 0, layout);
            if (SUCCEEDED(hr) && sample) {
                ++count;
                if (stream == 0) {
                    std::string md5;
                    hr = layout.Rgb32 ? RgbPicture(sample, layout, md5) : PictureMd5(sample, layout, md5);
                    if (SUCCEEDED(hr))
                        std::fprintf(video, "frame time=%lld md5=%s\n", (long long)time, md5.c_str());
                } else {
                    hr = AppendAudio(sample, pcm, time, audio);
                }
            }
            SafeRelease(sample);
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM))
                break;
        }
        std::printf("stream %u: %zu decoded samples%s\n", (unsigned)stream, count, FAILED(hr) ? ", failed" : "");
    }
    std::fclose(video);
    std::fclose(pcm);
    std::fclose(audio);
    if (layout.RgbFrames)
        std::fclose(layout.RgbFrames);
    reader->Release();
    return FAILED(hr) ? Fail("ReadSample", hr) : 0;
}

// --- the media session ---------------------------------------------------------------------

// Signals a Win32 event when the queue it waits on has an event.
class EventWaiter : public IMFAsyncCallback {
public:
    EventWaiter() : Ready(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~EventWaiter() { CloseHandle(Ready); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; } // lives on the stack of its user
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        Result = result;
        Result->AddRef();
        SetEvent(Ready);
        return S_OK;
    }

    // The next event of the generator, or null after the timeout; a request that timed out stays
    // pending for the next call, as a generator takes one at a time.
    IMFMediaEvent* Next(IMFMediaEventGenerator* generator, DWORD timeoutMs)
    {
        if (!Pending && FAILED(generator->BeginGetEvent(this, nullptr)))
            return nullptr;
        Pending = true;
        if (WaitForSingleObject(Ready, timeoutMs) != WAIT_OBJECT_0)
            return nullptr;
        Pending = false;
        IMFMediaEvent* event = nullptr;
        generator->EndGetEvent(Result, &event);
        SafeRelease(Result);
        return event;
    }

private:
    HANDLE Ready;
    bool Pending = false;
    IMFAsyncResult* Result = nullptr;
};

// 16-bit PCM at the channels and rate of the stream's current type.
HRESULT CompletePcm(IMFStreamDescriptor* stream, IMFMediaType* pcm)
{
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* current = nullptr;
    HRESULT hr = stream->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(&current);
    UINT32 channels = 0, rate = 0;
    if (SUCCEEDED(hr))
        hr = current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    if (SUCCEEDED(hr))
        hr = current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    if (SUCCEEDED(hr))
        hr = pcm->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    if (SUCCEEDED(hr))
        hr = pcm->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    if (SUCCEEDED(hr))
        hr = pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr))
        hr = pcm->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    if (SUCCEEDED(hr))
        hr = pcm->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, channels * 2 * rate);
    SafeRelease(current);
    SafeRelease(handler);
    return hr;
}

HRESULT AddBranch(IMFTopology* topology, IMFMediaSource* source, IMFPresentationDescriptor* presentation,
                  IMFStreamDescriptor* stream, CountingGrabber* grabber, bool video, bool followClock)
{
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, video ? MFVideoFormat_NV12 : MFAudioFormat_PCM);
    // A whole PCM format: with less the topology loader may connect the compressed stream itself.
    if (SUCCEEDED(hr) && !video)
        hr = CompletePcm(stream, type);
    if (SUCCEEDED(hr))
        hr = AddGrabberBranch(topology, source, presentation, stream, type, grabber,
                              !followClock && !GetEnvironmentVariableA("DECODE_CLIENT_CLOCK", nullptr, 0));
    SafeRelease(type);
    return hr;
}

// The visible picture of the stream's current type, which the decoder's NV12 keeps.
HRESULT VisibleSize(IMFStreamDescriptor* stream, UINT32& width, UINT32& height)
{
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* current = nullptr;
    HRESULT hr = stream->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(&current);
    if (SUCCEEDED(hr))
        hr = MFGetAttributeSize(current, MF_MT_FRAME_SIZE, &width, &height);
    MFVideoArea area;
    UINT32 size = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(current->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area),
                                                    sizeof area, &size)) &&
        size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0) {
        width = (UINT32)area.Area.cx;
        height = (UINT32)area.Area.cy;
    }
    SafeRelease(current);
    SafeRelease(handler);
    return hr;
}

HRESULT BuildTopology(IMFMediaSource* source, bool withVideo, bool followClock, CountingGrabber* video,
                      CountingGrabber* audio, IMFTopology** topology)
{
    IMFPresentationDescriptor* presentation = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (SUCCEEDED(hr))
        hr = MFCreateTopology(topology);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        hr = presentation->GetStreamDescriptorByIndex(i, &selected, &stream);
        GUID major = GUID_NULL;
        IMFMediaTypeHandler* handler = nullptr;
        if (SUCCEEDED(hr))
            hr = stream->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(hr))
            hr = handler->GetMajorType(&major);
        const bool isVideo = IsEqualGUID(major, MFMediaType_Video) != 0;
        if (SUCCEEDED(hr) && isVideo && !withVideo) {
            hr = presentation->DeselectStream(i);
        } else if (SUCCEEDED(hr)) {
            if (isVideo && video->Record.Listing)
                hr = VisibleSize(stream, video->Record.Width, video->Record.Height);
            if (SUCCEEDED(hr))
                hr = AddBranch(*topology, source, presentation, stream, isVideo ? video : audio, isVideo, followClock);
        }
        SafeRelease(handler);
        SafeRelease(stream);
    }
    SafeRelease(presentation);
    return hr;
}

// The files a session's sinks write into OUTDIR, closed when it ends.
struct SessionFiles {
    std::FILE* Video = nullptr;
    std::FILE* Audio = nullptr;
    std::FILE* Pcm = nullptr;
    bool Open(const std::string& out)
    {
        Video = std::fopen((out + "\\video.txt").c_str(), "w");
        Audio = std::fopen((out + "\\audio.txt").c_str(), "w");
        Pcm = std::fopen((out + "\\audio.pcm").c_str(), "wb");
        return Video && Audio && Pcm;
    }
    ~SessionFiles()
    {
        for (std::FILE* file : {Video, Audio, Pcm}) {
            if (file)
                std::fclose(file);
        }
    }
};

int Session(const std::wstring& url, bool withVideo, const std::string& out, const std::string& trace,
            SessionControl control)
{
    IMFMediaSource* source = nullptr;
    HRESULT hr = wineclient::ResolveSource(url, nullptr, &source);
    if (FAILED(hr))
        return Fail("resolving the source", hr);
    std::FILE* traceFile = nullptr;
    if (!trace.empty()) {
        IMFMediaSource* tracing = nullptr;
        traceFile = std::fopen(trace.c_str(), "w");
        hr = traceFile ? CreateTracingSource(source, traceFile, &tracing) : E_FAIL;
        source->Release();
        if (FAILED(hr))
            return Fail("tracing the source", hr);
        source = tracing;
    }

    CountingGrabber* video = new CountingGrabber;
    CountingGrabber* audio = new CountingGrabber;
    SessionFiles files;
    if (!out.empty()) {
        if (!files.Open(out)) {
            source->Shutdown();
            source->Release();
            video->Release();
            audio->Release();
            return Fail("creating the output files", E_FAIL);
        }
        video->Record.Listing = files.Video;
        audio->Record.Listing = files.Audio;
        audio->Record.Data = files.Pcm;
    }
    IMFTopology* topology = nullptr;
    IMFMediaSession* session = nullptr;
    hr = BuildTopology(source, withVideo, control.FollowClock, video, audio, &topology);
    if (SUCCEEDED(hr))
        hr = MFCreateMediaSession(nullptr, &session);
    if (SUCCEEDED(hr))
        hr = session->SetTopology(0, topology);
    if (SUCCEEDED(hr))
        hr = control.Start(session);
    if (FAILED(hr)) {
        SafeRelease(topology);
        if (session) {
            session->Shutdown();
            session->Release();
        }
        source->Shutdown();
        source->Release();
        video->Release();
        audio->Release();
        return Fail("starting the session", hr);
    }

    EventWaiter waiter;
    bool ended = false, failed = false;
    const DWORD deadline = GetTickCount() + SessionTimeoutMs;
    while (!ended) {
        if (FAILED(control.OnProgress(session, video->Buffers)))
            failed = true;
        if ((int32_t)(deadline - GetTickCount()) <= 0) {
            std::printf("timeout: no MESessionEnded within %lu ms\n", (unsigned long)SessionTimeoutMs);
            break;
        }
        // Short waits: the control looks at the sink's count in between.
        IMFMediaEvent* event = waiter.Next(session, 20);
        if (!event)
            continue;
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        event->Release();
        std::printf("event %lu status=%s\n", (unsigned long)type, ResultText(status).c_str());
        if (type == MEError || FAILED(status) || FAILED(control.OnEvent(session, type, status)))
            failed = true;
        if (type == MESessionEnded)
            ended = true;
    }
    std::printf("video buffers=%ld bytes=%ld\naudio buffers=%ld bytes=%ld\n%s\n", (long)video->Buffers,
                (long)video->Bytes, (long)audio->Buffers, (long)audio->Bytes, ended ? "ended" : "not ended");
    if (control.What != SessionControl::Request::None && !control.Made) {
        std::printf("control: the session ended before %ld pictures\n", control.AfterPictures);
        failed = true;
    }
    session->Close();
    // The close completes with MESessionClosed; its wait is bounded too.
    for (IMFMediaEvent* event = waiter.Next(session, 10000); event; event = waiter.Next(session, 10000)) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        event->Release();
        if (type == MESessionClosed)
            break;
    }
    session->Shutdown();
    source->Shutdown();
    session->Release();
    topology->Release();
    source->Release();
    video->Release();
    audio->Release();
    if (traceFile)
        std::fclose(traceFile); // the source's last events are written by now: it is shut down
    return ended && !failed ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: decode_client reader URL OUTDIR [--rgb32]\n"
                         "       decode_client session URL [--video] [--out OUTDIR] [--trace FILE] [--start S]\n"
                         "           [--seek-after N S | --pause-after N | --pause-seek-after N S | --stop-seek-after N S\n"
                         "            | --rate-after N R] [--clock]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    bool withVideo = false;
    std::string out;
    std::string trace;
    bool rgb32 = false;
    SessionControl control;
    if (command == "reader") {
        if (argc == 5 && std::strcmp(argv[4], "--rgb32") == 0)
            rgb32 = true;
        else if (argc != 4)
            return Usage();
    } else if (command == "session") {
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--video") == 0)
                withVideo = true;
            else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
                out = argv[++i];
            else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc)
                trace = argv[++i];
            else if (!control.Parse(argc, argv, i))
                return Usage();
        }
    } else {
        return Usage();
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr))
        hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    int result = command == "reader" ? Reader(Wide(argv[2]), argv[3], rgb32) : Session(Wide(argv[2]), withVideo, out, trace, control);
    MFShutdown();
    CoUninitialize();
    std::fflush(stdout);
    return result;
}
