#include "descriptions/ParameterSetWriter.h"

namespace flvtest {

BitWriter& BitWriter::Bits(int n, uint64_t value)
{
    for (int i = n - 1; i >= 0; --i) {
        if (Count % 8 == 0)
            Out.push_back(0);
        if ((value >> i) & 1)
            Out.back() |= (uint8_t)(0x80 >> (Count % 8));
        ++Count;
    }
    return *this;
}

BitWriter& BitWriter::UE(uint64_t value)
{
    uint64_t code = value + 1;
    int bits = 0;
    while ((code >> bits) > 1)
        ++bits;
    Bits(bits, 0);
    return Bits(bits + 1, code);
}

BitWriter& BitWriter::SE(int64_t value)
{
    return UE(value > 0 ? (uint64_t)value * 2 - 1 : (uint64_t)(-value) * 2);
}

BitWriter& BitWriter::TrailingBits()
{
    Flag(true);
    while (Count % 8 != 0)
        Flag(false);
    return *this;
}

Bytes BitWriter::ToBytes() const { return Out; }

Bytes AddEmulationPrevention(const Bytes& rbsp, std::vector<size_t>* positions)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            if (positions)
                positions->push_back(out.size());
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

Bytes AnnexB(const std::vector<Bytes>& units)
{
    Bytes out;
    for (const Bytes& unit : units) {
        Append(out, {0, 0, 1});
        Append(out, unit);
    }
    return out;
}

Bytes H264Sps::Rbsp(std::pair<int64_t, int64_t>* widthBits) const
{
    BitWriter w;
    w.Bits(8, profileIdc).Bits(8, constraintFlags).Bits(8, levelIdc).UE(spsId);
    if (profileIdc >= 100) {
        w.UE(chromaFormatIdc);
        if (chromaFormatIdc == 3)
            w.Flag(separateColourPlane);
        w.UE(bitDepthLumaMinus8).UE(bitDepthChromaMinus8).Flag(qpprimeYZeroTransformBypass);
        w.Flag(scalingLists.has_value());
        if (scalingLists) {
            for (const std::vector<int64_t>& list : *scalingLists) {
                w.Flag(!list.empty());
                for (int64_t delta : list)
                    w.SE(delta);
            }
        }
    }
    w.UE(log2MaxFrameNumMinus4).UE(picOrderCntType);
    if (picOrderCntType == 0) {
        w.UE(log2MaxPicOrderCntLsbMinus4);
    } else if (picOrderCntType == 1) {
        w.Flag(deltaPicOrderAlwaysZero).SE(offsetForNonRefPic).SE(offsetForTopToBottomField);
        w.UE(numRefFramesInPicOrderCntCycle.value_or(offsetForRefFrame.size()));
        for (int64_t offset : offsetForRefFrame)
            w.SE(offset);
    }
    w.UE(maxNumRefFrames).Flag(gapsInFrameNumAllowed);
    int64_t widthStart = w.BitCount();
    w.UE(picWidthInMbsMinus1);
    if (widthBits)
        *widthBits = {widthStart, w.BitCount()};
    w.UE(picHeightInMapUnitsMinus1).Flag(frameMbsOnly);
    if (!frameMbsOnly)
        w.Flag(mbAdaptiveFrameField);
    w.Flag(direct8x8Inference).Flag(crop.has_value());
    if (crop) {
        for (uint64_t offset : *crop)
            w.UE(offset);
    }
    w.Flag(false); // vui_parameters_present_flag
    return w.TrailingBits().ToBytes();
}

Bytes H264Sps::Nalu() const { return Join({U8(nalHeader), AddEmulationPrevention(Rbsp())}); }

Bytes H265Sps::Rbsp() const
{
    BitWriter w;
    w.Bits(4, vpsId).Bits(3, maxSubLayersMinus1).Flag(temporalIdNesting);
    // profile_tier_level(1, maxSubLayersMinus1): general_profile_space, tier, profile_idc,
    // 32 compatibility flags, progressive/interlaced/non-packed/frame-only, 43 + 1 bits.
    w.Bits(2, 0).Flag(false).Bits(5, generalProfileIdc).Bits(32, 0x60000000).Bits(4, 0x9).Bits(43, 0).Bits(1, 0);
    w.Bits(8, generalLevelIdc);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        std::pair<bool, bool> flags = i < subLayerFlags.size() ? subLayerFlags[i] : std::pair<bool, bool>();
        w.Flag(flags.first).Flag(flags.second);
    }
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            w.Bits(2, 0);
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        std::pair<bool, bool> flags = i < subLayerFlags.size() ? subLayerFlags[i] : std::pair<bool, bool>();
        // Ones, so that a walk that skips the wrong number of bits reads a wrong size.
        if (flags.first)
            w.Bits(32, 0xFFFFFFFF).Bits(32, 0xFFFFFFFF).Bits(24, 0xFFFFFF);
        if (flags.second)
            w.Bits(8, 0xFF);
    }
    w.UE(spsId).UE(chromaFormatIdc);
    if (chromaFormatIdc == 3)
        w.Flag(separateColourPlane);
    w.UE(picWidthInLumaSamples).UE(picHeightInLumaSamples).Flag(confWindow.has_value());
    if (confWindow) {
        for (uint64_t offset : *confWindow)
            w.UE(offset);
    }
    // bit_depth_luma_minus8, bit_depth_chroma_minus8, log2_max_pic_order_cnt_lsb_minus4 and a
    // little more, so that the set does not end at the window.
    w.UE(0).UE(0).UE(4).Flag(false);
    return w.TrailingBits().ToBytes();
}

Bytes H265Sps::Nalu() const { return Join({U8(0x42), U8(0x01), AddEmulationPrevention(Rbsp())}); }

Bytes H265Vps() { return {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90}; }

Bytes H265Pps() { return {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40}; }

Bytes H264Pps() { return {0x68, 0xCE, 0x3C, 0x80}; }

}  // namespace flvtest
