/*
 * Runs the source's opening scan over FLV images built in memory and checks what it leaves behind:
 * duration, frame duration, formats, the types found and the fix-ups for wrong back-pointers.
 * Scanned does the wiring, so a test builds an image, checks Result and then reads the source's
 * fields. Images come from MakeClip when only the times matter and from FlvWriter when single tags
 * have to be damaged. Expected durations are the time of the last media tag that counts plus 26
 * ms, unless metadata decides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "readers/StreamReader.h"
#include "source/SourceFixtures.h"

namespace {

using namespace flvtest;

// Runs the opening scan alone over an image.
struct Scanned {
    explicit Scanned(const Bytes& image)
    {
        HRESULT constructed = E_FAIL;
        Source = new FLVSource(constructed);
        Stream = new TestByteStream(image);
        Reader = new StreamReader(Stream);
        Result = Source->ScanFile(Reader);
    }
    ~Scanned()
    {
        // Gives back the fixture's own references. The source is shut down before it is released,
        // as Media Foundation asks of whoever owns a media source.
        Reader->Release();
        Stream->Release();
        Source->Shutdown();
        Source->Release();
    }
    // Owning raw pointers: a Scanned must not be copied, or each copy would release them again.
    FLVSource* Source;
    TestByteStream* Stream;
    StreamReader* Reader;
    HRESULT Result;
};

// The presentation's duration: the metadata's where the file's end agrees with it within 2 s,
// else the last media tag's time minus the base plus its sample duration (26 ms).
TEST(ScanFileTest, DurationCases)
{
    // What happens to the end of the file. The last media tag is audio at 19 * 200 = 3800 ms,
    // which gives 3826; where a cut makes it unusable, the tag at 3600 gives 3626. Metadata of 5 s
    // is 1174 ms away from 3826 and is taken, while 1 s and 12.5 s are more than 2 s off.
    enum class Tail { Intact, ZeroBackPointer, GarbageBackPointer, CutInLastTag, CutInLastHeader, CutInBackPointer,
                      ScriptLast };
    const struct {
        const char* Label;
        std::optional<double> Metadata; // seconds
        Tail End;
        uint32_t Expected;
    } cases[] = {
        {"metadata that agrees", 5.0, Tail::Intact, 5000},
        {"no metadata", std::nullopt, Tail::Intact, 3826},
        {"metadata 0", 0.0, Tail::Intact, 3826},
        {"metadata NaN", std::nan(""), Tail::Intact, 3826},
        {"metadata shorter than the content", 1.0, Tail::Intact, 3826},
        {"metadata longer than the content", 12.5, Tail::Intact, 3826},
        {"trailing back-pointer 0", std::nullopt, Tail::ZeroBackPointer, 3826},
        {"trailing back-pointer garbage", std::nullopt, Tail::GarbageBackPointer, 3826},
        {"cut inside the last tag", std::nullopt, Tail::CutInLastTag, 3626},
        {"cut inside the last tag, metadata promising more", 12.5, Tail::CutInLastTag, 3626},
        {"cut inside the last tag header", std::nullopt, Tail::CutInLastHeader, 3626},
        {"cut inside the trailing back-pointer", std::nullopt, Tail::CutInBackPointer, 3826},
        {"the last tag a script tag", std::nullopt, Tail::ScriptLast, 3826},
    };
    for (const auto& c : cases) {
        FlvWriter writer;
        if (c.Metadata)
            writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(*c.Metadata)}}));
        for (uint32_t i = 0; i < 20; ++i) {
            if (i % 2 == 0)
                writer.AddVideoTag(i * 200, ScreenVideoFrame(i == 0));
            Tag audio{TagType::Audio, i * 200, {}, 0, PcmFrame(), {}, {}};
            // Overrides only the back-pointer written after the last tag. The tag itself stays
            // whole, so its time must still count.
            if (i == 19 && c.End == Tail::ZeroBackPointer)
                audio.previousTagSize = 0u;
            if (i == 19 && c.End == Tail::GarbageBackPointer)
                audio.previousTagSize = 0x00ABCDEFu;
            writer.AddTag(audio);
        }
        // Taken before any damage or extra script tag, so the offsets below belong to the last
        // audio tag.
        const WrittenTag last = writer.Tags().back();
        if (c.End == Tail::CutInLastTag)
            writer.Truncate(last.payloadOffset + 2);
        if (c.End == Tail::CutInLastHeader)
            writer.Truncate(last.position + 9);
        // Leaves two of the back-pointer's four bytes; the tag in front of it is complete, hence
        // 3826 and not 3626.
        if (c.End == Tail::CutInBackPointer)
            writer.Truncate(last.nextPosition + 2);
        // The script tag's time of 9000 must not become the duration: only audio and video tags
        // count.
        if (c.End == Tail::ScriptLast)
            writer.AddScriptTag(OnMetaData({{"late", amf0::Number(1)}}), 9000);
        Scanned scan(writer.Image());
        ASSERT_EQ(scan.Result, S_OK) << c.Label;
        EXPECT_EQ(scan.Source->DurationMs, c.Expected) << c.Label;
        EXPECT_EQ(scan.Source->BaseTimeMs, 0u) << c.Label;
    }
}

TEST(ScanFileTest, TheEndComesFromTheTailWithoutReadingTheWholeFile)
{
    // 20 minutes of small tags without metadata: the open reads the first seconds and the end.
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 30000);
    // The last audio tag is at 52173 * 23 = 1199979 ms, just after the last video tag at 29999 *
    // 40 = 1199960. Losing the audio tag therefore shows in the duration.
    plan.AudioTimes = EveryMs(0, 23, 52174);
    Clip clip = MakeClip(plan);
    for (bool damagedEnd : {false, true}) {
        Bytes image = clip.Image();
        if (damagedEnd)
            image.resize(image.size() - 6); // cut inside the last tag: the last video tag ends it
        Scanned scan(image);
        ASSERT_EQ(scan.Result, S_OK);
        EXPECT_EQ(scan.Source->DurationMs, damagedEnd ? 1199960u + 26 : 1199979u + 26);
        // The open's budget: the head, a few probes of the times between, the tail.
        EXPECT_LE(scan.Stream->BytesRead(), 512u * 1024 + 15) << "the whole file was walked";
        // Bounds the number of calls as well, since many tiny reads could stay within the byte
        // budget.
        EXPECT_LE(scan.Stream->ReadCalls(), 64u);
        // Keeps the budget meaningful: the file has to be about three times as large as what the
        // scan may read.
        EXPECT_GT(image.size(), 1500u * 1024);
    }
}

// Times are in ms and the result in 100 ns units. The first video tag is not counted, so measuring
// starts at 40 ms and stops at the first tag more than 10 s later, 10080, after 251 steps. One
// counted tag makes no step, and the default of 333333, about 30 frames per second, stays.
TEST(ScanFileTest, MeasuresTheFrameDuration)
{
    const struct {
        const char* Label;
        uint32_t Count;
        int64_t Expected;
    } cases[] = {
        {"ends 10 s after the first counted tag", 300, 400000}, // (10080 - 40) * 10000 / 251
        {"short file counts to its end", 11, 400000},          // (400 - 40) * 10000 / 9
        {"one counted tag", 2, 333333},
        {"no counted tag", 1, 333333},
    };
    for (const auto& c : cases) {
        ClipPlan plan;
        plan.VideoTimes = EveryMs(0, 40, c.Count);
        Scanned scan(MakeClip(plan).Image());
        ASSERT_EQ(scan.Result, S_OK) << c.Label;
        EXPECT_EQ(scan.Source->FrameDuration, c.Expected) << c.Label;
        // The video format has to carry the same value as the source.
        EXPECT_EQ(scan.Source->Video.AvgTimePerFrame, c.Expected) << c.Label;
    }
}

// Only a step forward in time adds to the sum and to the count. With 0, 40, 40, 80, 80, 120 the
// first tag is left out, and 40 to 120 is 80 ms in two steps, 400000. Counting the repeats as
// steps would give 80 ms over four, 200000.
TEST(ScanFileTest, TheFrameDurationComesFromIncreasingTimesOnly)
{
    const struct {
        const char* Label;
        std::vector<uint32_t> Times;
        int64_t Expected;
    } cases[] = {
        // 25 frames per second whose times restart at 0 after 2 s: the reset is no step.
        {"a timestamp reset", [] {
             std::vector<uint32_t> times = EveryMs(0, 40, 50);
             for (uint32_t t : EveryMs(0, 40, 50))
                 times.push_back(t);
             return times;
         }(), 400000},
        // From 100 s back to 0: the 24-bit wrap rule reads it as a wrap, a step of 4 h 38 min.
        {"a reset from 100 s", [] {
             std::vector<uint32_t> times = EveryMs(100000, 40, 30);
             for (uint32_t t : EveryMs(0, 40, 50))
                 times.push_back(t);
             return times;
         }(), 400000},
        {"repeated times count for nothing", {0, 40, 40, 80, 80, 120}, 400000},
        {"no time ever increases: the default", {500, 500, 400, 300, 300}, 333333},
    };
    for (const auto& c : cases) {
        ClipPlan plan;
        plan.VideoTimes = c.Times;
        Scanned scan(MakeClip(plan).Image());
        ASSERT_EQ(scan.Result, S_OK) << c.Label;
        EXPECT_EQ(scan.Source->FrameDuration, c.Expected) << c.Label;
    }
}

TEST(ScanFileTest, MetadataCanAnnounceVideoTheHeaderDidNot)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Audio;
    FlvWriter writer(header);
    // The codec id in the metadata is the only announcement of video, and the scan has to add the
    // flag to its copy of the header. The metadata gives no size, so the width of 320 must come
    // from the frame itself.
    writer.AddScriptTag(OnMetaData({{"videocodecid", amf0::Number(3)}}));
    writer.AddVideoTag(0, ScreenVideoFrame(true, 320, 240));
    writer.AddAudioTag(0, PcmFrame());
    writer.AddAudioTag(20, PcmFrame());
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    EXPECT_EQ(scan.Source->FileHeader.TypeFlags & FLVTypeFlags::Video, FLVTypeFlags::Video);
    EXPECT_EQ(scan.Source->Video.CodecId, 3);
    EXPECT_EQ(scan.Source->Video.Width, 320);
}

TEST(ScanFileTest, AnnouncedVideoWithoutVideoTagsReadsToTheEnd)
{
    ClipPlan plan;
    plan.AudioTimes = EveryMs(0, 20, 50);
    plan.TypeFlags = 0x05;
    plan.MetadataDuration = 1.0; // the duration and the audio are done early; the video never is
    plan.AudioPadding = 4000;    // more than the read-ahead holds
    const Clip clip = MakeClip(plan);
    Scanned scan(clip.Image());
    ASSERT_EQ(scan.Result, S_OK);
    // FoundTypes holds the types of the tags met, not those the header promised.
    EXPECT_EQ(scan.Source->FoundTypes, FLVTypeFlags::Audio);
    EXPECT_GE(scan.Stream->FurthestRead(), (uint64_t)clip.Audio.back().position + 15) << "every tag header was read";
}

TEST(ScanFileTest, BackPointerRules)
{
    // An empty optional leaves the correct back-pointer after the tag; a value replaces it.
    auto build = [](std::optional<uint32_t> afterScript, std::optional<uint32_t> afterVideo) {
        FlvWriter writer;
        Tag script{TagType::Script, 0, {}, 0, OnMetaData({{"duration", amf0::Number(1)}}), {}, afterScript};
        writer.AddTag(script);
        Tag video{TagType::Video, 0, {}, 0, ScreenVideoFrame(true), {}, afterVideo};
        writer.AddTag(video);
        writer.AddVideoTag(40, ScreenVideoFrame(false));
        writer.AddAudioTag(40, PcmFrame());
        writer.AddAudioTag(60, PcmFrame());
        return writer.Image();
    };
    const struct {
        const char* Label;
        std::optional<uint32_t> AfterScript, AfterVideo;
        HRESULT Expected;
        // One fix-up is expected for each wrong back-pointer that has a tag behind it, including
        // the one after the script tag.
        size_t Fixups;
    } cases[] = {
        {"all correct", {}, {}, S_OK, 0},
        {"zero after video: accepted with a fixup", {}, 0u, S_OK, 1},
        {"wrong after video, a valid tag where it should be: a zero back-pointer", {}, 7u, S_OK, 1},
        {"wrong after script: never checked", 7u, {}, S_OK, 1},
    };
    for (const auto& c : cases) {
        Scanned scan(build(c.AfterScript, c.AfterVideo));
        EXPECT_EQ(scan.Result, c.Expected) << c.Label;
        if (c.Expected == S_OK) {
            EXPECT_EQ(scan.Source->Fixups.Count(), c.Fixups) << c.Label;
        }
    }
}

TEST(ScanFileTest, AWrongBackPointerInFrontOfDamageIsSteppedOverToTheNextTag)
{
    // Bytes of no type we read after the last tag's back-pointer, then a wrong back-pointer:
    // damage, stepped over to the tag after it, which gets the fix-up.
    FlvWriter writer;
    writer.AddVideoTag(0, ScreenVideoFrame(true));
    const WrittenTag before = writer.AddVideoTag(40, ScreenVideoFrame(false));
    writer.AppendRaw(Bytes(21, 0x33));
    writer.AppendRaw({0, 0, 0, 7}); // the back-pointer in front of the next tag
    const WrittenTag after = writer.AddVideoTag(120, ScreenVideoFrame(false));
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    int64_t previous = 0;
    // The fix-up is looked up by the position of the tag after the damage and leads back to the
    // last good tag, so a step backwards jumps over all 25 raw bytes.
    ASSERT_TRUE(scan.Source->Fixups.LookupFixup(after.position, previous));
    EXPECT_EQ(previous, before.position);
    EXPECT_EQ(scan.Source->Fixups.Count(), 1u) << "nothing recorded for the damage itself";
}

TEST(ScanFileTest, AllZeroBackPointersGiveEveryTagAFixup)
{
    FlvWriter writer;
    for (uint32_t i = 0; i < 20; ++i) {
        Tag tag{TagType::Video, i * 40, {}, 0, ScreenVideoFrame(i == 0), {}, 0u};
        writer.AddTag(tag);
    }
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    // The first tag has none before it, and the zero after the last tag stands in front of no
    // other, which leaves 19 of 20. The duration is 19 * 40 + 26 = 786.
    EXPECT_EQ(scan.Source->Fixups.Count(), 19u) << "every tag after the first";
    EXPECT_EQ(scan.Source->DurationMs, 786u);
}

TEST(ScanFileTest, EmptyTagsCountForNothingAndACutHeaderEndsTheScan)
{
    FlvWriter writer;
    writer.AddVideoTag(0, ScreenVideoFrame(true));
    writer.AddVideoTag(40, ScreenVideoFrame(false));
    // If this tag's time counted, the duration would be 100025 instead of 120 + 26 = 146.
    writer.AddTag(Tag{TagType::Video, 99999, {}, 0, {}, {}, {}}); // DataSize 0
    writer.AddVideoTag(80, ScreenVideoFrame(false));
    writer.AddVideoTag(120, ScreenVideoFrame(false));
    Bytes image = writer.Image();
    {
        Scanned scan(image);
        ASSERT_EQ(scan.Result, S_OK);
        EXPECT_EQ(scan.Source->DurationMs, 146u) << "the empty tag's time does not count";
    }
    // Index 4 is the tag at 120 ms, as the empty tag is in the list too. Without it the tag at 80
    // ms is the last, giving 106.
    writer.Truncate(writer.Tags()[4].position + 8); // inside the last tag's header
    Scanned cut(writer.Image());
    ASSERT_EQ(cut.Result, S_OK);
    EXPECT_EQ(cut.Source->DurationMs, 106u);
    EXPECT_EQ(cut.Source->FoundTypes, FLVTypeFlags::Video);
}

TEST(ScanFileTest, DurationGrowsPastTheTwentyFourBitWrap)
{
    // Ten hours without metadata: the 24-bit times wrap after 4 h 39 min.
    FlvWriter writer;
    const uint32_t step = 600000; // 10 min
    for (uint32_t i = 0; i <= 60; ++i)
        writer.AddTag(Tag{TagType::Video, (i * step) & 0xFFFFFF, (uint8_t)0, 0, ScreenVideoFrame(true), {}, {}});
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    EXPECT_EQ(scan.Source->LastTagTimeMs, 60u * step);
    EXPECT_EQ(scan.Source->DurationMs, 60u * step + 26);
}

TEST(ScanFileTest, NotFlvOrUnreadableFailsAsInvalidFormat)
{
    Scanned notFlv(Bytes{'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0});
    EXPECT_EQ(notFlv.Result, MF_E_INVALID_FILE_FORMAT);
    Scanned tiny(Bytes{'F', 'L'});
    EXPECT_EQ(tiny.Result, MF_E_INVALID_FILE_FORMAT);

    // Built by hand, because Scanned scans in its constructor and leaves no moment to make
    // GetLength fail first. The stream's E_ACCESSDENIED is not passed on; the caller sees an
    // invalid format.
    HRESULT constructed;
    FLVSource* source = new FLVSource(constructed);
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 3);
    TestByteStream* stream = new TestByteStream(MakeClip(plan).Image());
    stream->FailGetLength(E_ACCESSDENIED);
    StreamReader* reader = new StreamReader(stream);
    EXPECT_EQ(source->ScanFile(reader), MF_E_INVALID_FILE_FORMAT);
    reader->Release();
    stream->Release();
    source->Shutdown();
    source->Release();
}

TEST(ScanFileTest, AnAudioTagThatCannotBeDescribedDoesNotEndTheScan)
{
    // The first AAC tag is a raw frame, not the sequence header: no audio description, but the
    // scan goes on, describes the video met later and takes the duration from the last tag.
    FileHeader header;
    FlvWriter writer(header);
    writer.AddAudioTag(0, {0xAF, 0x01, 0x21, 0x10});
    writer.AddAudioTag(23, {0xAF, 0x01, 0x21, 0x10});
    writer.AddVideoTag(100, ScreenVideoFrame(true, 320, 240));
    writer.AddAudioTag(600, {0xAF, 0x01, 0x21, 0x10});
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    EXPECT_EQ(scan.Source->Video.CodecId, 3);
    EXPECT_EQ(scan.Source->Video.Width, 320);
    // 600 + 26: the last audio tag sets the duration although no audio tag could be described.
    EXPECT_EQ(scan.Source->DurationMs, 626u);
}

TEST(ScanFileTest, AnMp3HeaderThatCannotBeReadYetIsRetriedOnTheNextAudioTag)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Audio;
    FlvWriter writer(header);
    Bytes reserved = {0x2E, 0xFF, 0xFB, 0xF0, 0x00, 0, 0, 0, 0}; // bitrate_index 15
    Bytes valid = {0x2E, 0xFF, 0xFB, 0x90, 0x00};               // Layer III, 128 kbit/s, 44.1 kHz, stereo
    // One byte of audio flags and a 417-byte frame: 144 * 128000 / 44100, rounded down.
    valid.resize(418, 0);
    writer.AddAudioTag(0, reserved);
    writer.AddAudioTag(26, valid);
    writer.AddAudioTag(52, valid);
    writer.AddAudioTag(78, valid);
    Scanned scan(writer.Image());
    ASSERT_EQ(scan.Result, S_OK);
    const WAVEFORMATEX& wave = scan.Source->Audio.WaveFormat.Format;
    EXPECT_EQ(wave.wFormatTag, 0x55) << "described from the second tag";
    EXPECT_EQ(wave.nChannels, 2);
    EXPECT_EQ(wave.nSamplesPerSec, 44100u);
    // The flags byte is taken off, leaving 417 bytes in 26 ms. That makes 16038 bytes per second,
    // where the nominal 128 kbit/s would be 16000, so the two cannot be confused.
    EXPECT_EQ(wave.nAvgBytesPerSec, (418u * 8000 - 8000) / 26 / 8) << "measured from the tag described";
}

} // namespace
