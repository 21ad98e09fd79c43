// The per-stream parse loop: finds the start tag, then turns tags of the stream's own type into
// time-stamped samples, one pass per tag, until the run's fill of samples waits or the stream's
// data ends.
#include "flv/FLVParser.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "support/Result.h"
#include "support/Trace.h"

namespace {

// FLVStream::Filling for the scope of a run's loop.
class FillingRun {
public:
    explicit FillingRun(bool& filling) : Filling(filling) { Filling = true; }
    ~FillingRun() { Filling = false; }
    FillingRun(const FillingRun&) = delete;
    FillingRun& operator=(const FillingRun&) = delete;

private:
    bool& Filling;
};

const char* DeliveryFailureText(int32_t tagType)
{
    switch (tagType) {
    case FLVTagAudio:
        return "  Process: Audio Deliver failed: 0x%08X";
    case FLVTagVideo:
        return "  Process: Video Deliver failed: 0x%08X";
    default:
        return "  Process: Non Audio/Video Deliver failed: 0x%08X";
    }
}

} // namespace

int64_t FLVStream::PresentationTime(size_t part, uint32_t tagTime) const
{
    // A tag before the base (a decoder configuration written at 0 in a late-starting file) starts
    // the presentation.
    const uint32_t time = Source->Parts.Continuous(part, tagTime);
    return time > Source->BaseTimeMs ? (int64_t)(time - Source->BaseTimeMs) * 10000 : 0;
}

HRESULT FLVStream::ScanPastDamage(FLVParser& parser, int64_t& found, bool& resynchronised)
{
    const uint8_t type = (uint8_t)Description->TagType;
    FLVTagHeader scanned;
    int64_t scannedPosition = ResyncFrom;
    HRESULT look = parser.FindNextTagHeaderSlow(ResyncFrom, CurrentTag.TimeStamp, scanned, scannedPosition);
    if (look == E_PENDING)
        ResyncFrom = scannedPosition;
    if (look == E_PENDING || look == MF_E_SHUTDOWN || look == ReadPending)
        return look;
    ResyncFrom = -1;
    if (look == S_OK)
        look = parser.FindNextTag(scannedPosition, CurrentTag.TimeStamp, 0, type, NextTag, found);
    if (look == MF_E_SHUTDOWN)
        return look;
    if (look == ReadPending) {
        ResyncFrom = scannedPosition; // the tag found is read again when its bytes have come
        return look;
    }
    resynchronised = look == S_OK;
    return look == S_OK ? S_OK : S_FALSE;
}

HRESULT FLVStream::LookAhead(FLVParser& parser, bool& resynchronised)
{
    const uint8_t type = (uint8_t)Description->TagType;
    ExpectedPreviousSize = CurrentTag.DataSize + 11;
    NextPosition = Position + CurrentTag.DataSize + 15;
    int64_t found = NextPosition;
    HRESULT look = S_OK;
    if (ResyncFrom < 0) {
        look = parser.FindNextTag(NextPosition, CurrentTag.TimeStamp, ExpectedPreviousSize, type, NextTag, found);
        if (look == MF_E_SHUTDOWN || look == ReadPending)
            return look;
        if (FAILED(look))
            ResyncFrom = NextPosition;
    }
    if (ResyncFrom >= 0) {
        // A damaged tag chain: find the next plausible tag by scanning, so that only the damaged
        // part is lost; the sample after the gap is marked as a discontinuity. A scan that
        // reaches the run's bound goes on from where it stopped in the next run.
        look = ScanPastDamage(parser, found, resynchronised);
        if (look == E_PENDING || look == MF_E_SHUTDOWN || look == ReadPending)
            return look;
    }
    EndReached = look != S_OK;
    if (!EndReached)
        NextPosition = found;
    FollowParts();
    NextPart = Part;
    if (!EndReached && Source->Parts.IndexOf(NextPosition) == Part)
        FillHiddenJoin(parser, resynchronised);
    if (!EndReached && Source->Parts.Count() > 1) {
        // Past a join the times run on the next part's clock.
        NextPart = Source->Parts.IndexOf(NextPosition);
        if (NextPart != Part)
            NextTag.TimeStamp = Source->Parts.FirstOnClock(NextPart, NextTag);
    }
    return S_OK;
}

HRESULT FLVStream::RunPass(FLVParser& parser, bool& ended, bool& sourceEnded, bool& yielded)
{
    const uint8_t type = (uint8_t)Description->TagType;
    TraceMessage("\nParsedataloop : %d", (int)type);
    bool resynchronised = false;
    HRESULT hr = LookAhead(parser, resynchronised);
    if (hr == E_PENDING) {
        yielded = true;
        return S_OK;
    }
    RETURN_IF_FAILED(hr);

    const int64_t time = PresentationTime(Part, CurrentTag.TimeStamp);
    const int64_t nextTime = EndReached ? time + LastSampleDuration : PresentationTime(NextPart, NextTag.TimeStamp);
    IMFSample* sample = nullptr;
    int64_t sampleTime = 0;
    bool delivered = false;
    hr = BuildSample(parser, time, nextTime, &sample, sampleTime, delivered);
    if (hr == ReadPending)
        return hr; // nothing is changed: the pass is made again when the bytes have come
    if (hr == E_OUTOFMEMORY) {
        sourceEnded = true;
        return Source->EndAllStreams();
    }
    if (SUCCEEDED(hr)) {
        // A tag that is not delivered leaves its discontinuity to the next sample.
        if (delivered || resynchronised)
            Discontinuity = resynchronised;
        // The first sample after a join: a pipeline's decoders and renderers start afresh.
        if (NextPart != Part)
            Discontinuity = true;
        if (delivered) {
            hr = Samples.Adopt(sample, sampleTime);
            if (SUCCEEDED(hr)) {
                sample = nullptr; // the queue's now
                DispatchSamples();
            }
        }
        if (sample)
            sample->Release();
    }
    if (FAILED(hr)) {
        TraceMessage(DeliveryFailureText(type), (unsigned)hr);
        return hr;
    }

    CurrentTag = NextTag;
    Position = NextPosition;
    Part = NextPart;
    ended = nextTime > StopTime || EndReached;
    return S_OK;
}

HRESULT FLVStream::BeginAtStartTag(FLVParser& parser, bool& begun)
{
    bool ended = false;
    HRESULT hr = FindStartTag(parser, ended);
    if (hr == ReadPending) {
        Position = 0;
        WaitingForData = true; // the search starts over when the bytes have come
        return S_OK;
    }
    // A search cut short leaves the position on whatever tag it had reached, which need
    // not even be of this stream's type: the next run searches again instead.
    if (FAILED(hr))
        Position = 0;
    if (hr != S_OK || ended)
        return hr;
    StartTagFound();
    // A start past a configuration change needs the record in effect there, which writers
    // put right before the key frame.
    if (Framing)
        RETURN_IF_FAILED(TakeConfigurationBefore(parser));
    // Playback crosses the joins on the continuous timeline, unbounded.
    parser.SearchStart = 0;
    parser.SearchStartTime = 0;
    parser.SearchEnd = -1;
    parser.DurationMs = Source->LastTagTimeMs;
    begun = true;
    return S_OK;
}

HRESULT FLVStream::Parsedataloop()
{
    if (!Description)
        return E_UNEXPECTED;
    if (!Source->Reader)
        return E_POINTER;
    const TrickMode mode = Source->CurrentTrickMode();
    const bool video = Description->TagType == FLVTagVideo;
    if (!video) {
        bool silent = false;
        HRESULT hr = RunSilent(mode, silent);
        if (silent)
            return hr;
    }
    // One lock of the reader's own for the run's reads; the source's lock keeps the streams apart.
    ReadsHeld held(Source->Reader);
    FLVParser parser(Source->Reader, Source->LastTagTimeMs, &Source->Fixups,
                     {&Source->TotalLength, &Source->AvailableLength});
    parser.ReadsLocked = true;
    parser.FirstTagPosition = Source->FirstHeldTag();
    parser.Cancelled = &Source->ShuttingDown;
    parser.LastTagPosition = Source->LastTagPosition;

    if (Position == 0) {
        bool begun = false;
        HRESULT hr = BeginAtStartTag(parser, begun);
        if (!begun)
            return hr;
    }
    bool ended = false;
    bool sourceEnded = false;
    // The run's resynchronising scans share one bound, so that the source's lock is given up
    // in time for a pause, a stop or a shutdown however much of the file is damaged.
    parser.ScanBudget = ResyncScanBytesPerRun;
    FillingRun filling(Filling);
    if (video && (mode != TrickMode::Normal || AwaitKeyFrame)) {
        bool finished = true;
        HRESULT hr = RunKeyFrameWalk(parser, mode, finished);
        if (FAILED(hr) || finished)
            return hr;
    }
    // A surplus request finds the stream full and builds nothing: the samples ahead of the
    // requests stay bounded.
    while (!ended && RunWantsMore()) {
        bool yielded = false;
        HRESULT hr = RunPass(parser, ended, sourceEnded, yielded);
        if (hr == ReadPending) {
            WaitingForData = true;
            return S_OK;
        }
        if (FAILED(hr) || sourceEnded)
            return hr;
        if (yielded)
            return QueueParse();
    }
    // This stream's data or the stop time is reached; the other streams go on with theirs.
    return ended ? EndOfStreamReached() : S_OK;
}
