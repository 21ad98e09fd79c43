#include "flv/PartSearch.h"

#include "bitstream/Buffer.h"
#include "flv/Wraparound.h"
#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

// One read: the window a probe looks at, and the stretch read whole to walk a join's tags.
constexpr int64_t ProbeWindow = 4 * 1024;
constexpr int64_t WalkWindow = 64 * 1024;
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
// Windows a probe reads on through a payload larger than one (a key frame).
constexpr int MaxProbeWindows = 16;

bool IsKnownType(uint8_t type) { return type == FLVTagAudio || type == FLVTagVideo || type == FLVTagScript; }
bool IsMedia(const FLVTagHeader& tag) { return (tag.TagType == FLVTagAudio || tag.TagType == FLVTagVideo) && tag.DataSize; }

void ParseElement(const uint8_t* element, FLVTagHeader& out)
{
    out.PreviousTagSize = ReadBigEndian32(element);
    out.TagType = element[4];
    out.DataSize = ReadBigEndian24(element + 5);
    out.ExtStreamID = ReadBigEndian32(element + 11);
    out.TimeStamp = ReadBigEndian24(element + 8);
    out.TimeStamp = TimelineParts::AsWritten(out);
}

bool Fits(const FLVTagHeader& element, const FLVTagHeader& before)
{
    return IsKnownType(element.TagType) &&
           (element.PreviousTagSize == 0 || element.PreviousTagSize == before.DataSize + FLVTagHeaderSize);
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

// A candidate followed by two elements that fit it, or that ends the data.
bool IsChainAt(FLVParser& parser, const Window& window, int64_t position, const FLVTagHeader& candidate)
{
    FLVTagHeader before = candidate;
    for (int step = 0; step < 2; ++step) {
        position += FLVPayloadOffset + before.DataSize;
        if (position + 4 >= parser.AvailableLength)
            return position <= parser.AvailableLength;
        FLVTagHeader next;
        if (ElementAt(parser, window, position, next) != S_OK || !Fits(next, before))
            return false;
        before = next;
    }
    return true;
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

    // The tags strictly between two visited or about-to-be-visited tags, in file order.
    HRESULT Refine(const ProbedTag& low, const ProbedTag& high)
    {
        if (Parts.Count() >= MaxParts)
            return S_OK;
        if (high.Position - low.Position <= WalkWindow)
            return WalkBetween(low, high);
        ProbedTag middle;
        HRESULT hr = Probe(low.Position + (high.Position - low.Position) / 2, high.Position, middle);
        RETURN_IF_FAILED(hr);
        if (hr != S_OK || middle.Position <= low.Position || middle.Position >= high.Position)
            return hr == S_OK || Probes < MaxProbes ? StepBetween(low, high) : S_OK;
        if (Parts.Joins(low.Header, middle.Header, false))
            RETURN_IF_FAILED(Refine(low, middle));
        Visit(middle);
        if (Parts.Joins(middle.Header, high.Header, false))
            RETURN_IF_FAILED(Refine(middle, high));
        return S_OK;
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
            if (hr != S_OK || !Fits(next, tag.Header))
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


// The first tag of a valid chain in the windows from `position`, before `limit`.
HRESULT FindChain(FLVParser& parser, int64_t position, int64_t limit, Window& window, int64_t& at, FLVTagHeader& tag)
{
    for (int windows = 0; windows < MaxProbeWindows && position < limit; ++windows) {
        HRESULT hr = ReadWindow(parser, position, ProbeWindow, window);
        if (hr != S_OK)
            return hr;
        const int64_t end = window.Start + window.Length;
        for (int64_t candidate = position; candidate + (int64_t)FLVPayloadOffset <= end && candidate < limit;
             ++candidate) {
            // A candidate's type byte lies 4 bytes after its position.
            const uint8_t* element = window.At(candidate);
            if (!IsKnownType(element[4]))
                continue;
            ParseElement(element, tag);
            if (IsChainAt(parser, window, candidate, tag)) {
                at = candidate;
                return S_OK;
            }
        }
        if (end >= parser.AvailableLength)
            break;
        // The next window overlaps the candidates this one could not see whole.
        position = end - FLVPayloadOffset + 1;
    }
    return S_FALSE;
}

} // namespace

HRESULT ProbeMediaTag(FLVParser& parser, int64_t position, int64_t limit, uint8_t type, ProbedTag& out)
{
    if (!parser.Reader)
        return E_POINTER;
    Window window;
    int64_t at = -1;
    FLVTagHeader tag;
    HRESULT hr = FindChain(parser, position, limit, window, at, tag);
    if (hr != S_OK)
        return hr;
    for (int steps = 0; at < limit && steps < MaxHeaderSteps; ++steps) {
        if (IsMedia(tag) && tag.TagType == type) {
            out.Position = at;
            out.Header = tag;
            return S_OK;
        }
        at += FLVPayloadOffset + tag.DataSize;
        FLVTagHeader next;
        hr = ElementAt(parser, window, at, next);
        if (hr != S_OK || !Fits(next, tag))
            return FAILED(hr) ? hr : S_FALSE;
        tag = next;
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
