#include "flv/KeyFrameIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "flv/FLVParser.h"
#include "flv/FLVTagHeader.h"
#include "flv/ScriptData.h"
#include "flv/TagTrust.h"
#include "flv/Wraparound.h"

namespace {

constexpr char FilePositionsKey[] = "filepositions";
constexpr char TimesKey[] = "times";
constexpr uint8_t NumberMarker = 0;
// The first tag's type byte lies past the 9-byte file header and the first back-pointer.
constexpr double FirstTagTypeOffset = 13.0;
constexpr double LargestPosition = 9007199254740992.0; // 2^53, where doubles stop counting bytes

bool NameIs(const uint8_t* name, uint32_t length, const char* key)
{
    return name && length == std::strlen(key) && std::memcmp(name, key, length) == 0;
}

// Counts the entries of both lists, then, given the arrays, fills them in file order.
struct Lists {
    uint32_t Positions = 0;
    uint32_t Times = 0;
    int64_t* PositionOut = nullptr;
    uint32_t* TimeOut = nullptr;
    bool Bad = false;
};

int CollectCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t*, uint32_t, const uint8_t* data,
                    uint32_t dataLength, void* context)
{
    Lists& lists = *static_cast<Lists*>(context);
    if (type != NumberMarker)
        return 0;
    const bool position = NameIs(name, nameLength, FilePositionsKey);
    if (!position && !NameIs(name, nameLength, TimesKey))
        return 0;
    uint32_t& count = position ? lists.Positions : lists.Times;
    if (count >= KeyFrameIndex::MaxEntries) {
        lists.Bad = true;
        return 1;
    }
    double value = 0;
    if (FAILED(ScriptValueToDouble(type, data, dataLength, value)) || !std::isfinite(value)) {
        lists.Bad = true;
        return 1;
    }
    if (position) {
        if (value < FirstTagTypeOffset || value >= LargestPosition)
            lists.Bad = true;
        else if (lists.PositionOut)
            lists.PositionOut[count] = (int64_t)value - 4;
    } else {
        const double milliseconds = std::floor(value * 1000.0 + 0.5);
        if (milliseconds < 0 || milliseconds > 4294967295.0)
            lists.Bad = true;
        else if (lists.TimeOut)
            lists.TimeOut[count] = (uint32_t)milliseconds;
    }
    ++count;
    return lists.Bad ? 1 : 0;
}

bool Walk(const uint8_t* data, uint32_t size, Lists& lists)
{
    ScriptDataCursor cursor(data, size);
    int result = 0;
    while (result == 0 && cursor.Remaining > 0) {
        int type = 0;
        result = ParseScriptValue(cursor, type, nullptr, 0, CollectCallback, &lists);
    }
    // A walk stopped by a marker it does not know keeps what it collected before it.
    return !lists.Bad && (result == 0 || result == ScriptWalkUnsupported);
}

} // namespace

HRESULT KeyFrameIndex::Take(const uint8_t* data, uint32_t size)
{
    if (Count > 0 || !data || size == 0)
        return S_OK;
    Lists counted;
    if (!Walk(data, size, counted) || counted.Positions == 0 || counted.Positions != counted.Times)
        return S_OK;
    std::unique_ptr<int64_t[]> positions(new (std::nothrow) int64_t[counted.Positions]);
    std::unique_ptr<uint32_t[]> times(new (std::nothrow) uint32_t[counted.Times]);
    if (!positions || !times)
        return E_OUTOFMEMORY;
    Lists filled;
    filled.PositionOut = positions.get();
    filled.TimeOut = times.get();
    if (!Walk(data, size, filled) || filled.Positions != counted.Positions || filled.Times != counted.Times)
        return S_OK;
    for (uint32_t i = 1; i < counted.Positions; ++i) {
        if (positions[i] <= positions[i - 1] || times[i] < times[i - 1])
            return S_OK;
    }
    Positions = std::move(positions);
    Times = std::move(times);
    Count = counted.Positions;
    return S_OK;
}

void KeyFrameIndex::Clear()
{
    Positions.reset();
    Times.reset();
    Count = 0;
    ListedLagMs = 0;
}

bool KeyFrameIndex::Before(uint32_t timeMs, int64_t& position, uint32_t& entryTimeMs) const
{
    const uint32_t after = UpperBound(timeMs);
    if (after == 0)
        return false;
    position = Positions[after - 1];
    entryTimeMs = Times[after - 1];
    return true;
}

uint32_t KeyFrameIndex::UpperBound(uint32_t timeMs) const
{
    // The first entry after timeMs, by halving.
    uint32_t low = 0, high = Count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (Times[middle] <= timeMs)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

namespace {

// How far a tag's own time may lie from the time listed for it: ffmpeg lists its first key
// frame at 0 whatever the tag says; a list in another time base (or a 24-bit clock that wrapped
// unmarked) is no guide to the file's times.
constexpr uint32_t ListedTimeSlackMs = 65536;

// A key frame of the video stream at `at`, at or before timeMs, that the chain holds as a tag
// (the checks a tag found by a byte scan passes), inside the search's bounds. The cheap checks
// come first, the chain's headers last. `timed` tells whether the header read gave a time near
// the listed one (tagTime).
bool KeyFrameTagAt(FLVParser& parser, int64_t at, uint32_t listedMs, uint32_t timeMs, uint32_t& tagTime, bool& timed)
{
    timed = false;
    if (at < parser.FirstTagPosition || at < parser.SearchStart)
        return false;
    FLVTagHeader tag;
    if (parser.ReadTagHeader(at, tag) != S_OK || tag.TagType != FLVTagVideo || TagTrust::StreamId(tag) != 0)
        return false;
    const int64_t end = TagTrust::NextElement(at, tag);
    if (!parser.Holds(end) || (parser.SearchEnd >= 0 && end > parser.SearchEnd))
        return false;
    // The time on the listed time's lap, as the search extends the times it meets.
    WraparoundDetected(listedMs, tag);
    tagTime = tag.TimeStamp;
    const uint32_t distance = tagTime > listedMs ? tagTime - listedMs : listedMs - tagTime;
    timed = distance <= ListedTimeSlackMs;
    return tagTime <= timeMs && timed && parser.IsValidTagAt(at, tag) && parser.IsCleanPoint(tag, at);
}

} // namespace

uint32_t KeyFrameIndex::UpperBoundOfTags(uint32_t tagTimeMs) const
{
    const int64_t listed = (int64_t)tagTimeMs - ListedLagMs;
    if (listed < 0)
        return 0;
    return listed > (int64_t)UINT32_MAX ? Count : UpperBound((uint32_t)listed);
}

int64_t KeyFrameIndex::EstimatedPosition(uint32_t tagTimeMs) const
{
    const uint32_t after = UpperBoundOfTags(tagTimeMs);
    if (after == 0)
        return Positions[0];
    const uint32_t entry = after - 1;
    // The bytes per millisecond of the stretch from this entry to the next, or of the last one.
    const uint32_t high = entry + 1 < Count ? entry + 1 : entry;
    const uint32_t low = high > 0 ? high - 1 : 0;
    if (Times[high] == Times[low])
        return Positions[high];
    const double perMs = (double)(Positions[high] - Positions[low]) / (double)(Times[high] - Times[low]);
    const double ms = (double)tagTimeMs - ((double)Times[entry] + ListedLagMs);
    // Far enough to be refused as a read ahead, without overflowing a position.
    const double bytes = std::min(std::max(ms, 0.0) * perMs, (double)(int64_t{1} << 40));
    return Positions[entry] + (int64_t)bytes;
}

int64_t KeyFrameIndex::ReadAheadFrom(FLVParser& parser, uint32_t entry, uint32_t timeMs, int64_t readBefore) const
{
    const int64_t from = AheadStart(entry, readBefore);
    const uint64_t ahead = std::min<uint64_t>((uint64_t)timeMs + AheadMs, UINT32_MAX);
    const int64_t to = std::max(EstimatedPosition((uint32_t)ahead), Positions[entry]) + FLVPayloadOffset;
    if (parser.Reader && to - from <= INT32_MAX)
        parser.Reader->ReadAhead(from, (LONG)(to - from));
    return from;
}

bool KeyFrameIndex::CheckedBefore(FLVParser& parser, uint32_t timeMs, int64_t& position, uint32_t& entryTimeMs,
                                  int64_t readBefore)
{
    // Writers count the times from different origins (ffmpeg lists the first key frame at 0
    // whatever its tag's time): the tag's own time decides, and an entry whose tag lies past the
    // target gives way to the one before it.
    uint32_t entry = UpperBound(timeMs);
    // The read ahead starts before the entry that the last lag seen says will pass, so that
    // one read serves the entries tried, the walk to the target and the first samples.
    int64_t aheadFrom = -1;
    const uint32_t expected = std::min(UpperBoundOfTags(timeMs), entry);
    if (expected > 0)
        aheadFrom = ReadAheadFrom(parser, expected - 1, timeMs, readBefore);
    for (int tries = 0; tries < 2 && entry > 0; ++tries) {
        --entry;
        if (aheadFrom < 0 || AheadStart(entry, readBefore) < aheadFrom)
            aheadFrom = ReadAheadFrom(parser, entry, timeMs, readBefore);
        uint32_t tagTime = 0;
        bool timed = false;
        const bool trusted = KeyFrameTagAt(parser, Positions[entry], Times[entry], timeMs, tagTime, timed);
        if (timed)
            ListedLagMs = (int32_t)((int64_t)tagTime - Times[entry]);
        if (trusted) {
            position = Positions[entry];
            entryTimeMs = tagTime;
            return true;
        }
    }
    return false;
}
