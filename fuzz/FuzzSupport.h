// What the fuzz targets share: a reader over bytes in memory, an FLV image holding one tag,
// and a check that turns a broken promise into a crash libFuzzer keeps the input of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "readers/StreamReader.h"
#include "support/FlvWriter.h"
#include "support/TestByteStream.h"

namespace flvfuzz {

using flvtest::Bytes;

// An invariant of the code under test, not of the input: a failure is a finding.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The byte-stream reader over a test byte stream holding the bytes, as the source reads a
// network stream.
class MemoryReader {
public:
    explicit MemoryReader(Bytes bytes)
        : Stream(new flvtest::TestByteStream(std::move(bytes))), Reader(new StreamReader(Stream))
    {
    }
    ~MemoryReader()
    {
        Reader->Release();
        Stream->Release();
    }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    flvtest::TestByteStream* const Stream;
    StreamReader* const Reader;
};

// The leading byte of a script_metadata input: what the tag's DataSize says, by its value
// modulo 3.
namespace ScriptClaim {
constexpr uint8_t Exact = 0;
constexpr uint8_t Largest = 1; // 0xFFFFFF, whatever the file holds
constexpr uint8_t Half = 2;
} // namespace ScriptClaim

// The leading byte of a stream_descriptions input.
namespace DescriptionPath {
constexpr uint8_t Video = 0;
constexpr uint8_t Audio = 1;
constexpr uint8_t H264 = 2;
constexpr uint8_t H265 = 3;
constexpr uint8_t ClaimsLargestSize = 4; // tags: DataSize 0xFFFFFF
// Tags: the audio duration in steps of AudioDurationStepMs; parsers: the chunk size less 1.
constexpr uint8_t AudioDuration(uint8_t steps) { return (uint8_t)(steps << 3); }
constexpr uint8_t ChunkSize(uint8_t bytes) { return (uint8_t)((bytes - 1) << 2); }
constexpr uint32_t AudioDurationStepMs = 40;
} // namespace DescriptionPath

// The leading byte of an enhanced_headers input: its low three bits choose the parser, the
// high five the wanted track of a tag header (31: the lowest).
namespace EnhancedPath {
constexpr uint8_t VideoTag = 0;
constexpr uint8_t AudioTag = 1;
constexpr uint8_t Av1Obus = 2;
constexpr uint8_t Av1Record = 3;
constexpr uint8_t Vp9Frame = 4;
constexpr uint8_t OpusHead = 5;
constexpr uint8_t FlacStreamInfo = 6;
constexpr uint8_t Ac3Frame = 7;
constexpr uint8_t LowestTrack = 31 << 3;
constexpr uint8_t Track(uint8_t id) { return (uint8_t)(id << 3); }
} // namespace EnhancedPath

// Where the single tag of OneTagImage lies: the file header takes 9 bytes.
constexpr int64_t OneTagPosition = 9;

// A file header and one tag of the type holding the payload; dataSize replaces the
// payload's size in the tag header when given (a tag that lies about its size).
inline Bytes OneTagImage(uint8_t type, const uint8_t* payload, size_t size, const uint32_t* dataSize = nullptr)
{
    flvtest::FlvWriter writer;
    flvtest::Tag tag;
    tag.type = type;
    tag.payload.assign(payload, payload + size);
    if (dataSize)
        tag.dataSize = *dataSize;
    writer.AddTag(tag);
    return writer.Image();
}

} // namespace flvfuzz
