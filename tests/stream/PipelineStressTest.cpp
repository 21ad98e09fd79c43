// A pipeline that misbehaves on purpose: several threads start (at random positions), pause,
// stop, change the rate and request samples with tokens while the source's and the streams'
// events are taken with BeginGetEvent and with blocking GetEvent, and the source is shut down
// at a random moment. Built under ThreadSanitizer too. The transcript must keep the promises
// of the source and its streams, and everything must be gone after the release.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BaseObject.h"
#include "support/FlvWriter.h"
#include "support/RateCases.h"
#include "support/RecordingPipeline.h"
#include "support/TempFile.h"
#include "support/TestByteStream.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 30000;
constexpr uint32_t Rounds = 20;
constexpr uint32_t Threads = 4;
constexpr uint32_t OperationsPerThread = 60;
constexpr uint32_t ClipMs = 1000;
constexpr uint32_t StreamCount = 2;
constexpr uint32_t PacingMs = 5;

// Screen video every 40 ms (a key frame every 10) and PCM every 23 ms.
Bytes Clip()
{
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(ClipMs / 1000.0)}}));
    uint32_t video = 0, audio = 0;
    while (video * 40 < ClipMs || audio * 23 < ClipMs) {
        if (video * 40 <= audio * 23) {
            writer.AddVideoTag(video * 40, VideoPayload(video % 10 == 0 ? FrameType::Key : FrameType::Inter,
                                                        VideoCodec::ScreenVideo,
                                                        {0x10, 0x40, 0x10, 0x30, (uint8_t)video, (uint8_t)(video >> 8)}));
            ++video;
        } else {
            writer.AddAudioTag(audio * 23, AudioPayload(AudioHeaderByte(SoundFormat::PcmLittleEndian, SoundRate::Hz44100,
                                                                        SoundSize::Bits16, SoundType::Stereo),
                                                        {(uint8_t)audio, (uint8_t)(audio >> 8), 0x55, 0x66}));
            ++audio;
        }
    }
    return writer.Image();
}

DWORD HandleCount()
{
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

enum class Operation { StartAt, StartFromCurrent, Pause, Stop, SetRate, RequestVideo, RequestAudio };
constexpr Operation Operations[] = {Operation::StartAt, Operation::StartFromCurrent, Operation::Pause,
                                    Operation::Stop,    Operation::SetRate,          Operation::RequestVideo,
                                    Operation::RequestAudio, Operation::RequestVideo, Operation::RequestAudio};
const char* NameOf(Operation operation)
{
    switch (operation) {
    case Operation::StartAt:
        return "Start at a position";
    case Operation::StartFromCurrent:
        return "Start from the current position";
    case Operation::Pause:
        return "Pause";
    case Operation::Stop:
        return "Stop";
    case Operation::SetRate:
        return "SetRate";
    case Operation::RequestVideo:
        return "RequestSample on video";
    case Operation::RequestAudio:
        return "RequestSample on audio";
    }
    return "?";
}

// Counts the operations issued and lets the shutdown wait for its moment.
struct Progress {
    std::mutex Lock;
    std::condition_variable Changed;
    uint32_t Issued = 0;
    std::atomic<bool> ShutDown{false};

    void Count()
    {
        std::lock_guard<std::mutex> guard(Lock);
        ++Issued;
        Changed.notify_all();
    }
    bool WaitFor(uint32_t issued)
    {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return Issued >= issued; });
    }
};

// One misbehaving thread: its calls made after the shutdown returned that were not refused.
std::vector<std::string> Misbehave(IMFMediaSource* source, IMFRateControl* rate, RecordingPipeline& pipeline,
                                   Progress& progress, uint32_t issuer, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> violations;
    for (uint32_t i = 0; i < OperationsPerThread; ++i) {
        const Operation operation = Operations[random() % (sizeof Operations / sizeof Operations[0])];
        const bool afterShutdown = progress.ShutDown.load();
        HRESULT hr = S_OK;
        HRESULT expectedAfterShutdown = MF_E_SHUTDOWN;
        switch (operation) {
        case Operation::StartAt:
            hr = pipeline.Start((int64_t)(random() % (ClipMs + 500)) * 10000);
            break;
        case Operation::StartFromCurrent:
            hr = pipeline.Start(-1);
            break;
        case Operation::Pause:
            hr = source->Pause();
            break;
        case Operation::Stop:
            hr = source->Stop();
            break;
        case Operation::SetRate: {
            const RateCase& chosen = RateCases[random() % (sizeof RateCases / sizeof RateCases[0])];
            hr = rate->SetRate(chosen.Thin, chosen.Rate);
            if (FAILED(chosen.Refusal))
                expectedAfterShutdown = chosen.Refusal;
            break;
        }
        case Operation::RequestVideo:
        case Operation::RequestAudio:
            hr = pipeline.Request(operation == Operation::RequestVideo ? 0 : 1, issuer);
            // Before the stream is announced there is nothing to ask.
            if (hr == E_INVALIDARG)
                hr = afterShutdown ? MF_E_SHUTDOWN : S_OK;
            break;
        }
        if (afterShutdown && hr != expectedAfterShutdown) {
            std::ostringstream text;
            text << NameOf(operation) << " after the shutdown gave 0x" << std::hex << hr;
            violations.push_back(text.str());
        }
        progress.Count();
        // Gives the work queue a moment to act on the call before the next one: the next event,
        // or a few milliseconds when none comes (a stopped or shut-down source sends nothing).
        pipeline.WaitFor([](const PipelineEvent&) { return true; }, PacingMs, pipeline.EventCount());
    }
    return violations;
}

// The promises of the streams: every sample answers a request of this pipeline and carries its
// token, each token once, each issuer's tokens in the order it asked; nothing between a
// stream's end and its next start.
void CheckStreamEvents(const std::vector<PipelineEvent>& events, const std::string& round)
{
    for (int32_t stream = 0; stream < (int32_t)StreamCount; ++stream) {
        std::map<uint32_t, uint64_t> nextAtLeast; // by issuer
        bool ended = false;
        for (const PipelineEvent& event : events) {
            if (event.StreamId != stream)
                continue;
            if (event.Type == MEStreamStarted || event.Type == MEStreamSeeked)
                ended = false;
            else if (event.Type == MEEndOfStream)
                ended = true;
            if (event.Type != MEMediaSample)
                continue;
            EXPECT_FALSE(ended) << round << ": stream " << stream << " delivered a sample after its end";
            EXPECT_TRUE(event.HasToken && event.KnownToken) << round << ": a sample without a token of ours";
            if (!event.KnownToken)
                continue;
            auto next = nextAtLeast.find(event.TokenIssuer);
            EXPECT_TRUE(next == nextAtLeast.end() || event.TokenSequence >= next->second)
                << round << ": stream " << stream << " answered request " << event.TokenSequence << " of issuer "
                << event.TokenIssuer << " after a later one";
            nextAtLeast[event.TokenIssuer] = event.TokenSequence + 1;
        }
    }
}

// The promise of the source: one end of the presentation at most per start.
void CheckSourceEvents(const std::vector<PipelineEvent>& events, const std::string& round)
{
    uint32_t ends = 0;
    for (const PipelineEvent& event : events) {
        if (event.StreamId != -1)
            continue;
        if (event.Type == MESourceStarted || event.Type == MESourceSeeked) {
            ends = 0;
        } else if (event.Type == MEEndOfPresentation) {
            EXPECT_LE(++ends, 1u) << round << ": a second end of the presentation for one start";
        }
    }
}

TEST(PipelineStressTest, ConcurrentCallsAndARandomShutdownKeepEveryPromise)
{
    const Bytes clip = Clip();
    TempFile file(clip);
    uint32_t samples = 0;
    for (uint32_t round = 0; round < Rounds; ++round) {
        const std::string label = "round " + std::to_string(round);
        std::mt19937 random(0x5EED0000u + round);
        const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
        const DWORD handlesBefore = HandleCount();
        {
            // A local path: the source reads the file itself, through a handle of its own.
            TestByteStream* stream = new TestByteStream({});
            IMFMediaSource* source = nullptr;
            ASSERT_EQ(OpenThroughHandler(stream, file.Path().c_str(), &source), S_OK) << label;
            IMFRateControl* rate = nullptr;
            ASSERT_EQ(source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&rate)), S_OK);

            RecordingPipeline::Options options;
            options.KeepBytes = false;
            options.Streams = round % 2 ? RecordingPipeline::StreamListening::BlockingThreads
                                        : RecordingPipeline::StreamListening::Callbacks;
            auto pipeline = std::make_unique<RecordingPipeline>(source, options);
            EXPECT_EQ(pipeline->Start(-1), S_OK) << label;

            Progress progress;
            std::vector<std::vector<std::string>> violations(Threads);
            std::vector<std::thread> threads;
            for (uint32_t t = 0; t < Threads; ++t) {
                const uint32_t seed = (uint32_t)random();
                threads.emplace_back([&, t, seed] {
                    violations[t] = Misbehave(source, rate, *pipeline, progress, t + 1, seed);
                });
            }
            // The shutdown comes after a random share of the calls, the rest meet a shut-down source.
            const uint32_t moment = 1 + random() % (Threads * OperationsPerThread);
            EXPECT_TRUE(progress.WaitFor(moment)) << label;
            EXPECT_EQ(source->Shutdown(), S_OK) << label;
            progress.ShutDown = true;
            pipeline->MarkShutdown();
            for (std::thread& thread : threads)
                thread.join();
            for (const auto& list : violations) {
                for (const std::string& violation : list)
                    ADD_FAILURE() << label << ": " << violation;
            }

            EXPECT_TRUE(pipeline->WaitUntilReleased(TimeoutMs)) << label;
            EXPECT_EQ(pipeline->EventsAfterShutdown(), 0u) << label << ": events after the shutdown";
            const std::vector<PipelineEvent> events = pipeline->Events();
            CheckStreamEvents(events, label);
            CheckSourceEvents(events, label);
            for (const PipelineEvent& event : events)
                samples += event.Type == MEMediaSample;

            pipeline.reset();
            rate->Release();
            source->Release();
            stream->Release();
        }
        // The last queued operations may still be finishing on the work queue.
        EXPECT_TRUE(Eventually(
            [&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() == liveBefore; }, TimeoutMs))
            << label << ": a handler, source or stream is still alive";
        EXPECT_TRUE(Eventually([&] { return HandleCount() == handlesBefore; }, TimeoutMs))
            << label << ": " << HandleCount() << " handles open, " << handlesBefore << " before";
    }
    // Most rounds play for a while before the shutdown comes.
    EXPECT_GT(samples, 0u);
}

} // namespace
