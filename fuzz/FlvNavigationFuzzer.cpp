// The tag reader and the seek on arbitrary files: the forward walk of each type, the backward
// walk, the byte scan, the start-tag search and the step back to a key frame.
// Input: 4 bytes of target time (ms), 4 of duration (ms), 4 of a scan start, all big-endian,
// then the file.
#include "FuzzSupport.h"
#include "flv/CountingReader.h"
#include "flv/KeyFrameSeek.h"
#include "support/ByteOrder.h"

namespace {

using namespace flvfuzz;

constexpr size_t PrefixSize = 12;
constexpr uint8_t StreamTypes[] = {FLVTagVideo, FLVTagAudio};

bool IsKnownType(uint8_t type) { return type == FLVTagAudio || type == FLVTagVideo || type == FLVTagScript; }

// The tags a header can name lie wholly in the data: a header is read in full or not at all.
bool HeaderFits(const FLVParser& parser, int64_t position)
{
    return position >= 0 && position + FLVPayloadOffset <= parser.TotalLength;
}

// What the opening scan records: tags whose back-pointer does not lead to the tag before them,
// zero back-pointers included.
void RecordFixups(FLVParser& parser, int64_t first, PreviousTagFixups& fixups)
{
    int64_t previous = 0, position = first;
    uint32_t previousSize = 0;
    FLVTagHeader header;
    while (parser.ReadTagHeader(position, header) == S_OK) {
        if (previous != 0 && header.PreviousTagSize != previousSize + FLVTagHeaderSize)
            FUZZ_CHECK(SUCCEEDED(fixups.Insert(position, previous)));
        previous = position;
        previousSize = header.DataSize;
        position += FLVPayloadOffset + header.DataSize;
    }
}

// Every tag of the type, forward from the first tag and then back from the last one found.
void WalkEveryTag(FLVParser& parser, int64_t first, uint8_t type)
{
    std::vector<int64_t> forward;
    int64_t position = first;
    uint32_t expected = 0, reference = 0;
    for (;;) {
        FLVTagHeader header;
        int64_t found = -1;
        const HRESULT hr = parser.FindNextTag(position, reference, expected, type, header, found);
        if (hr != S_OK)
            break;
        FUZZ_CHECK(found >= position && HeaderFits(parser, found));
        FUZZ_CHECK(header.TagType == type);
        forward.push_back(found);
        position = found + FLVPayloadOffset + header.DataSize;
        expected = header.DataSize + FLVTagHeaderSize;
        reference = header.TimeStamp;
    }
    if (forward.empty())
        return;
    FLVTagHeader header;
    FUZZ_CHECK(parser.ReadTagHeader(forward.back(), header) == S_OK);
    position = forward.back();
    // Back-pointers may lead in front of DataOffset, as the format allows; every step goes back.
    for (;;) {
        int64_t found = -1;
        if (parser.FindPreviousTag(position, type, header, found, header.TimeStamp) != S_OK)
            return;
        FUZZ_CHECK(found > 0 && found < position && HeaderFits(parser, found));
        FUZZ_CHECK(header.TagType == type);
        position = found;
    }
}

void Scan(FLVParser& parser, int64_t start, uint32_t reference)
{
    FLVTagHeader header;
    int64_t found = -1;
    if (parser.FindNextTagHeaderSlow(start, reference, header, found) != S_OK)
        return;
    FUZZ_CHECK(found >= start - 4 && HeaderFits(parser, found));
    FUZZ_CHECK(IsKnownType(header.TagType));
}

void SeekEachStream(FLVParser& parser, int64_t first, uint32_t target)
{
    for (uint8_t type : StreamTypes) {
        int64_t position = first, frameIndex = 0;
        uint32_t time = target;
        FLVTagHeader header;
        if (parser.FindPreviousFrame(type, position, 0, time, header, frameIndex) != S_OK)
            continue;
        FUZZ_CHECK(HeaderFits(parser, position));
        FUZZ_CHECK(parser.ReadTagHeader(position, header) == S_OK);
        if (type != FLVTagVideo || header.TagType != FLVTagVideo)
            continue;
        const int64_t before = frameIndex;
        const HRESULT hr = SeekToKeyFrame(parser, position, header, frameIndex);
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE || FAILED(hr));
        FUZZ_CHECK(frameIndex <= before && HeaderFits(parser, position));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PrefixSize)
        return 0;
    const uint32_t target = ReadBigEndian32(data);
    const uint32_t durationMs = ReadBigEndian32(data + 4);
    const uint32_t scanStart = ReadBigEndian32(data + 8);
    flvtest::CountingReaderPtr reader = flvtest::MakeCountingReader(Bytes(data + PrefixSize, data + size));

    PreviousTagFixups fixups;
    FLVParser parser(reader.get(), durationMs, &fixups);
    FLVFileHeader file;
    if (parser.ReadFileHeader(file) == S_OK) {
        const int64_t first = file.DataOffset;
        // Half the inputs walk back as the parse loop does, through the forward walk from an
        // earlier tag where a back-pointer is unusable.
        if (scanStart & 1)
            parser.FirstTagPosition = first;
        RecordFixups(parser, first, fixups);
        for (uint8_t type : StreamTypes)
            WalkEveryTag(parser, first, type);
        SeekEachStream(parser, first, target);
    }
    Scan(parser, parser.TotalLength ? (int64_t)(scanStart % (uint64_t)parser.TotalLength) : 0, target);
    FUZZ_CHECK(reader->UnsoundReads() == 0);
    return 0;
}
