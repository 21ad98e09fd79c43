// The media types each stream offers: the platform decoders' type at index 0, current by
// default, and the type that keeps the FLV framing at index 1.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/AudioSampleEntry.h"
#include "descriptions/FourCCSubtype.h"
#include "source/PlatformMediaType.h"
#include "source/SourceFixtures.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;

// Holds one reference for each entry of Types and a separate one for Current, though both may name
// the same object; the destructor gives each back. Pass it by reference: a copy would release the
// same references twice.
struct StreamTypes {
    std::vector<IMFMediaType*> Types;
    IMFMediaType* Current = nullptr;
    ~StreamTypes()
    {
        for (IMFMediaType* type : Types)
            type->Release();
        if (Current)
            Current->Release();
    }
};

// The types of the presentation's stream at `index`, and its current one.
void TypesOf(OpenedSource& opened, DWORD index, StreamTypes& out)
{
    // A fatal assertion leaves only this function, so a caller must check the size of out.Types
    // before it indexes into it.
    IMFPresentationDescriptor* presentation = opened.Descriptor();
    ASSERT_NE(presentation, nullptr);
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(presentation->GetStreamDescriptorByIndex(index, &selected, &stream), S_OK);
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
    DWORD count = 0;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    for (DWORD i = 0; i < count; ++i) {
        IMFMediaType* type = nullptr;
        EXPECT_EQ(handler->GetMediaTypeByIndex(i, &type), S_OK);
        // The reference from GetMediaTypeByIndex passes to `out`, so it isn't released here.
        out.Types.push_back(type);
    }
    // Returns a reference of its own, even when the object is already in Types.
    EXPECT_EQ(handler->GetCurrentMediaType(&out.Current), S_OK);
    handler->Release();
    stream->Release();
    presentation->Release();
}

GUID SubtypeOf(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    // EXPECT rather than ASSERT, as a fatal assertion can't leave a function that returns a value.
    // On failure the caller goes on with GUID_NULL.
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    return subtype;
}

Bytes BlobOf(IMFMediaType* type, const GUID& key)
{
    UINT32 size = 0;
    // A missing attribute gives an empty blob and no test failure, so a test can also check that a
    // type does not carry the key.
    if (FAILED(type->GetBlobSize(key, &size)))
        return {};
    Bytes blob(size);
    EXPECT_EQ(type->GetBlob(key, blob.data(), size, &size), S_OK);
    return blob;
}

// Gives `otherwise` when the attribute is missing or not a UINT32. A test that expects the default
// 0xFFFFFFFF therefore expects the attribute to be absent.
UINT32 Uint32Of(IMFMediaType* type, const GUID& key, UINT32 otherwise = 0xFFFFFFFF)
{
    UINT32 value = otherwise;
    return SUCCEEDED(type->GetUINT32(key, &value)) ? value : otherwise;
}

// The units of an Annex B stream, without their start codes.
std::vector<Bytes> UnitsOf(const Bytes& stream)
{
    // Looks for 00 00 01 and cuts between matches. In 00 00 00 01 67 42 00 00 00 01 68 the codes
    // match at 1 and 7, which gives the units 67 42 and 68. Emulation prevention keeps the pattern
    // out of a unit's own bytes.
    std::vector<Bytes> units;
    // npos means that no start code has been met yet: bytes before the first one belong to no
    // unit, and a stream without one gives an empty list.
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Drops the zeros before the next start code, among them the first byte of a
                // four-byte code. Nothing of the unit is lost, since a NAL unit never ends in a
                // zero byte.
                while (end > start && stream[end - 1] == 0)
                    --end;
                units.emplace_back(stream.begin() + start, stream.begin() + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it, so it runs to the end of the stream, with any
    // trailing zeros kept.
    if (start != std::string::npos)
        units.emplace_back(stream.begin() + start, stream.end());
    return units;
}

Bytes SequenceHeaderTag(uint8_t codecId, const Bytes& record)
{
    // The frame type sits in the high four bits and the codec in the low four, so codec 7 gives
    // 0x17; an id above 15 would spill into the frame type.
    Bytes payload = {(uint8_t)(0x10 | codecId), 0, 0, 0, 0}; // key frame, packet type 0, time 0
    payload.insert(payload.end(), record.begin(), record.end());
    return payload;
}

Bytes VideoOnlyClip(uint8_t codecId, const Bytes& record)
{
    FileHeader header;
    // With video alone in the file, the tests find the video stream at index 0.
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    // The metadata gives only a duration, with no width or height, so a frame size that a test
    // reads from this clip must come from the codec record.
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)}}));
    writer.AddVideoTag(0, SequenceHeaderTag(codecId, record));
    // The frame bytes are the same for every codec. The tests that use this clip read media types
    // and request no samples.
    writer.AddVideoTag(0, AvcNaluPayload(FrameType::Key, {{0x65, 0x88}}, 0, codecId));
    writer.AddVideoTag(40, AvcNaluPayload(FrameType::Inter, {{0x41, 0x9A}}, 0, codecId));
    return writer.Image();
}

TEST(PlatformMediaTypeTest, H264AndAacOfARealClipOfferTheDecodersTypesFirst)
{
    OpenedSource opened(ReadTestData("h264_aac.flv"), nullptr, false, flvsource::PlatformTypeIndex);
    ASSERT_EQ(opened.OpenResult, S_OK);

    // Declared after `opened`, so its types are released before the source goes.
    StreamTypes video;
    TypesOf(opened, 0, video);
    ASSERT_EQ(video.Types.size(), 2u);
    // Compares pointers: the current type must be the very object at index 0, not an equal copy.
    EXPECT_EQ(video.Current, video.Types[0]) << "the decoders' type is current by default";
    IMFMediaType* h264 = video.Types[0];
    EXPECT_EQ(SubtypeOf(h264), MFVideoFormat_H264);
    EXPECT_EQ(SubtypeOf(video.Types[1]), FourCCSubtype(FourCC("avc1")));
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(MFGetAttributeSize(h264, MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, 160u);
    // H.264 codes whole macroblocks of 16 lines, so 120 lines are coded as 128 and cropped; the
    // type must carry the cropped height.
    EXPECT_EQ(height, 120u);
    // The rate the opening scan measured, as the FLV type has it.
    UINT32 flvNumerator = 0, flvDenominator = 0;
    EXPECT_EQ(MFGetAttributeRatio(h264, MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    EXPECT_EQ(MFGetAttributeRatio(video.Types[1], MF_MT_FRAME_RATE, &flvNumerator, &flvDenominator), S_OK);
    // Multiplies crosswise, so that equal rates in different terms match: 25/1 and 50/2 both give
    // 50. The casts keep the products from overflowing 32 bits.
    EXPECT_EQ((uint64_t)numerator * flvDenominator, (uint64_t)flvNumerator * denominator);
    EXPECT_EQ(MFGetAttributeRatio(h264, MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator), S_OK);
    // Square pixels in whatever terms, 1:1 or any other equal pair.
    EXPECT_EQ(numerator, denominator);
    EXPECT_EQ(Uint32Of(h264, MF_MT_INTERLACE_MODE), (UINT32)MFVideoInterlace_Progressive);
    EXPECT_EQ(Uint32Of(h264, MF_MT_COMPRESSED), 1u);
    EXPECT_EQ(Uint32Of(h264, MF_MT_FIXED_SIZE_SAMPLES), 0xFFFFFFFFu) << "no fixed sample size";
    EXPECT_EQ(Uint32Of(h264, MF_MT_SAMPLE_SIZE), 0xFFFFFFFFu);
    EXPECT_TRUE(BlobOf(h264, MF_MT_USER_DATA).empty());
    const std::vector<Bytes> sets = UnitsOf(BlobOf(h264, MF_MT_MPEG_SEQUENCE_HEADER));
    ASSERT_EQ(sets.size(), 2u);
    // The low five bits of the first byte are the H.264 unit type: 0x67 & 0x1F is 7, 0x68 & 0x1F
    // is 8.
    EXPECT_EQ(sets[0][0] & 0x1F, 7) << "the sequence parameter set";
    EXPECT_EQ(sets[1][0] & 0x1F, 8) << "the picture parameter set";
    // UnitsOf forgets how long the start codes were; comparing the whole blob checks them as well.
    EXPECT_EQ(BlobOf(h264, MF_MT_MPEG_SEQUENCE_HEADER), StartCodedNalus(sets));

    StreamTypes audio;
    TypesOf(opened, 1, audio);
    ASSERT_EQ(audio.Types.size(), 2u);
    EXPECT_EQ(audio.Current, audio.Types[0]);
    IMFMediaType* aac = audio.Types[0];
    EXPECT_EQ(SubtypeOf(aac), MFAudioFormat_AAC);
    EXPECT_EQ(SubtypeOf(audio.Types[1]), FourCCSubtype(FourCC("mp4a")));
    EXPECT_EQ(Uint32Of(aac, MF_MT_AUDIO_NUM_CHANNELS), 2u);
    EXPECT_EQ(Uint32Of(aac, MF_MT_AUDIO_SAMPLES_PER_SECOND), 44100u);
    // Payload type 0 is raw AAC, with no ADTS header before each frame.
    EXPECT_EQ(Uint32Of(aac, MF_MT_AAC_PAYLOAD_TYPE), 0u);
    EXPECT_EQ(Uint32Of(aac, MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION), 0x29u);
    // The HEAACWAVEINFO tail, then ffmpeg's AudioSpecificConfig: AAC LC, 44.1 kHz, stereo, and
    // the sync extension that says no SBR.
    const Bytes userData = {0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x12, 0x10, 0x56, 0xE5, 0x00};
    // 17 bytes: 12 of the tail, with the indication 0x29 in the low byte of its second
    // little-endian word, then the 5 of the config.
    EXPECT_EQ(BlobOf(aac, MF_MT_USER_DATA), userData);
}

TEST(PlatformMediaTypeTest, CodecsWithoutADecoderTypeKeepTheirOneType)
{
    for (const char* clip : {"h264_mp3_20s.flv", "flv1_mp3.flv", "flashsv_pcm.flv"}) {
        OpenedSource opened(ReadTestData(clip), nullptr, false, flvsource::PlatformTypeIndex);
        ASSERT_EQ(opened.OpenResult, S_OK) << clip;
        StreamTypes audio;
        TypesOf(opened, 1, audio);
        EXPECT_EQ(audio.Types.size(), 1u) << clip;
        StreamTypes video;
        TypesOf(opened, 0, video);
        // rfind from position 0 matches only at the start of the name, so it asks whether the
        // clip's video is H.264, the one codec of these three that gets a second type.
        EXPECT_EQ(video.Types.size(), std::string(clip).rfind("h264", 0) == 0 ? 2u : 1u) << clip;
    }
}

TEST(PlatformMediaTypeTest, HevcCarriesItsVideoSequenceAndPictureSetsAndItsProfile)
{
    OpenedSource opened(VideoOnlyClip(VideoCodec::Hevc, ReadTestData("hevc_main_1278x718.hvcC")), nullptr, false,
                        flvsource::PlatformTypeIndex);
    ASSERT_EQ(opened.OpenResult, S_OK);
    StreamTypes video;
    TypesOf(opened, 0, video);
    ASSERT_EQ(video.Types.size(), 2u);
    IMFMediaType* hevc = video.Types[0];
    EXPECT_EQ(SubtypeOf(hevc), MFVideoFormat_HEVC);
    EXPECT_EQ(SubtypeOf(video.Types[1]), FourCCSubtype(FourCC("hvc1")));
    EXPECT_EQ(Uint32Of(hevc, MF_MT_VIDEO_PROFILE), 1u) << "Main";
    UINT32 width = 0, height = 0;
    EXPECT_EQ(MFGetAttributeSize(hevc, MF_MT_FRAME_SIZE, &width, &height), S_OK);
    // HEVC codes sizes in multiples of at least 8, and neither 1278 nor 718 is one, so these
    // numbers come out only if the conformance window's cropping is applied.
    EXPECT_EQ(width, 1278u);
    EXPECT_EQ(height, 718u);
    // The same units ffmpeg's encoder put in front of its stream, in that order.
    std::vector<Bytes> expected = UnitsOf(ReadTestData("hevc_main_1278x718.hevc"));
    // Compares unit by unit, so the two streams may differ in the length of their start codes but
    // not in content or order.
    EXPECT_EQ(UnitsOf(BlobOf(hevc, MF_MT_MPEG_SEQUENCE_HEADER)), expected);
}

TEST(PlatformMediaTypeTest, AnInterlacedSequenceIsMixedInterlaceOrProgressive)
{
    struct Case {
        const char* sets;
        UINT32 mode;
    } cases[] = {{"avc_high_interlaced_1920x1080.h264", MFVideoInterlace_MixedInterlaceOrProgressive},
                 {"avc_high_1920x1080.h264", MFVideoInterlace_Progressive}};
    for (const Case& c : cases) {
        std::vector<Bytes> units = UnitsOf(ReadTestData(c.sets));
        std::vector<Bytes> sps, pps;
        // Whatever isn't type 7 is taken for a picture parameter set, so the data files must hold
        // nothing but the two kinds of set.
        for (const Bytes& unit : units)
            ((unit[0] & 0x1F) == 7 ? sps : pps).push_back(unit);
        OpenedSource opened(VideoOnlyClip(VideoCodec::Avc, AvcDecoderConfig::From(sps, pps).Encode()), nullptr, false,
                            flvsource::PlatformTypeIndex);
        ASSERT_EQ(opened.OpenResult, S_OK) << c.sets;
        StreamTypes video;
        TypesOf(opened, 0, video);
        ASSERT_EQ(video.Types.size(), 2u) << c.sets;
        EXPECT_EQ(Uint32Of(video.Types[0], MF_MT_INTERLACE_MODE), c.mode) << c.sets;
        EXPECT_EQ(BlobOf(video.Types[0], MF_MT_MPEG_SEQUENCE_HEADER), StartCodedNalus(units)) << c.sets;
    }
}

TEST(PlatformMediaTypeTest, AacUserDataIsTheHeAacWaveInfoTailAndTheConfig)
{
    struct Case {
        const char* label;
        Bytes config;
        UINT32 channels;
        UINT32 rate;
        uint8_t indication;
    };
    // The expected rate and channels are the core's, before SBR or PS: HE-AAC expects 22,050
    // although its extension says 44,100, and HE-AAC v2 expects one channel.
    const Case cases[] = {
        // object type 2, 44.1 kHz, stereo
        {"AAC LC", {0x12, 0x10}, 2, 44100, 0x29},
        // object type 5 (SBR), core 22.05 kHz stereo, extension 44.1 kHz, core object type 2
        {"HE-AAC", {0x2B, 0x92, 0x08, 0x00}, 2, 22050, 0x2C},
        // object type 29 (PS), core 22.05 kHz mono, extension 44.1 kHz, core object type 2
        {"HE-AAC v2", {0xEB, 0x8A, 0x08, 0x00}, 1, 22050, 0x30},
        // AAC LC 5.1 at 48 kHz: AAC Profile level 4
        {"AAC LC 5.1", {0x11, 0xB0}, 6, 48000, 0x2A},
        // AAC Main (object type 1): no profile of the table
        {"AAC Main", {0x0A, 0x10}, 2, 44100, 0xFE},
    };
    for (const Case& c : cases) {
        AudioSampleEntry audio;
        audio.SoundFormat = 10;
        // Two channels in every case, so the mono and 5.1 cases pass only if the count is read
        // from the config.
        audio.WaveFormat.Format.nChannels = 2;
        // cbSize says how many bytes of Extra are the config.
        audio.WaveFormat.Format.cbSize = (WORD)c.config.size();
        std::memcpy(audio.WaveFormat.Extra, c.config.data(), c.config.size());
        IMFMediaType* type = nullptr;
        ASSERT_EQ(CreatePlatformMediaType(audio, &type), S_OK) << c.label;
        EXPECT_EQ(SubtypeOf(type), MFAudioFormat_AAC) << c.label;
        EXPECT_EQ(Uint32Of(type, MF_MT_AUDIO_NUM_CHANNELS), c.channels) << c.label;
        EXPECT_EQ(Uint32Of(type, MF_MT_AUDIO_SAMPLES_PER_SECOND), c.rate) << c.label;
        EXPECT_EQ(Uint32Of(type, MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION), c.indication) << c.label;
        // wPayloadType 0, wAudioProfileLevelIndication, wStructType 0, wReserved1, dwReserved2.
        Bytes expected = {0x00, 0x00, c.indication, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        // The config follows the 12-byte tail directly, so the HE-AAC case expects 16 bytes.
        expected.insert(expected.end(), c.config.begin(), c.config.end());
        EXPECT_EQ(BlobOf(type, MF_MT_USER_DATA), expected) << c.label;
        type->Release();
    }
    // Without a config, or with a reserved frequency index, only the FLV type is offered.
    AudioSampleEntry none;
    none.SoundFormat = 10;
    IMFMediaType* type = nullptr;
    // S_FALSE is a success code, so SUCCEEDED alone would not tell this case from a created type;
    // a caller must compare with S_OK or check the pointer.
    EXPECT_EQ(CreatePlatformMediaType(none, &type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    none.WaveFormat.Format.cbSize = 2;
    // 0x16 0x90 reads as 00010 1101 0010: object type 2, index 13, two channels. Only the
    // frequency is unusable.
    none.WaveFormat.Extra[0] = 0x16; // frequency index 13: reserved
    none.WaveFormat.Extra[1] = 0x90;
    EXPECT_EQ(CreatePlatformMediaType(none, &type), S_FALSE);
}

} // namespace
