// FLVSource: the parts of a recording whose times restart or jump, found at the open.
#include "flv/FileEnd.h"
#include "flv/FLVParser.h"
#include "flv/PartSearch.h"
#include "source/FLVSource.h"
#include "source/OpeningScan.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

constexpr int64_t VouchToleranceMs = 2000;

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
    ProbedTag to;
    to.Position = end.FirstPosition;
    RETURN_IF_FAILED(parser.ReadTagHeader(end.FirstPosition, to.Header));
    uint32_t toClock = 0;
    uint32_t partLast = scan.PartLast;
    if (to.Position > scan.LastWalked.Position) {
        RETURN_IF_FAILED(
            FindPartsBetween(parser, scan.LastWalked, scan.LastWalkedClock, to, scan.PartLast,
                             (FoundTypes & FLVTypeFlags::Video) ? FLVTagVideo : FLVTagAudio, Parts, toClock));
        partLast = Parts[Parts.Count() - 1].LastTime;
    } else {
        toClock = Parts.FirstOnClock(Parts.Count() - 1, to.Header);
    }
    // The tail's times run on from its first tag on the last part's clock.
    const uint32_t last = toClock + (end.LastTime - end.FirstTime);
    Parts.Close(last > partLast ? last : partLast);
    return S_OK;
}
