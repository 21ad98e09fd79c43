// Samples in the framing of the platform decoders' type: start codes, the parameter sets in
// front of key frames, presentation times with the decoding time besides.
#include "stream/PlaybackHarness.h"

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// Builds small FLV clips in memory, or reads a real one, plays them through the source in one of
// its two video framings and compares the recorded samples byte for byte with units framed by
// hand. SequenceHeader and Frame make tag payloads, Short prefixes units with 16-bit lengths, and
// ChangingClip joins them into the clip that four of the tests share. Set A and set B differ in
// their bytes, so a sample shows which configuration record its parameter sets came from. The
// player's record of samples grows over repeated plays of one Playback, so a later run is read
// from where the earlier one ended.
const Bytes SpsA = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
const Bytes PpsA = {0x68, 0xCE, 0x3C, 0x80};
const Bytes SpsB = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0x88};
const Bytes PpsB = {0x68, 0xCB, 0x83, 0xCB, 0x20};
const Bytes Idr = {0x65, 0x88, 0x84, 0x00};
const Bytes Slice = {0x41, 0x9A, 0x02};

Bytes SequenceHeader(const Bytes& sps, const Bytes& pps, uint8_t lengthSizeMinusOne = 3)
{
    AvcDecoderConfig config = AvcDecoderConfig::From({sps}, {pps});
    // The low two bits hold the size of a length field minus one, and the six bits above are set
    // as the record format requires. The default 3 gives 0xFF, four-byte lengths; 1 gives 0xFD,
    // two-byte lengths. Only 0 to 3 fit: a 4 would vanish in the set bits and read as 0.
    config.lengthSizeMinusOneByte = (uint8_t)(0xFC | lengthSizeMinusOne);
    AvcVideoPacket packet;
    packet.packetType = AvcPacketType::SequenceHeader;
    packet.data = config.Encode();
    return packet.Encode();
}

// The units go in as they are, so the caller must already have prefixed them in the length size of
// the record in effect at that tag. The composition time is signed: a negative one presents the
// frame before its decoding time.
Bytes Frame(uint8_t frameType, const Bytes& units, int32_t compositionMs = 0)
{
    AvcVideoPacket packet;
    packet.frameType = frameType;
    packet.compositionTimeMs = compositionMs;
    packet.data = units;
    return packet.Encode();
}

// Units behind 16-bit lengths.
Bytes Short(const std::vector<Bytes>& units)
{
    Bytes out;
    for (const Bytes& unit : units) {
        // High byte first, as in the AVC format: the four-byte Idr becomes 00 04 65 88 84 00. A
        // unit must stay below 65536 bytes, since higher bits of its size are dropped.
        out.push_back((uint8_t)(unit.size() >> 8));
        out.push_back((uint8_t)unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A configuration change at 80 ms: a new record, with a new length size, then key frames that
// need its sets, and one that carries its own.
Bytes ChangingClip()
{
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(0.2)}}));
    writer.AddVideoTag(0, SequenceHeader(SpsA, PpsA));
    // Composition times of 40 and -40 ms turn the first two frames around: this one decodes at 0
    // and shows at 40 ms, the next decodes at 40 and shows at 0. Presentation and decoding times
    // therefore can't be mistaken for each other.
    writer.AddVideoTag(0, Frame(FrameType::Key, LengthPrefixedNalus({Idr}), 40));
    writer.AddVideoTag(40, Frame(FrameType::Inter, LengthPrefixedNalus({Slice}), -40));
    // From here on lengths have two bytes, so the frames below must be built with Short and no
    // longer with LengthPrefixedNalus.
    writer.AddVideoTag(80, SequenceHeader(SpsB, PpsB, 1));
    writer.AddVideoTag(80, Frame(FrameType::Key, Short({Idr})));
    writer.AddVideoTag(120, Frame(FrameType::Inter, Short({Slice})));
    // The frame carries set A while the record in effect holds set B. Sets wrongly added from the
    // record would show up in front of its own.
    writer.AddVideoTag(160, Frame(FrameType::Key, Short({SpsA, PpsA, Idr})));
    return writer.Image();
}

TEST(StartCodeFramingTest, AConfigurationChangeMidFileChangesTheSetsInFrontOfKeyFrames)
{
    Playback playback(ChangingClip(), true, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    for (int run = 0; run < 2; ++run) {
        // The second run starts over from 0 after the change was met: the opening record again.
        size_t from = playback.Player->SamplesOf(0).size();
        ASSERT_TRUE(playback.PlayToEnd(run == 0 ? -1 : 0)) << run;
        std::vector<SampleRecord> all = playback.Player->SamplesOf(0);
        // SamplesOf returns the samples of both runs, so this run's are cut out from the count
        // taken before it.
        std::vector<SampleRecord> video(all.begin() + (ptrdiff_t)from, all.end());
        ASSERT_EQ(video.size(), 5u) << "the configuration tags are not samples of their own";
        EXPECT_EQ(video[0].Bytes, StartCodedNalus({SpsA, PpsA, Idr}));
        EXPECT_TRUE(video[0].CleanPoint);
        // The first sample after a start is marked in both runs, while the change of configuration
        // at 80 ms is no break in the stream and leaves its key frame unmarked.
        EXPECT_TRUE(video[0].Discontinuity);
        EXPECT_EQ(video[1].Bytes, StartCodedNalus({Slice}));
        // Its payload is 00 04 65 88 84 00. Still read with four-byte lengths, it would announce a
        // unit of 0x00046588 bytes, far past the end of the tag.
        EXPECT_EQ(video[2].Bytes, StartCodedNalus({SpsB, PpsB, Idr})) << "the new sets and length size";
        EXPECT_FALSE(video[2].Discontinuity);
        EXPECT_EQ(video[3].Bytes, StartCodedNalus({Slice}));
        EXPECT_EQ(video[4].Bytes, StartCodedNalus({SpsA, PpsA, Idr})) << "a key frame with its own sets keeps them alone";
    }
}

// Four-byte lengths, converted in the sample's own buffer: key frames that carry their own sets
// and key frames that need the record's, in every order, each framed as it needs.
TEST(StartCodeFramingTest, KeyFramesWithAndWithoutTheirOwnSetsInEveryOrder)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(0.32)}}));
    writer.AddVideoTag(0, SequenceHeader(SpsA, PpsA));
    // The order holds all four transitions: own sets after own, record's after own, record's after
    // record's and own after record's. State left over from one key frame would show in the next.
    const bool own[] = {true, true, false, false, true, false, true, true};
    uint32_t time = 0;
    for (bool carries : own) {
        // Frames with their own sets use B while the record holds A, so the expected bytes differ
        // by where the sets came from.
        const std::vector<Bytes> units = carries ? std::vector<Bytes>{SpsB, PpsB, Idr} : std::vector<Bytes>{Idr};
        writer.AddVideoTag(time, Frame(FrameType::Key, LengthPrefixedNalus(units)));
        writer.AddVideoTag(time + 20, Frame(FrameType::Inter, LengthPrefixedNalus({Slice})));
        // Each round takes 40 ms, a key frame and an inter frame 20 ms later; eight rounds make
        // the 0.32 s given in the metadata.
        time += 40;
    }
    Playback playback(writer.Image(), true, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd(-1));
    const std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    // Two frames a round give 16 samples, and the record adds none. Key frames thus stand at even
    // indexes and inter frames at odd ones, as the loop below relies on.
    ASSERT_EQ(video.size(), 2 * std::size(own));
    for (size_t i = 0; i < std::size(own); ++i) {
        const Bytes expected = own[i] ? StartCodedNalus({SpsB, PpsB, Idr}) : StartCodedNalus({SpsA, PpsA, Idr});
        EXPECT_EQ(video[2 * i].Bytes, expected) << "key frame " << i;
        EXPECT_TRUE(video[2 * i].CleanPoint) << i;
        EXPECT_EQ(video[2 * i + 1].Bytes, StartCodedNalus({Slice})) << "frame after key frame " << i;
    }
}

TEST(StartCodeFramingTest, AStartPastAConfigurationChangeTakesTheRecordBeforeItsKeyFrame)
{
    Playback playback(ChangingClip(), true, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    // 100 ms: the key frame at 80 ms, behind the new record, which the start never read.
    ASSERT_TRUE(playback.PlayToEnd(1000000));
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].Bytes, StartCodedNalus({SpsB, PpsB, Idr})) << "the sets of the record in effect there";
    EXPECT_TRUE(video[0].CleanPoint);
    // The tags at 80, 120 and 160 ms: the key frame before the target is delivered too, as
    // decoding has to begin there.
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[1].Bytes, StartCodedNalus({Slice})) << "the record's 16-bit lengths";
    // And back to the start: the opening record again.
    ASSERT_TRUE(playback.PlayToEnd(0));
    std::vector<SampleRecord> again = playback.Player->SamplesOf(0);
    // The second play appends to the first one's samples, so its first sample stands at index 3.
    // This check keeps that index in range.
    ASSERT_GT(again.size(), video.size());
    EXPECT_EQ(again[video.size()].Bytes, StartCodedNalus({SpsA, PpsA, Idr}));
}

TEST(StartCodeFramingTest, TheFlvFramingKeepsTheConfigurationTagsAsEmptySamples)
{
    const Bytes image = ChangingClip();
    Playback playback(image);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    // The clip has seven video tags. The opening record gives no sample, and the one at 80 ms
    // gives the empty sample at index 2, which moves the later frames up by one.
    ASSERT_EQ(video.size(), 6u);
    // No start codes and no parameter sets in front: the tag's units keep their length prefixes,
    // here four bytes and after the change two.
    EXPECT_EQ(video[0].Bytes, LengthPrefixedNalus({Idr}));
    EXPECT_TRUE(video[2].Bytes.empty());
    EXPECT_EQ(video[3].Bytes, Short({Idr}));
}

TEST(StartCodeFramingTest, SamplesCarryPresentationTimesAndTheirTagsDecodingTimes)
{
    for (DWORD index : {flvsource::PlatformTypeIndex, flvsource::FlvFramingTypeIndex}) {
        Playback playback(ChangingClip(), true, false, index);
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_TRUE(playback.PlayToEnd());
        std::vector<SampleRecord> video;
        for (const SampleRecord& s : playback.Player->SamplesOf(0)) {
            // Only the FLV framing yields an empty sample for the record at 80 ms. Leaving it out
            // gives both framings the same five frames at the same indexes.
            if (!s.Bytes.empty())
                video.push_back(s);
        }
        ASSERT_EQ(video.size(), 5u) << index;
        // Sample times count units of 100 ns, so 40 ms is 400000.
        EXPECT_EQ(video[0].Time, 400000) << "tag 0 + 40 ms";
        EXPECT_EQ(video[0].DecodeTime, 0);
        EXPECT_EQ(video[1].Time, 0) << "tag 40 - 40 ms";
        EXPECT_EQ(video[1].DecodeTime, 400000);
        // Durations stay on the tags' times: from a tag to the next of its stream.
        EXPECT_EQ(video[1].Duration, 400000) << index;
        EXPECT_EQ(video[4].Time, 1600000);
        EXPECT_EQ(video[4].DecodeTime, 1600000);
    }
}

TEST(StartCodeFramingTest, EveryFrameOfARealClipIsItsTagWithStartCodes)
{
    Playback platform(ReadTestData("h264_aac.flv"), true, false, flvsource::PlatformTypeIndex);
    // The same file in the FLV framing serves as the reference: its samples are the tags' units
    // with their lengths, from which the expected start-coded bytes are worked out below.
    Playback flv(ReadTestData("h264_aac.flv"));
    ASSERT_EQ(platform.Opened.OpenResult, S_OK);
    ASSERT_TRUE(platform.PlayToEnd());
    ASSERT_TRUE(flv.PlayToEnd());
    std::vector<SampleRecord> frames;
    for (const SampleRecord& s : flv.Player->SamplesOf(0)) {
        if (!s.Bytes.empty())
            frames.push_back(s);
    }
    std::vector<SampleRecord> converted = platform.Player->SamplesOf(0);
    ASSERT_EQ(converted.size(), frames.size());
    IMFPresentationDescriptor* presentation = platform.Opened.Descriptor();
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, &stream), S_OK);
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
    IMFMediaType* type = nullptr;
    ASSERT_EQ(handler->GetCurrentMediaType(&type), S_OK);
    UINT32 setsSize = 0;
    ASSERT_EQ(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &setsSize), S_OK);
    // The first call gives the size, the second fills the buffer. The blob goes in front of key
    // frames unchanged below, so it must already hold its sets behind start codes.
    Bytes sets(setsSize);
    ASSERT_EQ(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sets.data(), setsSize, nullptr), S_OK);
    type->Release();
    handler->Release();
    stream->Release();
    presentation->Release();

    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes& tag = frames[i].Bytes;
        Bytes expected = frames[i].CleanPoint ? sets : Bytes();
        // ffmpeg writes 4-byte lengths: each becomes a 4-byte start code in place.
        for (size_t at = 0; at + 4 <= tag.size();) {
            const size_t length = ((size_t)tag[at] << 24) | ((size_t)tag[at + 1] << 16) | ((size_t)tag[at + 2] << 8) | tag[at + 3];
            // Keeps the copy below inside the tag. The subtraction can't wrap, because the loop
            // runs only while four bytes are left at this position.
            ASSERT_LE(length, tag.size() - at - 4) << i;
            expected.insert(expected.end(), {0, 0, 0, 1});
            expected.insert(expected.end(), tag.begin() + (ptrdiff_t)at + 4, tag.begin() + (ptrdiff_t)(at + 4 + length));
            at += 4 + length;
        }
        EXPECT_EQ(converted[i].Bytes, expected) << i;
        // Framing may change only the bytes; times, clean points and durations have to match the
        // reference frame for frame.
        EXPECT_EQ(converted[i].Time, frames[i].Time) << i;
        EXPECT_EQ(converted[i].DecodeTime, frames[i].DecodeTime) << i;
        EXPECT_EQ(converted[i].CleanPoint, frames[i].CleanPoint) << i;
        EXPECT_EQ(converted[i].Duration, frames[i].Duration) << i;
    }
    // AAC frames are raw in both types.
    std::vector<SampleRecord> audio = platform.Player->SamplesOf(1), flvAudio = flv.Player->SamplesOf(1);
    ASSERT_EQ(audio.size(), flvAudio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].Bytes, flvAudio[i].Bytes) << i;
}

TEST(StartCodeFramingTest, EnhancedHvc1FramesTakeTheSameFraming)
{
    const Bytes record = ReadTestData("hevc_main_1278x718.hvcC");
    ASSERT_GT(record.size(), 28u);
    Bytes start = {0x90, 'h', 'v', 'c', '1'}; // key frame, sequence start
    start.insert(start.end(), record.begin(), record.end());
    // After the four-character code come a 24-bit composition time, 0x28 or 40 ms, a four-byte
    // length of 2, and the two-byte unit 26 01, an IDR slice header.
    const Bytes frame = {0x91, 'h', 'v', 'c', '1', 0x00, 0x00, 0x28, 0, 0, 0, 2, 0x26, 0x01};
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)}}));
    writer.AddVideoTag(0, start);
    writer.AddVideoTag(40, frame);
    Playback playback(writer.Image(), true, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 1u) << "the sequence start is no sample";
    // The record's first array holds one VPS: its 16-bit length, then the unit.
    const size_t vpsLength = ((size_t)record[26] << 8) | record[27];
    const Bytes expected(record.begin() + 28, record.begin() + 28 + (ptrdiff_t)vpsLength);
    ASSERT_GT(video[0].Bytes.size(), 6u);
    const Bytes tail(video[0].Bytes.end() - 6, video[0].Bytes.end());
    // The last six bytes are a four-byte start code and the frame's two-byte unit, so nothing
    // follows the picture.
    EXPECT_EQ(tail, (Bytes{0, 0, 0, 1, 0x26, 0x01}));
    EXPECT_EQ(Bytes(video[0].Bytes.begin() + 4, video[0].Bytes.begin() + 4 + expected.size()), expected)
        << "the video parameter set first";
    // The timeline starts at the first frame; its composition time of 40 ms is added.
    EXPECT_EQ(video[0].Time, 400000);
    // The tag stands at 40 ms but opens the timeline, so it decodes at 0. Without that shift the
    // two times would be 800000 and 400000.
    EXPECT_EQ(video[0].DecodeTime, 0);
}

TEST(StartCodeFramingTest, StartRefusesACurrentTypeTheStreamDoesNotOffer)
{
    Playback playback(ReadTestData("h264_aac.flv"), true, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    IMFPresentationDescriptor* presentation = playback.Opened.Descriptor();
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, &stream), S_OK);
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
    IMFMediaType* foreign = nullptr;
    ASSERT_EQ(MFCreateMediaType(&foreign), S_OK);
    ASSERT_EQ(foreign->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    // The major type fits the stream and only the subtype does not, so the refusal can't rest on
    // the major type alone.
    ASSERT_EQ(foreign->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC), S_OK);
    // The platform's handler takes any type; the source refuses to start with it.
    HRESULT set = handler->SetCurrentMediaType(foreign);
    // Either place may refuse the type: the handler when it is set, or the source at the start.
    // Both must answer with the same error.
    if (SUCCEEDED(set)) {
        EXPECT_EQ(playback.Player->StartFromCurrent(), MF_E_INVALIDMEDIATYPE);
    } else {
        EXPECT_EQ(set, MF_E_INVALIDMEDIATYPE);
    }
    // One of its own types again, and it plays.
    IMFMediaType* own = nullptr;
    ASSERT_EQ(handler->GetMediaTypeByIndex(1, &own), S_OK);
    EXPECT_EQ(handler->SetCurrentMediaType(own), S_OK);
    // A refused start must not leave the source unusable: with one of the stream's own types
    // current again, the same instance plays to its end.
    EXPECT_TRUE(playback.PlayToEnd());
    own->Release();
    foreign->Release();
    handler->Release();
    stream->Release();
    presentation->Release();
}

} // namespace
