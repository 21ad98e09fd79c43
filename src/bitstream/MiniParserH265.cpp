#include "bitstream/MiniParserH265.h"

#include "bitstream/Q264BitReader.h"

namespace {

enum HevcNalUnitType : uint32_t {
    VideoParameterSet = 32,
    SequenceParameterSet = 33,
    PictureParameterSet = 34,
};

// sps_max_sub_layers_minus1 is 0 to 6 (clause 7.4.3.2.1); 7 is not a sub-layer count.
constexpr uint32_t MaxSubLayersMinus1 = 6;

// general_profile_space to general_level_idc's predecessor, and one sub-layer's profile.
constexpr int32_t ProfileBits = 88;
constexpr int32_t LevelBits = 8;

// profile_tier_level(1, maxSubLayersMinus1) of clause 7.3.3; nothing in it is used.
void SkipProfileTierLevel(Q264BitReader& bits, uint32_t maxSubLayersMinus1)
{
    bits.SkipBits(ProfileBits);
    bits.SkipBits(LevelBits); // general_level_idc
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = bits.ReadFlag();
        levelPresent[i] = bits.ReadFlag();
    }
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            bits.SkipBits(2); // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            bits.SkipBits(ProfileBits);
        if (levelPresent[i])
            bits.SkipBits(LevelBits);
    }
}

} // namespace

int32_t CMiniParserH265::Parse(const uint8_t* data, int32_t length)
{
    // forbidden_zero_bit 0 and nal_unit_type 32; the lowest bit belongs to nuh_layer_id.
    return ScanChunk(*this, data, length, 0xFE, 0x40,
                     [this](const uint8_t* unit, int32_t unitLength) { return DecodeParameterSets(unit, unitLength); });
}

bool CMiniParserH265::ReadSequenceParameterSet(const uint8_t* payload, int32_t length, int32_t& width,
                                               int32_t& height)
{
    Q264BitReader bits(payload, length, Q264BitReader::PastEnd::BitsAreZero, true);
    bits.SkipBits(4); // sps_video_parameter_set_id
    uint32_t maxSubLayersMinus1 = bits.ReadBits(3);
    bits.SkipBits(1); // sps_temporal_id_nesting_flag
    if (maxSubLayersMinus1 > MaxSubLayersMinus1)
        return false;
    SkipProfileTierLevel(bits, maxSubLayersMinus1);
    bits.ReadUE(); // sps_seq_parameter_set_id
    uint32_t chromaFormatIdc = bits.ReadUE();
    if (chromaFormatIdc > 3)
        return false;
    uint32_t separateColourPlaneFlag = chromaFormatIdc == 3 ? bits.ReadBits(1) : 0;
    uint32_t picWidth = bits.ReadUE();
    uint32_t picHeight = bits.ReadUE();
    uint32_t conformanceWindowFlag = bits.ReadBits(1);
    uint32_t offsets[4] = {}; // left, right, top, bottom
    if (conformanceWindowFlag) {
        for (uint32_t& offset : offsets)
            offset = bits.ReadUE();
    }
    if (bits.Invalid())
        return false;

    // Table 6-1 and the conformance window semantics of clause 7.4.3.2.1.
    const int64_t subWidthC = (chromaFormatIdc == 1 || chromaFormatIdc == 2) ? 2 : 1;
    const int64_t subHeightC = (chromaFormatIdc == 1 && !separateColourPlaneFlag) ? 2 : 1;
    // 32-bit fields: nothing here leaves 64 bits.
    int64_t w = (int64_t)picWidth - subWidthC * ((int64_t)offsets[0] + offsets[1]);
    int64_t h = (int64_t)picHeight - subHeightC * ((int64_t)offsets[2] + offsets[3]);
    if (w < 1 || w > MaxPictureDimension || h < 1 || h > MaxPictureDimension)
        return false;

    ChromaFormatIdc = (uint8_t)chromaFormatIdc;
    SeparateColourPlaneFlag = (uint8_t)separateColourPlaneFlag;
    PicWidthInLumaSamples = picWidth;
    PicHeightInLumaSamples = picHeight;
    ConformanceWindowFlag = (uint8_t)conformanceWindowFlag;
    ConfWinLeftOffset = offsets[0];
    ConfWinRightOffset = offsets[1];
    ConfWinTopOffset = offsets[2];
    ConfWinBottomOffset = offsets[3];
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}

int32_t CMiniParserH265::DecodeParameterSets(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return NotAllSets;
    const uint8_t* const end = data + length;
    bool seenVps = false, seenSps = false, seenPps = false;
    int32_t width = 0, height = 0;
    const uint8_t* p = data;
    while (p < end) {
        const uint8_t* q = FindStartCode(p, (int32_t)(end - p));
        if (!q || end - (q - 3) <= 8)
            return NotAllSets;
        const uint32_t type = (uint32_t)q[0] >> 1; // a set forbidden_zero_bit matches no type
        const uint8_t* payload = q + 2;
        if (type == VideoParameterSet || type == SequenceParameterSet || type == PictureParameterSet) {
            const uint8_t* next = FindStartCode(payload, (int32_t)(end - payload));
            if (!next && type != PictureParameterSet)
                return NotAllSets; // a video or sequence parameter set must be followed by a unit
            const uint8_t* payloadEnd = next ? next - 3 : end;
            if (type == VideoParameterSet)
                seenVps = true;
            else if (type == PictureParameterSet)
                seenPps = true;
            else // a set that cannot be decoded replaces an earlier one all the same
                seenSps = ReadSequenceParameterSet(payload, (int32_t)(payloadEnd - payload), width, height);
            p = payloadEnd;
        } else {
            p = payload;
        }
        if (seenVps && seenSps && seenPps) {
            Width = width;
            Height = height;
            return Decoded;
        }
    }
    return NotAllSets;
}
