// stream_client: the FLV source over byte streams that are not local files, on the real platform:
// an http:// URL given to the source resolver (as a player does), and byte streams the client
// makes itself and gives the resolver (seekable or not, with or without a length, slow to seek,
// a few bytes a read, a live HTTP answer read through WinHTTP, reads held until released).
// Samples are printed in the `flvsource play --packets` format so that the checks compare them.
//
//   stream_client url URL [--start SECONDS]
//   stream_client made KIND FILE [--start SECONDS]
//   stream_client live URL RELEASE_FILE SAMPLES
//   stream_client blocked (URL HOLD_AT RELEASE_FILE | FILE)
//   stream_client stalled KIND FILE
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ClientByteStream.h"
#include "ClientResolve.h"
#include "ClientText.h"
#include "HttpOrigin.h"
#include "Md5.h"
#include "ModuleClient.h"
#include "Playback.h"
#include "SourcePlayer.h"

namespace {

using flvsource::ResultText;
using wineclient::Resolve;
using wineclient::ResolveSource;
using wineclient::ClientByteStream;
using wineclient::Wide;

constexpr uint32_t WaitMs = 60000; // for what must come; generous on a loaded machine

int Fail(const char* what, HRESULT hr) { return wineclient::Fail("stream_client", what, hr); }

template <typename Flag>
std::string FlagNames(DWORD value, const Flag (&flags)[4])
{
    std::string names;
    for (const Flag& flag : flags) {
        if (value & flag.Bit)
            names += (names.empty() ? "" : "|") + std::string(flag.Name);
    }
    return names.empty() ? "none" : names;
}

struct Flag {
    DWORD Bit;
    const char* Name;
};

const Flag SourceFlags[4] = {{MFMEDIASOURCE_IS_LIVE, "IS_LIVE"},
                             {MFMEDIASOURCE_CAN_SEEK, "CAN_SEEK"},
                             {MFMEDIASOURCE_CAN_PAUSE, "CAN_PAUSE"},
                             {MFMEDIASOURCE_HAS_SLOW_SEEK, "HAS_SLOW_SEEK"}};
const Flag StreamFlags[4] = {{MFBYTESTREAM_IS_READABLE, "IS_READABLE"},
                             {MFBYTESTREAM_IS_SEEKABLE, "IS_SEEKABLE"},
                             {MFBYTESTREAM_IS_REMOTE, "IS_REMOTE"},
                             {MFBYTESTREAM_HAS_SLOW_SEEK, "HAS_SLOW_SEEK"}};

// What the source says of itself: its characteristics and its duration, if it has one.
HRESULT Describe(IMFMediaSource* source)
{
    DWORD characteristics = 0;
    HRESULT hr = source->GetCharacteristics(&characteristics);
    if (FAILED(hr))
        return hr;
    IMFPresentationDescriptor* descriptor = nullptr;
    hr = source->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr))
        return hr;
    UINT64 duration = 0;
    const bool hasDuration = SUCCEEDED(descriptor->GetUINT64(MF_PD_DURATION, &duration));
    descriptor->Release();
    std::printf("characteristics=%s\n", FlagNames(characteristics, SourceFlags).c_str());
    if (hasDuration)
        std::printf("duration=%llu\n", (unsigned long long)duration);
    else
        std::printf("duration=none\n");
    return S_OK;
}

void DescribeByteStream(IMFByteStream* stream)
{
    DWORD capabilities = 0;
    QWORD length = 0;
    HRESULT hr = stream->GetCapabilities(&capabilities);
    std::printf("bytestream capabilities=%s", SUCCEEDED(hr) ? FlagNames(capabilities, StreamFlags).c_str()
                                                             : ResultText(hr).c_str());
    hr = stream->GetLength(&length);
    if (FAILED(hr))
        std::printf(" length=%s\n", ResultText(hr).c_str());
    else if (length == ~(QWORD)0)
        std::printf(" length=unknown\n");
    else
        std::printf(" length=%llu\n", (unsigned long long)length);
}

bool ParseStart(int argc, char** argv, int first, double& start, bool& hasStart)
{
    for (int i = first; i < argc; ++i) {
        if (std::string(argv[i]) != "--start" || i + 1 >= argc)
            return false;
        start = std::atof(argv[++i]);
        hasStart = true;
    }
    return true;
}

// Plays what the resolver makes of the URL; first, how its byte stream for the URL looks.
int Url(const std::wstring& url, double start, bool hasStart)
{
    IMFByteStream* stream = nullptr;
    HRESULT hr = Resolve(url, nullptr, MF_RESOLUTION_BYTESTREAM, IID_IMFByteStream, &stream);
    if (SUCCEEDED(hr)) {
        DescribeByteStream(stream);
        stream->Release();
    } else {
        std::printf("bytestream %s\n", ResultText(hr).c_str());
    }
    IMFMediaSource* source = nullptr;
    hr = ResolveSource(url, nullptr, &source);
    if (FAILED(hr))
        return Fail("creating the source", hr);
    int exitCode = FAILED(hr = Describe(source)) ? Fail("describing the source", hr) : 0;
    std::fflush(stdout);
    if (exitCode == 0)
        exitCode = flvsource::PlayToEnd(source, start, hasStart, 1.0, true);
    source->Shutdown();
    source->Release();
    return exitCode;
}

// The name the resolver is given with a client's byte stream: its extension chooses the handler,
// and no file of that name exists, so the source reads through the byte stream.
const wchar_t MadeName[] = L"client-made-stream.flv";

int Made(const wineclient::ByteStreamKind& kind, const std::wstring& path, double start, bool hasStart)
{
    auto* origin = new wineclient::MemoryOrigin;
    HRESULT hr = origin->Load(path);
    if (FAILED(hr)) {
        delete origin;
        return Fail("reading the file", hr);
    }
    auto* stream = new ClientByteStream(kind, origin, -1, false);
    DescribeByteStream(stream);
    IMFMediaSource* source = nullptr;
    hr = ResolveSource(MadeName, stream, &source);
    int exitCode = FAILED(hr) ? Fail("creating the source", hr) : 0;
    if (exitCode == 0 && FAILED(hr = Describe(source)))
        exitCode = Fail("describing the source", hr);
    std::fflush(stdout);
    if (exitCode == 0)
        exitCode = flvsource::PlayToEnd(source, start, hasStart, 1.0, true);
    if (source) {
        source->Shutdown();
        source->Release();
    }
    std::printf("bytestream reads=%ld bytes=%lld refused-positions=%ld\n", (long)stream->ReadCount(),
                (long long)stream->ByteCount(), (long)stream->RefusedPositions());
    stream->Release();
    return exitCode;
}

// A live answer through WinHTTP, or a file's bytes as a pipe; reads from `holdAt` on (the file's
// end when negative) wait: for the HTTP answer because the server holds the rest back until the
// client releases it, for the file until the client lets them go.
HRESULT MakeHeldStream(const std::wstring& where, int64_t holdAt, bool http, ClientByteStream** stream)
{
    wineclient::ByteOrigin* origin = nullptr;
    HRESULT hr;
    if (http) {
        auto* answer = new wineclient::HttpOrigin;
        hr = answer->Open(where);
        origin = answer;
    } else {
        auto* file = new wineclient::MemoryOrigin;
        hr = file->Load(where);
        origin = file;
    }
    if (FAILED(hr)) {
        delete origin;
        return hr;
    }
    if (holdAt < 0 && !http)
        holdAt = (int64_t)origin->Length(); // the next read waits as for bytes not yet sent
    *stream = new ClientByteStream(*wineclient::FindByteStreamKind("pipe"), origin, holdAt, !http);
    return S_OK;
}

HRESULT CreateFileNamed(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(file);
    return S_OK;
}

// Prints each sample as it comes: stream, time, size and the MD5 of its bytes.
void PrintSample(const flvsource::EventRecord& event, IMFSample* sample)
{
    if (event.Type != MEMediaSample || !sample)
        return;
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    std::string bytes;
    flvsource::ForEachBuffer(sample, [&](const BYTE* data, DWORD length) { bytes.append((const char*)data, length); });
    std::printf("sample stream=%d time=%lld size=%zu md5=%s\n", event.StreamId, (long long)time, bytes.size(),
                flvsource::Md5Hex((const uint8_t*)bytes.data(), bytes.size()).c_str());
}

// A start at another position than the current one, which a source that cannot seek refuses.
void TryStartAt(IMFMediaSource* source, double seconds)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    if (SUCCEEDED(hr)) {
        PROPVARIANT position;
        PropVariantInit(&position);
        position.vt = VT_I8;
        position.hVal.QuadPart = (LONGLONG)(seconds * 1e7);
        hr = source->Start(descriptor, &GUID_NULL, &position);
        descriptor->Release();
    }
    std::printf("start at %g s: %s\n", seconds, ResultText(hr).c_str());
}

// The live stream plays while the server still writes it: the first samples of both streams
// come before the server sends anything after its first loop, then SAMPLES of each stream.
int Live(const std::wstring& url, const std::wstring& release, uint64_t samples)
{
    ClientByteStream* stream = nullptr;
    HRESULT hr = MakeHeldStream(url, -1, true, &stream);
    if (FAILED(hr))
        return Fail("opening the HTTP answer", hr);
    DescribeByteStream(stream);
    IMFMediaSource* source = nullptr;
    hr = ResolveSource(url, stream, &source);
    int exitCode = FAILED(hr) ? Fail("creating the source", hr) : 0;
    if (exitCode == 0 && FAILED(hr = Describe(source)))
        exitCode = Fail("describing the source", hr);
    if (exitCode == 0) {
        TryStartAt(source, 2.0);
        std::fflush(stdout);
        flvsource::SourcePlayer player(source);
        player.SetKeepSamples(false);
        player.SetEventSink(PrintSample);
        if (FAILED(hr = player.StartFromCurrent()))
            exitCode = Fail("start", hr);
        else if (!player.WaitForSampleCount(0, 1, WaitMs) || !player.WaitForSampleCount(1, 1, WaitMs))
            exitCode = Fail("the first samples of both streams", E_ABORT);
        else if (FAILED(hr = CreateFileNamed(release)))
            exitCode = Fail("releasing the server's hold", hr);
        else if (!player.WaitForSampleCount(0, samples, WaitMs) || !player.WaitForSampleCount(1, samples, WaitMs))
            exitCode = Fail("the samples after the release", E_ABORT);
        source->Shutdown();
        player.SetEventSink(nullptr);
    }
    if (source)
        source->Release();
    std::printf("bytestream reads=%ld bytes=%lld\n", (long)stream->ReadCount(), (long long)stream->ByteCount());
    stream->Release();
    return exitCode;
}

// A byte stream of the kind over the file's bytes, whose reads from the middle of the file on
// will wait once armed: a file over the network that stalls.
HRESULT MakeStallingStream(const wineclient::ByteStreamKind& kind, const std::wstring& path, ClientByteStream** stream)
{
    auto* file = new wineclient::MemoryOrigin;
    HRESULT hr = file->Load(path);
    if (FAILED(hr)) {
        delete file;
        return hr;
    }
    *stream = new ClientByteStream(kind, file, -1, true);
    return S_OK;
}

// What the source answers while its read waits: each call returns with the read still waiting,
// and its event comes meanwhile (a pipe, a live stream: the read waits on a queue of its own)
// or once the read is done (a stream that seeks: the read waits outside the source's lock, and
// the operations keep their order); after the shutdown the read is let go and its late end
// touches nothing. `seekKind`: such a stream, stalling in the middle of FILE once playing.
int Blocked(const std::wstring& where, int64_t holdAt, const std::wstring& release,
            const wineclient::ByteStreamKind* seekKind = nullptr)
{
    const bool http = !release.empty();
    ClientByteStream* stream = nullptr;
    HRESULT hr = seekKind ? MakeStallingStream(*seekKind, where, &stream) : MakeHeldStream(where, holdAt, http, &stream);
    if (FAILED(hr))
        return Fail("opening the byte stream", hr);
    IMFMediaSource* source = nullptr;
    hr = ResolveSource(http ? where : MadeName, stream, &source);
    if (FAILED(hr)) {
        stream->Release();
        return Fail("creating the source", hr);
    }
    int exitCode = FAILED(hr = Describe(source)) ? Fail("describing the source", hr) : 0;
    if (seekKind) {
        QWORD length = 0;
        stream->GetLength(&length);
        stream->HoldFrom((int64_t)length / 2);
    }
    auto owned = std::make_unique<flvsource::SourcePlayer>(source);
    flvsource::SourcePlayer& player = *owned;
    player.SetKeepSamples(false);
    auto answer = [&](const char* call, HRESULT result, MediaEventType event, size_t from) {
        if (seekKind) {
            std::printf("%s: %s, returned, reads waiting=%ld\n", call, ResultText(result).c_str(),
                        (long)stream->ReadsWaiting());
            return SUCCEEDED(result);
        }
        const bool came = SUCCEEDED(result) && player.WaitForType(event, WaitMs, from);
        std::printf("%s: %s, %s, reads waiting=%ld\n", call, ResultText(result).c_str(),
                    came ? "its event came" : "no event", (long)stream->ReadsWaiting());
        return came;
    };
    if (exitCode == 0) {
        size_t from = player.EventCount();
        if (FAILED(hr = player.StartFromCurrent()) || !player.WaitForType(MESourceStarted, WaitMs, from))
            exitCode = Fail("start", FAILED(hr) ? hr : E_ABORT);
        else if (WaitForSingleObject(stream->HoldReached(), WaitMs) != WAIT_OBJECT_0) {
            std::printf("samples before the hold: %llu, %llu\n", (unsigned long long)player.SampleCount(0),
                        (unsigned long long)player.SampleCount(1));
            exitCode = Fail("a read reaching the held bytes", E_ABORT);
        }
    }
    if (exitCode == 0) {
        std::printf("a read waits for the held bytes\n");
        size_t from = player.EventCount();
        bool answered = answer("pause", source->Pause(), MESourcePaused, from);
        from = player.EventCount();
        answered = answer("start", player.StartFromCurrent(), MESourceStarted, from) && answered;
        from = player.EventCount();
        answered = answer("stop", source->Stop(), MESourceStopped, from) && answered;
        DWORD characteristics = 0;
        hr = source->GetCharacteristics(&characteristics);
        std::printf("characteristics: %s, reads waiting=%ld\n", ResultText(hr).c_str(), (long)stream->ReadsWaiting());
        hr = source->Shutdown();
        std::printf("shutdown: %s, reads waiting=%ld\n", ResultText(hr).c_str(), (long)stream->ReadsWaiting());
        if (!answered)
            exitCode = Fail("a call while the read waits", E_ABORT);
    } else {
        source->Shutdown();
    }
    // The late read: let go now, it ends after the shutdown; then nothing of the source holds
    // the byte stream any more.
    hr = http ? CreateFileNamed(release) : S_OK;
    if (!http)
        stream->ReleaseHold();
    if (FAILED(hr) || WaitForSingleObject(stream->ReadReturned(), WaitMs) != WAIT_OBJECT_0)
        exitCode = Fail("the late read's end", FAILED(hr) ? hr : E_ABORT);
    else
        std::printf("the late read ended after the shutdown\n");
    owned.reset();
    source->Release();
    // The platform's work items drop their references as they finish: wait for them, generously.
    for (int i = 0; i < 6000 && stream->References() > 1; ++i)
        Sleep(10);
    std::printf("bytestream references=%ld reads=%ld bytes=%lld\n", (long)stream->References(),
                (long)stream->ReadCount(), (long long)stream->ByteCount());
    stream->Release();
    return exitCode;
}

int Usage()
{
    std::fprintf(stderr, "usage: stream_client url URL [--start SECONDS]\n"
                         "       stream_client made KIND FILE [--start SECONDS]\n"
                         "       stream_client live URL RELEASE_FILE SAMPLES\n"
                         "       stream_client blocked (URL HOLD_AT RELEASE_FILE | FILE)\n"
                         "       stream_client stalled KIND FILE\n");
    return 2;
}

int Run(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    double start = 0;
    bool hasStart = false;
    if (mode == "url" && argc >= 3 && ParseStart(argc, argv, 3, start, hasStart))
        return Url(Wide(argv[2]), start, hasStart);
    if (mode == "made" && argc >= 4 && ParseStart(argc, argv, 4, start, hasStart)) {
        const wineclient::ByteStreamKind* kind = wineclient::FindByteStreamKind(argv[2]);
        return kind ? Made(*kind, Wide(argv[3]), start, hasStart) : Usage();
    }
    if (mode == "live" && argc == 5)
        return Live(Wide(argv[2]), Wide(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if (mode == "blocked" && argc == 5)
        return Blocked(Wide(argv[2]), std::atoll(argv[3]), Wide(argv[4]));
    if (mode == "blocked" && argc == 3)
        return Blocked(Wide(argv[2]), -1, L"");
    if (mode == "stalled" && argc == 4) {
        const wineclient::ByteStreamKind* kind = wineclient::FindByteStreamKind(argv[2]);
        return kind ? Blocked(Wide(argv[3]), -1, L"", kind) : Usage();
    }
    return Usage();
}

} // namespace

int main(int argc, char** argv)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
    hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    int exitCode = Run(argc, argv);
    std::fflush(stdout);
    MFShutdown();
    CoUninitialize();
    return exitCode;
}
