#include "support/FlvPayloads.h"

#include <utility>

namespace flvtest {

uint8_t VideoHeaderByte(uint8_t frameType, uint8_t codecId) {
    return static_cast<uint8_t>((frameType & 0x0F) << 4 | (codecId & 0x0F));
}

uint8_t AudioHeaderByte(uint8_t soundFormat, uint8_t soundRate, uint8_t soundSize,
                        uint8_t soundType) {
    return static_cast<uint8_t>((soundFormat & 0x0F) << 4 | (soundRate & 0x03) << 2 |
                                (soundSize & 0x01) << 1 | (soundType & 0x01));
}

uint8_t Vp6AdjustmentByte(uint8_t horizontal, uint8_t vertical) {
    return static_cast<uint8_t>((horizontal & 0x0F) << 4 | (vertical & 0x0F));
}

Bytes VideoPayload(uint8_t frameType, uint8_t codecId, const Bytes& data) {
    return Join({U8(VideoHeaderByte(frameType, codecId)), data});
}

Bytes Vp6Payload(uint8_t frameType, uint8_t adjustment, const Bytes& frame) {
    return Join({U8(VideoHeaderByte(frameType, VideoCodec::Vp6)), U8(adjustment), frame});
}

Bytes AudioPayload(uint8_t headerByte, const Bytes& data) { return Join({U8(headerByte), data}); }

Bytes AacPayload(uint8_t packetType, const Bytes& data, uint8_t headerByte) {
    return Join({U8(headerByte), U8(packetType), data});
}

Bytes LengthPrefixedNalu(const Bytes& nalu) {
    return Join({U32(static_cast<uint32_t>(nalu.size())), nalu});
}

Bytes LengthPrefixedNalus(const std::vector<Bytes>& nalus) {
    Bytes out;
    for (const Bytes& nalu : nalus) Append(out, LengthPrefixedNalu(nalu));
    return out;
}

Bytes StartCodedNalus(const std::vector<Bytes>& nalus) {
    Bytes out;
    for (const Bytes& nalu : nalus) Append(out, Join({Bytes{0, 0, 0, 1}, nalu}));
    return out;
}

Bytes AvcVideoPacket::Encode() const {
    return Join({U8(VideoHeaderByte(frameType, codecId)), U8(packetType),
                 U24(static_cast<uint32_t>(compositionTimeMs)), data});
}

namespace {

// 16-bit length + unit, the form of every parameter set inside a configuration record.
Bytes ShortLengthUnit(const Bytes& unit) {
    return Join({U16(static_cast<uint16_t>(unit.size())), unit});
}

}  // namespace

AvcDecoderConfig AvcDecoderConfig::From(std::vector<Bytes> sps, std::vector<Bytes> pps) {
    AvcDecoderConfig config;
    if (!sps.empty() && sps[0].size() >= 4) {
        config.profileIndication = sps[0][1];
        config.profileCompatibility = sps[0][2];
        config.levelIndication = sps[0][3];
    }
    config.sps = std::move(sps);
    config.pps = std::move(pps);
    return config;
}

Bytes AvcDecoderConfig::Encode() const {
    Bytes out = {configurationVersion, profileIndication, profileCompatibility, levelIndication,
                 lengthSizeMinusOneByte,
                 static_cast<uint8_t>(0xE0 | (sps.size() & 0x1F))};
    for (const Bytes& unit : sps) Append(out, ShortLengthUnit(unit));
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (const Bytes& unit : pps) Append(out, ShortLengthUnit(unit));
    return out;
}

HevcDecoderConfig HevcDecoderConfig::From(const Bytes& vps, const Bytes& sps, const Bytes& pps) {
    HevcDecoderConfig config;
    config.arrays = {{true, HevcNalType::Vps, {vps}},
                     {true, HevcNalType::Sps, {sps}},
                     {true, HevcNalType::Pps, {pps}}};
    return config;
}

Bytes HevcDecoderConfig::Encode() const {
    Bytes out = {configurationVersion,
                 static_cast<uint8_t>((generalProfileSpace & 0x03) << 6 |
                                      (generalTierFlag ? 0x20 : 0) | (generalProfileIdc & 0x1F))};
    Append(out, U32(generalProfileCompatibilityFlags));
    Bytes constraints = U64(generalConstraintIndicatorFlags);
    out.insert(out.end(), constraints.begin() + 2, constraints.end());  // low 48 bits
    out.push_back(generalLevelIdc);
    Append(out, U16(static_cast<uint16_t>(0xF000 | (minSpatialSegmentationIdc & 0x0FFF))));
    out.push_back(static_cast<uint8_t>(0xFC | (parallelismType & 0x03)));
    out.push_back(static_cast<uint8_t>(0xFC | (chromaFormat & 0x03)));
    out.push_back(static_cast<uint8_t>(0xF8 | (bitDepthLumaMinus8 & 0x07)));
    out.push_back(static_cast<uint8_t>(0xF8 | (bitDepthChromaMinus8 & 0x07)));
    Append(out, U16(avgFrameRate));
    out.push_back(static_cast<uint8_t>((constantFrameRate & 0x03) << 6 |
                                       (numTemporalLayers & 0x07) << 3 |
                                       (temporalIdNested ? 0x04 : 0) | (lengthSizeMinusOne & 0x03)));
    out.push_back(static_cast<uint8_t>(arrays.size()));
    for (const HevcNalArray& array : arrays) {
        out.push_back(static_cast<uint8_t>((array.arrayCompleteness ? 0x80 : 0) |
                                           (array.nalUnitType & 0x3F)));
        Append(out, U16(static_cast<uint16_t>(array.nalus.size())));
        for (const Bytes& unit : array.nalus) Append(out, ShortLengthUnit(unit));
    }
    return out;
}

Bytes AvcSequenceHeaderPayload(const AvcDecoderConfig& config) {
    AvcVideoPacket packet;
    packet.packetType = AvcPacketType::SequenceHeader;
    packet.data = config.Encode();
    return packet.Encode();
}

Bytes HevcSequenceHeaderPayload(const HevcDecoderConfig& config) {
    AvcVideoPacket packet;
    packet.codecId = VideoCodec::Hevc;
    packet.packetType = AvcPacketType::SequenceHeader;
    packet.data = config.Encode();
    return packet.Encode();
}

Bytes AvcNaluPayload(uint8_t frameType, const std::vector<Bytes>& nalus, int32_t compositionTimeMs,
                     uint8_t codecId) {
    AvcVideoPacket packet;
    packet.frameType = frameType;
    packet.codecId = codecId;
    packet.compositionTimeMs = compositionTimeMs;
    packet.data = LengthPrefixedNalus(nalus);
    return packet.Encode();
}

}  // namespace flvtest
