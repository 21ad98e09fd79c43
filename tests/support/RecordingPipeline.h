// A pipeline stand-in that keeps a complete transcript: it listens to a source's events with
// BeginGetEvent and to each stream's either the same way or with a thread of its own blocking
// in GetEvent, answers started streams and delivered samples with new requests when asked to,
// and gives every request a token of its own so that samples can be matched to requests.
// It knows when the event queues have let go of it, so that a test can check afterwards that
// nothing is left alive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform.h"

namespace flvtest {

// The token of one request: who asked (an issuer number) and its place among that issuer's
// requests. Reference counted; deleted at 0.
class SampleToken final : public IUnknown {
public:
    SampleToken(uint32_t issuer, uint64_t sequence) : Issuer(issuer), Sequence(sequence) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    const uint32_t Issuer;
    const uint64_t Sequence;

private:
    ~SampleToken() = default;
    LONG RefCount = 1;
};

struct PipelineEvent {
    uint64_t Arrival = 0;        // order of arrival over all generators
    int32_t StreamId = -1;       // -1: the source's own event
    MediaEventType Type = MEUnknown;
    HRESULT Status = S_OK;
    bool HasValue = false;       // a VT_I8 value
    int64_t Value = 0;
    int32_t ObjectStreamId = -1; // the stream that MENewStream or MEUpdatedStream carries
    // MEMediaSample: the token it carried (issuer and sequence), or none.
    bool HasToken = false;
    bool KnownToken = false;     // one this pipeline handed out
    uint32_t TokenIssuer = 0;
    uint64_t TokenSequence = 0;
    int64_t SampleTime = 0;
    int64_t SampleDuration = 0;
    std::vector<uint8_t> Bytes;
};

class RecordingPipeline {
public:
    enum class StreamListening { Callbacks, BlockingThreads };
    // The issuer number of the requests the pipeline makes on its own.
    static constexpr uint32_t AnsweringIssuer = 0;

    struct Options {
        bool AnswerSamples = true; // request again on MEStreamStarted, MEStreamSeeked and MEMediaSample
        bool KeepBytes = true;     // copy each sample's bytes into the transcript
        StreamListening Streams = StreamListening::Callbacks;
    };

    // Takes a reference on the source and starts listening to it.
    RecordingPipeline(IMFMediaSource* source, const Options& options);
    // Stops listening and releases everything. The source must have been shut down, so that
    // blocked GetEvent threads return.
    ~RecordingPipeline();
    RecordingPipeline(const RecordingPipeline&) = delete;
    RecordingPipeline& operator=(const RecordingPipeline&) = delete;

    // A start at a position in 100-ns units, or from the current position when negative
    // (VT_EMPTY); the source's synchronous result.
    HRESULT Start(int64_t position);
    // The same with a descriptor of the caller's, for a selection of its own.
    HRESULT Start(int64_t position, IMFPresentationDescriptor* descriptor);
    // A request on the stream with a new token of the issuer; RequestSample's result, or
    // E_INVALIDARG for a stream not announced yet.
    HRESULT Request(uint32_t streamId, uint32_t issuer);
    // The stream with that identifier once announced, referenced; null before.
    IMFMediaStream* Stream(uint32_t streamId);

    // Waits until an event at index `from` or later satisfies the predicate.
    // Waits for what ends the run (EndsTheRun); after the end of the presentation, also for the
    // end of each stream that started, whose last samples may still be on their way to us.
    bool WaitForTheRunsEnd(uint32_t timeoutMs);
    bool WaitFor(const std::function<bool(const PipelineEvent&)>& predicate, uint32_t timeoutMs, size_t from = 0);
    std::vector<PipelineEvent> Events();
    size_t EventCount();

    // Called once the source's Shutdown has returned: from then on every event request must be
    // refused with MF_E_SHUTDOWN.
    void MarkShutdown();
    // Event requests made after MarkShutdown that were not refused.
    uint32_t EventsAfterShutdown();
    // After the source's shutdown: true once every event queue has let go of the listeners.
    bool WaitUntilReleased(uint32_t timeoutMs);

    struct Shared;

private:
    IMFMediaSource* Source;
    std::shared_ptr<Shared> State;
};

// Creates the byte-stream handler and opens the byte stream through BeginCreateObject, ending
// the creation from the platform's callback as the source resolver does. S_OK with the source
// (referenced), or the failure with null. url may be null.
HRESULT OpenThroughHandler(IMFByteStream* byteStream, const wchar_t* url, IMFMediaSource** source);
// The same through a handler of the caller's, such as one made by the module's class factory.
HRESULT OpenWithHandler(IMFByteStreamHandler* handler, IMFByteStream* byteStream, const wchar_t* url,
                        IMFMediaSource** source);

// For conditions that nothing signals, such as reference and object counts that the platform's
// threads bring down as their last work items finish: true once the condition holds, false if
// it still does not after the timeout. It looks again every millisecond.
bool Eventually(const std::function<bool()>& condition, uint32_t timeoutMs);

// Whether the event ends a run of the pipeline: the end of the presentation, an error, or a
// start that failed. A request made after a stream's last sample is refused by RequestSample
// itself and raises no event.
bool EndsTheRun(const PipelineEvent& event);

} // namespace flvtest
