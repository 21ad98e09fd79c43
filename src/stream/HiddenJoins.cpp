// Joins of a recording that the open's probes could not see (a short part between two probes,
// a forward jump far from any step back): playback puts them into the table of parts when it
// meets them, as it learns the back-pointer fix-ups, so that the samples after one continue
// where the part before ended.
#include "flv/FLVParser.h"
#include "flv/TagTrust.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"

namespace {

// The tags of the other stream between two of this stream's that are looked at for the first
// one on the new clock.
constexpr int MaxJoinSteps = 256;
// How far back the other stream's last tag before the join is looked for, when none lies
// between the two tags.
constexpr int64_t LookBackBytes = 64 * 1024;

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

} // namespace

void FLVStream::FollowParts()
{
    TimelineParts& parts = Source->Parts;
    if (PartsGeneration != parts.Generation()) {
        // A join put into the table since: the parts after it have moved up by one.
        PartsGeneration = parts.Generation();
        Part = parts.IndexOf(Position);
    }
}

FLVTagHeader FLVStream::OtherStreamBefore(FLVParser& parser)
{
    // The other stream's last tag before the current one: writers put it up to a second or so
    // ahead, so the part before the join may end with it.
    const uint8_t other = CurrentTag.TagType == FLVTagVideo ? FLVTagAudio : FLVTagVideo;
    const int64_t bound = parser.SearchStart;
    parser.SearchStart = Position - LookBackBytes > bound ? Position - LookBackBytes : bound;
    FLVTagHeader tag = CurrentTag;
    int64_t found = Position;
    if (parser.FindPreviousTag(Position, other, tag, found, CurrentTag.TimeStamp) != S_OK)
        tag = CurrentTag;
    parser.SearchStart = bound;
    return tag;
}

uint32_t FLVStream::LaterOnClock(const FLVTagHeader& tag, uint32_t time) const
{
    const uint32_t onClock = Source->Parts.OnClockNear(tag, CurrentTag.TimeStamp);
    return onClock > time ? onClock : time;
}

void FLVStream::FillHiddenJoin(FLVParser& parser, bool resynchronised)
{
    // Across damage the two tags are not neighbours: the gap is flagged as such, and no more.
    TimelineParts& parts = Source->Parts;
    if (resynchronised || parts.Count() == 0 || !parts.Joins(CurrentTag, NextTag) ||
        !parser.Holds(TagTrust::NextElement(NextPosition, NextTag)))
        return;
    // The part starts at the first media tag whose time is nearer the next tag's than the
    // current one's: the other stream may have crossed the join first.
    const uint32_t before = TimelineParts::AsWritten(CurrentTag);
    const uint32_t after = TimelineParts::AsWritten(NextTag);
    int64_t start = NextPosition;
    uint32_t first = after;
    uint32_t lastBefore = CurrentTag.TimeStamp;
    bool otherBefore = false;
    FLVTagHeader tag = CurrentTag;
    int64_t at = TagTrust::NextElement(Position, CurrentTag);
    for (int steps = 0; at < NextPosition && steps < MaxJoinSteps; ++steps) {
        // The chain between the two tags, as the look-ahead walked it.
        const FLVTagHeader previous = tag;
        if (parser.ReadTagHeader(at, tag) != S_OK || !TagTrust::IsTagType(tag.TagType) ||
            !TagTrust::BackPointerAgrees(tag, previous) || TagTrust::NextElement(at, tag) > NextPosition)
            break;
        if (TagTrust::IsMediaType(tag.TagType) && tag.DataSize) {
            const uint32_t time = TimelineParts::AsWritten(tag);
            if (Distance(time, after) < Distance(time, before)) {
                if (start == NextPosition)
                    start = at;
                if (time < first)
                    first = time;
            } else if (start == NextPosition) {
                lastBefore = LaterOnClock(tag, lastBefore);
                otherBefore = otherBefore || tag.TagType != CurrentTag.TagType;
            }
        }
        at = TagTrust::NextElement(at, tag);
    }
    if (!otherBefore && (Source->FoundTypes & FLVTypeFlags::Media) == FLVTypeFlags::Media)
        lastBefore = LaterOnClock(OtherStreamBefore(parser), lastBefore);
    if (parts.Split(Part, start, first, lastBefore))
        PartsGeneration = parts.Generation();
}
