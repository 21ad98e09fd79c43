// Trick play in the parse loop: the video stream walks from key frame to key frame, forward or
// backward, or shows one frame per start; the other streams stay silent and announce the gap.
#include "flv/FLVParser.h"
#include "flv/TagPayload.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "stream/SourceGuard.h"
#include "support/Result.h"

namespace {

constexpr int64_t OneSecond = 10000000; // 100-ns units

} // namespace

void FLVStream::RateChanged(TrickMode from, TrickMode to)
{
    SourceGuard guard(Source);
    Discontinuity = true;
    if (Description && Description->TagType == FLVTagVideo) {
        const bool thinned = to == TrickMode::Thinned || to == TrickMode::Reverse;
        if (thinned != (from == TrickMode::Thinned || from == TrickMode::Reverse)) {
            ThinModePending = true;
            ThinModeValue = thinned;
            SamplesBeforeThinMode = Samples.GetCount();
        }
        // The frames skipped while thinned are missing: decoding begins again at a key frame.
        if (from == TrickMode::Thinned && Position != 0)
            AwaitKeyFrame = true;
        return;
    }
    if (SilencesOtherStreams(from) != SilencesOtherStreams(to)) {
        // A silent stream keeps no position: it joins again where the video has got to.
        Position = 0;
        if (!SilencesOtherStreams(to) && State != SourceState::Stopped)
            StartAt = Source->LastSampleTime;
    }
}

// Reached only from a parse run, under the source's lock.
void FLVStream::Tick(int64_t time)
{
    if (State == SourceState::Shutdown || !EventQueue)
        return;
    // At least one a second of the gap, as the platform asks of audio, and a bounded number however
    // far apart the key frames lie.
    if (HasTicked) {
        const int64_t step = time >= LastTick ? OneSecond : -OneSecond;
        int64_t at = LastTick + step;
        for (int i = 0; i < MaxTicksPerStep && (step > 0 ? at < time : at > time); ++i, at += step)
            QueueTick(at);
    }
    QueueTick(time);
    LastTick = time;
    HasTicked = true;
}

void FLVStream::AnnounceThinMode()
{
    if (!ThinModePending)
        return;
    if (SamplesBeforeThinMode > 0) {
        --SamplesBeforeThinMode;
        return;
    }
    ThinModePending = false;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = ThinModeValue ? VARIANT_TRUE : VARIANT_FALSE;
    EventQueue->QueueEventParamVar(MEStreamThinMode, GUID_NULL, S_OK, &value);
}

void FLVStream::QueueTick(int64_t time)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    EventQueue->QueueEventParamVar(MEStreamTick, GUID_NULL, S_OK, &value);
}

HRESULT FLVStream::RunSilent(TrickMode mode, bool& handled)
{
    handled = false;
    if (!SilencesOtherStreams(mode))
        return S_OK;
    handled = true;
    if (Source->HasActiveVideo())
        return S_OK; // the video's walk announces the gap and ends this stream with its own end
    // Without video: forward thinned plays every frame (each is a key frame), nothing plays
    // backward, and a scrub shows nothing.
    if (mode == TrickMode::Thinned) {
        handled = false;
        return S_OK;
    }
    return mode == TrickMode::Reverse ? EndOfStreamReached() : S_OK;
}

HRESULT FLVStream::SkipTag(FLVParser& parser, bool& ended, bool& yielded)
{
    bool resynchronised = false;
    HRESULT hr = LookAhead(parser, resynchronised);
    if (hr == E_PENDING) {
        yielded = true;
        return S_OK;
    }
    RETURN_IF_FAILED(hr);
    if (resynchronised)
        Discontinuity = true;
    const int64_t nextTime = EndReached ? 0 : PresentationTime(NextPart, NextTag.TimeStamp);
    if (NextPart != Part)
        Discontinuity = true;
    CurrentTag = NextTag;
    Position = NextPosition;
    Part = NextPart;
    ended = EndReached || nextTime > StopTime;
    return S_OK;
}

HRESULT FLVStream::ForwardWalkPass(FLVParser& parser, TrickMode mode, bool& ended, bool& sourceEnded,
                                   bool& yielded)
{
    TagPayloadKind kind;
    const bool known = ReadPayloadKind(Source->Reader, Position, CurrentTag, kind);
    const bool wanted = known && (mode == TrickMode::Scrub ? kind.Media : kind.KeyFrame);
    // A configuration record on the way still configures the start-code framing.
    if (!wanted && !(Framing && known && !kind.Media))
        return SkipTag(parser, ended, yielded);
    const int64_t time = PresentationTime(Part, CurrentTag.TimeStamp);
    const int64_t shownPosition = Position;
    const FLVTagHeader shownTag = CurrentTag;
    const size_t shownPart = Part;
    RETURN_IF_FAILED(RunPass(parser, ended, sourceEnded, yielded));
    if (!wanted || yielded || sourceEnded)
        return S_OK;
    if (mode == TrickMode::Scrub) {
        ScrubShown = true;
        // The stream's last frame: a scrub does not end the stream, so the next start goes on from
        // that frame, not from the tag of another stream where the look-ahead stopped.
        if (ended) {
            Position = shownPosition;
            CurrentTag = shownTag;
            Part = shownPart;
        }
        return S_OK;
    }
    AwaitKeyFrame = false;
    if (mode == TrickMode::Thinned)
        Source->TickSilentStreams(time);
    return S_OK;
}

void FLVStream::StartTagFound()
{
    AwaitKeyFrame = false; // a start lands on a key frame
    ReverseDelivered = false;
    SeekingFirstKey = false;
}

HRESULT FLVStream::ReverseWalkPass(FLVParser& parser, bool& ended, bool& sourceEnded, bool& yielded)
{
    TagPayloadKind kind;
    const bool keyFrame = ReadPayloadKind(Source->Reader, Position, CurrentTag, kind) && kind.KeyFrame;
    if (SeekingFirstKey && !keyFrame)
        return SkipTag(parser, ended, yielded);
    if (SeekingFirstKey) {
        // The first key frame is the last of the walk.
        const int64_t time = PresentationTime(Part, CurrentTag.TimeStamp);
        bool forwardEnded = false;
        RETURN_IF_FAILED(RunPass(parser, forwardEnded, sourceEnded, yielded));
        ended = !yielded && !sourceEnded;
        if (ended)
            Source->TickSilentStreams(time);
        return S_OK;
    }
    if (keyFrame) {
        const int64_t keyPosition = Position;
        const FLVTagHeader keyTag = CurrentTag;
        const size_t keyPart = Part;
        // The pass looks ahead for the frame's duration and moves on; the walk goes back from it.
        bool forwardEnded = false;
        RETURN_IF_FAILED(RunPass(parser, forwardEnded, sourceEnded, yielded));
        if (yielded || sourceEnded)
            return S_OK;
        Source->TickSilentStreams(PresentationTime(keyPart, keyTag.TimeStamp));
        ReverseDelivered = true;
        Position = keyPosition;
        CurrentTag = keyTag;
        Part = keyPart;
        ResyncFrom = -1;
    }
    int64_t previous = Position;
    HRESULT hr = parser.FindPreviousTag(Position, FLVTagVideo, CurrentTag, previous, CurrentTag.TimeStamp);
    RETURN_IF_FAILED(hr);
    // The first video tag of the file ends the stream, as its last one does going forward.
    if (hr != S_OK) {
        // A start before the first key frame shows that frame, as a start there going forward does.
        SeekingFirstKey = !ReverseDelivered;
        ended = ReverseDelivered;
        return S_OK;
    }
    Position = previous;
    // Back across a join the times run on the earlier part's clock.
    const size_t part = Source->Parts.Count() > 1 ? Source->Parts.IndexOf(previous) : Part;
    if (part != Part) {
        CurrentTag.TimeStamp = Source->Parts.OnClockNear(CurrentTag, Source->Parts[part].LastTime);
        Part = part;
        Discontinuity = true;
    }
    return S_OK;
}

HRESULT FLVStream::RunKeyFrameWalk(FLVParser& parser, TrickMode mode, bool& finished)
{
    finished = true;
    uint32_t steps = 0;
    bool ended = false;
    // Only to the wake-up count, not a run's fill: key frames built ahead still go out after a
    // change of rate, each a group of pictures further on.
    while (!ended && NeedsData()) {
        if (mode == TrickMode::Normal && !AwaitKeyFrame) {
            finished = false; // at a key frame again: every tag from here
            return S_OK;
        }
        if (mode == TrickMode::Scrub && ScrubShown)
            return S_OK; // one frame per start: the next comes with the next seek
        // The walk between key frames crosses any number of tags: the source's lock is given up
        // in time for a pause, a stop or a shutdown, and the walk goes on in the next run.
        if (steps++ == WalkStepsPerRun)
            return QueueParse();
        bool sourceEnded = false, yielded = false;
        HRESULT hr = mode == TrickMode::Reverse ? ReverseWalkPass(parser, ended, sourceEnded, yielded)
                                                : ForwardWalkPass(parser, mode, ended, sourceEnded, yielded);
        if (hr == ReadPending) {
            WaitingForData = true; // read forward only: the walk goes on when the bytes have come
            return S_OK;
        }
        if (FAILED(hr) || sourceEnded)
            return hr;
        if (yielded)
            return QueueParse();
    }
    if (!ended || mode == TrickMode::Scrub)
        return S_OK;
    if (mode != TrickMode::Normal)
        Source->EndSilentStreams();
    return EndOfStreamReached();
}
