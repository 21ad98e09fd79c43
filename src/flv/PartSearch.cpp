#include "flv/PartSearch.h"

#include "bitstream/Buffer.h"
#include "flv/TagTrust.h"
#include "support/ByteOrder.h"
#include "support/Result.h"

using namespace TagTrust;

namespace {

// The step of the doubling probes after a join, and the stretch read whole to walk a join's tags.
constexpr int64_t ProbeWindow = 4 * 1024;
constexpr int64_t WalkWindow = 64 * 1024;
// The bytes a probe's byte scan looks at for a tag: one read.
constexpr int64_t ProbeScan = 64 * 1024;
// How far before or after the place the times point to a probe aims, to land on the side of the
// join it is meant for.
constexpr int64_t AimStep = 16 * 1024;
// The times of a part that give its bytes per millisecond: at least this much of it.
constexpr uint32_t RateSpanMs = 1000;
// Probes between the two ends before any join is seen: a part shorter than a quarter of the
// file shows its join to them unless its times hide it (those stay in the part before).
constexpr int GridProbes = 3;
// Parts past this stay in the last one, and the probes are bounded with them: a crafted file
// whose times zigzag costs no more than a real one of many parts.
constexpr size_t MaxParts = 64;
constexpr int MaxProbes = 16 + 16 * (int)MaxParts;
// The doubling probes after a join: from 4 KiB to 1 MiB past it, where a recording that
// dropped drops again; a short part farther on stays in the part before.
constexpr int MaxFollowProbes = 8;
// The tags walked one header at a time when a stretch is one large tag.
constexpr int MaxHeaderSteps = 32;

bool IsMedia(const FLVTagHeader& tag) { return IsMediaType(tag.TagType) && tag.DataSize; }

void ParseElement(const uint8_t* element, FLVTagHeader& out)
{
    out.PreviousTagSize = ReadBigEndian32(element);
    out.TagType = element[4];
    out.DataSize = ReadBigEndian24(element + 5);
    out.ExtStreamID = ReadBigEndian32(element + 11);
    out.TimeStamp = ReadBigEndian24(element + 8);
    out.TimeStamp = TimelineParts::AsWritten(out);
}

// The next element of a walk from a tag the chain vouches for, read from memory.
bool Fits(const FLVTagHeader& element, const FLVTagHeader& before)
{
    return IsTagType(element.TagType) && BackPointerAgrees(element, before);
}

struct Window {
    CBuffer Bytes;
    int64_t Start = 0;
    int64_t Length = 0;
    bool Holds(int64_t position) const { return position >= Start && position + FLVPayloadOffset <= Start + Length; }
    const uint8_t* At(int64_t position) const { return Bytes.Data + (position - Start); }
};

HRESULT ReadWindow(FLVParser& parser, int64_t start, int64_t length, Window& window)
{
    if (start + length > parser.AvailableLength)
        length = parser.AvailableLength - start;
    if (length <= 0)
        return S_FALSE;
    if (!window.Bytes.Reserve((uint32_t)length))
        return E_OUTOFMEMORY;
    RETURN_IF_NOT_OK(parser.Reader->SyncRead(start, (LONG)length, window.Bytes.Data));
    window.Start = start;
    window.Length = length;
    return S_OK;
}

// The element at a position: from the window when it holds it, else one read.
HRESULT ElementAt(FLVParser& parser, const Window& window, int64_t position, FLVTagHeader& out)
{
    if (window.Holds(position)) {
        ParseElement(window.At(position), out);
        return S_OK;
    }
    return parser.ReadTagHeader(position, out);
}

class Search {
public:
    Search(FLVParser& parser, TimelineParts& parts, const ProbedTag& from, uint32_t fromClock, uint32_t partLast,
           uint8_t probeType)
        : Parser(parser), Parts(parts), Previous(from), Clock(fromClock), PartLast(partLast), ProbeType(probeType)
    {
    }

    HRESULT Run(const ProbedTag& to, uint32_t& lastClock)
    {
        const ProbedTag from = Previous;
        ProbedTag grid[GridProbes + 1];
        int count = 0;
        const int64_t span = to.Position - from.Position;
        for (int i = 1; i <= GridProbes && span > 2 * ProbeWindow; ++i) {
            ProbedTag probed;
            HRESULT hr = Probe(from.Position + span * i / (GridProbes + 1), to.Position, probed);
            RETURN_IF_FAILED(hr);
            if (hr == S_OK && (count == 0 || probed.Position > grid[count - 1].Position))
                grid[count++] = probed;
        }
        grid[count++] = to;
        bool joined = false;
        for (int i = 0; i < count; ++i) {
            if (joined)
                RETURN_IF_FAILED(FollowJoins(grid[i]));
            const size_t before = Parts.Count();
            RETURN_IF_FAILED(Advance(grid[i]));
            joined = Parts.Count() > before;
        }
        Parts.Close(PartLast);
        lastClock = Clock;
        return S_OK;
    }

private:
    // On to a probed tag: the joins before it first.
    HRESULT Advance(const ProbedTag& tag)
    {
        if (Parts.Joins(Previous.Header, tag.Header, false))
            RETURN_IF_FAILED(Refine(Previous, tag));
        Visit(tag);
        return S_OK;
    }

    // After a join, the stretch on to the next probe is probed at doubling distances: a recording
    // that dropped once often drops again soon, and a short part hides between probes far apart.
    HRESULT FollowJoins(const ProbedTag& high)
    {
        for (int64_t step = ProbeWindow, probes = 0;
             Previous.Position + step < high.Position && Parts.Count() < MaxParts && probes++ < MaxFollowProbes;) {
            ProbedTag probed;
            HRESULT hr = Probe(Previous.Position + step, high.Position, probed);
            RETURN_IF_FAILED(hr);
            if (hr != S_OK || probed.Position <= Previous.Position)
                return S_OK;
            const size_t before = Parts.Count();
            RETURN_IF_FAILED(Advance(probed));
            step = Parts.Count() > before ? ProbeWindow : step * 2;
        }
        return S_OK;
    }

    HRESULT Probe(int64_t position, int64_t limit, ProbedTag& out)
    {
        if (Probes >= MaxProbes)
            return S_FALSE;
        ++Probes;
        return ProbeMediaTag(Parser, position, limit, ProbeType, out);
    }

    // The tags strictly between two visited or about-to-be-visited tags, in file order, where
    // the times step back from `low` (the tag visited last) to `high`. Each probe aims where the
    // times say the join lies; after a probe that landed on the other side of the join than it
    // aimed for, one halves the stretch.
    HRESULT Refine(const ProbedTag& low, const ProbedTag& high, bool halve = false)
    {
        if (Parts.Count() >= MaxParts)
            return S_OK;
        if (high.Position - low.Position <= WalkWindow)
            return WalkBetween(low, high);
        bool after = false;
        int64_t target = halve ? -1 : Aim(low, high, after);
        const bool aimed = target >= 0;
        if (!aimed)
            target = low.Position + (high.Position - low.Position) / 2;
        ProbedTag middle;
        HRESULT hr = Probe(target, high.Position, middle);
        RETURN_IF_FAILED(hr);
        if (hr != S_OK || middle.Position <= low.Position || middle.Position >= high.Position)
            return hr == S_OK || Probes < MaxProbes ? StepBetween(low, high) : S_OK;
        const bool joined = Parts.Joins(low.Header, middle.Header, false);
        const bool missed = aimed && joined != after;
        if (joined)
            RETURN_IF_FAILED(Refine(low, middle, missed));
        Visit(middle);
        if (Parts.Joins(middle.Header, high.Header, false))
            RETURN_IF_FAILED(Refine(middle, high, missed));
        return S_OK;
    }

    // Where to probe for the join between `low` and `high`, from the times: the part of `low`
    // fills the file at the byte rate it had so far, and the part of `high` runs from 0 up to
    // it, as a recorder's times after a reconnect do. From far, the aim is a little after the
    // place that gives (`after`): each probe there is a closer `high`; from close, a little
    // before it. -1 where the times give no place between the two.
    int64_t Aim(const ProbedTag& low, const ProbedTag& high, bool& after) const
    {
        const TimelinePart& part = Parts[Parts.Count() - 1];
        if (low.Position != Previous.Position || low.Position <= part.Position || Clock < part.FirstTime + RateSpanMs)
            return -1;
        const double bytesPerMs = (double)(low.Position - part.Position) / (double)(Clock - part.FirstTime);
        const double back = bytesPerMs * (double)TimelineParts::AsWritten(high.Header);
        if (back >= (double)(high.Position - low.Position))
            return -1;
        const int64_t join = high.Position - (int64_t)back;
        const int64_t distance = high.Position - join;
        after = distance > 2 * AimStep;
        if (after)
            return join + (distance / 8 > AimStep ? distance / 8 : AimStep);
        return join - AimStep > low.Position ? join - AimStep : low.Position + 1;
    }

    // One read of the stretch, its chain walked in memory.
    HRESULT WalkBetween(const ProbedTag& low, const ProbedTag& high)
    {
        Window window;
        HRESULT hr = ReadWindow(Parser, low.Position, high.Position - low.Position + FLVPayloadOffset, window);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        return Walk(window, low, high, INT32_MAX);
    }

    // A stretch of a few large tags: header by header.
    HRESULT StepBetween(const ProbedTag& low, const ProbedTag& high)
    {
        Window none;
        return Walk(none, low, high, MaxHeaderSteps);
    }

    HRESULT Walk(const Window& window, const ProbedTag& low, const ProbedTag& high, int steps)
    {
        ProbedTag tag = low;
        WalkedTo = low.Position + FLVPayloadOffset + low.Header.DataSize;
        for (int64_t position = low.Position + FLVPayloadOffset + low.Header.DataSize;
             position < high.Position && steps-- > 0; position += FLVPayloadOffset + tag.Header.DataSize) {
            FLVTagHeader next;
            HRESULT hr = ElementAt(Parser, window, position, next);
            // A tag of the chain between the two ends where the next one begins.
            if (hr != S_OK || !Fits(next, tag.Header) || NextElement(position, next) > high.Position)
                return FAILED(hr) ? hr : S_OK; // a broken chain: the join stays where the probes put it
            tag.Position = position;
            tag.Header = next;
            if (IsMedia(next))
                Visit(tag);
            WalkedTo = position + FLVPayloadOffset + next.DataSize;
        }
        return S_OK;
    }

    void Visit(const ProbedTag& tag)
    {
        if (tag.Position <= Previous.Position)
            return;
        // Only tags next to each other in the chain tell a jump or a wrap from a restart.
        const bool adjacent = tag.Position == WalkedTo;
        if (!adjacent)
            Steps = StreamSteps(); // the tags between are unknown
        const bool joins = adjacent ? Parts.NextJoins(Steps, tag.Header) : Parts.Joins(Previous.Header, tag.Header, false);
        if (!adjacent)
            (void)Parts.NextJoins(Steps, tag.Header);
        if (joins && Parts.Count() < MaxParts) {
            Clock = TimelineParts::AsWritten(tag.Header);
            Parts.Join(tag.Position, Clock, PartLast);
            PartLast = Clock;
            SettleStart(tag);
        } else {
            Clock = Parts.OnClockNear(tag.Header, Clock);
            Parts.NoteTime(Clock);
            if (Clock > PartLast)
                PartLast = Clock;
        }
        Previous = tag;
    }

    // The tags right after a join, in one read: the earliest of them starts the part.
    void SettleStart(const ProbedTag& first)
    {
        Window window;
        if (ReadWindow(Parser, first.Position, WalkWindow, window) != S_OK)
            return;
        FLVTagHeader tag = first.Header;
        for (int64_t position = first.Position + FLVPayloadOffset + tag.DataSize; window.Holds(position);
             position += FLVPayloadOffset + tag.DataSize) {
            FLVTagHeader next;
            ParseElement(window.At(position), next);
            if (!Fits(next, tag))
                return;
            tag = next;
            if (!IsMedia(tag))
                continue;
            const uint32_t time = Parts.OnClockNear(tag, Parts[Parts.Count() - 1].FirstTime);
            if (time > Parts[Parts.Count() - 1].FirstTime + TimelineParts::ReorderMs)
                return; // past the reorderings of the join
            Parts.NoteTime(time);
        }
    }

    FLVParser& Parser;
    TimelineParts& Parts;
    ProbedTag Previous;
    uint32_t Clock;
    uint32_t PartLast;
    uint8_t ProbeType;
    int Probes = 0;
    int64_t WalkedTo = -1; // the element after the last one walked
    StreamSteps Steps;
};


} // namespace

HRESULT ProbeMediaTag(FLVParser& parser, int64_t position, int64_t limit, uint8_t type, ProbedTag& out)
{
    if (!parser.Reader)
        return E_POINTER;
    // The byte scan's own rule finds the tag (flv/TagTrust.h), within one read's bytes.
    const int64_t budget = parser.ScanBudget;
    parser.ScanBudget = ProbeScan;
    FLVTagHeader tag;
    int64_t at = -1;
    HRESULT hr = parser.FindNextTagHeaderSlow(position, 0, tag, at, limit);
    parser.ScanBudget = budget;
    if (hr == E_FAIL || hr == E_PENDING)
        return S_FALSE;
    RETURN_IF_FAILED(hr);
    for (int steps = 0; at < limit && steps < MaxHeaderSteps; ++steps) {
        if (IsMedia(tag) && tag.TagType == type) {
            out.Position = at;
            out.Header = tag;
            out.Header.TimeStamp = TimelineParts::AsWritten(tag);
            return S_OK;
        }
        const int64_t next = NextElement(at, tag);
        FLVTagHeader header;
        hr = parser.ReadTagHeader(next, header);
        if (hr != S_OK || !Fits(header, tag) || !parser.ContinuesChain(next, header))
            return FAILED(hr) ? hr : S_FALSE;
        at = next;
        tag = header;
    }
    return S_FALSE;
}

HRESULT FindPartsBetween(FLVParser& parser, const ProbedTag& from, uint32_t fromClock, const ProbedTag& to,
                         uint32_t partLastBefore, uint8_t probeType, TimelineParts& parts, uint32_t& lastClock)
{
    if (!parser.Reader)
        return E_POINTER;
    Search search(parser, parts, from, fromClock, partLastBefore, probeType);
    return search.Run(to, lastClock);
}
