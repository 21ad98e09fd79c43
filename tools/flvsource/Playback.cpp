/*
 * Plays a media source once, up to its shutdown, and turns what the SourcePlayer delivers into
 * transcript lines, totals per stream and an exit code. PlayToEnd sets the rate, hooks a
 * TranscriptPrinter in as the player's event sink and starts the source. From then on samples are
 * printed on the callback thread, while the calling thread waits, flushes and draws the progress
 * bar. At the end the sink is taken away before the totals are read, since the printer has no lock
 * of its own. SubtypeText stands apart from this and only puts names to formats.
 */
#include "Playback.h"

#include <atomic>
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

// Subtypes built on the common base GUID differ in Data1 alone. Data1 is tried as four characters
// first, then as a wave-format tag, and an unknown tag comes out as a hexadecimal number.
std::string SubtypeText(const GUID& subtype)
{
    const GUID base = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    if (subtype.Data2 == base.Data2 && subtype.Data3 == base.Data3 &&
        std::memcmp(subtype.Data4, base.Data4, 8) == 0) {
        std::string text;
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x34363248 gives 0x48, 0x32, 0x36, 0x34, which reads "H264". A
            // tag such as 0x0055 has zero bytes above its first, so it is not printable and goes
            // on to the table.
            char c = (char)((subtype.Data1 >> (8 * i)) & 0xFF);
            printable = printable && c >= 0x20 && c < 0x7F;
            text += c;
        }
        if (printable)
            return text;
        // Wave-format tags by the names the platform gives their subtypes (MFAudioFormat_...).
        static const struct {
            uint32_t Tag;
            const char* Name;
        } audioNames[] = {{0x0001, "PCM"},  {0x0003, "Float"},     {0x0050, "MPEG"}, {0x0055, "MP3"},
                          {0x00FF, "RAW_AAC1"}, {0x1610, "AAC"}, {0x704F, "Opus"},
                          {0xF1AC, "FLAC"}};
        for (const auto& audio : audioNames) {
            if (subtype.Data1 == audio.Tag)
                return audio.Name;
        }
        char number[16];
        std::snprintf(number, sizeof(number), "0x%X", (unsigned)subtype.Data1);
        return number;
    }
    const GUID dolbyDigitalPlus = {0xa7fb87af, 0x2d02, 0x42fb, {0xa4, 0xd4, 0x05, 0xcd, 0x93, 0x84, 0x3b, 0xdd}};
    const GUID dolbyDigital = {0xe06d802c, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};
    if (IsEqualGUID(subtype, dolbyDigitalPlus))
        return "Dolby_DDPlus";
    if (IsEqualGUID(subtype, dolbyDigital))
        return "Dolby_AC3";
    // The text form takes 38 characters with its braces and hyphens, plus a terminator that the
    // returned string leaves out.
    WCHAR wide[39];
    StringFromGUID2(subtype, wide, 39);
    return std::string(wide, wide + 38);
}

namespace {

// The player answers a stream's last sample with a request too, so an MEError with
// MF_E_END_OF_STREAM does not count as a failure. PlayToEnd uses this test both to stop waiting
// and to find the failure afterwards.
bool EndsPlayback(const EventRecord& e)
{
    return e.Type == MEEndOfPresentation || (e.Type == MEError && e.Status != MF_E_END_OF_STREAM) ||
           (e.Type == MESourceStarted && FAILED(e.Status));
}

// Prints the transcript as the events come, on the player's callback thread: one line per
// sample with the MD5 of its payload, which is not kept, and one per stream's end.
class TranscriptPrinter {
public:
    explicit TranscriptPrinter(bool packets) : Packets(packets) {}

    void OnEvent(const EventRecord& e, IMFSample* sample)
    {
        if (e.Type == MEMediaSample && sample)
            OnSample(e.StreamId, sample);
        else if (e.Type == MEEndOfStream && Packets)
            std::printf("end stream=%d\n", e.StreamId);
    }

    // The time of the last sample delivered, for the progress bar.
    int64_t Reached() const { return LastTime.load(); }

    // Writes out what is buffered; false once the output is closed.
    bool Flush() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

    void PrintSummaries() const
    {
        for (const auto& entry : Summaries)
            std::fprintf(Packets ? stderr : stdout, "stream %d: %zu samples, %llu bytes, %.3f s to %.3f s\n",
                         entry.first, entry.second.Count, (unsigned long long)entry.second.Bytes,
                         entry.second.First / 1e7, entry.second.Last / 1e7);
    }

private:
    struct Summary {
        size_t Count = 0;
        uint64_t Bytes = 0;
        int64_t First = 0, Last = 0;
    };

    void OnSample(int32_t streamId, IMFSample* sample)
    {
        LONGLONG time = 0, duration = 0;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        // Zero to begin with, so a sample without the attribute prints 0.
        UINT32 clean = 0, discontinuity = 0;
        sample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
        sample->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity);
        const size_t size = Gather(sample);
        // A stream's first sample creates its entry with Count 0, and so sets First. Last is the
        // time of the latest sample to arrive, which need not be the greatest time when samples
        // come in decoding order.
        Summary& summary = Summaries[streamId];
        if (summary.Count++ == 0)
            summary.First = time;
        summary.Last = time;
        summary.Bytes += size;
        LastTime.store(time);
        if (Packets) {
            // Payload may still be longer from a bigger sample before, so the hash covers just the
            // first `size` bytes.
            std::printf("sample stream=%d time=%lld duration=%lld size=%zu clean=%d disc=%d md5=%s", streamId,
                        (long long)time, (long long)duration, size, clean ? 1 : 0, discontinuity ? 1 : 0,
                        Md5Hex(Payload.data(), size).c_str());
            // The decoding time, where the sample carries one besides its presentation time.
            UINT64 decodeTime = 0;
            if (SUCCEEDED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime)))
                std::printf(" dts=%lld", (long long)decodeTime);
            std::printf("\n");
        }
    }

    // The sample's bytes in one run, in a buffer reused from sample to sample.
    size_t Gather(IMFSample* sample)
    {
        size_t size = 0;
        ForEachBuffer(sample, [&](const BYTE* data, DWORD length) {
            // An empty buffer copies nothing: the payload may not have storage yet.
            if (Packets && length != 0) {
                if (Payload.size() < size + length)
                    Payload.resize(size + length);
                std::memcpy(Payload.data() + size, data, length);
            }
            size += length;
        });
        return size;
    }

    const bool Packets;
    std::map<int32_t, Summary> Summaries;
    std::vector<uint8_t> Payload;
    // Written on the callback thread while the waiting thread reads it for the bar, hence atomic.
    std::atomic<int64_t> LastTime{0};
};

HRESULT SetRate(IMFMediaSource* source, double rate, bool thin)
{
    IMFRateControl* control = nullptr;
    HRESULT hr = source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr)) {
        hr = control->SetRate(thin ? TRUE : FALSE, (float)rate);
        control->Release();
    }
    return hr;
}

// Gives 0 when the descriptor or its duration cannot be had; PlayToEnd then draws no bar.
int64_t DurationOf(IMFMediaSource* source)
{
    UINT64 value = 0;
    IMFPresentationDescriptor* descriptor = nullptr;
    if (SUCCEEDED(source->CreatePresentationDescriptor(&descriptor))) {
        descriptor->GetUINT64(MF_PD_DURATION, &value);
        descriptor->Release();
    }
    return (int64_t)value;
}

// Needs a duration above 0, as it divides by it. 30 s reached of 120 s gives 25 %, and 25 / 4
// fills 6 of the 25 places. The percentage is clamped because sample times may lie outside the
// duration.
void ShowProgress(int64_t reached, int64_t duration, bool ended)
{
    int percent = (int)(reached * 100 / duration);
    percent = ended ? 100 : percent < 0 ? 0 : percent > 100 ? 100 : percent;
    std::string bar(percent / 4, '#');
    std::fprintf(stderr, "\r[%-25s] %3d%%", bar.c_str(), percent);
}

} // namespace

int PlayToEnd(IMFMediaSource* source, double start, bool hasStart, double rate, bool packets, bool thin)
{
    if (rate != 1.0 || thin) {
        HRESULT hr = SetRate(source, rate, thin);
        if (FAILED(hr))
            return PlayFailure("rate", hr);
    }
    // Declared before the player and so destroyed after it, because the player's sink refers to
    // the printer.
    TranscriptPrinter printer(packets);
    flvsource::SourcePlayer player(source);
    // Samples then stay out of the event log, which keeps it short: each wait below searches it
    // again from its first event.
    player.SetKeepSamples(false);
    player.SetEventSink([&](const EventRecord& e, IMFSample* sample) { printer.OnEvent(e, sample); });
    auto began = std::chrono::steady_clock::now();
    // Seconds become 100-ns units: 1.5 gives 15000000.
    HRESULT hr = hasStart ? player.StartAt((int64_t)(start * 1e7)) : player.StartFromCurrent();
    if (FAILED(hr))
        return PlayFailure("start", hr);
    // A progress bar while it plays, only when standard error is a terminal.
    const int64_t duration = DurationOf(source);
    const bool terminal = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
    // A scrub shows one frame and waits for the next seek: its play ends with the frame.
    const bool scrub = rate == 0;
    bool ended = false, outputClosed = false;
    // `waited` adds up nominal steps, not measured time: 3000 steps of 200 ms reach the limit. A
    // wait returns early only when it succeeds, and that ends the loop.
    for (uint32_t waited = 0; !ended && !outputClosed && waited < PlayTimeoutMs; waited += ProgressStepMs) {
        // The second wait has no timeout and just looks through the log, so a start that fails
        // ends a scrub as well.
        ended = scrub ? player.WaitForSampleCount(0, 1, ProgressStepMs) || player.WaitForEvent(EndsPlayback, 0)
                      : player.WaitForEvent(EndsPlayback, ProgressStepMs);
        // Lines go out at least as often as the bar moves; a closed output ends the play.
        outputClosed = !printer.Flush();
        if (terminal && duration > 0)
            ShowProgress(printer.Reached(), duration, ended);
    }
    if (terminal && duration > 0)
        std::fprintf(stderr, "\n");
    // Each queue's events arrive on their own: let the streams' ends reach the transcript too.
    for (uint32_t id : {0u, 1u}) {
        // An end that is already logged is found at once, and an identifier without a stream is
        // skipped.
        if (ended && !scrub && player.Stream(id))
            player.WaitForType(MEEndOfStream, 10000, 0, (int32_t)id);
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    source->Shutdown();
    // The sink runs under the player's lock, which this call takes too. Once it returns, no
    // callback is inside the printer, and its totals can be read from this thread.
    player.SetEventSink(nullptr);
    if (outputClosed)
        return 1;

    HRESULT failure = S_OK;
    bool presentationEnded = false;
    for (const flvsource::EventRecord& e : player.Events()) {
        if (e.Type == MEEndOfPresentation)
            presentationEnded = true;
        else if (EndsPlayback(e))
            failure = e.Status;
    }
    // Printed here and not from the callback, so that it follows the streams' end lines whichever
    // queue delivered first.
    if (packets && presentationEnded)
        std::printf("end-of-presentation\n");
    printer.PrintSummaries();
    // With packets, the totals and the elapsed time go to standard error, as the time differs from
    // run to run and would upset a comparison of transcripts.
    std::fprintf(packets ? stderr : stdout, "elapsed: %.3f s\n", elapsed);
    if (FAILED(failure))
        return PlayFailure("playback", failure);
    // Either the time limit ran out or the play stopped without an end of presentation, which only
    // a scrub may do.
    if (!ended || (!presentationEnded && !scrub))
        return PlayFailure("playback did not reach the end of the presentation", E_ABORT);
    return 0;
}

} // namespace flvsource
