// Seeking without an index: the start-tag search and the interpolating binary search.
#include <algorithm>
#include <cstdlib>

#include "flv/FLVParser.h"
#include "support/Trace.h"

namespace {

// |a - b| of the signed 32-bit difference, taken in 64 bits so that 0x80000000 has one.
int64_t SignedDistance(uint32_t a, uint32_t b) { return std::llabs((int64_t)(int32_t)(a - b)); }

// Where the probe for `probeTime` lies within a span of bytes that covers spanTime
// milliseconds from the low bound: from 0 to span, whatever the times.
int64_t InterpolateOffset(uint32_t probeDelta, int64_t span, uint32_t spanTime)
{
    if (span <= 0 || spanTime == 0)
        return 0;
    int64_t offset;
    if (span < 0x7FFFFFFF && spanTime < 0x7FFFFFFF && probeDelta < 0x80000000u) {
        // The platform's rounding multiply-divide; it answers -1 when the result does not fit
        // 32 bits, which here means a probe beyond the span.
        int result = MulDiv((int)probeDelta, (int)span, (int)spanTime);
        offset = result < 0 ? span : result;
    } else {
        double exact = (double)span * (double)probeDelta / (double)spanTime;
        offset = exact >= (double)span ? span : (int64_t)exact;
    }
    return offset > span ? span : offset;
}

} // namespace

HRESULT FLVParser::Probe(int64_t position, uint32_t referenceTime, FLVTagHeader& out, int64_t& found)
{
    // Nothing else reads near most probes: the few bytes that find a tag there, not a window.
    if (SearchProbeBytes && Reader)
        Reader->ReadAhead(position, (LONG)SearchProbeBytes);
    return FindNextTagHeaderSlow(position, referenceTime, out, found);
}

void FLVParser::ReadStretch(uint32_t targetTime, int64_t landing, uint32_t landingTime, double bytesPerMs)
{
    if (StretchBytes <= 0 || !Reader || !(bytesPerMs > 0))
        return;
    const double toTarget = (double)(int32_t)(targetTime - landingTime) * bytesPerMs;
    const double after = std::min((double)StretchAfterMs * bytesPerMs, (double)StretchBytes / 2);
    const int64_t end = landing + (int64_t)std::max(toTarget + after, 0.0) + FLVPayloadOffset;
    const int64_t first = std::max(SearchStart, FirstTagPosition);
    const int64_t from = std::max(end - StretchBytes, first);
    if (end > from)
        Reader->ReadAhead(from, (LONG)(end - from));
}

HRESULT FLVParser::PerformBinarySeek(uint32_t targetTime, int64_t lowPosition, uint32_t lowTime,
                                     int64_t highPosition, uint32_t highTime, FLVTagHeader& header,
                                     int64_t& found)
{
    TraceMessage("\nPerformBinarySeek(%s). Low=(%s,%s) High=(%s,%s)", FormatTime(targetTime), FormatTime(lowTime),
                 FormatByteCount(lowPosition), FormatTime(highTime), FormatByteCount(highPosition));
    for (int probe = 0; probe < MaxBinarySeekProbes && lowTime + 5000u < highTime; ++probe) {
        if (highPosition <= lowPosition)
            break;
        // Across a multiple of 0x1000000 ms the 24-bit times of the file are ambiguous, so the
        // step is held to a quarter of that range.
        uint32_t probeTime = targetTime;
        uint64_t limited = (uint64_t)lowTime + 0x400000u;
        if ((lowTime & 0xFF000000u) != (highTime & 0xFF000000u) && limited < targetTime)
            probeTime = (uint32_t)limited;
        int64_t span = highPosition - lowPosition;
        int64_t probePosition = lowPosition + InterpolateOffset(probeTime - lowTime, span, highTime - lowTime);
        TraceMessage("\nPerformBinarySeek: + FindNextTagHeaderSlow(Time=%s, offset=%s)", FormatTime(probeTime),
                     FormatByteCount(probePosition));

        FLVTagHeader probed;
        int64_t probedPosition = 0;
        HRESULT hr = Probe(probePosition, lowTime, probed, probedPosition);
        if (FAILED(hr))
            return hr;
        header = probed;
        found = probedPosition;
        TraceMessage("\nPerformBinarySeek: - FindNextTagHeaderSlow found Time=%s, offset=%s",
                     FormatTime(header.TimeStamp), FormatByteCount(found));

        uint32_t time = header.TimeStamp;
        if (SignedDistance(time, targetTime) < 5000) {
            ReadStretch(targetTime, found, time, (double)span / (double)(highTime - lowTime));
            return S_OK;
        }
        // A tag on or outside a bound (the scan ran on to the high tag or past it) narrows
        // nothing: probing again would repeat the same probe for ever.
        if (found <= lowPosition || found >= highPosition)
            break;
        if (targetTime < time) {
            highPosition = found;
            highTime = time;
        } else {
            lowPosition = found;
            lowTime = time;
        }
    }
    return S_OK;
}

HRESULT FLVParser::FindPreviousFrame(uint8_t tagType, int64_t& position, uint32_t hintTime, uint32_t& targetTime,
                                     FLVTagHeader& header, int64_t& frameIndex, bool hintOverridesTime)
{
    // Without the whole-file scan the table may lack the fix-ups this walk meets: it learns them.
    struct Learning {
        bool& Flag;
        bool Before;
        ~Learning() { Flag = Before; }
    } learning{LearnFixups, LearnFixups};
    LearnFixups = Fixups != nullptr;

    int64_t current = 0;
    HRESULT hr = FindNextTag(position, hintTime, 0, tagType, header, current);
    if (hr != S_OK)
        return hr;

    if (hintOverridesTime && SignedDistance(header.TimeStamp, hintTime) > 1000) {
        TraceMessage("\nFindPreviousFrame(%s): Warning! Override pTag->TimeStamp from %s to %s",
                     FormatByteCount(current), FormatTime(header.TimeStamp), FormatTime(hintTime));
        header.TimeStamp = hintTime;
    }
    const FLVTagHeader startHeader = header;
    const int64_t startPosition = current;

    // Coarse step; a failing search leaves the last tag it found (or the start tag).
    uint32_t time = header.TimeStamp;
    const int64_t end = SearchEnd >= 0 ? SearchEnd : LastTagPosition > 0 ? LastTagPosition : AvailableLength;
    if (time + 5000u < targetTime)
        (void)PerformBinarySeek(targetTime, current, time, end, DurationMs, header, current);
    else if (targetTime + 5000u < time)
        (void)PerformBinarySeek(targetTime, SearchStart, SearchStartTime, current, time, header, current);
    // A landing in the next part has another clock: the search starts again from its start tag.
    if (SearchEnd >= 0 && current >= SearchEnd) {
        header = startHeader;
        current = startPosition;
    }

    // The search may settle on a tag of the other stream's type. The fine steps and the
    // key-frame step-back must start from a tag of this type: the one before it, else the
    // first one after it, else the start tag.
    if (header.TagType != tagType) {
        const FLVTagHeader landed = header;
        const int64_t landedPosition = current;
        if (FindPreviousTag(landedPosition, tagType, header, current, landed.TimeStamp) != S_OK) {
            FLVTagHeader after;
            int64_t afterPosition = 0;
            if (FindNextTag(landedPosition, landed.TimeStamp, 0, tagType, after, afterPosition) == S_OK) {
                header = after;
                current = afterPosition;
            } else {
                header = startHeader;
                current = startPosition;
            }
        }
    }

    if (header.TimeStamp > targetTime) {
        // Backward: on to the first tag (going back) at or below the target, so that a tag at
        // the target itself is the landing whichever side the walk comes from.
        while (header.TimeStamp > targetTime &&
               FindPreviousTag(current, tagType, header, current, header.TimeStamp) == S_OK)
            --frameIndex;
    } else {
        // Forward: on to the last tag whose time is at or below the target.
        for (;;) {
            FLVTagHeader next;
            int64_t nextPosition = 0;
            if (FindNextTag(current + header.DataSize + FLVPayloadOffset, header.TimeStamp,
                            header.DataSize + FLVTagHeaderSize, tagType, next, nextPosition) != S_OK ||
                next.TimeStamp > targetTime || (SearchEnd >= 0 && nextPosition >= SearchEnd))
                break;
            header = next;
            current = nextPosition;
            ++frameIndex;
        }
    }
    // A step the shutdown cut short leaves the walk anywhere between its start and the target.
    if (Cancelled && Cancelled->load(std::memory_order_relaxed))
        return MF_E_SHUTDOWN;
    position = current;
    targetTime = header.TimeStamp;
    return S_OK;
}
