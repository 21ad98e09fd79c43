#include "flv/FileEnd.h"

#include <vector>

#include "flv/Wraparound.h"
#include "support/ByteOrder.h"

namespace {

constexpr uint32_t TailSpanMs = 1000;
constexpr size_t MaxTailTags = 512;
// The walk back reads headers only, but each read brings its window in: it stays near the end.
constexpr int64_t MaxWalkBackBytes = 64 * 1024;

struct TailTag {
    int64_t Position;
    uint32_t Time; // 24-bit
};

bool IsMediaType(uint8_t type) { return type == FLVTagAudio || type == FLVTagVideo; }
bool IsKnownType(uint8_t type) { return IsMediaType(type) || type == FLVTagScript; }

bool IsComplete(const FLVParser& parser, int64_t position, const FLVTagHeader& header)
{
    return position + FLVPayloadOffset + (int64_t)header.DataSize <= parser.AvailableLength;
}

bool Counts(const FLVParser& parser, int64_t position, const FLVTagHeader& header)
{
    return IsMediaType(header.TagType) && header.DataSize != 0 && IsComplete(parser, position, header);
}

// A header read at `position` that is the tag a back-pointer of `size` names.
bool NamedBy(FLVParser& parser, int64_t position, uint32_t size, int64_t firstTag, FLVTagHeader& header)
{
    return position >= firstTag && parser.ReadTagHeader(position, header) == S_OK && IsKnownType(header.TagType) &&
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
    uint32_t previous = end.FirstTime;
    for (const TailTag& tag : tags) {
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
    while (tags.size() < MaxTailTags && length - position <= MaxWalkBackBytes) {
        if (Counts(parser, position, header)) {
            // How far this tag lies below the largest time, in 24-bit arithmetic across a wrap.
            int32_t below = (int32_t)((largest - header.TimeStamp) << 8) >> 8;
            if (any && below > (int32_t)TailSpanMs)
                break;
            tags.push_back({position, header.TimeStamp});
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

// A resynchronising scan of the file's last window, then the tag chain forward from each tag it
// finds; a break in the chain scans again past it.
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
    }
    if (hr != S_OK || !IsKnownType(header.TagType)) {
        hr = parser.FindNextTagHeaderSlow(start, 0, header, position);
        if (hr != S_OK)
            return hr == E_FAIL ? S_FALSE : hr;
    }
    for (;;) {
        if (!IsComplete(parser, position, header))
            break; // cut inside its payload
        if (Counts(parser, position, header))
            tags.push_back({position, header.TimeStamp});
        int64_t next = position + FLVPayloadOffset + header.DataSize;
        uint32_t size = header.DataSize + FLVTagHeaderSize;
        hr = parser.ReadTagHeader(next, header);
        if (FAILED(hr))
            return hr;
        if (hr != S_OK)
            break; // the end of the data, or cut inside the next header
        if (IsKnownType(header.TagType) && (header.PreviousTagSize == 0 || header.PreviousTagSize == size)) {
            position = next;
            continue;
        }
        hr = parser.FindNextTagHeaderSlow(next + 1, 0, header, position);
        if (hr == E_FAIL)
            break;
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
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
    // Growing windows: the last tags are found in the first one unless the last tag is large.
    for (int64_t window = FileEndWindow / 16; window <= FileEndWindow; window *= 4) {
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
