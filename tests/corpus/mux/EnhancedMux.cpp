// Writes enhanced FLV files that ffmpeg does not write, with the FLV writer of the tests, from
// elementary streams (one listing per track, see below) and the video tags of existing files:
// Opus, FLAC, AC-3 and E-AC-3 audio by FourCC, and multitrack audio and video tags, in the
// layout of the Enhanced RTMP document (version 2).
//
//   qmx_enhanced_mux OUT.flv [--video FLV | --video-track ID:FLV ... | --enhance FLV] [--audio FOURCC:ID:LISTING ...]
//
// --video FLV            the video tags of FLV as they are
// --video-track ID:FLV   the (single-track, enhanced) video tags of each FLV as track ID of
//                        multitrack tags, the tags of the same index in one message; their
//                        first bytes (frame and packet type) must agree
// --enhance FLV          the legacy AVC or HEVC tags of FLV as 'avc1' or 'hvc1' tags (coded
//                        frames with a composition time of 0 as CodedFramesX, every third one
//                        behind a ModEx of a zero nanosecond offset), its audio tags as they are
// --audio FOURCC:ID:L    a track of the elementary stream listed in L; one such option makes
//                        single-track tags, several make multitrack tags: one sequence start
//                        of every track, then packets of the same time in one message, in the
//                        order of the options, each track's FourCC in the header when all
//                        tracks share it, else before each track
// A listing holds records of: kind (0 the configuration record, 1 a frame), the time in
// milliseconds (32 bits), the size (32 bits), the bytes; integers big-endian.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/Amf0Writer.h"
#include "support/FlvWriter.h"

namespace {

using namespace flvtest;

struct Packet {
    bool Config;
    uint32_t Time;
    Bytes Data;
};

struct Track {
    std::string FourCC;
    uint8_t Id;
    std::vector<Packet> Packets;
};

struct OutTag {
    uint8_t Type;
    uint32_t Time;
    Bytes Payload;
};

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "qmx_enhanced_mux: %s\n", message.c_str());
    std::exit(1);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Big32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint32_t Big24(const uint8_t* p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }

std::vector<Packet> ReadListing(const std::string& path)
{
    Bytes bytes = ReadFile(path);
    std::vector<Packet> packets;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 9)
            Fail("a listing record cut short in " + path);
        const uint32_t size = Big32(&bytes[at + 5]);
        if (bytes.size() - at - 9 < size)
            Fail("a listing record cut short in " + path);
        packets.push_back({bytes[at] == 0, Big32(&bytes[at + 1]), Bytes(&bytes[at + 9], &bytes[at + 9] + size)});
        at += 9 + size;
    }
    return packets;
}

std::vector<OutTag> VideoTagsOf(const std::string& path)
{
    Bytes bytes = ReadFile(path);
    if (bytes.size() < 13 || std::memcmp(bytes.data(), "FLV", 3) != 0)
        Fail(path + " is no FLV file");
    std::vector<OutTag> tags;
    size_t at = Big32(&bytes[5]) + 4;
    while (at + 11 <= bytes.size()) {
        const uint32_t size = Big24(&bytes[at + 1]);
        const uint32_t time = Big24(&bytes[at + 4]) | (uint32_t)bytes[at + 7] << 24;
        if (at + 11 + size > bytes.size())
            break;
        if (bytes[at] == TagType::Video && size > 0)
            tags.push_back({TagType::Video, time, Bytes(&bytes[at + 11], &bytes[at + 11] + size)});
        at += 11 + size + 4;
    }
    return tags;
}

Bytes FourCCBytes(const std::string& fourcc)
{
    if (fourcc.size() != 4)
        Fail("a FourCC has four characters: " + fourcc);
    return Bytes(fourcc.begin(), fourcc.end());
}

// Multitrack video: the tags of the same index of every file in one message.
std::vector<OutTag> MultitrackVideo(const std::vector<std::pair<uint8_t, std::vector<OutTag>>>& tracks)
{
    std::vector<OutTag> out;
    const size_t count = tracks.front().second.size();
    for (const auto& track : tracks) {
        if (track.second.size() != count)
            Fail("the video tracks have different numbers of tags");
    }
    for (size_t i = 0; i < count; ++i) {
        const OutTag& first = tracks.front().second[i];
        const uint8_t head = first.Payload[0];
        if (!(head & 0x80) || (head & 0x0F) > 4)
            Fail("a video tag that is not an enhanced single-track one");
        const Bytes fourcc(first.Payload.begin() + 1, first.Payload.begin() + 5);
        // Multitrack packet type, then many tracks of one codec and the real packet type.
        Bytes payload = {(uint8_t)((head & 0xF0) | 6), (uint8_t)(0x10 | (head & 0x0F))};
        Append(payload, fourcc);
        for (const auto& track : tracks) {
            const OutTag& tag = track.second[i];
            if (tag.Payload[0] != head || tag.Time != first.Time || !std::equal(fourcc.begin(), fourcc.end(), tag.Payload.begin() + 1))
                Fail("the video tracks disagree on a tag's type, time or codec");
            const Bytes body(tag.Payload.begin() + 5, tag.Payload.end());
            Append(payload, Join({U8(track.first), U24((uint32_t)body.size()), body}));
        }
        out.push_back({TagType::Video, first.Time, payload});
    }
    return out;
}

// Legacy AVC and HEVC tags as enhanced ones; every other tag of the file as it is.
std::vector<OutTag> EnhancedFromLegacy(const std::string& path)
{
    std::vector<OutTag> out;
    Bytes bytes = ReadFile(path);
    size_t at = Big32(&bytes[5]) + 4;
    unsigned frames = 0;
    while (at + 11 <= bytes.size()) {
        const uint32_t size = Big24(&bytes[at + 1]);
        const uint32_t time = Big24(&bytes[at + 4]) | (uint32_t)bytes[at + 7] << 24;
        if (at + 11 + size > bytes.size())
            break;
        const uint8_t type = bytes[at];
        const Bytes payload(&bytes[at + 11], &bytes[at + 11] + size);
        at += 11 + size + 4;
        if (type == TagType::Audio && !payload.empty()) {
            out.push_back({type, time, payload});
            continue;
        }
        if (type != TagType::Video || payload.size() < 5)
            continue;
        const uint8_t codec = payload[0] & 0x0F;
        if (codec != VideoCodec::Avc && codec != VideoCodec::Hevc)
            Fail(path + " holds video that is neither AVC nor HEVC");
        const uint8_t frameType = (uint8_t)(payload[0] & 0x70);
        const Bytes fourcc = codec == VideoCodec::Avc ? Bytes{'a', 'v', 'c', '1'} : Bytes{'h', 'v', 'c', '1'};
        const Bytes compositionTime(payload.begin() + 2, payload.begin() + 5);
        const Bytes body(payload.begin() + 5, payload.end());
        uint8_t packetType = payload[1]; // 0 sequence start, 1 coded frames, 2 sequence end: the same numbers
        Bytes timeField;
        if (packetType == 1) {
            const bool zero = compositionTime == Bytes{0, 0, 0};
            packetType = zero ? 3 : 1;
            if (!zero)
                timeField = compositionTime;
        }
        Bytes enhanced;
        if (packetType != 0 && packetType != 2 && ++frames % 3 == 0)
            enhanced = {(uint8_t)(0x80 | frameType | 7), 2, 0, 0, 0, packetType}; // ModEx: offset 0 ns
        else
            enhanced = {(uint8_t)(0x80 | frameType | packetType)};
        out.push_back({type, time, Join({enhanced, fourcc, timeField, body})});
    }
    return out;
}

Bytes SingleTrackAudio(const Track& track, const Packet& packet)
{
    return Join({U8((uint8_t)(0x90 | (packet.Config ? 0 : 1))), FourCCBytes(track.FourCC), packet.Data});
}

// Multitrack audio: the packets of one time and kind, one track after the other.
Bytes MultitrackAudio(const std::vector<std::pair<const Track*, const Packet*>>& group, bool sharedCodec)
{
    const bool config = group.front().second->Config;
    const uint8_t type = sharedCodec ? (group.size() == 1 ? 0 : 1) : 2;
    Bytes payload = {0x95, (uint8_t)(type << 4 | (config ? 0 : 1))};
    if (sharedCodec)
        Append(payload, FourCCBytes(group.front().first->FourCC));
    for (const auto& member : group) {
        if (!sharedCodec)
            Append(payload, FourCCBytes(member.first->FourCC));
        Append(payload, U8(member.first->Id));
        if (type != 0)
            Append(payload, U24((uint32_t)member.second->Data.size()));
        Append(payload, member.second->Data);
    }
    return payload;
}

std::vector<OutTag> AudioTags(const std::vector<Track>& tracks)
{
    std::vector<OutTag> out;
    if (tracks.size() == 1) {
        for (const Packet& packet : tracks.front().Packets)
            out.push_back({TagType::Audio, packet.Time, SingleTrackAudio(tracks.front(), packet)});
        return out;
    }
    bool shared = true;
    for (const Track& track : tracks)
        shared = shared && track.FourCC == tracks.front().FourCC;
    // Configurations first, one message of every track (empty for a codec without one, as
    // AC-3), then the frames by time; equal keys keep the options' order.
    std::map<std::pair<int, uint32_t>, std::vector<std::pair<const Track*, const Packet*>>> groups;
    static const Packet NoConfiguration = {true, 0, {}};
    for (const Track& track : tracks) {
        if (track.Packets.empty() || !track.Packets.front().Config)
            groups[{0, 0}].push_back({&track, &NoConfiguration});
        for (const Packet& packet : track.Packets)
            groups[{packet.Config ? 0 : 1, packet.Time}].push_back({&track, &packet});
    }
    for (const auto& group : groups)
        out.push_back({TagType::Audio, group.first.second, MultitrackAudio(group.second, shared)});
    return out;
}

uint32_t CodecIdNumber(const std::string& fourcc)
{
    return (uint32_t)(uint8_t)fourcc[0] << 24 | (uint32_t)(uint8_t)fourcc[1] << 16 | (uint32_t)(uint8_t)fourcc[2] << 8 |
           (uint8_t)fourcc[3];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        Fail("usage: qmx_enhanced_mux OUT.flv [--video FLV | --video-track ID:FLV ...] [--audio FOURCC:ID:LISTING ...]");
    std::vector<OutTag> video;
    std::vector<std::pair<uint8_t, std::vector<OutTag>>> videoTracks;
    std::vector<Track> audio;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--video") {
            video = VideoTagsOf(value);
        } else if (option == "--video-track") {
            const size_t colon = value.find(':');
            videoTracks.push_back({(uint8_t)std::stoi(value.substr(0, colon)), VideoTagsOf(value.substr(colon + 1))});
        } else if (option == "--enhance") {
            video = EnhancedFromLegacy(value);
        } else if (option == "--audio") {
            const size_t first = value.find(':'), second = value.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                Fail("--audio takes FOURCC:ID:LISTING");
            audio.push_back({value.substr(0, first), (uint8_t)std::stoi(value.substr(first + 1, second - first - 1)),
                             ReadListing(value.substr(second + 1))});
        } else {
            Fail("unknown option " + option);
        }
    }
    if (!videoTracks.empty())
        video = MultitrackVideo(videoTracks);
    std::vector<OutTag> tags = video;
    if (!audio.empty()) {
        std::vector<OutTag> audioTags = AudioTags(audio);
        tags.insert(tags.end(), audioTags.begin(), audioTags.end());
    }
    // Video before audio at the same time, each stream in its own order.
    std::stable_sort(tags.begin(), tags.end(), [](const OutTag& a, const OutTag& b) { return a.Time < b.Time; });

    uint32_t last = 0;
    uint8_t flags = 0;
    const OutTag* firstVideo = nullptr;
    for (const OutTag& tag : tags) {
        last = std::max(last, tag.Time);
        flags |= tag.Type == TagType::Video ? TypeFlags::Video : TypeFlags::Audio;
        if (!firstVideo && tag.Type == TagType::Video)
            firstVideo = &tag;
    }
    std::vector<amf0::Property> metadata = {{"duration", amf0::Number(last / 1000.0)}};
    const uint8_t head = firstVideo ? firstVideo->Payload[0] : 0;
    // A FourCC codec id for the single-track enhanced video (the document's onMetaData).
    if (firstVideo && (head & 0x80) && (head & 0x0F) != 6 && (head & 0x0F) != 7)
        metadata.push_back({"videocodecid", amf0::Number(CodecIdNumber(std::string(
                                                 firstVideo->Payload.begin() + 1, firstVideo->Payload.begin() + 5)))});
    if (!audio.empty())
        metadata.push_back({"audiocodecid", amf0::Number(CodecIdNumber(audio.front().FourCC))});

    FileHeader header;
    header.typeFlags = flags;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData(metadata));
    for (const OutTag& tag : tags)
        writer.AddTag(tag.Type, tag.Time, tag.Payload);
    if (!writer.WriteToFile(argv[1]))
        Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
