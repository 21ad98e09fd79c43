#include "Playback.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Md5.h"
#include "ModuleClient.h"
#include "SourcePlayer.h"

namespace flvsource {

namespace {

constexpr uint32_t PlayTimeoutMs = 600000;
constexpr uint32_t ProgressStepMs = 200;

int PlayFailure(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "flvsource: %s: %s\n", what, ResultText(hr).c_str());
    return 1;
}

} // namespace

std::string SubtypeText(const GUID& subtype)
{
    const GUID base = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    if (subtype.Data2 == base.Data2 && subtype.Data3 == base.Data3 &&
        std::memcmp(subtype.Data4, base.Data4, 8) == 0) {
        std::string text;
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            char c = (char)((subtype.Data1 >> (8 * i)) & 0xFF);
            printable = printable && c >= 0x20 && c < 0x7F;
            text += c;
        }
        if (printable)
            return text;
        char number[16];
        std::snprintf(number, sizeof(number), "0x%X", (unsigned)subtype.Data1);
        return number;
    }
    WCHAR wide[39];
    StringFromGUID2(subtype, wide, 39);
    return std::string(wide, wide + 38);
}

int PlayToEnd(IMFMediaSource* source, double start, bool hasStart, double rate, bool packets)
{
    if (rate != 1.0) {
        IMFRateControl* control = nullptr;
        HRESULT hr = source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr)) {
            hr = control->SetRate(FALSE, (float)rate);
            control->Release();
        }
        if (FAILED(hr))
            return PlayFailure("rate", hr);
    }
    flvsource::SourcePlayer player(source);
    player.SetKeepBytes(packets);
    auto began = std::chrono::steady_clock::now();
    HRESULT hr = hasStart ? player.StartAt((int64_t)(start * 1e7)) : player.StartFromCurrent();
    if (FAILED(hr))
        return PlayFailure("start", hr);
    // A progress bar while it plays, only when standard error is a terminal.
    int64_t duration = 0;
    IMFPresentationDescriptor* descriptor = nullptr;
    if (SUCCEEDED(source->CreatePresentationDescriptor(&descriptor))) {
        UINT64 value = 0;
        if (SUCCEEDED(descriptor->GetUINT64(MF_PD_DURATION, &value)))
            duration = (int64_t)value;
        descriptor->Release();
    }
    bool terminal = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
    bool ended = false;
    for (uint32_t waited = 0; !ended && waited < PlayTimeoutMs; waited += ProgressStepMs) {
        ended = player.WaitForEvent(
            [](const flvsource::EventRecord& e) {
                return e.Type == MEEndOfPresentation || (e.Type == MEError && e.Status != MF_E_END_OF_STREAM) ||
                       (e.Type == MESourceStarted && FAILED(e.Status));
            },
            ProgressStepMs);
        if (terminal && duration > 0) {
            std::vector<flvsource::SampleRecord> sofar = player.Samples();
            int64_t reached = sofar.empty() ? 0 : sofar.back().Time;
            int percent = (int)(reached * 100 / duration);
            percent = ended ? 100 : percent < 0 ? 0 : percent > 100 ? 100 : percent;
            std::string bar(percent / 4, '#');
            std::fprintf(stderr, "\r[%-25s] %3d%%", bar.c_str(), percent);
        }
    }
    if (terminal && duration > 0)
        std::fprintf(stderr, "\n");
    // Each queue's events arrive on their own: let the streams' ends reach the transcript too.
    for (uint32_t id : {0u, 1u}) {
        if (player.Stream(id))
            player.WaitForType(MEEndOfStream, 10000, 0, (int32_t)id);
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    source->Shutdown();

    std::vector<flvsource::EventRecord> events = player.Events();
    std::vector<flvsource::SampleRecord> samples = player.Samples();
    HRESULT failure = S_OK;
    bool presentationEnded = false;
    std::vector<std::string> streamEnds;
    struct Summary {
        size_t Count = 0;
        uint64_t Bytes = 0;
        int64_t First = 0, Last = 0;
    };
    std::map<int32_t, Summary> summaries;
    for (const flvsource::EventRecord& e : events) {
        if (e.Type == MEMediaSample && e.SampleIndex >= 0) {
            const flvsource::SampleRecord& s = samples[(size_t)e.SampleIndex];
            Summary& summary = summaries[e.StreamId];
            if (summary.Count++ == 0)
                summary.First = s.Time;
            summary.Last = s.Time;
            summary.Bytes += s.Bytes.size();
            if (packets) {
                std::printf("sample stream=%d time=%lld duration=%lld size=%zu clean=%d disc=%d md5=%s", e.StreamId,
                            (long long)s.Time, (long long)s.Duration, s.Bytes.size(), s.CleanPoint ? 1 : 0,
                            s.Discontinuity ? 1 : 0, flvsource::Md5Hex(s.Bytes.data(), s.Bytes.size()).c_str());
                // The decoding time, where the sample carries one besides its presentation time.
                if (s.DecodeTime >= 0)
                    std::printf(" dts=%lld", (long long)s.DecodeTime);
                std::printf("\n");
            }
        } else if (e.Type == MEEndOfStream) {
            if (packets)
                std::printf("end stream=%d\n", e.StreamId);
        } else if (e.Type == MEEndOfPresentation) {
            presentationEnded = true;
        } else if ((e.Type == MEError && e.Status != MF_E_END_OF_STREAM) || (e.Type == MESourceStarted && FAILED(e.Status))) {
            failure = e.Status;
        }
    }
    if (packets && presentationEnded)
        std::printf("end-of-presentation\n");
    for (const auto& entry : summaries)
        std::fprintf(packets ? stderr : stdout, "stream %d: %zu samples, %llu bytes, %.3f s to %.3f s\n", entry.first,
                     entry.second.Count, (unsigned long long)entry.second.Bytes, entry.second.First / 1e7,
                     entry.second.Last / 1e7);
    std::fprintf(packets ? stderr : stdout, "elapsed: %.3f s\n", elapsed);
    if (FAILED(failure))
        return PlayFailure("playback", failure);
    if (!ended || !presentationEnded)
        return PlayFailure("playback did not reach the end of the presentation", E_ABORT);
    return 0;
}

} // namespace flvsource
