// The stream's start: the tag of its own type at or before the start time, found by the
// parser's search from the other stream's landing or the part's first tag, then for video the
// step back to a key frame.
#include "descriptions/VideoSampleEntry.h"
#include "flv/FLVParser.h"
#include "flv/KeyFrameSeek.h"
#include "readers/ReadAheadWindows.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

constexpr uint8_t VideoCodecVp6 = 4;
constexpr uint32_t NearMs = 1000;
// The walk back for the configuration record reads the header of the tag that crosses its
// bound: a picture of the group before, most often well under this.
constexpr int64_t WalkBackSlack = 4096;
// A start without an index reads two windows' worth when what it needs lies within them: the
// search's probe, a few bytes where it lands, and one stretch from the configuration walk before
// the key frame to the first samples past the target.
constexpr uint32_t SearchProbeBytes = 8 * 1024;
constexpr int64_t StretchBytes = 2 * ReadAheadWindows::WindowSize - SearchProbeBytes;
// What the streams queue first past the target's estimated position: eight audio frames (about a
// quarter of a second), or eight pictures from a key frame just before the target.
constexpr uint32_t StretchAfterMs = 450;

} // namespace

void FLVStream::BoundToPart(FLVParser& parser, uint32_t& target)
{
    const TimelineParts& parts = Source->Parts;
    Part = parts.Count() > 1 ? parts.IndexAtTime(target) : 0;
    NextPart = Part;
    if (parts.Count() <= 1)
        return;
    target = parts.OnClock(Part, target);
    parser.DurationMs = parts[Part].LastTime;
    parser.SearchStart = Part > 0 ? parts[Part].Position : 0;
    parser.SearchStartTime = Part > 0 ? parts[Part].FirstTime : 0;
    parser.SearchEnd = Part + 1 < parts.Count() ? parts[Part + 1].Position : -1;
}

bool FLVStream::ChooseSearchOrigin(FLVParser& parser, uint32_t target, int64_t firstTag, int64_t partStart,
                                   uint32_t firstTime, uint32_t& hint, bool& isNear)
{
    // A checked key frame of the file's index at or before the target: each stream walks on
    // from there, as from the other stream's landing. The metadata of a joined file describes
    // its first part at most, and a reader that only goes forward cannot jump to it.
    int64_t indexed = 0;
    uint32_t indexedTime = 0;
    // The read ahead takes the bytes of the video stream's walk back for its configuration
    // record (start codes only), the same for both streams so that the second reads nothing.
    const FLVStream* video = Source->FindStream(FLVSource::VideoStreamId);
    const int64_t readBefore = video && video->Framing ? ConfigurationWalkBytes + WalkBackSlack : 0;
    if (StartAt > 0 && Source->CanSeek && Part == 0 &&
        Source->KeyFrames.CheckedBefore(parser, target, indexed, indexedTime, readBefore) && indexed >= firstTag) {
        Position = indexed;
        hint = indexedTime;
        isNear = true; // the other stream finds the same entry
        return true;
    }
    // The seek record is the source's, shared by its streams under the source's lock.
    uint32_t recorded = Source->LastSeekTimeMs;
    const bool fromRecord = Source->CanSeek && target >= (recorded >> 1) && Source->LastSeekPosition >= 0 &&
                            Source->LastSeekPosition >= firstTag &&
                            (Source->Parts.Count() <= 1 || Source->Parts.IndexOf(Source->LastSeekPosition) == Part);
    if (fromRecord) {
        // The other stream searched near here already: start from where it settled.
        Position = Source->LastSeekPosition;
        hint = recorded;
        int64_t difference = (int64_t)(int32_t)(recorded - target);
        isNear = difference > -(int64_t)NearMs && difference < (int64_t)NearMs;
    } else {
        Position = firstTag;
        hint = firstTime;
        isNear = target < firstTime + NearMs;
        // Read forward only, and the first tags let go: the search cannot jump, so it walks
        // from the first tag held as if that tag were at the target.
        if (firstTag != partStart) {
            hint = target;
            isNear = true;
        }
    }
    return fromRecord;
}

HRESULT FLVStream::StepBackToKeyFrame(FLVParser& parser, int64_t& frameIndex)
{
    HRESULT step = SeekToKeyFrame(parser, Position, CurrentTag, frameIndex);
    if (step == S_OK && CurrentTag.TimeStamp != 0 &&
        static_cast<VideoSampleEntry*>(Description)->CodecId == VideoCodecVp6) {
        // VP6 starts one key frame earlier.
        int64_t previous = Position;
        step = parser.FindPreviousTag(Position, FLVTagVideo, CurrentTag, previous, CurrentTag.TimeStamp);
        if (step == S_OK) {
            Position = previous;
            step = SeekToKeyFrame(parser, Position, CurrentTag, frameIndex);
        }
    }
    return step;
}

HRESULT FLVStream::FindStartTag(FLVParser& parser, bool& ended)
{
    const uint8_t type = (uint8_t)Description->TagType;
    Discontinuity = true;
    StopTime = Source->StopPosition;
    // Presentation times count from the timeline's base; the search works on tag times. A start
    // at 0 is the file's beginning, with the configuration tags written before the first picture.
    int64_t startMs = StartAt > 0 ? StartAt / 10000 + Source->BaseTimeMs : 0;
    uint32_t target = startMs > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)startMs;
    BoundToPart(parser, target);
    const int64_t partStart = Part > 0 ? Source->Parts[Part].Position : (int64_t)Source->FileHeader.DataOffset;
    const int64_t held = Source->FirstHeldTag();
    const int64_t firstTag = held > partStart ? held : partStart;
    const uint32_t firstTime = Part > 0 ? Source->Parts[Part].FirstTime : Source->BaseTimeMs;
    ResyncFrom = -1;

    uint32_t hint;
    bool isNear;
    const bool fromRecord = ChooseSearchOrigin(parser, target, firstTag, partStart, firstTime, hint, isNear);
    if (Source->CanSeek) {
        parser.SearchProbeBytes = SearchProbeBytes;
        // Only a video start walks back from the target, to its key frame; audio starts at it.
        parser.StretchBytes = Source->FindStream(FLVSource::VideoStreamId) ? StretchBytes : 0;
        parser.StretchAfterMs = StretchAfterMs;
    }
    int64_t frameIndex = 0; // counted by the search, not needed here
    // From the other stream's tag the times found are real: each stream walks onto its own tag
    // at or before the start, however the file interleaves the two.
    HRESULT hr = parser.FindPreviousFrame(type, Position, hint, target, CurrentTag, frameIndex, !fromRecord);
    if (hr == S_FALSE && fromRecord) {
        // The other stream settled past this stream's last tag (a start past the end): search
        // from the first tag.
        Position = firstTag;
        hr = parser.FindPreviousFrame(type, Position, firstTime, target, CurrentTag, frameIndex);
    }
    // A far search leaves its landing for the other stream to begin from.
    if (!isNear && SUCCEEDED(hr)) {
        Source->LastSeekPosition = Position;
        Source->LastSeekTimeMs = target;
    }

    if (type == FLVTagVideo && hr == S_OK) {
        HRESULT step = StepBackToKeyFrame(parser, frameIndex);
        if (FAILED(step))
            return step;
    }
    if (FAILED(hr))
        return hr;

    // Re-read the start tag: the search may leave the header of another tag in CurrentTag.
    int64_t found = Position;
    hr = parser.FindNextTag(Position, CurrentTag.TimeStamp, 0, type, CurrentTag, found);
    if (hr == 1) {
        ended = true; // nothing of this stream at or after the start: only this stream ends
        return EndOfStreamReached();
    }
    RETURN_IF_NOT_OK(hr);
    Position = found;
    return S_OK;
}
