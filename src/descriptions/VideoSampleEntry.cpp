#include "descriptions/VideoSampleEntry.h"

#include <cstring>
#include <new>

#include "bitstream/Av1SequenceHeader.h"
#include "bitstream/Vp9FrameHeader.h"
#include "descriptions/FourCCSubtype.h"
#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

enum VideoCodecId : int32_t {
    SorensonH263 = 2,
    ScreenVideo = 3,
    Vp6 = 4,
    ScreenVideo2 = 6,
    Avc = 7,
    Hevc = 12,
    // Beyond the 4-bit field: codecs that only enhanced tags name, by FourCC.
    Av1 = 16,
    Vp9 = 17,
};

// A VP9 uncompressed header up to the frame size is far shorter.
constexpr uint32_t Vp9HeaderBytes = 32;

// The sizes of Sorenson PictureSize 2 to 6.
struct PictureSize {
    uint16_t Width;
    uint16_t Height;
};
constexpr PictureSize SorensonPictureSizes[] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};

constexpr uint32_t Vp6KeyFrameVersionByte = 0x46;
constexpr uint32_t VideoInfoHeaderSize = 88;
constexpr uint32_t BitmapInfoHeaderSize = 40;
// Packet type, composition time and the first six bytes of the configuration record.
constexpr uint32_t SequenceHeaderHeadSize = 10;
// The video header byte and the head: the least a sequence header tag must hold.
constexpr uint32_t MinimumSequenceHeaderTag = 1 + SequenceHeaderHeadSize;
constexpr uint32_t ConfigurationHeadSize = 6;
constexpr uint8_t StartCode[3] = {0, 0, 1};

// The standard HEVC decoder configuration record (ISO/IEC 14496-15).
constexpr uint32_t HevcConfigurationHeadSize = 23;
enum HevcNalUnitType : uint8_t { HevcVps = 32, HevcSps = 33, HevcPps = 34 };

// A cursor over the configuration record whose end is the hard end.
class RecordCursor {
public:
    RecordCursor(const uint8_t* data, uint32_t size) : Next(data), Left(size) {}

    [[nodiscard]] bool ReadU8(uint8_t& value)
    {
        if (Left < 1)
            return false;
        value = *Next;
        Skip(1);
        return true;
    }
    [[nodiscard]] bool ReadU16(uint16_t& value)
    {
        if (Left < 2)
            return false;
        value = ReadBigEndian16(Next);
        Skip(2);
        return true;
    }
    // The next n bytes, or null when fewer remain.
    [[nodiscard]] const uint8_t* Take(uint32_t n)
    {
        if (Left < n)
            return nullptr;
        const uint8_t* taken = Next;
        Skip(n);
        return taken;
    }
    // A 16-bit length and that many bytes.
    [[nodiscard]] bool TakeUnit(const uint8_t*& unit, uint16_t& length)
    {
        return ReadU16(length) && (unit = Take(length)) != nullptr;
    }

private:
    void Skip(uint32_t n)
    {
        Next += n;
        Left -= n;
    }

    const uint8_t* Next;
    uint32_t Left;
};

HRESULT AppendStartCodeUnit(CBuffer& stream, const uint8_t* unit, uint16_t length)
{
    RETURN_IF_FAILED(stream.Append(StartCode, sizeof StartCode));
    return stream.Append(unit, length);
}

// Converts one unit of the record into the stream; VFW_E_INVALID_FILE_FORMAT when it runs
// past the record.
HRESULT ConvertUnit(RecordCursor& cursor, CBuffer& stream)
{
    const uint8_t* unit = nullptr;
    uint16_t length = 0;
    if (!cursor.TakeUnit(unit, length))
        return VFW_E_INVALID_FILE_FORMAT;
    return AppendStartCodeUnit(stream, unit, length);
}

// The record read in the AVC layout: after the six-byte head, unitsBeforeCount units, one
// count byte that is skipped, one unit.
HRESULT StartCodesFromAvcLayout(const uint8_t* record, uint32_t recordSize, uint32_t unitsBeforeCount,
                                CBuffer& stream)
{
    RecordCursor cursor(record + ConfigurationHeadSize, recordSize - ConfigurationHeadSize);
    for (uint32_t i = 0; i < unitsBeforeCount; ++i)
        RETURN_IF_FAILED(ConvertUnit(cursor, stream));
    uint8_t count = 0;
    if (!cursor.ReadU8(count))
        return VFW_E_INVALID_FILE_FORMAT;
    return ConvertUnit(cursor, stream);
}

// The record read in the standard HEVC layout: the first video, sequence and picture
// parameter set of its arrays, in that order, whatever the order of the arrays.
HRESULT StartCodesFromHevcLayout(const uint8_t* record, uint32_t recordSize, CBuffer& stream)
{
    if (recordSize < HevcConfigurationHeadSize || record[0] != 1)
        return VFW_E_INVALID_FILE_FORMAT;
    RecordCursor cursor(record + HevcConfigurationHeadSize - 1, recordSize - (HevcConfigurationHeadSize - 1));
    uint8_t numOfArrays = 0;
    if (!cursor.ReadU8(numOfArrays))
        return VFW_E_INVALID_FILE_FORMAT;
    struct Found {
        uint8_t Type;
        const uint8_t* Unit;
        uint16_t Length;
    } found[] = {{HevcVps, nullptr, 0}, {HevcSps, nullptr, 0}, {HevcPps, nullptr, 0}};
    for (uint32_t i = 0; i < numOfArrays; ++i) {
        uint8_t typeByte = 0;
        uint16_t numNalus = 0;
        if (!cursor.ReadU8(typeByte) || !cursor.ReadU16(numNalus))
            return VFW_E_INVALID_FILE_FORMAT;
        for (uint32_t j = 0; j < numNalus; ++j) {
            const uint8_t* unit = nullptr;
            uint16_t length = 0;
            if (!cursor.TakeUnit(unit, length))
                return VFW_E_INVALID_FILE_FORMAT;
            for (Found& set : found) {
                if ((typeByte & 0x3F) == set.Type && !set.Unit) {
                    set.Unit = unit;
                    set.Length = length;
                }
            }
        }
    }
    for (const Found& set : found) {
        if (set.Unit)
            RETURN_IF_FAILED(AppendStartCodeUnit(stream, set.Unit, set.Length));
    }
    return S_OK;
}

// Whether the reader holds n bytes from the position. A length it cannot tell is no answer,
// and then the read itself decides.
bool ReaderHolds(IStreamReader* reader, int64_t position, uint32_t n)
{
    LONGLONG total = 0, available = 0;
    if (FAILED(reader->Length(&total, &available)) || available < 0)
        return true;
    return position <= available && (int64_t)n <= available - position;
}

template <class Parser>
int32_t ParseStartCodes(std::unique_ptr<Parser>& parser, const CBuffer& stream)
{
    parser.reset(new (std::nothrow) Parser());
    if (!parser)
        return E_OUTOFMEMORY;
    return parser->Parse(stream.Data, (int32_t)stream.Size);
}

} // namespace

struct VideoSampleEntry::CodecEntry {
    int32_t CodecId;
    uint32_t FourCC;
    int32_t (VideoSampleEntry::*Read)(StreamBitReader& bits, uint32_t dataSize);
};

const VideoSampleEntry::CodecEntry VideoSampleEntry::Codecs[] = {
    {SorensonH263, FourCC("S263"), &VideoSampleEntry::ReadSorensonPictureHeader},
    {ScreenVideo, FourCC("FSV1"), &VideoSampleEntry::ReadScreenVideoImageSize},
    {Vp6, FourCC("VP6F"), &VideoSampleEntry::ReadVp6KeyFrameHeader},
    {ScreenVideo2, FourCC("FSV2"), &VideoSampleEntry::ReadScreenVideoImageSize},
    {Avc, FourCC("avc1"), &VideoSampleEntry::ReadSequenceHeader},
    {Hevc, FourCC("hvc1"), &VideoSampleEntry::ReadSequenceHeader},
    {Av1, FourCC("AV01"), nullptr},
    {Vp9, FourCC("VP90"), nullptr},
};

struct VideoSampleEntry::EnhancedCodec {
    uint32_t FourCC; // big-endian, as the tag names it
    int32_t CodecId;
    int32_t (VideoSampleEntry::*Read)(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header);
};

// 'avc1' and 'hvc1' take the codec ids of the legacy tags, so that they share their media types
// and their samples' path.
const VideoSampleEntry::EnhancedCodec VideoSampleEntry::EnhancedCodecs[] = {
    {BigEndianFourCC("avc1"), Avc, &VideoSampleEntry::ReadEnhancedAvcOrHevc},
    {BigEndianFourCC("hvc1"), Hevc, &VideoSampleEntry::ReadEnhancedAvcOrHevc},
    {BigEndianFourCC("av01"), Av1, &VideoSampleEntry::ReadEnhancedAv1},
    {BigEndianFourCC("vp09"), Vp9, &VideoSampleEntry::ReadEnhancedVp9},
};

const VideoSampleEntry::CodecEntry* VideoSampleEntry::FindCodec(int32_t codecId)
{
    for (const CodecEntry& entry : Codecs) {
        if (entry.CodecId == codecId)
            return &entry;
    }
    return nullptr;
}

int32_t VideoSampleEntry::ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, uint32_t)
{
    StreamBitReader bits;
    RETURN_IF_NOT_OK(bits.Init(reader, position, (int32_t)tag.DataSize));
    uint32_t value = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(4, &value)); // FrameType, not kept
    if (value & 0x8)
        return ReadEnhancedTag(reader, position, tag);
    RETURN_IF_NOT_OK(bits.ReadBits(4, &value));
    CodecId = (int32_t)value; // recorded even when unsupported
    const CodecEntry* codec = FindCodec(CodecId);
    if (!codec)
        return VFW_E_UNSUPPORTED_VIDEO;
    return (this->*codec->Read)(bits, tag.DataSize);
}

int32_t VideoSampleEntry::ReadSorensonPictureHeader(StreamBitReader& bits, uint32_t)
{
    uint32_t value = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(17, &value)); // PictureStartCode
    if (value != 1)
        return VFW_E_INVALID_FILE_FORMAT;
    RETURN_IF_NOT_OK(bits.ReadBits(5, &value));  // Version
    RETURN_IF_NOT_OK(bits.ReadBits(8, &value));  // TemporalReference
    uint32_t pictureSize = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(3, &pictureSize));
    if (pictureSize == 0 || pictureSize == 1) {
        const int32_t fieldBits = pictureSize == 0 ? 8 : 16;
        RETURN_IF_NOT_OK(bits.ReadBits(fieldBits, &value));
        Width = (uint16_t)value;
        RETURN_IF_NOT_OK(bits.ReadBits(fieldBits, &value));
        Height = (uint16_t)value;
        return 0;
    }
    if (pictureSize == 7)
        return VFW_E_INVALID_FILE_FORMAT;
    Width = SorensonPictureSizes[pictureSize - 2].Width;
    Height = SorensonPictureSizes[pictureSize - 2].Height;
    return 0;
}

int32_t VideoSampleEntry::ReadScreenVideoImageSize(StreamBitReader& bits, uint32_t)
{
    uint32_t value = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(4, &value)); // BlockWidth
    RETURN_IF_NOT_OK(bits.ReadBits(12, &value));
    Width = (uint16_t)value;
    RETURN_IF_NOT_OK(bits.ReadBits(4, &value)); // BlockHeight
    RETURN_IF_NOT_OK(bits.ReadBits(12, &value));
    Height = (uint16_t)value;
    return 0;
}

int32_t VideoSampleEntry::ReadVp6KeyFrameHeader(StreamBitReader& bits, uint32_t)
{
    uint32_t value = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(8, &value)); // size adjustment: the coded size is reported
    RETURN_IF_NOT_OK(bits.ReadBits(1, &value));
    if (value != 0)
        return 1; // not a key frame
    RETURN_IF_NOT_OK(bits.ReadBits(7, &value));
    RETURN_IF_NOT_OK(bits.ReadBits(8, &value));
    if (value != Vp6KeyFrameVersionByte)
        return VFW_E_INVALID_FILE_FORMAT;
    RETURN_IF_NOT_OK(bits.ReadBits(8, &value)); // macroblock rows before columns
    Height = (uint16_t)(value * 16);
    RETURN_IF_NOT_OK(bits.ReadBits(8, &value));
    Width = (uint16_t)(value * 16);
    return 0;
}

int32_t VideoSampleEntry::ReadSequenceHeader(StreamBitReader& bits, uint32_t dataSize)
{
    if (dataSize < MinimumSequenceHeaderTag)
        return 0;
    uint8_t head[SequenceHeaderHeadSize];
    RETURN_IF_NOT_OK(bits.ReadBytes(SequenceHeaderHeadSize, head));
    if (head[0] != 0 || head[1] != 0 || head[2] != 0 || head[3] != 0)
        return 0; // not a sequence header with composition time 0

    // One whole box: 32-bit size, the label, and the configuration record of DataSize - 5 bytes.
    uint8_t box[8 + ConfigurationHeadSize];
    const uint32_t boxSize = dataSize + 3;
    const uint8_t label[4] = {'a', 'v', 'c', 'C'}; // HEVC keeps this label too
    box[0] = (uint8_t)(boxSize >> 24);
    box[1] = (uint8_t)(boxSize >> 16);
    box[2] = (uint8_t)(boxSize >> 8);
    box[3] = (uint8_t)boxSize;
    std::memcpy(box + 4, label, sizeof label);
    std::memcpy(box + 8, head + 4, ConfigurationHeadSize);
    const uint32_t rest = dataSize - MinimumSequenceHeaderTag;
    // Storage only for a record the file holds: a DataSize that claims more keeps nothing,
    // and the answer is the short read that reading it would have met.
    if (!ReaderHolds(bits.Reader, bits.Position, rest))
        return S_FALSE;
    RETURN_IF_FAILED(CodecPrivate.Assign(box, sizeof box));
    uint8_t* tail = nullptr;
    RETURN_IF_FAILED(CodecPrivate.Extend((int32_t)rest, &tail));
    int32_t result = bits.ReadBytes((int32_t)rest, tail);
    if (result != 0) {
        CodecPrivate.Clear(); // never a box whose size promises more than it holds
        return result;
    }
    CodecPrivate.Size += rest;

    const uint8_t* record = CodecPrivate.Data + 8;
    const uint32_t recordSize = dataSize - 5;
    return CodecId == Avc ? DescribeAvc(record, recordSize) : DescribeHevc(record, recordSize);
}

int32_t VideoSampleEntry::ReadEnhancedTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag)
{
    EnhancedTagHeader header;
    bool first = false;
    const int32_t result = ReadStreamEnhancedHeader(reader, position, tag.DataSize, header, first);
    if (result != 0)
        return result;
    const EnhancedCodec* codec = FindEnhancedCodec(EnhancedCodecs, header.FourCC);
    if (first)
        CodecId = codec ? codec->CodecId : -1;
    return codec ? (this->*codec->Read)(reader, position, header) : VFW_E_UNSUPPORTED_VIDEO;
}

namespace {

// The packet's data into a buffer: storage only for bytes the file holds, S_FALSE otherwise.
int32_t ReadPacketData(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, CBuffer& out)
{
    const int64_t start = position + header.DataOffset;
    if (!ReaderHolds(reader, start, header.DataSize))
        return S_FALSE;
    uint8_t* data = nullptr;
    out.Clear();
    RETURN_IF_FAILED(out.Extend((int32_t)header.DataSize, &data));
    if (header.DataSize) {
        int32_t result = reader->SyncRead(start, (LONG)header.DataSize, data);
        if (result != S_OK) {
            out.Clear();
            return result;
        }
    }
    out.Size = header.DataSize;
    return S_OK;
}

} // namespace

int32_t VideoSampleEntry::ReadEnhancedAvcOrHevc(IStreamReader* reader, int64_t position,
                                                const EnhancedTagHeader& header)
{
    if (header.PacketType != EnhancedSequenceStart || header.DataSize < ConfigurationHeadSize)
        return DescribedByLaterTag;
    CBuffer record;
    int32_t result = ReadPacketData(reader, position, header, record);
    if (result != S_OK)
        return result == S_FALSE ? 3 : result;
    // The same box as a legacy sequence header gives: 32-bit size, the label, the record.
    const uint32_t boxSize = record.Size + 8;
    const uint8_t box[8] = {(uint8_t)(boxSize >> 24), (uint8_t)(boxSize >> 16), (uint8_t)(boxSize >> 8),
                            (uint8_t)boxSize, 'a', 'v', 'c', 'C'};
    RETURN_IF_FAILED(CodecPrivate.Assign(box, sizeof box));
    RETURN_IF_FAILED(CodecPrivate.Append(record.Data, record.Size));
    const uint8_t* stored = CodecPrivate.Data + 8;
    return CodecId == Avc ? DescribeAvc(stored, record.Size) : DescribeHevc(stored, record.Size);
}

int32_t VideoSampleEntry::ReadEnhancedAv1(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header)
{
    // ffmpeg writes an empty sequence start before the encoder has its configuration.
    if (header.PacketType != EnhancedSequenceStart || header.DataSize == 0)
        return DescribedByLaterTag;
    CBuffer record;
    int32_t result = ReadPacketData(reader, position, header, record);
    if (result != S_OK)
        return result == S_FALSE ? 3 : result;
    Av1SequenceHeader sequence;
    if (!ReadAv1CodecConfiguration(record.Data, record.Size, sequence))
        return DescribedByLaterTag;
    RETURN_IF_FAILED(CodecPrivate.Assign(record.Data, record.Size));
    Width = (uint16_t)sequence.MaxWidth;
    Height = (uint16_t)sequence.MaxHeight;
    return 0;
}

int32_t VideoSampleEntry::ReadEnhancedVp9(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header)
{
    if (header.PacketType == EnhancedSequenceStart) {
        CBuffer record;
        int32_t result = ReadPacketData(reader, position, header, record);
        if (result != S_OK)
            return result == S_FALSE ? 3 : result;
        RETURN_IF_FAILED(CodecPrivate.Assign(record.Data, record.Size));
        return DescribedByLaterTag; // the record holds no picture size: the first key frame does
    }
    if (!header.CarriesFrames())
        return DescribedByLaterTag;
    uint8_t bytes[Vp9HeaderBytes] = {};
    const uint32_t n = header.DataSize < Vp9HeaderBytes ? header.DataSize : Vp9HeaderBytes;
    int32_t result = n ? reader->SyncRead(position + header.DataOffset, (LONG)n, bytes) : S_OK;
    if (result != S_OK)
        return result == S_FALSE ? 3 : result;
    Vp9FrameHeader frame;
    if (!ReadVp9FrameHeader(bytes, n, frame) || !frame.KeyFrame)
        return DescribedByLaterTag;
    Width = (uint16_t)frame.Width;
    Height = (uint16_t)frame.Height;
    return 0;
}

void VideoSampleEntry::TakePictureSize(const CMiniParser& parser)
{
    Width = (uint16_t)parser.Width;
    Height = (uint16_t)parser.Height;
    BitCount = 24;
}

int32_t VideoSampleEntry::DescribeAvc(const uint8_t* record, uint32_t recordSize)
{
    // The first sequence parameter set, the picture parameter set count, the first picture
    // parameter set; the sequence parameter set count is not consulted.
    CBuffer stream;
    RETURN_IF_FAILED(StartCodesFromAvcLayout(record, recordSize, 1, stream));
    int32_t result = ParseStartCodes(H264Parser, stream);
    if (result < 0)
        return result;
    TakePictureSize(*H264Parser);
    return 0;
}

int32_t VideoSampleEntry::DescribeHevc(const uint8_t* record, uint32_t recordSize)
{
    // First the AVC layout, whose sixth byte counts the units before the count byte.
    CBuffer stream;
    HRESULT walk = StartCodesFromAvcLayout(record, recordSize, record[ConfigurationHeadSize - 1] & 0x1F, stream);
    if (walk == E_OUTOFMEMORY)
        return walk;
    if (SUCCEEDED(walk)) {
        int32_t result = ParseStartCodes(H265Parser, stream);
        if (result < 0)
            return result;
        TakePictureSize(*H265Parser);
        if (result == 0)
            return 0;
    }
    // Read that way a standard record hands the parser nothing usable: read its arrays.
    CBuffer standard;
    HRESULT arrays = StartCodesFromHevcLayout(record, recordSize, standard);
    if (arrays == E_OUTOFMEMORY)
        return arrays;
    if (FAILED(arrays))
        return FAILED(walk) ? VFW_E_INVALID_FILE_FORMAT : 0;
    int32_t result = ParseStartCodes(H265Parser, standard);
    if (result < 0)
        return result;
    TakePictureSize(*H265Parser);
    return 0;
}

VideoCodecKind VideoSampleEntry::Kind() const
{
    switch (CodecId) {
    case Avc:
        return VideoCodecKind::Avc;
    case Hevc:
        return VideoCodecKind::Hevc;
    default:
        return VideoCodecKind::Other;
    }
}

const uint8_t* VideoSampleEntry::ConfigurationRecord(uint32_t& size) const
{
    // CodecPrivate is the whole box: its 8-byte head, then the record.
    constexpr uint32_t BoxHeadSize = 8;
    size = 0;
    if (Kind() == VideoCodecKind::Other || CodecPrivate.Size <= BoxHeadSize)
        return nullptr;
    size = CodecPrivate.Size - BoxHeadSize;
    return CodecPrivate.Data + BoxHeadSize;
}

bool VideoSampleEntry::Progressive() const
{
    if (Kind() == VideoCodecKind::Avc && H264Parser)
        return H264Parser->Progressive;
    return true;
}

HRESULT VideoSampleEntry::GetMediaType(int32_t index, MediaTypeRecord& record)
{
    if (index != 0)
        return VFW_S_NO_MORE_ITEMS;
    const CodecEntry* codec = FindCodec(CodecId);
    if (!codec)
        return VFW_E_UNSUPPORTED_VIDEO;

    record.Free(); // a record filled before and not freed would otherwise leak its block
    record.Init();
    record.SetMajorType(MEDIATYPE_Video);
    record.SetSubtype(FourCCSubtype(codec->FourCC));
    record.SetTemporalCompression(true);
    record.SetFormatType(FORMAT_VideoInfo);

    const uint32_t extra = CodecPrivate.Size;
    uint8_t* block = record.AllocFormat(VideoInfoHeaderSize + extra);
    if (!block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, VideoInfoHeaderSize + extra);

    VIDEOINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.AvgTimePerFrame = AvgTimePerFrame;
    header.bmiHeader.biSize = BitmapInfoHeaderSize + extra;
    header.bmiHeader.biWidth = Width; // zero-extended: the picture is top-down positive
    header.bmiHeader.biHeight = Height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = BitCount;
    header.bmiHeader.biCompression = codec->FourCC;
    std::memcpy(block, &header, sizeof header);
    if (extra)
        std::memcpy(block + VideoInfoHeaderSize, CodecPrivate.Data, extra);
    return S_OK;
}
