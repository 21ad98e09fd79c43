// The video and audio descriptions and the H.264 and H.265 parameter-set parsers on
// arbitrary tag payloads.
// Input: one selector byte, then the payload. Its low two bits choose the path (video tag,
// audio tag, H.264 parser, H.265 parser); for tags, bit 2 makes the tag claim the largest
// DataSize and the high five bits give the audio duration; for the parsers, the high six
// bits give the chunk size the payload is fed in.
#include <cstring>

#include "FuzzSupport.h"
#include "descriptions/AudioSampleEntry.h"
#include "descriptions/VideoSampleEntry.h"
#include "flv/FLVParser.h"
#include "support/ByteOrder.h"

namespace {

using namespace flvfuzz;

constexpr uint32_t LargestDataSize = 0xFFFFFF;
constexpr uint32_t VideoInfoHeaderSize = 88;
constexpr uint32_t BitmapInfoHeaderSize = 40;

struct Selector {
    uint8_t Path;
    bool ClaimsLargestSize;
    uint32_t AudioDurationMs;
    int32_t ChunkSize;
};

Selector Decode(uint8_t byte)
{
    return {(uint8_t)(byte & 3), (byte & DescriptionPath::ClaimsLargestSize) != 0,
            (uint32_t)(byte >> 3) * DescriptionPath::AudioDurationStepMs, (byte >> 2) + 1};
}

struct TagInMemory {
    TagInMemory(uint8_t type, const uint8_t* payload, size_t size, bool claimsLargestSize)
        : DataSize(claimsLargestSize ? LargestDataSize : (uint32_t)size),
          Memory(OneTagImage(type, payload, size, &DataSize))
    {
        FLVParser parser(Memory.Reader, 0, nullptr);
        FUZZ_CHECK(parser.ReadTagHeader(OneTagPosition, Header) == S_OK);
        FUZZ_CHECK(Header.DataSize == DataSize);
    }

    const uint32_t DataSize;
    MemoryReader Memory;
    FLVTagHeader Header;
    // What the file holds of the tag: storage kept beyond it is memory the file did not pay for.
    uint32_t PayloadInFile(size_t size) const { return DataSize < size ? DataSize : (uint32_t)size; }
};

void DescribeVideo(const uint8_t* payload, size_t size, const Selector& selector)
{
    TagInMemory tag(flvtest::TagType::Video, payload, size, selector.ClaimsLargestSize);
    VideoSampleEntry video;
    const int32_t result = video.ReadFromTag(tag.Memory.Reader, OneTagPosition + FLVPayloadOffset, tag.Header, 0);
    // Described, a VP6 inter frame or a short read (1), an enhanced tag that leaves the
    // description to a later one (2), the tag ended early (3), or a refusal.
    FUZZ_CHECK(result == 0 || result == 1 || result == 3 || result == VFW_E_INVALID_FILE_FORMAT ||
               result == VFW_E_UNSUPPORTED_VIDEO ||
               (size > 0 && (payload[0] & 0x80) && result == VideoSampleEntry::DescribedByLaterTag));
    const uint32_t privateSize = video.CodecPrivate.Size;
    FUZZ_CHECK(video.CodecPrivate.Capacity >= 0 &&
               (uint32_t)video.CodecPrivate.Capacity <= tag.PayloadInFile(size) + 3 + 8);
    if (privateSize > 0 && !video.Enhanced) {
        // Always one whole box: its size field says what it holds.
        FUZZ_CHECK(video.CodecId == 7 || video.CodecId == 12);
        FUZZ_CHECK(privateSize == tag.DataSize + 3);
        FUZZ_CHECK(ReadBigEndian32(video.CodecPrivate.Data) == privateSize);
        FUZZ_CHECK(std::memcmp(video.CodecPrivate.Data + 4, "avcC", 4) == 0);
    } else if (privateSize > 0) {
        // An enhanced record: only bytes of the tag, in the legacy box for 'avc1' and 'hvc1'.
        FUZZ_CHECK(privateSize <= tag.PayloadInFile(size) + 8);
        if (video.CodecId == 7 || video.CodecId == 12) {
            FUZZ_CHECK(ReadBigEndian32(video.CodecPrivate.Data) == privateSize);
            FUZZ_CHECK(std::memcmp(video.CodecPrivate.Data + 4, "avcC", 4) == 0);
        }
    }

    MediaTypeRecord record;
    const HRESULT hr = video.GetMediaType(0, record);
    if (hr == S_OK) {
        FUZZ_CHECK(record.cbFormat == VideoInfoHeaderSize + privateSize);
        VIDEOINFOHEADER header;
        std::memcpy(&header, record.pbFormat, sizeof header);
        FUZZ_CHECK(header.bmiHeader.biSize == BitmapInfoHeaderSize + privateSize);
        FUZZ_CHECK(header.bmiHeader.biWidth == video.Width && header.bmiHeader.biHeight == video.Height);
    } else {
        FUZZ_CHECK(hr == VFW_E_UNSUPPORTED_VIDEO);
    }
    FUZZ_CHECK(video.GetMediaType(1, record) == VFW_S_NO_MORE_ITEMS);
}

void DescribeAudio(const uint8_t* payload, size_t size, const Selector& selector)
{
    TagInMemory tag(flvtest::TagType::Audio, payload, size, selector.ClaimsLargestSize);
    AudioSampleEntry audio;
    const int32_t result =
        audio.ReadFromTag(tag.Memory.Reader, OneTagPosition + FLVPayloadOffset, tag.Header, selector.AudioDurationMs);
    // Described, an AAC tag that cannot be described or a short read (1), the tag ended early
    // or holds a reserved value (3), a refusal, or a tag with no payload at all.
    FUZZ_CHECK(result == 0 || result == 1 || result == 3 || result == VFW_E_UNSUPPORTED_AUDIO ||
               (result == E_INVALIDARG && tag.DataSize == 0) ||
               (size > 0 && (payload[0] >> 4) == 9 && result == AudioSampleEntry::DescribedByLaterTag));
    FUZZ_CHECK(audio.WaveFormat.Format.cbSize <= sizeof audio.WaveFormat.Extra);

    MediaTypeRecord record;
    const HRESULT hr = audio.GetMediaType(0, record);
    if (hr == S_OK) {
        // The wave format and its room behind it, or an Opus or FLAC record of the tag's bytes.
        const uint32_t largest = sizeof(WAVEFORMATEX) + (audio.CodecPrivate.Size > sizeof audio.WaveFormat.Extra
                                                             ? audio.CodecPrivate.Size
                                                             : (uint32_t)sizeof audio.WaveFormat.Extra);
        FUZZ_CHECK(record.cbFormat >= sizeof(WAVEFORMATEX) && record.cbFormat <= largest);
        FUZZ_CHECK(audio.CodecPrivate.Size <= tag.PayloadInFile(size));
        FUZZ_CHECK(record.pbFormat != nullptr);
    } else {
        FUZZ_CHECK(hr == VFW_E_UNSUPPORTED_AUDIO);
    }
    FUZZ_CHECK(audio.GetMediaType(1, record) == VFW_S_NO_MORE_ITEMS);
}

// The stream in chunks, each in a buffer of its own size so that a read past it is caught.
template <class Parser>
void ParseInChunks(const uint8_t* stream, size_t size, int32_t chunkSize)
{
    Parser parser;
    bool decoded = false;
    for (size_t offset = 0; offset < size; offset += (size_t)chunkSize) {
        const size_t n = size - offset < (size_t)chunkSize ? size - offset : (size_t)chunkSize;
        Bytes chunk(stream + offset, stream + offset + n);
        const int32_t result = parser.Parse(chunk.data(), (int32_t)chunk.size());
        FUZZ_CHECK(result == 0 || result == 1 || result == 7);
        FUZZ_CHECK(!decoded || result == 1);
        if (result == 0) {
            decoded = true;
            FUZZ_CHECK(parser.Width >= 1 && parser.Width <= MaxPictureDimension);
            FUZZ_CHECK(parser.Height >= 1 && parser.Height <= MaxPictureDimension);
        }
    }
    FUZZ_CHECK(decoded == (parser.State == CMiniParser::Done));
    if (!decoded)
        FUZZ_CHECK(parser.Width == 0 && parser.Height == 0);
}

// The H.265 decode on its own, over the whole stream at once.
void DecodeHevcSets(const uint8_t* stream, size_t size)
{
    Bytes copy(stream, stream + size);
    CMiniParserH265 parser;
    const int32_t result = parser.DecodeParameterSets(copy.data(), (int32_t)copy.size());
    FUZZ_CHECK(result == CMiniParserH265::Decoded || result == CMiniParserH265::NotAllSets);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > LargestDataSize)
        return 0;
    const Selector selector = Decode(data[0]);
    const uint8_t* payload = data + 1;
    const size_t payloadSize = size - 1;
    switch (selector.Path) {
    case DescriptionPath::Video:
        DescribeVideo(payload, payloadSize, selector);
        break;
    case DescriptionPath::Audio:
        DescribeAudio(payload, payloadSize, selector);
        break;
    case DescriptionPath::H264:
        ParseInChunks<CMiniParserH264>(payload, payloadSize, selector.ChunkSize);
        break;
    default:
        ParseInChunks<CMiniParserH265>(payload, payloadSize, selector.ChunkSize);
        DecodeHevcSets(payload, payloadSize);
        break;
    }
    return 0;
}
