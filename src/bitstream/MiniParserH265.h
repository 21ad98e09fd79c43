// Waits for an H.265 video, sequence and picture parameter set in a start-code stream and
// takes the picture size from the sequence parameter set and its conformance window.
#pragma once

#include "bitstream/MiniParser.h"

// The CBuffer base is the Pending buffer, as for the H.264 parser.
class CMiniParserH265 : public CMiniParser, protected CBuffer {
public:
    enum DecodeResult : int32_t {
        Decoded = 0,
        NotAllSets = 2, // not (yet) all three parameter sets, or no decodable sequence parameter set
    };

    CMiniParserH265() = default;

    // Starts a decode at a video parameter set; never enters the partial state, so the
    // three sets must arrive in the data of one call.
    [[nodiscard]] int32_t Parse(const uint8_t* data, int32_t length) override;
    [[nodiscard]] int32_t DecodeParameterSets(const uint8_t* data, int32_t length);

    const CBuffer& Pending() const { return *this; }

    // The fields of the most recent decodable sequence parameter set.
    uint8_t ChromaFormatIdc = 0;
    uint8_t SeparateColourPlaneFlag = 0;
    uint32_t PicWidthInLumaSamples = 0;
    uint32_t PicHeightInLumaSamples = 0;
    uint8_t ConformanceWindowFlag = 0;
    uint32_t ConfWinLeftOffset = 0;
    uint32_t ConfWinRightOffset = 0;
    uint32_t ConfWinTopOffset = 0;
    uint32_t ConfWinBottomOffset = 0;

private:
    // Reads the payload after the two-byte NAL unit header; false when it cannot be decoded.
    bool ReadSequenceParameterSet(const uint8_t* payload, int32_t length, int32_t& width, int32_t& height);
};
