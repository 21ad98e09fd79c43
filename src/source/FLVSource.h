// The media source of one opened FLV file: its streams, the opening scan, the state machine with
// its events, and rate control. Every state change and all sample production run one operation at
// a time on the standard work queue, under Lock.
#pragma once

#include <atomic>

#include "descriptions/AudioSampleEntry.h"
#include "descriptions/VideoSampleEntry.h"
#include "flv/FLVTagHeader.h"
#include "flv/KeyFrameIndex.h"
#include "flv/PreviousTagFixups.h"
#include "flv/ScriptMetadata.h"
#include "flv/TimelineParts.h"
#include "readers/ForwardReader.h"
#include "readers/IStreamReader.h"
#include "readers/ReadGate.h"
#include "source/OpQueue.h"
#include "source/RateSetting.h"
#include "source/SourceOp.h"
#include "source/SourceState.h"
#include "stream/ConfigurationTags.h"
#include "stream/TrickMode.h"
#include "support/BaseObject.h"
#include "support/CriticalSection.h"

class FLVStream;
class FLVParser;
class OpeningScan;
struct FileEnd;

class FLVSource final : public MediaFoundationSamples::BaseObject,
                        public OpQueue<SourceOp>,
                        public IMFMediaSource,
                        public IMFRateControl,
                        public IMFRateSupport,
                        public IMFGetService,
                        private DataArrival,
                        private ReadGate {
public:
    static constexpr uint32_t MaxStreams = 32;
    static constexpr uint8_t VideoStreamId = 0;
    static constexpr uint8_t AudioStreamId = 1;

    // Created with a reference count of 1; result is the event queue's creation.
    explicit FLVSource(HRESULT& result);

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
    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                    const PROPVARIANT* startPosition) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    // IMFRateControl
    HRESULT STDMETHODCALLTYPE SetRate(BOOL thin, float rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(BOOL* thin, float* rate) override;
    // IMFRateSupport
    HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate) override;
    HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate) override;
    HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL thin, float rate, float* nearest) override;
    // IMFGetService
    HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, void** ppv) override;

    // Chooses the reader, scans the file and creates the streams; shuts the source down on failure.
    HRESULT Open(IMFByteStream* byteStream, const wchar_t* url);
    IStreamReader* ChooseReader(IMFByteStream* byteStream, const wchar_t* url);
    // The descriptions from the first tags, the file's end from its tail (or, failing that, from
    // walking every tag), then the timeline's base and the presentation's duration.
    HRESULT ScanFile(IStreamReader* reader);
    HRESULT CreateStream(SampleEntry& description, uint8_t streamId);
    HRESULT BuildPresentationDescriptor();

    // For the streams, with Lock held.
    HRESULT PostOperation(SourceOpType type);
    HRESULT EndAllStreams();
    CritSec& SourceLock() { return Lock; }
    bool IsShutdown() const { return State == SourceState::Shutdown; }
    // Trick play, for the streams with Lock held: the mode of the rate set, whether the
    // presentation plays video, the gap that the silent streams announce and their end.
    TrickMode CurrentTrickMode() const;
    bool HasActiveVideo() const;
    void TickSilentStreams(int64_t time);
    void EndSilentStreams();

    // The shared seek record of the streams' start search, under Lock like all the streams' parsing.
    uint32_t LastSeekTimeMs = 0;
    int64_t LastSeekPosition = 0;
    // The time of the last sample a stream handed out.
    int64_t LastSampleTime = 0;
    // Set by Shutdown before it waits for the lock, so that a running operation's scans and
    // walks stop at once.
    std::atomic<bool> ShuttingDown{false};
    // Presentation times, relative to BaseTimeMs.
    int64_t StartPosition = 0;
    static constexpr int64_t NoStopPosition = INT64_MAX;
    int64_t StopPosition = NoStopPosition; // a stop the pipeline asks for; the data's end otherwise

    IStreamReader* Reader = nullptr;
    // The reader, when it reads forward only (a byte stream that cannot seek or has no length):
    // the same object as Reader, which holds the reference.
    ForwardReader* Forward = nullptr;
    // What the data allows, settled by ChooseReader: seeking (a local file, a byte stream that
    // seeks and has a length), whether its length is unknown (a live stream), and whether the
    // byte stream says that its seeks are slow.
    bool CanSeek = true;
    bool Live = false;
    bool SlowSeek = false;
    bool LocalFile = false; // read with the local-file reader
    // The first tag that may still be read: the first tag of the file, or, reading forward
    // only, the earliest tag the streams may come back to.
    int64_t FirstHeldTag() const;
    // Reading forward only: the bytes behind every active stream's next tag are let go.
    void ForgetBehindStreams();
    // Reading forward only: bytes a parse run waited for have come; its stream parses again.
    void DataArrived() override;
    FLVFileHeader FileHeader;
    uint32_t FoundTypes = 0; // FLVTypeFlags of the media tags met
    // The timeline: a tag's sample time is its time minus BaseTimeMs, the earliest time of the
    // first audio and the first video tag that carry media.
    uint32_t BaseTimeMs = 0;
    uint32_t LastTagTimeMs = 0;      // the last media tag's extended time: the seek's upper bound
    int64_t LastTagPosition = -1;    // where the open found that tag; -1 when it did not read the end
    uint32_t MetadataDurationMs = 0; // 0 when the metadata has none
    ScriptMetadata Metadata;         // the first onMetaData's properties
    uint32_t DurationMs = 0;         // the presentation's, from BaseTimeMs
    // Test hook: walk every tag at open, as for a file whose tail tells nothing.
    bool FullScan = false;
    // The last open walked the whole file: its tail held no valid tag, or FullScan. Only then
    // may the open read more than its budget.
    bool WalkedWholeFile = false;
    static constexpr uint32_t OpenReadCallBudget = 64;
    static constexpr uint64_t OpenByteBudget = 512 * 1024 + 15; // and one tag header
    // A recording that restarted may read this much more per part to find its parts.
    static constexpr uint32_t PartReadCallBudget = 16;
    static constexpr uint64_t PartByteBudget = PartReadCallBudget * 64 * 1024;
    int64_t AvailableLength = 0;
    int64_t TotalLength = 0;
    int64_t FrameDuration = 0;
    PreviousTagFixups Fixups;
    // The parts of a recording whose times restart or jump: one part for every other file.
    TimelineParts Parts;
    // The video configuration tags playback has met, for the record in force at a start.
    ConfigurationTags VideoConfigurations;
    // onMetaData's key frames, if the file lists them: where a start search may begin.
    KeyFrameIndex KeyFrames;
    VideoSampleEntry Video;
    AudioSampleEntry Audio;

protected:
    HRESULT RunOperation(SourceOp* op) override;
    HRESULT CheckOperation(SourceOp* op) override;

private:
    // A read of the running operation waits for its bytes without the lock: the other methods
    // answer meanwhile, and the operations queued behind it run when it is done.
    HRESULT BeginWait(bool& outside) override;
    HRESULT EndWait(bool outside) override;
    CritSec& OwnerLock() override { return Lock; }
    // A rate changed while a read waited outside the lock reaches the streams when the
    // operation is done, so that the pass it interrupted ends as it began.
    void DeferRateChange(TrickMode from, TrickMode to);
    void ApplyDeferredRateChanges();
    ~FLVSource() override;

    // The metadata provider or the property store, each with its own copy of what it tells.
    HRESULT GetMetadataService(REFGUID service, REFIID riid, void** ppv);
    // The metadata's duration where the content's end agrees with it, else the content's.
    void SettleDuration(bool contentKnown, uint32_t metadataMs);
    // The open's end when the end of the data is not read: forward only, or seeks that are slow.
    HRESULT SettleWithoutTheEnd(OpeningScan& scan);
    // The parts between the opening walk and the tail, unless the first metadata vouches for the
    // file as one recording (its size and its duration those found): S_OK or a read failure.
    HRESULT FindPartsToTheEnd(FLVParser& parser, const OpeningScan& scan, const FileEnd& end, uint32_t onePartEnd);
    HRESULT CheckShutdown() const { return State == SourceState::Shutdown ? MF_E_SHUTDOWN : S_OK; }
    // GetSlowestRate and GetFastestRate.
    HRESULT AnswerRateBound(MFRATE_DIRECTION direction, BOOL thin, bool fastest, float* rate);
    HRESULT CompleteOperation(SourceOp* op);
    void MakeCurrent(SourceOp* op);
    HRESULT RunStart(StartOp* op);
    HRESULT RunPause(SourceOp* op);
    HRESULT RunStop(SourceOp* op);
    HRESULT RunRequestSample(SourceOp* op);
    HRESULT RunEndOfStream(SourceOp* op);
    HRESULT ApplySelection(IMFPresentationDescriptor* descriptor);
    HRESULT StartSelectedStreams(IMFPresentationDescriptor* descriptor, int64_t position, bool seek);
    FLVStream* FindStream(DWORD streamId);
    // The stream that a descriptor's entry names; E_INVALIDARG when the source has none such.
    HRESULT StreamOfDescriptor(IMFPresentationDescriptor* descriptor, DWORD index, BOOL* selected, FLVStream** stream);
    void ReleaseStreams();

    LONG RefCount = 1;
    CritSec Lock;
    SourceState State = SourceState::Created;
    IMFMediaEventQueue* EventQueue = nullptr;
    IMFPresentationDescriptor* PresentationDescriptor = nullptr;
    FLVStream* Streams[MaxStreams] = {};
    uint8_t StreamIds[MaxStreams] = {};
    uint32_t StreamCount = 0;
    int32_t PendingEndOfStreams = 0;
    uint32_t Presentation = 0; // counts the starts that set PendingEndOfStreams, and the stops that end them
    SourceOp* CurrentOp = nullptr;
    // The thread running an operation, whose reads may wait outside the lock; 0 between them.
    std::atomic<DWORD> OperationThread{0};
    bool ReadWaiting = false; // under Lock: the running operation's read waits outside it
    struct RateChange {
        TrickMode From;
        TrickMode To;
    };
    static constexpr int MaxDeferredRateChanges = 8;
    RateChange DeferredRateChanges[MaxDeferredRateChanges] = {};
    int DeferredRateChangeCount = 0;
    // Written and read without the lock; atomic so that concurrent calls are well defined.
    RateSetting Rate; // set under Lock; read without it
    bool HasVideo = false;            // a video stream was made at the opening: thinning is possible
    // Eight bytes: on the 32-bit targets too, a lock-free exchange and not a hidden lock.
    static_assert(std::atomic<double>::is_always_lock_free, "the rate is read and written without a lock");

    friend class FLVStream;
};
