// The description of the video stream: the picture size and codec private data from the
// first video tag, and the video media type built from them.
#pragma once

#include <memory>

#include "bitstream/MiniParserH264.h"
#include "bitstream/MiniParserH265.h"
#include "bitstream/StreamBitReader.h"
#include "descriptions/SampleEntry.h"
#include "flv/EnhancedTagHeader.h"

// What a stream's payloads are, whichever tag byte signalled the codec.
enum class VideoCodecKind { Other, Avc, Hevc };

class VideoSampleEntry final : public SampleEntry {
public:
    VideoSampleEntry() : SampleEntry(9) {}

    // 0 also when an AVC or HEVC tag is not a sequence header or too short to hold one;
    // 1 a VP6 tag that is not a key frame; 2 an enhanced tag that leaves the description to a
    // later tag, one whose header contradicts itself too (DescribedByLaterTag); 3 the tag ended
    // early; VFW_E_INVALID_FILE_FORMAT;
    // VFW_E_UNSUPPORTED_VIDEO (for an enhanced tag: a FourCC not known); E_OUTOFMEMORY;
    // E_POINTER; a failure of the reader.
    [[nodiscard]] int32_t ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                      uint32_t durationMs) override;
    // One media type, at index 0: VIDEOINFOHEADER with the codec private data behind it.
    [[nodiscard]] HRESULT GetMediaType(int32_t index, MediaTypeRecord& record) override;

    // AVC and HEVC, whether a legacy codec id or an enhanced FourCC named them.
    VideoCodecKind Kind() const;
    // The decoder configuration record of the sequence header read; null when none was read.
    const uint8_t* ConfigurationRecord(uint32_t& size) const;
    // False when the sequence parameter set allows field pictures.
    bool Progressive() const;

    uint16_t Width = 1;
    uint16_t Height = 1;
    uint16_t BitCount = 24;
    int32_t CodecId = -1;
    int64_t AvgTimePerFrame = 0; // written by the source after its scan
    std::unique_ptr<CMiniParserH264> H264Parser;
    std::unique_ptr<CMiniParserH265> H265Parser;

private:
    // What each supported CodecID reads from its first tag, and its FOURCC.
    struct CodecEntry;
    static const CodecEntry Codecs[];
    static const CodecEntry* FindCodec(int32_t codecId);

    int32_t ReadSorensonPictureHeader(StreamBitReader& bits, uint32_t dataSize);
    int32_t ReadScreenVideoImageSize(StreamBitReader& bits, uint32_t dataSize);
    int32_t ReadVp6KeyFrameHeader(StreamBitReader& bits, uint32_t dataSize);
    int32_t ReadSequenceHeader(StreamBitReader& bits, uint32_t dataSize);
    // Enhanced tags: the header, then what each FourCC reads from its packets.
    struct EnhancedCodec;
    static const EnhancedCodec EnhancedCodecs[];
    int32_t ReadEnhancedTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag);
    int32_t ReadEnhancedAvcOrHevc(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header);
    int32_t ReadEnhancedAv1(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header);
    int32_t ReadEnhancedVp9(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header);
    // From the configuration record held in CodecPrivate: the units for the parser.
    int32_t DescribeAvc(const uint8_t* record, uint32_t recordSize);
    int32_t DescribeHevc(const uint8_t* record, uint32_t recordSize);
    void TakePictureSize(const CMiniParser& parser);
};
