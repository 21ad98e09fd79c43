// FLVSource: the opening scan and the timeline it settles.
#include "flv/FileEnd.h"
#include "flv/FLVParser.h"
#include "source/FLVSource.h"
#include "source/OpeningScan.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

// How far the content's end may lie from the metadata's duration for the metadata to stand:
// writers round, and give the last tag's time or the end of its sample.
constexpr uint32_t DurationToleranceMs = 2000;

} // namespace

HRESULT FLVSource::ScanFile(IStreamReader* reader)
{
    FileHeader = FLVFileHeader();
    WalkedWholeFile = FullScan;
    FoundTypes = 0;
    BaseTimeMs = 0;
    LastTagTimeMs = 0;
    LastTagPosition = -1;
    MetadataDurationMs = 0;
    DurationMs = 0;
    AvailableLength = 0;
    TotalLength = 0;
    FrameDuration = 0;
    Parts = TimelineParts();
    if (FAILED(reader->Length(&TotalLength, &AvailableLength)))
        return MF_E_INVALID_FILE_FORMAT;

    FLVParser parser(reader, 0, &Fixups);
    if (parser.ReadFileHeader(FileHeader) != S_OK)
        return MF_E_INVALID_FILE_FORMAT;

    OpeningScan scan(*this, parser, reader);
    RETURN_IF_FAILED(scan.Walk(FullScan && CanSeek));
    if (!CanSeek || (SlowSeek && scan.MetadataDurationMs && !FullScan))
        return SettleWithoutTheEnd(scan);
    parser.ScanBudget = -1; // the tail's scans are bounded by their windows
    FileEnd end;
    HRESULT tail = FullScan ? S_FALSE : FindFileEnd(parser, FileHeader.DataOffset, end);
    if (tail == S_OK) {
        const uint32_t onePart = scan.ExtendAcrossLaps(end);
        RETURN_IF_FAILED(FindPartsToTheEnd(parser, scan, end, onePart));
        LastTagTimeMs = Parts.Count() > 1 ? Parts.End() : onePart;
        LastTagPosition = end.LastPosition;
    } else {
        WalkedWholeFile = true;
        RETURN_IF_FAILED(scan.Walk(true));
        Parts.Close(scan.PartLast);
        LastTagTimeMs = Parts.Count() > 1 ? Parts.End() : scan.LastMediaTime;
        // The walk's latest tag is the last part's only when the clock never restarted.
        LastTagPosition = scan.HasMedia && Parts.Count() <= 1 ? scan.LastMediaTag() : -1;
    }
    scan.Finish();
    BaseTimeMs = scan.BaseTime();
    SettleDuration(tail == S_OK || scan.HasMedia, scan.MetadataDurationMs);
    return S_OK;
}

HRESULT FLVSource::SettleWithoutTheEnd(OpeningScan& scan)
{
    scan.Finish();
    BaseTimeMs = scan.BaseTime();
    // The last part runs at least as far as the walk went; playback learns the rest.
    Parts.Close(scan.PartLast);
    if (!CanSeek) {
        // Read forward only: the end is where the stream ends, and its time is not known.
        LastTagTimeMs = scan.LastMediaTime;
        MetadataDurationMs = scan.MetadataDurationMs;
        DurationMs = 0;
        return S_OK;
    }
    // Seeks are slow: the metadata's duration is taken without the reads at the file's end
    // that would confirm it.
    LastTagTimeMs = BaseTimeMs + scan.MetadataDurationMs;
    SettleDuration(false, scan.MetadataDurationMs);
    return S_OK;
}

void FLVSource::SettleDuration(bool contentKnown, uint32_t metadataMs)
{
    MetadataDurationMs = metadataMs;
    int64_t content = contentKnown ? (int64_t)LastTagTimeMs - BaseTimeMs + FLVStream::LastSampleDuration / 10000 : 0;
    if (content < 0)
        content = 0;
    int64_t difference = content - (int64_t)metadataMs;
    bool agrees = difference <= (int64_t)DurationToleranceMs && difference >= -(int64_t)DurationToleranceMs;
    // The metadata of a recording that restarted speaks of its first part at best.
    const bool onePart = Parts.Count() <= 1;
    DurationMs = metadataMs && (!contentKnown || (agrees && onePart)) ? metadataMs : (uint32_t)content;
}
