// FLVSource: the parts of a recording whose times restart or jump, found at the open.
#include <vector>

#include "flv/FileEnd.h"
#include "flv/FLVParser.h"
#include "flv/PartSearch.h"
#include "flv/TagTrust.h"
#include "source/FLVSource.h"
#include "source/OpeningScan.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

constexpr int64_t VouchToleranceMs = 2000;
// The tail's tags walked for its joins: the tail holds a second or so of them.
constexpr int MaxTailSteps = 2048;

// The media tags from the tail's first to the end of the data, in file order, their times as
// written. The tail read brought their bytes in.
HRESULT ReadTail(FLVParser& parser, int64_t position, std::vector<ProbedTag>& tags)
{
    FLVTagHeader before;
    bool first = true;
    // Past the last tag lies its back-pointer alone: no read goes beyond the data.
    for (int steps = 0; steps < MaxTailSteps && position + (int64_t)FLVPayloadOffset <= parser.AvailableLength; ++steps) {
        ProbedTag tag;
        tag.Position = position;
        HRESULT hr = parser.ReadTagHeader(position, tag.Header);
        if (FAILED(hr))
            return hr;
        if (hr != S_OK || !TagTrust::IsTagType(tag.Header.TagType) ||
            (!first && !TagTrust::BackPointerAgrees(tag.Header, before)) ||
            TagTrust::NextElement(position, tag.Header) > parser.AvailableLength)
            break; // the end of the data, or of the chain the tail read vouched for
        if (TagTrust::IsMediaType(tag.Header.TagType) && tag.Header.DataSize) {
            tag.Header.TimeStamp = TimelineParts::AsWritten(tag.Header);
            tags.push_back(tag);
        }
        before = tag.Header;
        first = false;
        position = TagTrust::NextElement(position, tag.Header);
    }
    return S_OK;
}

} // namespace

HRESULT FLVSource::FindPartsToTheEnd(FLVParser& parser, const OpeningScan& scan, const FileEnd& end,
                                     uint32_t onePartEnd)
{
    if (Parts.Count() == 0)
        return S_OK; // no media walked: nothing to join
    // A rewriter (yamdi, flvmeta) counts a restarted recording's bytes too, but its duration is
    // the last part's and its key-frame index steps back at each restart.
    const bool indexRestarts = Metadata.IndexStepBack() * 1000.0 > TimelineParts::ReorderMs;
    if (Parts.Count() == 1 && scan.MetadataFileSize == TotalLength && scan.MetadataDurationMs && !indexRestarts) {
        // The writer finished the file as one recording: its metadata counts its bytes and times.
        const int64_t content = (int64_t)onePartEnd - scan.BaseTime() + FLVStream::LastSampleDuration / 10000;
        const int64_t difference = content - (int64_t)scan.MetadataDurationMs;
        if (difference <= VouchToleranceMs && difference >= -VouchToleranceMs)
            return S_OK;
    }
    std::vector<ProbedTag> tail;
    RETURN_IF_FAILED(ReadTail(parser, end.FirstPosition, tail));
    if (tail.empty())
        return S_OK;
    const ProbedTag& to = tail.front();
    uint32_t clock = 0;
    uint32_t partLast = scan.PartLast;
    StreamSteps steps = scan.Steps;
    int64_t walked = scan.LastWalked.Position;
    if (to.Position > walked) {
        RETURN_IF_FAILED(
            FindPartsBetween(parser, scan.LastWalked, scan.LastWalkedClock, to, scan.PartLast,
                             (FoundTypes & FLVTypeFlags::Video) ? FLVTagVideo : FLVTagAudio, Parts, clock));
        partLast = Parts[Parts.Count() - 1].LastTime;
        steps = StreamSteps();
        (void)Parts.NextJoins(steps, to.Header);
        walked = to.Position;
    } else {
        clock = scan.LastWalkedClock;
    }
    // The tail's own joins: its last part may be shorter than the second it spans.
    for (const ProbedTag& tag : tail) {
        if (tag.Position <= walked)
            continue;
        if (Parts.NextJoins(steps, tag.Header) && Parts.Count() < TimelineParts::MaxParts) {
            clock = tag.Header.TimeStamp;
            Parts.Join(tag.Position, clock, partLast);
            partLast = clock;
        } else {
            clock = Parts.OnClockNear(tag.Header, clock);
            Parts.NoteTime(clock);
            partLast = clock > partLast ? clock : partLast;
        }
    }
    Parts.Close(partLast);
    return S_OK;
}
