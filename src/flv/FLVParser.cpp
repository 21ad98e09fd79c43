#include "flv/FLVParser.h"

#include <cstring>

#include "bitstream/Buffer.h"
#include "flv/EnhancedTagHeader.h"
#include "flv/TagTrust.h"
#include "flv/Wraparound.h"
#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

// A back-pointer that may be trusted: unknown (0) or the size of the tag before it.
bool BackPointerFits(uint32_t previousTagSize, uint32_t expected)
{
    return previousTagSize == 0 || previousTagSize == expected;
}

using TagTrust::IsTagType;

// The next byte of a chunk that may be a tag's type byte, each type found by memchr, so that a
// stretch of zeros or of any other byte is passed at the speed of memory.
class TypeByteFinder {
public:
    TypeByteFinder(const uint8_t* bytes, LONG length) : Bytes(bytes), Length(length) {}
    // The first offset at or after `from` holding 8, 9 or 18; Length when there is none.
    LONG From(LONG from)
    {
        LONG first = Length;
        for (int t = 0; t < 3; ++t) {
            if (Next[t] < from) {
                const void* hit = from < Length ? std::memchr(Bytes + from, Types[t], (size_t)(Length - from)) : nullptr;
                Next[t] = hit ? (LONG)((const uint8_t*)hit - Bytes) : Length;
            }
            first = Next[t] < first ? Next[t] : first;
        }
        return first;
    }

private:
    static constexpr uint8_t Types[3] = {FLVTagAudio, FLVTagVideo, FLVTagScript};
    const uint8_t* Bytes;
    LONG Length;
    LONG Next[3] = {-1, -1, -1};
};

// TimestampExtended is the time's top byte.
uint32_t FullTime(uint32_t low24, uint32_t extStreamId) { return (low24 & 0xFFFFFFu) | (extStreamId & 0xFF000000u); }

} // namespace

FLVParser::FLVParser(IStreamReader* reader, uint32_t durationMs, PreviousTagFixups* fixups)
    : Reader(reader), DurationMs(durationMs), Fixups(fixups)
{
    if (!Reader)
        return;
    Reader->AddRef();
    AskLengths();
}

FLVParser::FLVParser(IStreamReader* reader, uint32_t durationMs, PreviousTagFixups* fixups, const KnownLengths& known)
    : Reader(reader), DurationMs(durationMs), Fixups(fixups), Known(known)
{
    if (!Reader)
        return;
    Reader->AddRef();
    TotalLength = *Known.Total;
    AvailableLength = *Known.Available;
    if (TotalLength <= 0 && AvailableLength <= 0)
        AskLengths();
}

void FLVParser::AskLengths()
{
    LONGLONG total = 0, available = 0;
    if (FAILED(Reader->Length(&total, &available)))
        return;
    TotalLength = total;
    AvailableLength = available;
    if (Known.Total) {
        *Known.Total = total;
        *Known.Available = available;
    }
}

bool FLVParser::Holds(int64_t end)
{
    if (end > TotalLength && Known.Total && Reader)
        AskLengths();
    return end <= TotalLength;
}

FLVParser::~FLVParser()
{
    if (Reader)
        Reader->Release();
}

HRESULT FLVParser::Read(int64_t position, LONG length, uint8_t* buffer)
{
    if (Known.Total && position + length > AvailableLength)
        AskLengths();
    if (SizedReads)
        return Reader->SyncReadSized(position, length, buffer);
    return ReadsLocked ? Reader->SyncReadHeld(position, length, buffer) : Reader->SyncRead(position, length, buffer);
}

HRESULT FLVParser::ReadFileHeader(FLVFileHeader& out)
{
    if (!Reader)
        return E_POINTER;
    RETURN_IF_NOT_OK(Read(0, 3, out.Signature));
    if (std::memcmp(out.Signature, "FLV", 3) != 0)
        return VFW_E_INVALID_FILE_FORMAT;
    RETURN_IF_NOT_OK(Read(3, 1, &out.Version));
    RETURN_IF_NOT_OK(Read(4, 1, &out.TypeFlags));
    uint8_t offset[4];
    RETURN_IF_NOT_OK(Read(5, 4, offset));
    out.DataOffset = ReadBigEndian32(offset);
    if ((out.TypeFlags & FLVTypeFlags::Media) == 0 || out.DataOffset < 9)
        return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
}

HRESULT FLVParser::ReadTagHeader(int64_t position, FLVTagHeader& out)
{
    if (!Reader)
        return E_POINTER;
    uint8_t element[FLVPayloadOffset];
    HRESULT hr = Read(position, (LONG)sizeof element, element);
    if (hr == S_OK) {
        out.PreviousTagSize = ReadBigEndian32(element);
        out.TagType = element[4];
        out.DataSize = ReadBigEndian24(element + 5);
        out.ExtStreamID = ReadBigEndian32(element + 11);
        out.TimeStamp = FullTime(ReadBigEndian24(element + 8), out.ExtStreamID);
        return S_OK;
    }
    if (FAILED(hr))
        return hr;
    return ReadTagHeaderFields(position, out);
}

HRESULT FLVParser::ReadTagHeaderFields(int64_t position, FLVTagHeader& out)
{
    uint8_t field[4];
    RETURN_IF_NOT_OK(Read(position, 4, field));
    out.PreviousTagSize = ReadBigEndian32(field);
    RETURN_IF_NOT_OK(Read(position + 4, 1, &out.TagType));
    RETURN_IF_NOT_OK(Read(position + 5, 3, field));
    out.DataSize = ReadBigEndian24(field);
    RETURN_IF_NOT_OK(Read(position + 8, 3, field));
    out.TimeStamp = ReadBigEndian24(field);
    RETURN_IF_NOT_OK(Read(position + 11, 4, field));
    out.ExtStreamID = ReadBigEndian32(field);
    out.TimeStamp = FullTime(out.TimeStamp, out.ExtStreamID);
    return S_OK;
}

HRESULT FLVParser::FindNextTag(int64_t position, uint32_t referenceTime, uint32_t expectedPreviousSize,
                               uint8_t tagType, FLVTagHeader& out, int64_t& found)
{
    if (!Reader)
        return E_POINTER;
    HRESULT hr = ReadTagHeader(position, out);
    while (hr == S_OK) {
        if (expectedPreviousSize != 0 && !BackPointerFits(out.PreviousTagSize, expectedPreviousSize)) {
            int64_t recorded = 0;
            // A hint only: the chain decides whether a tag lies here.
            if ((!Fixups || !Fixups->LookupFixup(position, recorded)) && !IsValidTagAt(position, out))
                return VFW_E_INVALID_FILE_FORMAT;
            if (LearnFixups && Fixups)
                (void)Fixups->Insert(position, position - (int64_t)expectedPreviousSize - 4);
        }
        if (out.TagType == tagType) {
            WraparoundDetected(referenceTime, out);
            found = position;
            return S_OK;
        }
        if (Cancelled && Cancelled->load(std::memory_order_relaxed))
            return MF_E_SHUTDOWN;
        // Other types, unrecognised type bytes included, are stepped over unread.
        expectedPreviousSize = out.DataSize + FLVTagHeaderSize;
        position += out.DataSize + FLVPayloadOffset;
        hr = ReadTagHeader(position, out);
    }
    return position >= TotalLength ? S_FALSE : hr;
}

HRESULT FLVParser::FindPreviousTag(int64_t position, uint8_t tagType, FLVTagHeader& header, int64_t& found,
                                   uint32_t referenceTime)
{
    if (!Reader)
        return E_POINTER;
    // The walk works on a copy, so that the caller's header keeps matching its position
    // whenever no tag is found.
    FLVTagHeader current = header;
    for (;;) {
        if (Cancelled && Cancelled->load(std::memory_order_relaxed))
            return MF_E_SHUTDOWN;
        int64_t previous = 0;
        if (!Fixups || !Fixups->LookupFixup(position, previous)) {
            HRESULT hr = PreviousByBackPointer(position, current.PreviousTagSize, previous);
            if (hr == S_FALSE)
                hr = PreviousByWalkingForward(position, previous);
            if (hr != S_OK)
                return hr == S_FALSE + 1 ? S_FALSE : hr;
        }
        if (previous < SearchStart)
            return S_FALSE;
        RETURN_IF_NOT_OK(ReadTagHeader(previous, current));
        position = previous;
        if (current.TagType == tagType)
            break;
    }
    WraparoundDetected(referenceTime > 1000 ? referenceTime - 1000 : 0, current);
    // The wrap rule reads a time more than 65,536 ms below its reference as the next lap,
    // which is right walking forward. Walking backward a tag lies before the one we came
    // from, so a time that came out more than 65,536 ms after it belongs a lap earlier.
    if (TagTrust::TimestampExtended(current) == 0 && current.TimeStamp >= 0x1000000u &&
        current.TimeStamp > referenceTime && current.TimeStamp - referenceTime > 65536u)
        current.TimeStamp -= 0x1000000u;
    header = current;
    found = position;
    return S_OK;
}

HRESULT FLVParser::PreviousByBackPointer(int64_t position, uint32_t previousTagSize, int64_t& previous)
{
    if (previousTagSize == 0)
        return FirstTagPosition ? S_FALSE : S_FALSE + 1; // unknown; without a first tag, nothing to walk from
    previous = position - (int64_t)previousTagSize - 4;
    if (previous <= 0 || (FirstTagPosition && previous < FirstTagPosition))
        return FirstTagPosition ? S_FALSE : S_FALSE + 1;
    if (!FirstTagPosition)
        return S_OK;
    // Trusted only when it names a tag that ends where this one starts.
    FLVTagHeader named;
    HRESULT hr = ReadTagHeader(previous, named);
    if (FAILED(hr))
        return hr;
    return hr == S_OK && IsTagType(named.TagType) && named.DataSize + FLVTagHeaderSize == previousTagSize
               ? S_OK
               : S_FALSE;
}

HRESULT FLVParser::PreviousByWalkingForward(int64_t position, int64_t& previous)
{
    if (!FirstTagPosition || position <= FirstTagPosition)
        return S_FALSE;
    // From a tag found a little earlier, forward along the sizes to the tag that ends at `position`;
    // a wider window when the chain does not meet it.
    for (int64_t window = 4096;; window *= 4) {
        int64_t start = position - window > FirstTagPosition ? position - window : FirstTagPosition;
        FLVTagHeader tag;
        int64_t at = start;
        HRESULT hr = S_OK;
        if (start == FirstTagPosition)
            hr = ReadTagHeader(start, tag);
        else
            hr = FindNextTagHeaderSlow(start, 0, tag, at, position);
        if (FAILED(hr) && hr != E_FAIL)
            return hr;
        while (hr == S_OK && at < position) {
            int64_t next = at + FLVPayloadOffset + tag.DataSize;
            if (next == position) {
                previous = at;
                if (Fixups)
                    (void)Fixups->Insert(position, previous);
                return S_OK;
            }
            at = next;
            hr = next < position ? ReadTagHeader(next, tag) : S_FALSE;
            if (hr == S_OK && !IsTagType(tag.TagType))
                hr = S_FALSE;
        }
        if (FAILED(hr) && hr != E_FAIL)
            return hr;
        if (start == FirstTagPosition)
            return S_FALSE;
    }
}

HRESULT FLVParser::FindNextTagHeaderSlow(int64_t position, uint32_t referenceTime, FLVTagHeader& out,
                                         int64_t& found)
{
    return FindNextTagHeaderSlow(position, referenceTime, out, found, INT64_MAX);
}

HRESULT FLVParser::FindNextTagHeaderSlow(int64_t position, uint32_t referenceTime, FLVTagHeader& out,
                                         int64_t& found, int64_t end)
{
    if (!Reader)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    // A start at or past the end of the data has nothing to scan; no read is made with a
    // length of 0 or less.
    if (position >= AvailableLength && Known.Total)
        AskLengths();
    if (position >= AvailableLength)
        return E_FAIL;
    CBuffer chunk;
    if (!chunk.Reserve(SlowScanChunkSize))
        return E_OUTOFMEMORY;
    // A candidate's type byte lies 4 bytes after its position.
    const int64_t scanEnd = end < INT64_MAX - 4 ? end + 4 : INT64_MAX;
    const int64_t limit = AvailableLength < scanEnd ? AvailableLength : scanEnd;
    for (int64_t start = position; start < limit;) {
        if (ScanBudget == 0) {
            found = start;
            return E_PENDING;
        }
        int64_t remaining = limit - start;
        LONG length = remaining < (int64_t)SlowScanChunkSize ? (LONG)remaining : (LONG)SlowScanChunkSize;
        RETURN_IF_NOT_OK(Read(start, length, chunk.Data));
        const uint8_t* bytes = chunk.Data;
        // A candidate needs the three size bytes after its type byte in the chunk: the last four
        // bytes are looked at again at the start of the next chunk, which overlaps them.
        const bool last = start + length >= limit;
        const LONG scanned = last ? length : length - 4;
        const LONG candidates = scanned < length - 3 ? scanned : length - 3;
        TypeByteFinder finder(bytes, candidates > 0 ? candidates : 0);
        for (LONG i = finder.From(0); i < candidates; i = finder.From(i + 1)) {
            if (Cancelled && Cancelled->load(std::memory_order_relaxed))
                return MF_E_SHUTDOWN;
            int64_t next = i + FLVPayloadOffset + ReadBigEndian24(bytes + i + 1);
            if (next < length - 4 && !IsTagType(bytes[next]))
                continue;
            // The StreamID the format fixes at 0, before the reads that the size would cost.
            if (i + 11 <= length && (bytes[i + 8] | bytes[i + 9] | bytes[i + 10]) != 0)
                continue;
            int64_t candidatePosition = start + i - 4;
            // The file header lies there: no tag can start before position 0; and a payload
            // that would run past the data is no tag's (cheap, before any read).
            if (candidatePosition < 0 || start + next - 4 > AvailableLength)
                continue;
            FLVTagHeader candidate;
            if (ReadTagHeader(candidatePosition, candidate) != S_OK)
                continue;
            if (!FollowedByChain(candidatePosition, candidate))
                continue;
            WraparoundDetected(referenceTime, candidate);
            out = candidate;
            found = candidatePosition;
            return S_OK;
        }
        if (last)
            break;
        // Counted by the chunk: the limit is a bound on the work, not an exact length.
        if (ScanBudget > 0)
            ScanBudget = ScanBudget > scanned ? ScanBudget - scanned : 0;
        start += scanned;
    }
    return E_FAIL;
}

bool FLVParser::IsCleanPoint(const FLVTagHeader& header, int64_t position)
{
    if (header.TagType != FLVTagVideo)
        return true;
    uint8_t first = 0;
    if (!Reader || Reader->SyncRead(position + FLVPayloadOffset, 1, &first) != S_OK)
        return true;
    if (IsEnhancedVideoByte(first))
        return IsEnhancedKeyFrame(Reader, position + FLVPayloadOffset, header.DataSize);
    return IsLegacyKeyFrameByte(first);
}
