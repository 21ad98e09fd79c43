// Drives a media source as a pipeline does: listens to the source's and its streams' events on
// the work queue, answers stream starts and delivered samples with new sample requests, and
// keeps a transcript of everything it saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace flvsource {

// visit(data, length) for each of the sample's buffers that locks, in their order.
template <typename Visit>
void ForEachBuffer(IMFSample* sample, Visit visit)
{
    DWORD count = 0;
    sample->GetBufferCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        IMFMediaBuffer* buffer = nullptr;
        if (FAILED(sample->GetBufferByIndex(i, &buffer)))
            continue;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            visit(data, length);
            buffer->Unlock();
        }
        buffer->Release();
    }
}

struct EventRecord {
    int32_t StreamId = -1;        // -1 for the source's own events
    MediaEventType Type = MEUnknown;
    HRESULT Status = S_OK;
    VARTYPE ValueType = VT_EMPTY;
    int64_t Value = 0;            // a VT_I8 value, a VT_R4 rate times 1000, or a VT_BOOL as 0 or 1
    bool HasActualStart = false;  // MF_EVENT_SOURCE_ACTUAL_START on a started event
    uint64_t ActualStart = 0;
    int32_t ObjectStreamId = -1;  // the stream carried by MENewStream or MEUpdatedStream
    int32_t SampleIndex = -1;     // into Samples() for MEMediaSample
};

struct SampleRecord {
    uint32_t StreamId = 0;
    int64_t Time = 0;
    int64_t Duration = 0;
    bool CleanPoint = false;
    bool Discontinuity = false;
    bool HasCleanPoint = false;
    int64_t DecodeTime = -1; // MFSampleExtension_DecodeTimestamp; -1 without it
    std::vector<uint8_t> Bytes;
    IUnknown* Token = nullptr; // compared only, never dereferenced
};

class SourcePlayer {
public:
    // Takes a reference on the source and starts listening to its events.
    explicit SourcePlayer(IMFMediaSource* source);
    ~SourcePlayer();
    SourcePlayer(const SourcePlayer&) = delete;
    SourcePlayer& operator=(const SourcePlayer&) = delete;

    // Whether a started stream and every delivered sample are answered with a new request.
    void SetFreeRunning(bool freeRunning);
    // Free running, holds a stream's next request back while its last sample lies more than
    // `lead` (100-ns units) after the last sample of another stream that has not ended, as a
    // pipeline's clock does; negative (the default): every stream runs at its own pace.
    void SetMaxLead(int64_t lead);
    // Whether sample payloads are copied into the transcript (off for long files).
    void SetKeepBytes(bool keep);
    // Whether delivered samples enter the transcript at all; without, they are only counted, so
    // that a whole play of a long file holds nothing of its own (the benchmark measures memory).
    void SetKeepSamples(bool keep);
    // Called for every event as it enters the transcript, in the transcript's order, with the
    // sample of an MEMediaSample (else null), under the player's lock; empty: none.
    using EventSink = std::function<void(const EventRecord& event, IMFSample* sample)>;
    void SetEventSink(EventSink sink);

    HRESULT Start(const PROPVARIANT& position, IMFPresentationDescriptor* descriptor = nullptr);
    HRESULT StartAt(int64_t position100ns);
    HRESULT StartFromCurrent(); // VT_EMPTY
    HRESULT RequestSample(uint32_t streamId, IUnknown* token = nullptr);

    // Waits until the predicate holds for an event seen after `from` (an index into Events()).
    bool WaitForEvent(const std::function<bool(const EventRecord&)>& predicate, uint32_t timeoutMs,
                      size_t from = 0);
    bool WaitForType(MediaEventType type, uint32_t timeoutMs, size_t from = 0, int32_t streamId = -2);
    size_t CountOf(MediaEventType type, int32_t streamId = -2);

    std::vector<EventRecord> Events();
    std::vector<SampleRecord> Samples();
    std::vector<SampleRecord> SamplesOf(uint32_t streamId);
    size_t EventCount();
    // Samples delivered on a stream so far and payload bytes on all streams, kept or not.
    uint64_t SampleCount(uint32_t streamId);
    uint64_t SampleBytes();
    // Waits until a stream has delivered at least `count` samples since the player was made.
    bool WaitForSampleCount(uint32_t streamId, uint64_t count, uint32_t timeoutMs);
    // The stream object for an identifier, once MENewStream announced it; not referenced.
    IMFMediaStream* Stream(uint32_t streamId);

    static std::string EventName(MediaEventType type);

private:
    class Listener;
    void OnEvent(int32_t streamId, IMFMediaEvent* event);
    void Listen(IMFMediaEventGenerator* generator, int32_t streamId);

    IMFMediaSource* Source;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<EventRecord> EventLog;
    std::vector<SampleRecord> SampleLog;
    std::map<uint32_t, IMFMediaStream*> StreamsById; // referenced
    std::map<uint32_t, uint64_t> SampleCounts;
    uint64_t SampleByteCount = 0;
    std::vector<Listener*> Listeners;
    bool FreeRunning = true;
    bool KeepBytes = true;
    bool KeepSamples = true;
    EventSink Sink;
    uint32_t SampleCountWaiters = 0; // waiting in WaitForSampleCount, which a sample may wake
    int64_t MaxLead = -1;
    struct Pace {
        bool HasTime = false;
        int64_t LastTime = 0;
        bool Ended = false;
        bool Held = false; // its next request waits for the others
    };
    std::map<uint32_t, Pace> Paces;
    // Under the lock: the streams whose held request may now go, taken off hold and referenced.
    void ReleaseHeld(std::vector<IMFMediaStream*>& out);
    bool Ahead(uint32_t streamId) const;
};

} // namespace flvsource
