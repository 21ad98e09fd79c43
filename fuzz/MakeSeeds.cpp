// Writes the seed corpora of the fuzz targets: inputs made with the FLV writer, and tags and
// parameter sets of the real clips in tests/data. Usage: qmx_fuzz_seeds <corpus directory>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "support/ByteOrder.h"
#include "support/FlvJoiner.h"
#include "support/TestData.h"

namespace {

using namespace flvfuzz;
using namespace flvtest;

Bytes ReadDataFile(const char* name)
{
    std::ifstream in(TestDataPath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ClipTag {
    uint8_t Type;
    Bytes Payload;
};

// The tags of a well-formed image, walked from DataOffset.
std::vector<ClipTag> TagsOf(const Bytes& image)
{
    std::vector<ClipTag> tags;
    if (image.size() < 9)
        return tags;
    uint64_t position = ReadBigEndian32(&image[5]);
    while (position + 15 <= image.size()) {
        const uint32_t dataSize = ReadBigEndian24(&image[position + 5]);
        if (position + 15 + dataSize > image.size())
            break;
        const uint8_t* payload = &image[position + 15];
        tags.push_back({image[position + 4], Bytes(payload, payload + dataSize)});
        position += 15 + dataSize;
    }
    return tags;
}

// The first n payloads of a type.
std::vector<Bytes> PayloadsOf(const Bytes& image, uint8_t type, size_t n)
{
    std::vector<Bytes> found;
    for (const ClipTag& tag : TagsOf(image)) {
        if (tag.Type == type && found.size() < n)
            found.push_back(tag.Payload);
    }
    return found;
}

class SeedWriter {
public:
    explicit SeedWriter(std::string directory) : Directory(std::move(directory)) {}

    void Write(const char* target, const std::string& label, const Bytes& input)
    {
        std::error_code ignored;
        std::filesystem::create_directories(Directory + "/" + target, ignored);
        const std::string path = Directory + "/" + target + "/seed-" + label;
        if (!WriteBytesToFile(path, input)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            Failed = true;
        }
    }
    // A leading byte and a payload.
    void Write(const char* target, const std::string& label, uint8_t lead, const Bytes& payload)
    {
        Write(target, label, Join({U8(lead), payload}));
    }

    bool Failed = false;

private:
    std::string Directory;
};

const char* const RealClips[] = {"h264_aac", "flv1_mp3", "h264_mp3_20s"};

void ScriptMetadataSeeds(SeedWriter& seeds)
{
    const char* target = "script_metadata";
    using namespace amf0;
    for (const char* clip : RealClips) {
        for (const Bytes& payload : PayloadsOf(ReadDataFile((std::string(clip) + ".flv").c_str()), TagType::Script, 1))
            seeds.Write(target, std::string(clip) + "-onMetaData", ScriptClaim::Exact, payload);
    }
    // ffmpeg's keyframe index: the filepositions and times lists.
    for (const Bytes& payload : PayloadsOf(ReadDataFile("h264_mp3_20s_index.flv"), TagType::Script, 1))
        seeds.Write(target, "h264_mp3_20s_index-onMetaData", ScriptClaim::Exact, payload);
    seeds.Write(target, "all-properties", ScriptClaim::Exact,
                OnMetaData({{"duration", Number(12.3456)}, {"audiocodecid", Number(10)}, {"videocodecid", Number(7)}}));
    seeds.Write(target, "string-duration", ScriptClaim::Exact, OnMetaData({{"duration", String("30")}}));
    seeds.Write(target, "date-before-duration", ScriptClaim::Exact,
                OnMetaData({{"created", Date(0, 0)}, {"duration", Number(5)}}));
    seeds.Write(target, "null-before-codecs", ScriptClaim::Exact,
                OnMetaData({{"x", Null()}, {"videocodecid", Number(2)}}));
    seeds.Write(target, "nested-objects", ScriptClaim::Exact,
                Join({String("onMetaData"), NestedObjects(6, "duration", Number(3))}));
    seeds.Write(target, "strict-array", ScriptClaim::Exact,
                Join({String("onMetaData"), Object({{"duration", StrictArray({Number(3.5), Boolean(true)})}})}));
    seeds.Write(target, "ecma-without-end", ScriptClaim::Exact,
                Join({String("onMetaData"), EcmaArray({{"audiocodecid", Number(2)}}, Terminator::None, 0)}));
    seeds.Write(target, "strict-array-huge-count", ScriptClaim::Exact,
                Join({String("onMetaData"), StrictArray({Number(1)}, 0x7FFFFFFF)}));
    seeds.Write(target, "claims-largest", ScriptClaim::Largest, OnMetaData({{"duration", Number(1)}}));
    seeds.Write(target, "claims-half", ScriptClaim::Half, OnMetaData({{"duration", Number(1)}}));
}

// A sequence header tag around a decoder configuration record.
Bytes SequenceHeader(uint8_t codecId, const Bytes& record)
{
    AvcVideoPacket packet;
    packet.codecId = codecId;
    packet.packetType = AvcPacketType::SequenceHeader;
    packet.data = record;
    return packet.Encode();
}

// Parameter sets of a start-code stream, without their start codes.
std::vector<Bytes> UnitsOf(const Bytes& stream)
{
    std::vector<Bytes> units;
    size_t start = 0;
    bool inUnit = false;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (inUnit) {
                size_t end = i;
                while (end > start && stream[end - 1] == 0)
                    --end;
                units.push_back(Bytes(stream.begin() + (long)start, stream.begin() + (long)end));
            }
            start = i + 3;
            inUnit = true;
            i += 2;
        }
    }
    if (inUnit && start < stream.size())
        units.push_back(Bytes(stream.begin() + (long)start, stream.end()));
    return units;
}

// Enhanced tags as ffmpeg 7.1 writes them, and the layouts it does not write.
const Bytes Av1RecordBytes = {0x81, 0x00, 0x0c, 0x00, 0x0a, 0x0b, 0x00, 0x00, 0x00,
                              0x03, 0xbd, 0x7c, 0x79, 0xb5, 0xf3, 0x00, 0x80};
const Bytes Vp9KeyFrameBytes = {0x82, 0x49, 0x83, 0x42, 0x00, 0x0a, 0xf0, 0x08, 0xf6, 0x06, 0x38, 0x24};

const Bytes OpusHeadBytes = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 0x01, 0x02, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0};
const Bytes StreamInfoBytes = {0x12, 0x00, 0x12, 0x00, 0x00, 0x02, 0xf1, 0x00, 0x04, 0xf3, 0x0a, 0xc4,
                               0x40, 0xf0, 0x00, 0x00, 0xac, 0x44, 0x9b, 0xa9, 0x5e, 0x85, 0x71, 0x24,
                               0x35, 0x5c, 0x11, 0x33, 0x0d, 0x32, 0x7e, 0xb6, 0x6b, 0x24};
const Bytes Ac3FrameBytes = {0x0b, 0x77, 0x14, 0x4d, 0x1c, 0x40, 0xeb, 0xf8, 0x40, 0x3e, 0xff, 0x74, 0xfe, 0x1e};
const Bytes Eac3FrameBytes = {0x0b, 0x77, 0x00, 0xcf, 0x74, 0x87, 0xc0, 0x00, 0x20, 0xfc, 0x21, 0x08, 0x31, 0x20};

Bytes EnhancedTag(uint8_t first, const char* fourcc, const Bytes& body)
{
    return Join({U8(first), Bytes(fourcc, fourcc + 4), body});
}

void StreamDescriptionSeeds(SeedWriter& seeds)
{
    const char* target = "stream_descriptions";
    using namespace DescriptionPath;
    for (const char* clip : RealClips) {
        const Bytes image = ReadDataFile((std::string(clip) + ".flv").c_str());
        int n = 0;
        for (const Bytes& payload : PayloadsOf(image, TagType::Video, 2))
            seeds.Write(target, std::string(clip) + "-video-" + std::to_string(n++), Video, payload);
        n = 0;
        for (const Bytes& payload : PayloadsOf(image, TagType::Audio, 2))
            seeds.Write(target, std::string(clip) + "-audio-" + std::to_string(n++), Audio | AudioDuration(1), payload);
    }
    seeds.Write(target, "avc-record", Video, SequenceHeader(VideoCodec::Avc, ReadDataFile("avc_high_1920x1080.avcC")));
    seeds.Write(target, "hevc-record", Video, SequenceHeader(VideoCodec::Hevc, ReadDataFile("hevc_main_1278x718.hvcC")));
    seeds.Write(target, "avc-record-claims-largest", Video | ClaimsLargestSize,
                SequenceHeader(VideoCodec::Avc, ReadDataFile("avc_high_1920x1080.avcC")));
    seeds.Write(target, "enhanced-hvc1-record", Video,
                EnhancedTag(0x90, "hvc1", ReadDataFile("hevc_main_1278x718.hvcC")));
    seeds.Write(target, "enhanced-av01-record", Video, EnhancedTag(0x90, "av01", Av1RecordBytes));
    seeds.Write(target, "enhanced-vp09-key-frame", Video, EnhancedTag(0x91, "vp09", Vp9KeyFrameBytes));
    seeds.Write(target, "enhanced-opus-head", Audio, EnhancedTag(0x90, "Opus", OpusHeadBytes));
    seeds.Write(target, "enhanced-flac-streaminfo", Audio, EnhancedTag(0x90, "fLaC", StreamInfoBytes));
    seeds.Write(target, "enhanced-ac3-frame", Audio, EnhancedTag(0x91, "ac-3", Ac3FrameBytes));
    seeds.Write(target, "enhanced-eac3-frame", Audio, EnhancedTag(0x91, "ec-3", Eac3FrameBytes));
    seeds.Write(target, "sorenson-size-3", Video,
                VideoPayload(FrameType::Key, VideoCodec::SorensonH263, {0x00, 0x00, 0x80, 0xA9, 0xFF, 0xFF, 0x80}));
    seeds.Write(target, "sorenson-8-bit-size", Video,
                VideoPayload(FrameType::Key, VideoCodec::SorensonH263,
                             {0x00, 0x00, 0x80, 0xA8, 0x20, 0x18, 0x7F, 0xFF, 0x80}));
    seeds.Write(target, "sorenson-16-bit-size", Video,
                VideoPayload(FrameType::Key, VideoCodec::SorensonH263,
                             {0x00, 0x00, 0x80, 0xA8, 0x81, 0xF4, 0x01, 0x19, 0xFF, 0xFF, 0x80}));
    seeds.Write(target, "screen-video", Video, VideoPayload(FrameType::Key, VideoCodec::ScreenVideo, {0x1F, 0xFF, 0x2F, 0xFF}));
    seeds.Write(target, "screen-video-2", Video,
                VideoPayload(FrameType::Key, VideoCodec::ScreenVideo2, {0x10, 0x40, 0x10, 0x30}));
    seeds.Write(target, "vp6-key-frame", Video, Vp6Payload(FrameType::Key, 0x00, {0x00, 0x46, 0x12, 0x14}));
    // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo.
    const Bytes mp3Header = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};
    seeds.Write(target, "mp3-layer-3", Audio | AudioDuration(3),
                AudioPayload(AudioHeaderByte(SoundFormat::Mp3, SoundRate::Hz44100, SoundSize::Bits16, SoundType::Stereo),
                             mp3Header));
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo.
    seeds.Write(target, "mp3-layer-2", Audio,
                AudioPayload(AudioHeaderByte(SoundFormat::Mp3, SoundRate::Hz44100, SoundSize::Bits16, SoundType::Stereo),
                             {0xFF, 0xFD, 0xA4, 0x00, 0x00}));
    seeds.Write(target, "aac-config", Audio, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}));
    seeds.Write(target, "pcm", Audio,
                AudioPayload(AudioHeaderByte(SoundFormat::Pcm, SoundRate::Hz22050, SoundSize::Bits8, SoundType::Mono), {0x80}));
    seeds.Write(target, "nellymoser", Audio,
                AudioPayload(AudioHeaderByte(SoundFormat::Nellymoser, SoundRate::Hz11025, SoundSize::Bits16, SoundType::Mono),
                             Bytes(64, 0x55)));
    seeds.Write(target, "speex", Audio,
                AudioPayload(AudioHeaderByte(SoundFormat::Speex, SoundRate::Hz5512, SoundSize::Bits16, SoundType::Mono),
                             Bytes(16, 0x33)));

    const char* const avcStreams[] = {"avc_baseline_320x240",    "avc_high10_1280x720", "avc_high422_640x360",
                                      "avc_high444_352x288",     "avc_high_1920x1080",  "avc_high_854x480",
                                      "avc_high_cqm_640x480",    "avc_high_gray_330x250",
                                      "avc_high_interlaced_1920x1080", "avc_main_176x144"};
    uint8_t chunk = 1;
    for (const char* name : avcStreams) {
        const Bytes stream = ReadDataFile((std::string(name) + ".h264").c_str());
        seeds.Write(target, std::string(name) + "-whole", H264 | ChunkSize(64), stream);
        seeds.Write(target, std::string(name) + "-chunks", H264 | ChunkSize(chunk), stream);
        chunk = (uint8_t)(chunk % 7 + 1);
        // The same units as an AVC sequence header, as the video description meets them.
        const std::vector<Bytes> units = UnitsOf(stream);
        if (units.size() >= 2)
            seeds.Write(target, std::string(name) + "-tag", Video,
                        SequenceHeader(VideoCodec::Avc, AvcDecoderConfig::From({units[0]}, {units[1]}).Encode()));
    }
    const char* const hevcStreams[] = {"hevc_422_1918x1078", "hevc_main_1278x718", "hevc_main_1920x1080",
                                       "hevc_temporal_640x360"};
    for (const char* name : hevcStreams) {
        const Bytes stream = ReadDataFile((std::string(name) + ".hevc").c_str());
        seeds.Write(target, std::string(name) + "-whole", H265 | ChunkSize(64), stream);
        seeds.Write(target, std::string(name) + "-chunks", H265 | ChunkSize(chunk), stream);
        chunk = (uint8_t)(chunk % 7 + 1);
        const std::vector<Bytes> units = UnitsOf(stream);
        if (units.size() >= 3)
            seeds.Write(target, std::string(name) + "-tag", Video,
                        SequenceHeader(VideoCodec::Hevc, HevcDecoderConfig::From(units[0], units[1], units[2]).Encode()));
    }
}

// The navigation target's prefix: target time, duration, scan start.
Bytes NavigationInput(uint32_t targetMs, uint32_t durationMs, uint32_t scanStart, const Bytes& image)
{
    return Join({U32(targetMs), U32(durationMs), U32(scanStart), image});
}

// Small audio and video tags every stepMs for durationMs, a key frame every keyEvery frames.
FlvWriter Interleaved(uint32_t durationMs, uint32_t stepMs, uint32_t keyEvery, uint32_t firstMs = 0)
{
    FlvWriter writer;
    uint32_t frame = 0;
    for (uint32_t t = firstMs; t < firstMs + durationMs; t += stepMs, ++frame) {
        const uint8_t frameType = frame % keyEvery == 0 ? FrameType::Key : FrameType::Inter;
        writer.AddVideoTag(t, VideoPayload(frameType, VideoCodec::Vp6, {0x00, 0x00, 0x46, 0x01, 0x01}));
        writer.AddAudioTag(t, AudioPayload(AudioHeaderByte(SoundFormat::Mp3, SoundRate::Hz22050, SoundSize::Bits16,
                                                           SoundType::Mono),
                                           {0xFF, 0xF3, 0x48, 0xC4}));
    }
    return writer;
}

void FlvNavigationSeeds(SeedWriter& seeds)
{
    const char* target = "flv_navigation";
    const struct {
        const char* clip;
        uint32_t targetMs, durationMs;
    } clips[] = {{"h264_aac", 0, 0}, {"flv1_mp3", 1500, 2000}, {"h264_mp3_20s", 14000, 20000}};
    for (const auto& c : clips) {
        const Bytes image = ReadDataFile((std::string(c.clip) + ".flv").c_str());
        seeds.Write(target, c.clip, NavigationInput(c.targetMs, c.durationMs, (uint32_t)image.size() / 2, image));
    }
    seeds.Write(target, "binary-search", NavigationInput(41000, 60000, 4000, Interleaved(60000, 100, 10).Image()));
    seeds.Write(target, "binary-search-back", NavigationInput(100, 60000, 0, Interleaved(60000, 100, 25, 30000).Image()));
    // Times that wrap past 0xFFFFFF ms between the first and the last tag.
    seeds.Write(target, "wrapping-times",
                NavigationInput(0x1000000 + 2000, 0x1000000 + 20000, 0, Interleaved(20000, 200, 5, 0xFFFF00).Image()));

    FlvWriter zeros;
    for (uint32_t t = 0; t < 3000; t += 100) {
        Tag tag;
        tag.timeMs = t;
        tag.payload = VideoPayload(t % 1000 == 0 ? FrameType::Key : FrameType::Inter, VideoCodec::Vp6, {0, 0, 0x46, 1, 1});
        tag.previousTagSize = 0;
        zeros.AddTag(tag);
    }
    seeds.Write(target, "zero-back-pointers", NavigationInput(2500, 3000, 0, zeros.Image()));

    FlvWriter garbage = Interleaved(8000, 250, 4);
    garbage.AppendRaw(Bytes(300, 0x09));
    const FlvWriter tail = Interleaved(8000, 250, 4, 8000);
    Bytes image = garbage.Image();
    Append(image, Bytes(tail.Image().begin() + 13, tail.Image().end()));
    seeds.Write(target, "garbage-between-tags", NavigationInput(12000, 16000, 2000, image));
}

// The media source target's prefix: two start positions in milliseconds.
Bytes SourceInput(uint32_t firstMs, uint32_t secondMs, const Bytes& image)
{
    return Join({U32(firstMs), U32(secondMs), image});
}

constexpr uint32_t NoStart = 0xFFFFFFFF;

void MediaSourceSeeds(SeedWriter& seeds)
{
    const char* target = "media_source";
    for (const char* clip : RealClips)
        seeds.Write(target, clip, SourceInput(1000, 300, ReadDataFile((std::string(clip) + ".flv").c_str())));
    seeds.Write(target, "vp6-mp3-12s", SourceInput(9000, 2000, Interleaved(12000, 100, 10).Image()));
    // Recordings that restart: at 0 after 2 s with the extended byte left 0 and a second
    // onMetaData, and a forward jump of 10 min after it.
    const Bytes clip = ReadDataFile("h264_aac.flv");
    seeds.Write(target, "restart",
                SourceInput(3000, 500, flvtest::JoinFlv({{clip}, {clip, 0, true}}, flvtest::ExtendedByte::Zero)));
    seeds.Write(target, "restart-and-jump",
                SourceInput(5000, 1500, flvtest::JoinFlv({{clip}, {clip}, {clip, 600000}})));

    // AVC and AAC with their sequence headers, from the writer, with metadata in front.
    FlvWriter avc;
    avc.AddScriptTag(OnMetaData({{"duration", amf0::Number(1.0)}, {"videocodecid", amf0::Number(7)},
                                 {"audiocodecid", amf0::Number(10)}}));
    const Bytes avcC = ReadDataFile("avc_high_1920x1080.avcC");
    avc.AddVideoTag(0, SequenceHeader(VideoCodec::Avc, avcC));
    avc.AddAudioTag(0, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}));
    for (uint32_t t = 0; t < 1000; t += 40) {
        avc.AddVideoTag(t, AvcNaluPayload(t % 400 == 0 ? FrameType::Key : FrameType::Inter,
                                          {{0x65, 0x88, 0x84, (uint8_t)t}}));
        avc.AddAudioTag(t, AacPayload(AacPacketType::Raw, {0x21, 0x10, (uint8_t)t}));
    }
    seeds.Write(target, "avc-aac", SourceInput(500, NoStart, avc.Image()));

    FlvWriter hevc;
    hevc.AddVideoTag(0, SequenceHeader(VideoCodec::Hevc, ReadDataFile("hevc_main_1278x718.hvcC")));
    for (uint32_t t = 0; t < 400; t += 40)
        hevc.AddVideoTag(t, AvcNaluPayload(t == 0 ? FrameType::Key : FrameType::Inter, {{0x26, 0x01, (uint8_t)t}}, 0,
                                           VideoCodec::Hevc));
    seeds.Write(target, "hevc", SourceInput(200, 0, hevc.Image()));

    // Enhanced: VP9 by FourCC and a multitrack Opus stream of two tracks, one with a ModEx.
    FlvWriter enhanced;
    enhanced.AddScriptTag(OnMetaData({{"duration", amf0::Number(0.4)}, {"videocodecid", amf0::Number(1986211897.0)}}));
    enhanced.AddVideoTag(0, EnhancedTag(0x90, "vp09", {0x01, 0, 0, 0, 0, 0x0a, 0x82, 0x02, 0x02, 0x02, 0, 0}));
    enhanced.AddAudioTag(0, Join({Bytes{0x95, 0x10, 'O', 'p', 'u', 's', 1, 0, 0, 19}, OpusHeadBytes,
                                  Bytes{0, 0, 0, 19}, OpusHeadBytes}));
    for (uint32_t t = 0; t < 400; t += 40) {
        enhanced.AddVideoTag(t, t == 0 ? EnhancedTag(0x91, "vp09", Vp9KeyFrameBytes)
                                       : EnhancedTag(0xA1, "vp09", {0x86, 0x00, (uint8_t)t}));
        enhanced.AddAudioTag(t, Bytes{0x97, 2, 0x00, 0x01, 0x00, 0x05, 0x11, 'O', 'p', 'u', 's', 1, 0, 0, 2, 0xFC,
                                      (uint8_t)t, 0, 0, 0, 1, 0xFC});
    }
    seeds.Write(target, "enhanced-vp9-opus-multitrack", SourceInput(200, 0, enhanced.Image()));

    // Sizes that lie: the last tag announces 16 MB, the metadata counts in the billions.
    FlvWriter lying = Interleaved(2000, 100, 5);
    lying.AddScriptTag(Join({amf0::String("onMetaData"), amf0::StrictArray({amf0::Number(1)}, 0x7FFFFFFF),
                             amf0::EcmaArray({{"duration", amf0::Number(2)}}, amf0::Terminator::None, 0xFFFFFFFF)}));
    Tag huge;
    huge.timeMs = 2000;
    huge.payload = VideoPayload(FrameType::Key, VideoCodec::Vp6, {0x00, 0x00, 0x46, 0x01, 0x01});
    huge.dataSize = 0xFFFFFF;
    lying.AddTag(huge);
    seeds.Write(target, "sizes-that-lie", SourceInput(1500, NoStart, lying.Image()));

    // What is no tag after the last one: zeros of a preallocated file, and a wrong back-pointer
    // in front of bytes that each pass for a type byte.
    Bytes zeros = Interleaved(1000, 100, 5).Image();
    zeros.resize(zeros.size() + 20000, 0);
    seeds.Write(target, "zeros-after-the-tags", SourceInput(500, NoStart, zeros));
    FlvWriter garbage = Interleaved(1000, 100, 5);
    garbage.Truncate(garbage.Size() - 4);
    garbage.AppendRaw(Bytes(20004, 0x09));
    seeds.Write(target, "garbage-after-the-tags", SourceInput(500, NoStart, garbage.Image()));

    FileHeader audioOnly;
    audioOnly.typeFlags = TypeFlags::Audio;
    FlvWriter audio(audioOnly);
    for (uint32_t t = 0; t < 500; t += 50)
        audio.AddAudioTag(t, AudioPayload(AudioHeaderByte(SoundFormat::Pcm, SoundRate::Hz11025, SoundSize::Bits8,
                                                          SoundType::Mono),
                                          {0x80, (uint8_t)t}));
    seeds.Write(target, "audio-only", SourceInput(NoStart, NoStart, audio.Image()));
    seeds.Write(target, "header-only", SourceInput(NoStart, NoStart, FlvWriter().Image()));
}

void EnhancedHeaderSeeds(SeedWriter& seeds)
{
    const char* target = "enhanced_headers";
    using namespace EnhancedPath;
    seeds.Write(target, "hvc1-frames", VideoTag | LowestTrack, EnhancedTag(0x91, "hvc1", {0, 0, 0x42, 0, 0, 0, 1, 0x26}));
    seeds.Write(target, "av01-modex", VideoTag | LowestTrack,
                Join({Bytes{0x97, 2, 0x00, 0x27, 0x10, 0x01}, Bytes{'a', 'v', '0', '1', 0x12, 0x00}}));
    seeds.Write(target, "command", VideoTag | LowestTrack, Bytes{0xD1, 0x00});
    seeds.Write(target, "multitrack-many-codecs", VideoTag | Track(1),
                Bytes{0x96, 0x21, 'a', 'v', '0', '1', 1, 0, 0, 2, 9, 9, 'h', 'v', 'c', '1', 0, 0, 0, 4, 0, 0, 0, 8});
    seeds.Write(target, "multitrack-many-tracks", VideoTag | LowestTrack,
                Bytes{0x96, 0x11, 'h', 'v', 'c', '1', 2, 0, 0, 5, 0, 0, 1, 0xAA, 0xBB, 1, 0, 0, 4, 0, 0, 2, 0xCC});
    seeds.Write(target, "audio-opus", AudioTag | LowestTrack, EnhancedTag(0x91, "Opus", {0xFC, 0xFF, 0xFE}));
    seeds.Write(target, "audio-multitrack", AudioTag | Track(0),
                Bytes{0x95, 0x10, 'f', 'L', 'a', 'C', 0, 0, 0, 2, 0xFF, 0xF8, 1, 0, 0, 1, 0});
    seeds.Write(target, "av1-record", Av1Record, Av1RecordBytes);
    seeds.Write(target, "av1-obus", Av1Obus, Join({Bytes{0x12, 0x00}, Bytes(Av1RecordBytes.begin() + 4, Av1RecordBytes.end())}));
    seeds.Write(target, "vp9-key-frame", Vp9Frame, Vp9KeyFrameBytes);
    seeds.Write(target, "opus-head", OpusHead, OpusHeadBytes);
    seeds.Write(target, "flac-streaminfo", FlacStreamInfo, Join({Bytes{0x80, 0, 0, 0x22}, StreamInfoBytes}));
    seeds.Write(target, "ac3-frame", Ac3Frame, Ac3FrameBytes);
    seeds.Write(target, "eac3-frame", Ac3Frame, Eac3FrameBytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    SeedWriter seeds(argv[1]);
    ScriptMetadataSeeds(seeds);
    StreamDescriptionSeeds(seeds);
    FlvNavigationSeeds(seeds);
    MediaSourceSeeds(seeds);
    EnhancedHeaderSeeds(seeds);
    return seeds.Failed ? 1 : 0;
}
