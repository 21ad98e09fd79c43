/*
 * Measures opening, playing, seeking and key-frame walks of a file through a Media Foundation
 * source that a loaded module creates. Each measurement opens a source of its own through Opened,
 * and those that need samples drive it with a SourcePlayer and wait for its events or sample
 * counts. Counted runs read through a CountingByteStream, while the others pass the path and yield
 * default counts. Failed calls and expired waits surface as std::runtime_error. The module stays
 * loaded from construction to destruction, so loading it falls outside the figures.
 */
#include "OurSide.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "CountingByteStream.h"
#include "ModuleClient.h"
#include "SourcePlayer.h"
#include "platform.h"

namespace qmxbench {

namespace {

// Longest wait for one event: a whole play of the longest file fits well inside.
constexpr uint32_t PlayTimeoutMs = 30 * 60 * 1000;
constexpr uint32_t EventTimeoutMs = 60 * 1000;
// After a counted seek, time for the streams' read-ahead to finish before the next one starts.
constexpr auto SettleTime = std::chrono::milliseconds(50);
// Playback keeps the streams within half a second of each other, as a pipeline's clock does
// (libavformat reads them in file order); free running, each stream would walk the file alone.
constexpr int64_t PlaybackLead = 5000000;

[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    char text[160];
    std::snprintf(text, sizeof text, "ours: %s failed: 0x%08X", what, (unsigned)hr);
    throw std::runtime_error(text);
}

void Check(const char* what, HRESULT hr)
{
    if (FAILED(hr))
        Fail(what, hr);
}

std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    for (unsigned char c : text)
        wide.push_back((wchar_t)c); // the benchmark's paths are ASCII
    return wide;
}

// A source opened from a file name, with its presentation descriptor; shut down when dropped.
class Opened {
public:
    // Counted: through a CountingByteStream and no URL, so that the source reads through it.
    Opened(flvsource::ModuleClient& module, const std::string& path, bool counted)
    {
        std::wstring url = Widen(path);
        HRESULT hr;
        if (counted) {
            Counting = new CountingByteStream(path);
            hr = module.OpenSource(Counting, nullptr, &Source);
        } else {
            hr = module.OpenSource(url, &Source);
        }
        if (SUCCEEDED(hr))
            hr = Source->CreatePresentationDescriptor(&Descriptor);
        // A constructor that throws gets no destructor call, so whatever was opened has to be
        // released here, before Fail throws.
        if (FAILED(hr)) {
            Close();
            Fail("opening", hr);
        }
    }
    ~Opened() { Close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // These three belong to Opened and are released in Close; code that borrows them must not
    // outlive it. Starting as null lets Close run after an open that failed halfway.
    IMFMediaSource* Source = nullptr;
    IMFPresentationDescriptor* Descriptor = nullptr;
    CountingByteStream* Counting = nullptr;

    ReadCounts Counts() const { return Counting ? Counting->Counts() : ReadCounts{}; }

    // Identifiers of the selected streams, in descriptor order; Seek takes the first as the one to
    // report landings for. A stream whose descriptor or identifier can't be had is left out.
    std::vector<uint32_t> StreamIds() const
    {
        std::vector<uint32_t> ids;
        DWORD count = 0;
        Descriptor->GetStreamDescriptorCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            BOOL selected = FALSE;
            IMFStreamDescriptor* stream = nullptr;
            if (FAILED(Descriptor->GetStreamDescriptorByIndex(i, &selected, &stream)))
                continue;
            DWORD id = 0;
            if (selected && SUCCEEDED(stream->GetStreamIdentifier(&id)))
                ids.push_back(id);
            stream->Release();
        }
        return ids;
    }

private:
    // Shutdown comes before the releases, since Media Foundation expects the owner of a source to
    // shut it down before letting go of it.
    void Close()
    {
        if (Source)
            Source->Shutdown();
        SafeRelease(&Descriptor);
        SafeRelease(&Source);
        SafeRelease(&Counting);
    }
};

// The counters run on for the life of a stream, so one step's share is the later snapshot minus
// the earlier: 900 bytes in 7 reads after 300 bytes in 2 reads gives 600 bytes in 5 reads.
ReadCounts Difference(const ReadCounts& after, const ReadCounts& before)
{
    return {after.Bytes - before.Bytes, after.Reads - before.Reads, after.Jumps - before.Jumps};
}

class OurSide final : public Side {
public:
    OurSide()
    {
        Check("MFStartup", MFStartup(MF_VERSION));
        Module = std::make_unique<flvsource::ModuleClient>();
        Check("loading the module", Module->Load(QMX_BENCH_MODULE_PATH));
    }
    ~OurSide() override
    {
        // Done by hand because members are destroyed after this body, which would put the
        // unloading behind MFShutdown.
        Module.reset(); // unloads the module once its objects are gone
        MFShutdown();
    }

    const char* Name() const override { return "ours"; }

    const char* CountNote() const override
    {
        return "Our bytes and calls are counted through a counting IMFByteStream handed to the handler with no "
               "URL, so the source reads through its byte-stream reader; the timed runs give the handler the "
               "path, so the source reads the file directly with its local-file reader, which makes the same "
               "calls (both read through the same read-ahead windows). Playback requests the next sample of a "
               "stream only while its last one is at most 0.5 s ahead of the other stream's, as a pipeline's "
               "clock keeps them; CPU time and context switches are the whole process's, from the file name "
               "to the end of the presentation.";
    }

    double TimeOpen(const std::string& path) override
    {
        Clock::time_point start = Clock::now();
        Opened opened(*Module, path, false);
        // The result is computed before the source is closed, so the shutdown is not part of the
        // time.
        return MillisecondsSince(start);
    }

    ReadCounts CountOpen(const std::string& path) override
    {
        Opened opened(*Module, path, true);
        return opened.Counts();
    }

    PlayFigures Play(const std::string& path) override { return PlayThrough(path, false, nullptr); }

    ReadCounts CountPlay(const std::string& path) override
    {
        ReadCounts counts;
        PlayThrough(path, true, &counts);
        return counts;
    }

    // All targets share one source, so each seek starts from the state the last one left. The time
    // runs from the Start call until every selected stream has delivered a new sample.
    std::vector<SeekFigures> Seek(const std::string& path, const std::vector<double>& targets, bool counted) override
    {
        std::vector<SeekFigures> figures;
        Opened opened(*Module, path, counted);
        std::vector<uint32_t> ids = opened.StreamIds();
        flvsource::SourcePlayer player(opened.Source);
        player.SetFreeRunning(false);
        // The counted run keeps the samples, for where each seek landed.
        player.SetKeepSamples(counted);
        for (double target : targets) {
            SeekFigures seek;
            seek.TargetSeconds = target;
            ReadCounts before = opened.Counts();
            // The event and sample totals are noted before Start, so that events and samples of
            // earlier seeks can't satisfy the waits below, and quick new ones aren't missed.
            size_t from = player.EventCount();
            std::vector<uint64_t> had;
            for (uint32_t id : ids)
                had.push_back(player.SampleCount(id));
            Clock::time_point start = Clock::now();
            // Media Foundation counts time in 100 ns units: a target of 2.5 s becomes 25000000.
            Check("Start", player.StartAt((int64_t)(target * 1e7)));
            // A stream takes requests once it has started or seeked, as a pipeline waits for it.
            for (uint32_t id : ids) {
                if (!player.WaitForEvent(
                        [&](const flvsource::EventRecord& e) {
                            return e.StreamId == (int32_t)id &&
                                   (e.Type == MEStreamStarted || e.Type == MEStreamSeeked);
                        },
                        EventTimeoutMs, from))
                    throw std::runtime_error("ours: a stream did not start after a seek");
                Check("RequestSample", player.RequestSample(id));
            }
            // Samples are awaited in a second loop, so that every stream has its request before
            // the first of these waits.
            for (size_t i = 0; i < ids.size(); ++i)
                if (!player.WaitForSampleCount(ids[i], had[i] + 1, EventTimeoutMs))
                    throw std::runtime_error("ours: no sample after a seek");
            // Taken ahead of the settling pause, which therefore stays out of the seek's time.
            seek.Milliseconds = MillisecondsSince(start);
            if (counted) {
                std::this_thread::sleep_for(SettleTime);
                seek.Counts = Difference(opened.Counts(), before);
                const std::vector<flvsource::SampleRecord> video = player.SamplesOf(ids[0]);
                const flvsource::SampleRecord& landed = video.back();
                // The decode time is preferred, and a negative one falls back to the sample's own
                // time: -1 with a Time of 40000000 gives 4 s.
                seek.LandedSeconds = (landed.DecodeTime >= 0 ? landed.DecodeTime : landed.Time) / 1e7;
            }
            figures.push_back(seek);
        }
        return figures;
    }

    // At the fastest thinned rate of the direction; the whole walk, to the end of the presentation.
    KeyFrameWalkFigures WalkKeyFrames(const std::string& path, bool reverse, double fromSeconds, uint64_t) override
    {
        // The unnamed last parameter has no effect here: the walk ends with the presentation.
        KeyFrameWalkFigures figures;
        Opened opened(*Module, path, true);
        IMFRateSupport* support = nullptr;
        IMFRateControl* control = nullptr;
        Check("rate support", opened.Source->QueryInterface(IID_IMFRateSupport, reinterpret_cast<void**>(&support)));
        float fastest = 0;
        // TRUE asks for the thinned rate, and SetRate below gets TRUE to match. Each interface is
        // released before its result is checked, so a throw there leaks no reference.
        HRESULT hr = support->GetFastestRate(reverse ? MFRATE_REVERSE : MFRATE_FORWARD, TRUE, &fastest);
        support->Release();
        Check("GetFastestRate", hr);
        Check("rate control", opened.Source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&control)));
        hr = control->SetRate(TRUE, fastest);
        control->Release();
        Check("SetRate", hr);
        flvsource::SourcePlayer player(opened.Source);
        player.SetKeepSamples(false);
        // Taken after opening and setting the rate, so the reads of those steps are not charged to
        // the walk.
        const ReadCounts before = opened.Counts();
        Clock::time_point start = Clock::now();
        Check("Start", player.StartAt((int64_t)(fromSeconds * 1e7)));
        if (!player.WaitForType(MEEndOfPresentation, PlayTimeoutMs))
            throw std::runtime_error("ours: no end of a walk by key frames");
        figures.Seconds = MillisecondsSince(start) / 1000;
        // Counts the samples of stream 0 alone.
        figures.KeyFrames = player.SampleCount(0);
        figures.Counts = Difference(opened.Counts(), before);
        return figures;
    }

private:
    std::unique_ptr<flvsource::ModuleClient> Module;

    // Shared by Play and CountPlay; counts may be null, and otherwise receives the reads of
    // opening and playing together.
    PlayFigures PlayThrough(const std::string& path, bool counted, ReadCounts* counts)
    {
        PlayFigures figures;
        // Usage and clock start before the source is opened. The block below closes it before both
        // are read again, so opening and shutdown are included, whereas TimeOpen leaves the
        // shutdown out.
        const Usage used = Usage::Now();
        Clock::time_point start = Clock::now();
        {
            Opened opened(*Module, path, counted);
            std::vector<uint32_t> ids = opened.StreamIds();
            flvsource::SourcePlayer player(opened.Source);
            player.SetKeepSamples(false);
            player.SetMaxLead(PlaybackLead);
            Check("Start", player.StartFromCurrent());
            if (!player.WaitForType(MEEndOfPresentation, PlayTimeoutMs))
                throw std::runtime_error("ours: no end of presentation");
            for (uint32_t id : ids)
                figures.Samples += player.SampleCount(id);
            figures.PayloadBytes = player.SampleBytes();
            // Copied inside the block, while the counting stream still exists.
            if (counts)
                *counts = opened.Counts();
        }
        figures.Seconds = MillisecondsSince(start) / 1000;
        Usage::Now().Since(used, figures);
        return figures;
    }
};

} // namespace

std::unique_ptr<Side> MakeOurSide() { return std::make_unique<OurSide>(); }

} // namespace qmxbench
