// The framing the platform's H.264 and HEVC decoders take (the byte stream of the standard's
// Annex B): one tag's length-prefixed NAL units rewritten with start codes, and the parameter
// sets of the decoder configuration record (ISO/IEC 14496-15) in front of every key frame.
#pragma once

#include <cstdint>

#include "bitstream/Buffer.h"

enum class NalCodec { Avc, Hevc };

class AnnexBFraming {
public:
    explicit AnnexBFraming(NalCodec codec) : Codec(codec) {}

    // Takes the length size and every parameter set of a configuration record. S_OK;
    // VFW_E_INVALID_FILE_FORMAT for a record that runs past its end or holds no sequence
    // parameter set, and then the configuration held before stays; E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Configure(const uint8_t* record, uint32_t size);
    // Another framing's configuration; E_OUTOFMEMORY.
    [[nodiscard]] HRESULT CopyFrom(const AnnexBFraming& other);
    bool Configured() const { return LengthSize != 0; }

    // The parameter sets in record order, each behind a four-byte start code.
    const CBuffer& ParameterSets() const { return Sets; }

    // Appends one tag's units to out, each behind a four-byte start code; a unit of length 0
    // gives nothing. A key frame gets the parameter sets in front (behind a leading access unit
    // delimiter) unless it carries its own sequence and picture parameter sets. S_OK; S_FALSE
    // when a length runs past the data: the units before it are kept and nothing after them
    // is read; E_UNEXPECTED before Configure; E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Convert(const uint8_t* units, uint32_t size, bool keyFrame, CBuffer& out) const;

    // Convert without a copy of the units: possible with four-byte lengths, which are as long as
    // the start codes that replace them.
    bool ConvertsInPlace() const { return LengthSize == 4; }
    // Convert in the sample's own buffer: the tag's units lie at buffer + room, size bytes, and
    // room is at least ParameterSets().Size for a key frame. The start-code stream is written
    // from buffer on, each unit moved at most once; written is its length. Results as Convert's;
    // E_UNEXPECTED unless ConvertsInPlace, E_INVALIDARG for too little room.
    [[nodiscard]] HRESULT ConvertInPlace(uint8_t* buffer, uint32_t room, uint32_t size, bool keyFrame,
                                         uint32_t& written) const;

    // Whether a tag's units (in its length framing) hold a sequence and a picture parameter set
    // (and, for HEVC, a video one): a key frame that needs none put in front.
    bool CarriesParameterSets(const uint8_t* units, uint32_t size) const;

    // Whether a record's first bytes are the standard HEVC layout, not the AVC one some
    // writers use for HEVC as well.
    static bool IsStandardHevcRecord(const uint8_t* record, uint32_t size);

private:
    HRESULT ConfigureAvcLayout(const uint8_t* record, uint32_t size, CBuffer& sets, uint32_t& lengthSize) const;
    HRESULT ConfigureHevcLayout(const uint8_t* record, uint32_t size, CBuffer& sets, uint32_t& lengthSize) const;
    uint8_t UnitType(uint8_t headerByte) const;
    bool IsSequenceSet(uint8_t type) const;
    bool IsPictureSet(uint8_t type) const;
    bool IsDelimiter(uint8_t type) const;
    // Walks a tag's units for a conversion: placeSets() where a key frame's parameter sets go
    // (behind a leading delimiter, else first, or at the end when no whole unit comes), then
    // placeUnit(unit, length) for each unit; either returning false stops the walk. whole: no
    // length ran past the data.
    template <class PlaceSets, class PlaceUnit>
    bool WalkFramed(const uint8_t* units, uint32_t size, bool keyFrame, PlaceSets placeSets, PlaceUnit placeUnit,
                    bool& whole) const;
    NalCodec Codec;
    uint32_t LengthSize = 0; // 1 to 4 once configured
    CBuffer Sets;
};
