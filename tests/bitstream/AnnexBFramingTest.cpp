// The rewriting of length-prefixed NAL units into start codes, with the parameter sets in
// front of key frames.
#include <gtest/gtest.h>

#include <memory>

#include "bitstream/AnnexBFraming.h"
#include "support/FlvPayloads.h"

namespace {

using flvtest::AvcDecoderConfig;
using flvtest::Bytes;
using flvtest::HevcDecoderConfig;
using flvtest::HevcNalArray;

// The low five bits of the first byte are the unit's type: 0x67 gives 7 (sequence set), 0x68 gives
// 8 (picture set), 0x65 gives 5 (key frame slice), 0x41 gives 1, 0x09 gives 9 and 0x06 gives 6.
const Bytes Sps = {0x67, 0x42, 0xC0, 0x1E, 0xD9};
const Bytes Sps2 = {0x67, 0x64, 0x00, 0x28, 0xAC};
const Bytes Pps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes Pps2 = {0x68, 0xEB, 0xE3};
const Bytes Idr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes Slice = {0x41, 0x9A, 0x02};
const Bytes Aud = {0x09, 0xF0};
const Bytes Sei = {0x06, 0x05, 0x01, 0x80};

// The expected form: each unit behind a four-byte start code, so Slice alone is 00 00 00 01 41 9A
// 02.
Bytes AnnexB(const std::vector<Bytes>& units)
{
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Units behind big-endian lengths of `lengthSize` bytes.
Bytes Prefixed(const std::vector<Bytes>& units, uint32_t lengthSize)
{
    Bytes out;
    for (const Bytes& unit : units) {
        // Highest byte first; the test before the decrement lets the unsigned index end at 0. A
        // unit of 3 bytes with a length size of 2 gets 00 03.
        for (uint32_t i = lengthSize; i-- > 0;)
            out.push_back((uint8_t)(unit.size() >> (8 * i)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes AvcRecord(std::vector<Bytes> sps, std::vector<Bytes> pps, uint32_t lengthSize = 4)
{
    AvcDecoderConfig config = AvcDecoderConfig::From(std::move(sps), std::move(pps));
    // The low two bits hold the length size minus one and the upper six are set: a size of 2 gives
    // 0xFD.
    config.lengthSizeMinusOneByte = (uint8_t)(0xFC | (lengthSize - 1));
    return config.Encode();
}

std::unique_ptr<AnnexBFraming> Configured(const Bytes& record, NalCodec codec = NalCodec::Avc)
{
    auto framing = std::make_unique<AnnexBFraming>(codec);
    // A refusal is reported as a failure here, but the framing is returned all the same, so the
    // calling test runs on.
    EXPECT_EQ(framing->Configure(record.data(), (uint32_t)record.size()), S_OK);
    return framing;
}

struct Converted {
    HRESULT Result;
    Bytes Stream;
};

Converted Convert(const std::unique_ptr<AnnexBFraming>& framing, const Bytes& units, bool key)
{
    CBuffer out;
    HRESULT hr = framing->Convert(units.data(), (uint32_t)units.size(), key, out);
    // The bytes are copied out, because the buffer ends with this function.
    return {hr, Bytes(out.Data, out.Data + out.Size)};
}

// As a sample's buffer holds them: the units read behind room for the sets, converted where they lie.
Converted ConvertInPlace(const std::unique_ptr<AnnexBFraming>& framing, const Bytes& units, bool key)
{
    const uint32_t room = key ? framing->ParameterSets().Size : 0;
    // The filler is not zero, so room that the conversion counts as written but never fills shows
    // up in the comparison.
    Bytes buffer(room, 0xEE);
    flvtest::Append(buffer, units);
    uint32_t written = 0;
    HRESULT hr = framing->ConvertInPlace(buffer.data(), room, (uint32_t)units.size(), key, written);
    // Checked before the resize, which would otherwise hide a count that is too large by padding
    // with zeros.
    EXPECT_LE(written, buffer.size());
    // The result is read from the buffer's first byte: where a key frame keeps its own sets and
    // the room is not needed, the units must still have moved to the front.
    buffer.resize(written);
    return {hr, buffer};
}

TEST(AnnexBFramingTest, RewritesTagsAsStartCodeStreams)
{
    struct Case {
        const char* label;
        Bytes record;
        Bytes units;
        bool key;
        HRESULT result;
        Bytes expected;
    };
    // Slice, then a length field of four zero bytes with nothing behind it, then Slice again: the
    // empty unit must not leave a start code behind.
    Bytes withEmpty = Prefixed({Slice}, 4);
    flvtest::Append(withEmpty, Bytes{0, 0, 0, 0});
    flvtest::Append(withEmpty, Prefixed({Slice}, 4));
    Bytes pastTheTag = Prefixed({Slice}, 2);
    flvtest::Append(pastTheTag, Bytes{0x00, 0x09, 0x41, 0x9A}); // claims 9 bytes, holds 2
    // Two of the next length's four bytes, so the length cannot even be read.
    Bytes cutInLength = Prefixed({Slice}, 4);
    flvtest::Append(cutInLength, Bytes{0x00, 0x00});
    // S_FALSE marks a damaged tag whose readable part is still delivered, so these cases check the
    // stream too. An incomplete group of sets in the tag is not replaced: the record's sets go in
    // front and the tag's own stay where they were, giving Sps, Pps, Sps2, Idr.
    const Case cases[] = {
        {"length size 1", AvcRecord({Sps}, {Pps}, 1), Prefixed({Slice, Slice}, 1), false, S_OK,
         AnnexB({Slice, Slice})},
        {"length size 2", AvcRecord({Sps}, {Pps}, 2), Prefixed({Slice, Slice}, 2), false, S_OK,
         AnnexB({Slice, Slice})},
        {"length size 3", AvcRecord({Sps}, {Pps}, 3), Prefixed({Slice, Slice}, 3), false, S_OK,
         AnnexB({Slice, Slice})},
        {"length size 4", AvcRecord({Sps}, {Pps}, 4), Prefixed({Slice, Slice}, 4), false, S_OK,
         AnnexB({Slice, Slice})},
        {"a key frame gets the sets in front", AvcRecord({Sps}, {Pps}, 1), Prefixed({Idr}, 1), true, S_OK,
         AnnexB({Sps, Pps, Idr})},
        {"several sets, in record order", AvcRecord({Sps, Sps2}, {Pps, Pps2}), Prefixed({Sei, Idr}, 4), true, S_OK,
         AnnexB({Sps, Sps2, Pps, Pps2, Sei, Idr})},
        {"a unit of length 0 gives nothing", AvcRecord({Sps}, {Pps}), withEmpty, false, S_OK, AnnexB({Slice, Slice})},
        {"a length past the tag cuts the sample", AvcRecord({Sps}, {Pps}, 2), pastTheTag, false, S_FALSE,
         AnnexB({Slice})},
        {"a tag ending inside a length", AvcRecord({Sps}, {Pps}), cutInLength, false, S_FALSE, AnnexB({Slice})},
        {"a key frame with its own sets keeps them alone", AvcRecord({Sps}, {Pps}), Prefixed({Sps2, Pps2, Idr}, 4),
         true, S_OK, AnnexB({Sps2, Pps2, Idr})},
        {"a key frame with a sequence set only still gets them", AvcRecord({Sps}, {Pps}), Prefixed({Sps2, Idr}, 4),
         true, S_OK, AnnexB({Sps, Pps, Sps2, Idr})},
        {"the delimiter stays first", AvcRecord({Sps}, {Pps}), Prefixed({Aud, Idr}, 4), true, S_OK,
         AnnexB({Aud, Sps, Pps, Idr})},
        {"an empty key frame is the sets", AvcRecord({Sps}, {Pps}), Bytes{}, true, S_OK, AnnexB({Sps, Pps})},
        {"a key frame cut at its first length", AvcRecord({Sps}, {Pps}), Bytes{0x00, 0x00, 0x01}, true, S_FALSE,
         AnnexB({Sps, Pps})},
    };
    for (const Case& c : cases) {
        std::unique_ptr<AnnexBFraming> framing = Configured(c.record);
        Converted converted = Convert(framing, c.units, c.key);
        EXPECT_EQ(converted.Result, c.result) << c.label;
        EXPECT_EQ(converted.Stream, c.expected) << c.label;
        // Only records with four-byte lengths go on, where a start code takes exactly the space of
        // the length it replaces. Both ways must then agree on result and bytes.
        if (!framing->ConvertsInPlace())
            continue;
        Converted inPlace = ConvertInPlace(framing, c.units, c.key);
        EXPECT_EQ(inPlace.Result, c.result) << c.label << ", in place";
        EXPECT_EQ(inPlace.Stream, c.expected) << c.label << ", in place";
    }
}

TEST(AnnexBFramingTest, ConvertsInPlaceOnlyWithFourByteLengthsAndEnoughRoom)
{
    for (uint32_t lengthSize = 1; lengthSize <= 3; ++lengthSize) {
        std::unique_ptr<AnnexBFraming> framing = Configured(AvcRecord({Sps}, {Pps}, lengthSize));
        Bytes units = Prefixed({Slice}, lengthSize);
        // Starts at 1 so that the check below proves the refused call sets it to 0.
        uint32_t written = 1;
        EXPECT_FALSE(framing->ConvertsInPlace()) << lengthSize;
        EXPECT_EQ(framing->ConvertInPlace(units.data(), 0, (uint32_t)units.size(), false, written), E_UNEXPECTED);
        EXPECT_EQ(written, 0u);
    }
    std::unique_ptr<AnnexBFraming> framing = Configured(AvcRecord({Sps}, {Pps}, 4));
    Bytes units = Prefixed({Idr}, 4);
    uint32_t written = 0;
    // The sets need 17 bytes in front, 4 + 5 for Sps and 4 + 4 for Pps, and the room given is 0.
    EXPECT_EQ(framing->ConvertInPlace(units.data(), 0, (uint32_t)units.size(), true, written), E_INVALIDARG)
        << "a key frame without room for the sets in front";
    EXPECT_EQ(units, Prefixed({Idr}, 4)) << "left as it was";
}

TEST(AnnexBFramingTest, TakesTheParameterSetsOfEveryRecord)
{
    std::unique_ptr<AnnexBFraming> framing = Configured(AvcRecord({Sps, Sps2}, {Pps}));
    const CBuffer& held = framing->ParameterSets();
    const Bytes sets(held.Data, held.Data + held.Size);
    // Every set has its own start code, the sequence sets before the picture set: 9 + 9 + 8 = 26
    // bytes.
    EXPECT_EQ(sets, AnnexB({Sps, Sps2, Pps}));
}

TEST(AnnexBFramingTest, AConfigurationChangeMidFileChangesWhatGoesInFront)
{
    std::unique_ptr<AnnexBFraming> framing = Configured(AvcRecord({Sps}, {Pps}, 4));
    EXPECT_EQ(Convert(framing, Prefixed({Idr}, 4), true).Stream, AnnexB({Sps, Pps, Idr}));
    // The new record also brings a new length size.
    const Bytes changed = AvcRecord({Sps2}, {Pps2}, 2);
    // Asserted, since the conversions below use two-byte lengths and mean nothing under the old
    // record.
    ASSERT_EQ(framing->Configure(changed.data(), (uint32_t)changed.size()), S_OK);
    EXPECT_EQ(Convert(framing, Prefixed({Slice}, 2), false).Stream, AnnexB({Slice}));
    EXPECT_EQ(Convert(framing, Prefixed({Idr}, 2), true).Stream, AnnexB({Sps2, Pps2, Idr}));
    // A damaged record changes nothing.
    Bytes cut = AvcRecord({Sps}, {Pps}, 1);
    // The cut record names a length size of 1 and the first sets. The last conversion, with
    // two-byte lengths and Sps2 and Pps2 in front, shows that neither was taken over in part.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(framing->Configure(cut.data(), (uint32_t)cut.size()), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(Convert(framing, Prefixed({Idr}, 2), true).Stream, AnnexB({Sps2, Pps2, Idr}));
}

TEST(AnnexBFramingTest, RefusesRecordsThatCannotConfigureIt)
{
    struct Case {
        const char* label;
        Bytes record;
    };
    // In the last record 0xE1 announces one sequence set (0xE1 & 0x1F is 1) with a length of
    // 0x0020, 32 bytes, but a single byte follows.
    const Case cases[] = {
        {"empty", Bytes{}},
        {"the head only", Bytes{1, 0x42, 0xC0, 0x1E}},
        {"no sequence parameter set", AvcRecord({}, {Pps})},
        {"a picture parameter set where the sequence set belongs", AvcRecord({Pps}, {Pps})},
        {"a unit past the end", Bytes{1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x20, 0x67}},
    };
    for (const Case& c : cases) {
        AnnexBFraming framing(NalCodec::Avc);
        EXPECT_EQ(framing.Configure(c.record.data(), (uint32_t)c.record.size()), VFW_E_INVALID_FILE_FORMAT)
            << c.label;
        EXPECT_FALSE(framing.Configured()) << c.label;
        CBuffer out;
        // The unit is passed without a length in front: an unconfigured framing must refuse before
        // it reads the data.
        EXPECT_EQ(framing.Convert(Idr.data(), (uint32_t)Idr.size(), true, out), E_UNEXPECTED) << c.label;
    }
}

TEST(AnnexBFramingTest, HevcTakesVideoSequenceAndPictureSetsOfTheStandardRecord)
{
    // HEVC keeps the type in bits 1 to 6 of the first byte: 0x40 >> 1 is 32 (video set), 0x42
    // gives 33 (sequence set), 0x44 gives 34 (picture set), 0x46 gives 35 (delimiter), 0x4E gives
    // 39 (SEI), 0x26 gives 19 (key frame) and 0x02 gives 1.
    const Bytes vps = {0x40, 0x01, 0x0C};
    const Bytes sps = {0x42, 0x01, 0x01};
    const Bytes pps = {0x44, 0x01, 0xC1};
    const Bytes prefixSei = {0x4E, 0x01, 0x05};
    const Bytes idr = {0x26, 0x01, 0xAF};
    const Bytes trail = {0x02, 0x01, 0xD0};
    const Bytes aud = {0x46, 0x01, 0x50};
    HevcDecoderConfig config = HevcDecoderConfig::From(vps, sps, pps);
    // One less than the size, so the units below carry two-byte lengths.
    config.lengthSizeMinusOne = 1;
    config.arrays.push_back(HevcNalArray{true, 39, {prefixSei}}); // SEI: not a parameter set
    const Bytes record = config.Encode();
    ASSERT_TRUE(AnnexBFraming::IsStandardHevcRecord(record.data(), (uint32_t)record.size()));
    std::unique_ptr<AnnexBFraming> framing = Configured(record, NalCodec::Hevc);
    const CBuffer& sets = framing->ParameterSets();
    // The SEI unit stands in the record as an array of its own but must not appear among the sets.
    EXPECT_EQ(Bytes(sets.Data, sets.Data + sets.Size), AnnexB({vps, sps, pps}));
    EXPECT_EQ(Convert(framing, Prefixed({aud, idr}, 2), true).Stream, AnnexB({aud, vps, sps, pps, idr}));
    EXPECT_EQ(Convert(framing, Prefixed({trail}, 2), false).Stream, AnnexB({trail}));
    // Without its video parameter set a key frame does not carry what the decoder needs.
    EXPECT_EQ(Convert(framing, Prefixed({sps, pps, idr}, 2), true).Stream, AnnexB({vps, sps, pps, sps, pps, idr}));
    // All three kinds are in the tag, so nothing is put in front and no set appears twice.
    EXPECT_EQ(Convert(framing, Prefixed({vps, sps, pps, idr}, 2), true).Stream, AnnexB({vps, sps, pps, idr}));

    // The AVC layout that some writers use for HEVC: units before the count byte, then one more.
    AvcDecoderConfig avcLayout;
    // The video set travels in the list of sequence sets, as this layout has no list for it; the
    // order vps, sps, pps must survive.
    avcLayout.sps = {vps, sps};
    avcLayout.pps = {pps};
    const Bytes legacy = avcLayout.Encode();
    // Asserted first, so that the conversion below really exercises the other layout through the
    // same Configure call.
    ASSERT_FALSE(AnnexBFraming::IsStandardHevcRecord(legacy.data(), (uint32_t)legacy.size()));
    std::unique_ptr<AnnexBFraming> fromLegacy = Configured(legacy, NalCodec::Hevc);
    // The length size was not set for this record, and its units carry four-byte lengths, unlike
    // those above.
    EXPECT_EQ(Convert(fromLegacy, Prefixed({idr}, 4), true).Stream, AnnexB({vps, sps, pps, idr}));
}

} // namespace
