#include "flv/FileEnd.h"

#include <vector>

#include "flv/TagTrust.h"
#include "flv/Wraparound.h"
#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

constexpr uint32_t TailSpanMs = 1000;
constexpr size_t MaxTailTags = 512;
// The walk back reads headers only, but each read brings its window in: it stays near the
// named tag.
constexpr int64_t MaxWalkBackBytes = 64 * 1024;

struct TailTag {
    int64_t Position;
    uint32_t Time;
    bool Extended; // its TimestampExtended byte is set
};

using TagTrust::IsMediaType;
using TagTrust::IsTagType;

bool IsComplete(const FLVParser& parser, int64_t position, const FLVTagHeader& header)
{
    return TagTrust::NextElement(position, header) <= parser.AvailableLength;
}

bool Counts(const FLVParser& parser, int64_t position, const FLVTagHeader& header)
{
    return IsMediaType(header.TagType) && header.DataSize != 0 && IsComplete(parser, position, header);
}

TailTag Taken(int64_t position, const FLVTagHeader& header)
{
    return {position, header.TimeStamp, TagTrust::TimestampExtended(header) != 0};
}

// A header read at `position` that is the tag a back-pointer of `size` names.
bool NamedBy(FLVParser& parser, int64_t position, uint32_t size, int64_t firstTag, FLVTagHeader& header)
{
    return position >= firstTag && parser.ReadTagHeader(position, header) == S_OK && IsTagType(header.TagType) &&
           header.DataSize + FLVTagHeaderSize == size;
}

// The tags in file order, their times extended along the chain; false when none counts.
bool Settle(const std::vector<TailTag>& tags, FileEnd& end)
{
    if (tags.empty())
        return false;
    end.FirstPosition = tags.front().Position;
    end.FirstTime = tags.front().Time;
    end.LastTime = end.FirstTime;
    end.LastPosition = end.FirstPosition;
    end.ExtendedTimes = false;
    uint32_t previous = end.FirstTime;
    for (const TailTag& tag : tags) {
        end.ExtendedTimes = end.ExtendedTimes || tag.Extended;
        FLVTagHeader header;
        header.TimeStamp = tag.Time;
        WraparoundDetected(previous, header);
        previous = header.TimeStamp;
        if (header.TimeStamp >= end.LastTime) {
            end.LastTime = header.TimeStamp;
            end.LastPosition = tag.Position;
        }
    }
    return true;
}

// Back from the tag the trailing back-pointer names, across the last second or so.
HRESULT FromTrailingBackPointer(FLVParser& parser, int64_t firstTag, std::vector<TailTag>& tags)
{
    const int64_t length = parser.AvailableLength;
    if (length < firstTag + 4 + (int64_t)FLVPayloadOffset)
        return S_FALSE;
    uint8_t field[4];
    HRESULT hr = parser.Reader->SyncRead(length - 4, 4, field);
    if (hr != S_OK)
        return SUCCEEDED(hr) ? S_FALSE : hr;
    uint32_t size = ReadBigEndian32(field);
    FLVTagHeader header;
    int64_t position = length - 8 - (int64_t)size;
    if (size < FLVTagHeaderSize || !NamedBy(parser, position, size, firstTag, header))
        return S_FALSE;
    uint32_t largest = 0;
    bool any = false;
    const int64_t named = position;
    while (tags.size() < MaxTailTags && named - position <= MaxWalkBackBytes) {
        if (Counts(parser, position, header)) {
            // How far this tag lies below the largest time, in 24-bit arithmetic across a wrap.
            int32_t below = (int32_t)((largest - header.TimeStamp) << 8) >> 8;
            if (any && below > (int32_t)TailSpanMs)
                break;
            tags.push_back(Taken(position, header));
            if (!any || below < 0)
                largest = header.TimeStamp;
            any = true;
        }
        uint32_t previousSize = header.PreviousTagSize;
        int64_t previous = position - (int64_t)previousSize - 4;
        if (previousSize < FLVTagHeaderSize || !NamedBy(parser, previous, previousSize, firstTag, header))
            break;
        position = previous;
    }
    std::vector<TailTag> ordered(tags.rbegin(), tags.rend());
    tags.swap(ordered);
    return S_OK;
}

// The chain forward from a tag the scan found, into `chain`, up to where it breaks (`broken`,
// the position of the element that is no tag) or to the end of the data (`broken` -1).
HRESULT FollowChain(FLVParser& parser, int64_t position, FLVTagHeader header, std::vector<TailTag>& chain,
                    int64_t& broken)
{
    broken = -1;
    for (;;) {
        if (!IsComplete(parser, position, header))
            return S_OK; // cut inside its payload: the end of the data
        if (Counts(parser, position, header))
            chain.push_back(Taken(position, header));
        const int64_t next = TagTrust::NextElement(position, header);
        FLVTagHeader after;
        HRESULT hr = parser.ReadTagHeader(next, after);
        if (FAILED(hr))
            return hr;
        if (hr != S_OK)
            return S_OK; // the end of the data, or cut inside the next header
        // The back-pointer is a hint: an agreeing one lets one more header vouch for the tag.
        const bool agrees = TagTrust::BackPointerAgrees(after, header);
        if (!(agrees ? parser.ContinuesChain(next, after) : parser.IsValidTagAt(next, after))) {
            broken = next;
            return S_OK;
        }
        position = next;
        header = after;
    }
}

// The last chain of tags in the file's last `window` bytes: a resynchronising scan, then the
// chain forward from the tag it finds; a break in the chain scans again past it, and a chain
// found later replaces the one before. A chain never starts inside a payload it covers.
HRESULT FromLastWindow(FLVParser& parser, int64_t firstTag, int64_t window, std::vector<TailTag>& tags)
{
    const int64_t length = parser.AvailableLength;
    int64_t start = length - window > firstTag ? length - window : firstTag;
    FLVTagHeader header;
    int64_t position = start;
    HRESULT hr = S_FALSE;
    if (start == firstTag) {
        hr = parser.ReadTagHeader(start, header);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK && !parser.IsValidTagAt(start, header))
            hr = S_FALSE;
    }
    if (hr != S_OK) {
        hr = parser.FindNextTagHeaderSlow(start, 0, header, position);
        if (hr != S_OK)
            return hr == E_FAIL ? S_FALSE : hr;
    }
    for (;;) {
        std::vector<TailTag> chain;
        int64_t broken = -1;
        RETURN_IF_FAILED(FollowChain(parser, position, header, chain, broken));
        if (!chain.empty())
            tags.swap(chain);
        if (broken < 0)
            return S_OK;
        // Whatever follows the break is stepped over, never kept: only a tag the scan finds
        // starts a chain again.
        hr = parser.FindNextTagHeaderSlow(broken + 1, 0, header, position);
        if (hr == E_FAIL)
            return S_OK;
        if (FAILED(hr))
            return hr;
    }
}

} // namespace

HRESULT FindFileEnd(FLVParser& parser, int64_t firstTag, FileEnd& end)
{
    if (!parser.Reader)
        return E_POINTER;
    std::vector<TailTag> tags;
    HRESULT hr = FromTrailingBackPointer(parser, firstTag, tags);
    if (FAILED(hr))
        return hr;
    if (Settle(tags, end))
        return S_OK;
    // Growing windows: the last tags are found in the first one unless the end is damaged.
    for (int64_t window = FileEndWindow / 64; window <= FileEndWindow; window *= 4) {
        tags.clear();
        hr = FromLastWindow(parser, firstTag, window, tags);
        if (FAILED(hr))
            return hr;
        if (Settle(tags, end))
            return S_OK;
        if (parser.AvailableLength - window <= firstTag)
            break;
    }
    return S_FALSE;
}
