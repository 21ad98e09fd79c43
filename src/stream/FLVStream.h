// One elementary stream of the source as the pipeline sees it: sample requests with their tokens,
// samples produced by the parse loop, and the stream's events. Every method runs under the
// source's lock; the stream owns no thread and no lock of its own.
#pragma once

#include <memory>

#include "bitstream/AnnexBFraming.h"
#include "descriptions/SampleEntry.h"
#include "flv/FLVTagHeader.h"
#include "source/List.h"
#include "source/SourceState.h"
#include "stream/SampleQueue.h"
#include "stream/TrickMode.h"

class FLVParser;
class FLVSource;
class PayloadBuffer;
struct SampleRange;

class FLVStream final : public IMFMediaStream {
public:
    // The duration of a stream's last sample, whose successor's time is unknown: 26 ms.
    static constexpr int64_t LastSampleDuration = 260000;
    // A parse run is queued when fewer than WakeUpCount samples wait, and then fills the queue to
    // RunFillCount: one work item and one lock serve several samples, and a stream stays at
    // most RunFillCount samples ahead of its requests.
    static constexpr uint32_t WakeUpCount = 2;
    static constexpr uint32_t RunFillCount = 8;

    // Takes references on the source and the descriptor; check Result for the event queue's creation.
    FLVStream(FLVSource* source, IMFStreamDescriptor* descriptor, SampleEntry* description, uint8_t streamId,
              HRESULT& result);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) override;
    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

    // Pairs queued samples with queued requests, sends them, and asks the source for more data.
    HRESULT DispatchSamples();
    // Fewer than WakeUpCount samples wait: a parse run is due.
    bool NeedsData();
    // The parse loop; run by the source's request-sample operation with the source lock held.
    HRESULT Parsedataloop();

    // What the source does to its streams, each under the source lock.
    HRESULT Select(bool active);
    HRESULT Start(int64_t position, bool seek);
    HRESULT Pause();
    HRESULT Stop();
    // The end of this stream's data: queued samples go out first, then MEEndOfStream.
    HRESULT EndOfStreamReached();
    HRESULT Shutdown();
    // The source's rate changed how tags are delivered; under the source lock.
    void RateChanged(TrickMode from, TrickMode to);
    // A silent stream's gap reaches `time` (100-ns units): MEStreamTick events up to it.
    void Tick(int64_t time);

    // S_OK when the current type of the stream's handler is one the stream offers, which then
    // decides the framing of its samples; MF_E_INVALIDMEDIATYPE when it offers no such type.
    HRESULT ChooseFraming();
    // The same check, changing nothing: for the source's Start before it queues the operation.
    HRESULT CheckCurrentType();

    // Whether a request-sample operation should still run the parse loop.
    bool WantsParsing() const;
    // A request-sample operation of this stream comes up.
    void ParseStarting();
    // The bytes that a parse run waited for have come: it runs again if the stream still wants it.
    void ResumeAfterData();
    bool IsActive() const { return Active; }
    // MEEndOfStream went out since the last start that began the stream afresh.
    bool HasAnnouncedEnd() const { return EndOfStreamSent; }
    bool HasEnded() const { return EndOfStream; }
    uint8_t Id() const { return StreamId; }

    SampleEntry* Description;
    int64_t Position = 0; // the tag to deliver next; 0 = search for the start position first
    // The presentation time that search looks for: the stream's own, kept through a resume that
    // comes before its search ran; -1 until a start gives it one.
    int64_t StartAt = -1;

private:
    ~FLVStream();
    HRESULT CheckShutdown() const { return State == SourceState::Shutdown ? MF_E_SHUTDOWN : S_OK; }
    // The start search (StartTagSearch.cpp): Position and CurrentTag on the stream's start tag.
    HRESULT FindStartTag(FLVParser& parser, bool& ended);
    // Where the search begins, Position set to it: a checked key frame of the file's index or
    // the other stream's landing (true), else the first tag held; hint the time taken for it,
    // isNear whether the target is within a second.
    bool ChooseSearchOrigin(FLVParser& parser, uint32_t target, int64_t firstTag, int64_t partStart,
                            uint32_t firstTime, uint32_t& hint, bool& isNear);
    // From the video tag found back to a key frame (two for VP6); SeekToKeyFrame's result.
    HRESULT StepBackToKeyFrame(FLVParser& parser, int64_t& frameIndex);
    // The search and the configuration in force at its tag; begun false when the run stops
    // here with the result returned (waiting for bytes, the stream ended, a failure).
    HRESULT BeginAtStartTag(FLVParser& parser, bool& begun);
    // A tag's time (on the clock of its part of the recording) on the presentation's timeline,
    // in 100-ns units.
    int64_t PresentationTime(size_t part, uint32_t tagTime) const;
    // The part of the recording that a start at the target time lands in, with the search bound
    // to it and the target on its clock.
    void BoundToPart(FLVParser& parser, uint32_t& target);
    // One tag: the look-ahead to the next tag of the stream, the sample built and queued.
    // yielded: the look-ahead's scan reached the run's bound and goes on in the next run.
    HRESULT RunPass(FLVParser& parser, bool& ended, bool& sourceEnded, bool& yielded);
    // NextTag and NextPosition (or EndReached), resynchronising past a damaged chain: S_OK,
    // E_PENDING for a scan to go on with, MF_E_SHUTDOWN.
    HRESULT LookAhead(FLVParser& parser, bool& resynchronised);
    // Joins the open did not see (HiddenJoins.cpp): Part looked up again after the table
    // changed, and a join between CurrentTag and NextTag of one part put into it.
    void FollowParts();
    void FillHiddenJoin(FLVParser& parser, bool resynchronised);
    FLVTagHeader OtherStreamBefore(FLVParser& parser);
    // The later of a time on the current part's clock and a tag's time on it.
    uint32_t LaterOnClock(const FLVTagHeader& tag, uint32_t time) const;
    // The resynchronising scan from ResyncFrom to the next plausible tag of the stream: S_OK
    // with NextTag and found, S_FALSE when none follows, or E_PENDING, ReadPending, MF_E_SHUTDOWN
    // with ResyncFrom kept for the next run.
    HRESULT ScanPastDamage(FLVParser& parser, int64_t& found, bool& resynchronised);
    // The current tag's sample, time-stamped (sampleTime: the time it carries); not to be
    // delivered when its payload runs past the end of the data or the framing has no place for
    // it. E_OUTOFMEMORY when no buffer or sample can be made.
    HRESULT BuildSample(FLVParser& parser, int64_t time, int64_t nextTime, IMFSample** sample, int64_t& sampleTime,
                        bool& delivered);
    // The sample's bytes into buffer, behind room bytes kept for the parameter sets, converted
    // in place when inPlace and the room suffices (converted); shortRead when the file ends
    // inside them.
    HRESULT ReadPayload(PayloadBuffer& buffer, const SampleRange& range, bool inPlace, uint32_t room,
                        bool& shortRead, bool& converted);
    // Times, duration and flags of the current tag's sample; its presentation time.
    int64_t StampSample(IMFSample* sample, int64_t time, int64_t nextTime, const SampleRange& range) const;
    // Posts a request-sample operation for this stream, unless one is on its way.
    HRESULT QueueParse();
    uint32_t QueuedParses = 0; // posted by QueueParse and not yet run
    bool WaitingForData = false; // a parse run stopped at bytes that had not come
    // A run is filling the queue: the samples it hands out ask for no further run, since it
    // goes on until the queue is full or posts the next run itself where it stops short.
    bool Filling = false;

    bool RunWantsMore() const;

    // Bytes of damaged data one parse-loop run scans for the next tag before it gives up the
    // source's lock: a crafted region costs a few reads per byte.
    static constexpr int64_t ResyncScanBytesPerRun = 256 * 1024;
    // Configuration records (ConfigurationRecords.cpp). A record met while playing in the
    // start-code framing (size bytes at offset into the payload of the tag at position)
    // configures it from then on.
    HRESULT TakeConfiguration(int64_t position, uint32_t offset, uint32_t size);
    // The configuration in force at the start tag: the last configuration tag of the stream
    // before it, walking back 16 video tags or 32 KiB, whichever reaches farther, else the last
    // one playback met in its part, else the first ones of its part; else the opening record stays.
    HRESULT TakeConfigurationBefore(FLVParser& parser);
    // The last record among the first video tags of the current part, before the start tag;
    // range is the caller's, as the search before left it.
    HRESULT TakeConfigurationOfPart(FLVParser& parser, SampleRange& range);
    // Replaces the buffer of a tag's NAL units with the start-code stream.
    HRESULT ConvertToStartCodes(IMFMediaBuffer*& buffer, bool keyFrame);
    HRESULT FindCurrentType(IMFMediaType** current);

    // Trick play (KeyFrameWalk.cpp). handled: the stream stays silent in the mode, or has ended.
    HRESULT RunSilent(TrickMode mode, bool& handled);
    // The video's walk by key frames, or its one frame of a scrub; finished false when the walk
    // has reached a key frame in the normal mode and every tag follows.
    HRESULT RunKeyFrameWalk(FLVParser& parser, TrickMode mode, bool& finished);
    HRESULT ForwardWalkPass(FLVParser& parser, TrickMode mode, bool& ended, bool& sourceEnded, bool& yielded);
    HRESULT ReverseWalkPass(FLVParser& parser, bool& ended, bool& sourceEnded, bool& yielded);
    // Steps over the current tag to the next of the stream without building its sample.
    HRESULT SkipTag(FLVParser& parser, bool& ended, bool& yielded);
    void QueueTick(int64_t time);
    // Before each sample sent: MEStreamThinMode where the samples of the new mode begin.
    void AnnounceThinMode();
    // A start search settled: the walks begin afresh from its tag.
    void StartTagFound();
    // Tags one run of the walk may step over before it gives up the source's lock.
    static constexpr uint32_t WalkStepsPerRun = 4096;
    // Ticks for one gap beyond the one at its end: a second each.
    static constexpr int MaxTicksPerStep = 16;
    bool ScrubShown = false;        // the frame of this start was built
    bool AwaitKeyFrame = false;     // after thinning: tags are skipped until a key frame
    bool HasTicked = false;
    bool ThinModePending = false;      // MEStreamThinMode with ThinModeValue still to go out
    bool ThinModeValue = false;
    size_t SamplesBeforeThinMode = 0;  // built before the change, sent before the event
    bool ReverseDelivered = false;  // a key frame went out since the start, going backward
    bool SeekingFirstKey = false;   // backward from before the first key frame: forward to it
    int64_t LastTick = 0;

    SampleQueue Samples;
    LONG RefCount = 1;
    FLVSource* Source;
    IMFStreamDescriptor* StreamDescriptor;
    IMFMediaEventQueue* EventQueue = nullptr;
    SourceState State = SourceState::Stopped;
    bool Active = false;
    bool EndOfStream = false;
    bool EndOfStreamSent = false; // MEEndOfStream goes out once per start
    MediaFoundationSamples::ComPtrList<IUnknown, true> Tokens;
    uint8_t StreamId;
    // The start-code framing when the current type takes it; null for the FLV framing.
    std::unique_ptr<AnnexBFraming> Framing;

    // Parse-loop state.
    FLVTagHeader CurrentTag;
    FLVTagHeader NextTag;
    uint32_t ExpectedPreviousSize = 0;
    bool CleanPoint = false;
    bool KeyFramesCarrySets = false; // the last key frame in start codes carried its parameter sets
    int64_t NextPosition = 0;
    bool EndReached = false;
    int64_t ResyncFrom = -1; // where a resynchronising scan cut short goes on; -1: none
    bool Discontinuity = false;
    int64_t StopTime = 0;
    // The parts of the recording that hold CurrentTag and NextTag: their clocks differ at a join.
    size_t Part = 0;
    size_t NextPart = 0;
    uint32_t PartsGeneration = 0; // the table's when Part was looked up
};
