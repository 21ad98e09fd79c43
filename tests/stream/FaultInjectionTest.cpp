// The source opened through the handler and played over a byte stream that fails its
// positioning or its reads, or cuts its reads short, at the n-th call, for a sweep over n:
// every run ends with an error or a clean end, leaves nothing alive, and delivers only bytes
// of the file.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MediaTypeChoice.h"
#include "readers/ReadAheadWindows.h"
#include "support/BaseObject.h"
#include "support/ByteOrder.h"
#include "support/FlvWriter.h"
#include "support/RecordingPipeline.h"
#include "support/TestByteStream.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 30000;

constexpr size_t LargerThanTheReadAhead = ReadAheadWindows::WindowCount * ReadAheadWindows::WindowSize + 100 * 1024;

// The head followed by `size` bytes that differ from tag to tag.
Bytes Padded(Bytes head, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        head.push_back((uint8_t)(seed + i * 7));
    return head;
}

// Screen video every 40 ms with a key frame every 5, PCM audio every 23 ms, metadata in front;
// the frames make the file larger than the readers' read-ahead, so that faults reach playback.
Bytes ScreenVideoAndPcm()
{
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(0.4)}}));
    for (uint32_t i = 0; i < 10; ++i) {
        writer.AddVideoTag(i * 40, VideoPayload(i % 5 == 0 ? FrameType::Key : FrameType::Inter, VideoCodec::ScreenVideo,
                                                Padded({0x10, 0x40, 0x10, 0x30, (uint8_t)i, 0xAA},
                                                       LargerThanTheReadAhead / 10, (uint8_t)i)));
        writer.AddAudioTag(i * 23, AudioPayload(AudioHeaderByte(SoundFormat::PcmLittleEndian, SoundRate::Hz44100,
                                                                SoundSize::Bits16, SoundType::Stereo),
                                                {(uint8_t)i, 0x01, 0x02, 0x03}));
    }
    return writer.Image();
}

// AVC and AAC with their sequence headers, the record from a real encode; larger than the read-ahead.
Bytes AvcAndAac()
{
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(0.5)}, {"videocodecid", amf0::Number(7)}}));
    AvcVideoPacket config;
    config.packetType = AvcPacketType::SequenceHeader;
    config.data = ReadTestData("avc_high_1920x1080.avcC");
    writer.AddVideoTag(0, config.Encode());
    writer.AddAudioTag(0, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}));
    for (uint32_t i = 0; i < 12; ++i) {
        writer.AddVideoTag(i * 40, AvcNaluPayload(i % 6 == 0 ? FrameType::Key : FrameType::Inter,
                                                  {Padded({0x65, 0x88, (uint8_t)i, 0x21}, LargerThanTheReadAhead / 12, (uint8_t)i)}));
        writer.AddAudioTag(i * 21, AacPayload(AacPacketType::Raw, {0x21, 0x1B, (uint8_t)i}));
    }
    return writer.Image();
}

struct ClipCase {
    const char* label;
    Bytes image;
    bool everyCall; // sweep every n, else every n up to 64 and a tenth more each step after
    bool readDuringPlayback; // larger than the read-ahead, which holds all of a smaller file after the opening
};

std::vector<ClipCase> Clips()
{
    return {
        {"screen video and PCM", ScreenVideoAndPcm(), true, true},
        {"AVC and AAC with sequence headers", AvcAndAac(), true, true},
        {"real clip h264_aac.flv", ReadTestData("h264_aac.flv"), false, false},
    };
}

// What a sample of each stream may carry: a tag's payload of the stream's type without its
// first 1, 2 or 5 bytes (the prefixes), or nothing (a configuration packet).
std::map<int32_t, std::set<Bytes>> PayloadsByStream(const Bytes& image)
{
    std::map<int32_t, std::set<Bytes>> payloads;
    payloads[0].insert(Bytes());
    payloads[1].insert(Bytes());
    uint64_t position = ReadBigEndian32(&image[5]);
    while (position + 15 <= image.size()) {
        const uint8_t type = image[position + 4];
        const uint32_t size = ReadBigEndian24(&image[position + 5]);
        if (position + 15 + size > image.size())
            break;
        const int32_t stream = type == TagType::Video ? 0 : type == TagType::Audio ? 1 : -1;
        for (uint32_t prefix : {1u, 2u, 5u}) {
            if (stream >= 0 && prefix <= size)
                payloads[stream].insert(Bytes(image.begin() + (long)(position + 15 + prefix),
                                              image.begin() + (long)(position + 15 + size)));
        }
        position += 15 + size;
    }
    return payloads;
}

enum class Outcome { NotOpened, RefusedStart, CleanEnd, Error };

struct RunCounts {
    uint32_t ReadCalls = 0;
    uint32_t SetPositionCalls = 0;
    uint32_t Samples = 0;
};

// One run: open, play from the start to the end or the first error, shut down, release.
Outcome PlayOnce(const Bytes& image, const std::function<void(TestByteStream&)>& inject, const std::string& label,
            RunCounts* counts = nullptr)
{
    const std::map<int32_t, std::set<Bytes>> payloads = PayloadsByStream(image);
    const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
    TestByteStream* stream = new TestByteStream(image);
    inject(*stream);
    IMFMediaSource* source = nullptr;
    HRESULT opened = OpenThroughHandler(stream, nullptr, &source);
    EXPECT_TRUE(opened == S_OK || FAILED(opened)) << label << ": 0x" << std::hex << opened;
    Outcome outcome = Outcome::NotOpened;
    // Samples are compared with the tags' payloads: the FLV framing.
    if (opened == S_OK) {
        EXPECT_EQ(flvsource::ChooseMediaType(source, flvsource::FlvFramingTypeIndex), S_OK) << label;
    }
    uint32_t samples = 0;
    if (opened == S_OK) {
        RecordingPipeline pipeline(source, RecordingPipeline::Options());
        outcome = Outcome::RefusedStart;
        if (SUCCEEDED(pipeline.Start(-1))) {
            EXPECT_TRUE(pipeline.WaitForTheRunsEnd(TimeoutMs)) << label << ": neither an end nor an error";
            outcome = Outcome::CleanEnd;
        }
        EXPECT_EQ(source->Shutdown(), S_OK) << label;
        pipeline.MarkShutdown();
        EXPECT_TRUE(pipeline.WaitUntilReleased(TimeoutMs)) << label;
        for (const PipelineEvent& event : pipeline.Events()) {
            if (EndsTheRun(event) && event.Type != MEEndOfPresentation)
                outcome = Outcome::Error;
            if (event.Type != MEMediaSample)
                continue;
            ++samples;
            EXPECT_TRUE(event.HasToken && event.KnownToken) << label;
            auto accepted = payloads.find(event.StreamId);
            EXPECT_TRUE(accepted != payloads.end()) << label << ": stream " << event.StreamId;
            if (accepted != payloads.end()) {
                EXPECT_EQ(accepted->second.count(event.Bytes), 1u)
                    << label << ": a sample of stream " << event.StreamId << " at " << event.SampleTime
                    << " carries " << event.Bytes.size() << " bytes that are no tag's payload";
            }
        }
        EXPECT_EQ(pipeline.EventsAfterShutdown(), 0u) << label;
    }
    if (source)
        source->Release();
    if (counts)
        *counts = {stream->ReadCalls(), stream->SetPositionCalls(), samples};
    EXPECT_TRUE(Eventually(
        [&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() == liveBefore && stream->References() == 1; },
        TimeoutMs))
        << label << ": something is left alive";
    stream->Release();
    return outcome;
}

// From 1 to one past the calls of a clean run.
std::vector<uint32_t> Sweep(uint32_t calls, bool everyCall)
{
    std::vector<uint32_t> n;
    for (uint32_t i = 1; i <= calls + 1; i = everyCall || i < 64 ? i + 1 : i + i / 10)
        n.push_back(i);
    if (n.back() != calls + 1)
        n.push_back(calls + 1);
    return n;
}

struct Tally {
    uint32_t NotOpened = 0, Refused = 0, Clean = 0, Errors = 0;
    void Add(Outcome outcome)
    {
        switch (outcome) {
        case Outcome::NotOpened:
            ++NotOpened;
            break;
        case Outcome::RefusedStart:
            ++Refused;
            break;
        case Outcome::CleanEnd:
            ++Clean;
            break;
        case Outcome::Error:
            ++Errors;
            break;
        }
    }
};

TEST(FaultInjectionTest, FailingCallsEndEveryRunWithAnErrorOrACleanEnd)
{
    const struct {
        const char* label;
        std::function<void(TestByteStream&, uint32_t)> inject;
        bool countsReads; // the sweep runs over read calls, else over positioning calls
    } modes[] = {
        {"every n-th call fails", [](TestByteStream& s, uint32_t n) { s.FailEveryNthCall(n, E_FAIL); }, true},
        {"the n-th read fails", [](TestByteStream& s, uint32_t n) { s.FailReadAt(n, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)); },
         true},
        {"the n-th positioning fails", [](TestByteStream& s, uint32_t n) { s.FailSetPositionAt(n, E_ACCESSDENIED); },
         false},
    };
    for (const ClipCase& clip : Clips()) {
        RunCounts clean;
        ASSERT_EQ(PlayOnce(clip.image, [](TestByteStream&) {}, std::string(clip.label) + ", no faults", &clean),
                  Outcome::CleanEnd)
            << clip.label;
        for (const auto& mode : modes) {
            Tally tally;
            for (uint32_t n : Sweep(mode.countsReads ? clean.ReadCalls : clean.SetPositionCalls, clip.everyCall)) {
                const std::string label = std::string(clip.label) + ", " + mode.label + ", n = " + std::to_string(n);
                tally.Add(PlayOnce(clip.image, [&](TestByteStream& s) { mode.inject(s, n); }, label));
            }
            // The sweep reaches the opening scan, the playback and past the last call.
            const std::string label = std::string(clip.label) + ", " + mode.label;
            EXPECT_GT(tally.NotOpened, 0u) << label;
            if (clip.readDuringPlayback)
                EXPECT_GT(tally.Errors, 0u) << label;
            EXPECT_GT(tally.Clean, 0u) << label;
        }
    }
}

TEST(FaultInjectionTest, ShortReadsAreReadAgainAndPlayInFull)
{
    const uint32_t limits[] = {1, 2, 3, 4, 5, 7, 11, 16, 64, 256, 4096};
    for (const ClipCase& clip : Clips()) {
        RunCounts clean;
        ASSERT_EQ(PlayOnce(clip.image, [](TestByteStream&) {}, std::string(clip.label) + ", whole reads", &clean),
                  Outcome::CleanEnd);
        for (uint32_t limit : limits) {
            // A byte stream may give fewer bytes than asked before its end, as network streams do:
            // the reader asks again, so nothing is lost.
            const std::string label = std::string(clip.label) + ", reads cut to " + std::to_string(limit) + " bytes";
            RunCounts cut;
            EXPECT_EQ(PlayOnce(clip.image, [&](TestByteStream& s) { s.LimitReadsTo(limit); }, label, &cut),
                      Outcome::CleanEnd)
                << label;
            EXPECT_EQ(cut.Samples, clean.Samples) << label;
        }
    }
}

} // namespace
