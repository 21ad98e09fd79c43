// Media events and the platform's event queue: order, blocking waits, asynchronous requests on
// the work queue, and shutdown.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;
using flvtest::RecordingCallback;

// Used as the extended type in one test, so that GetExtendedType has to return something other
// than the GUID_NULL its output variable starts with.
constexpr GUID ExtendedType = {0x0badf00d, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78}};

// Wraps a number as a VT_I8 variant. Such a variant owns neither memory nor a reference, so
// callers can drop it without PropVariantClear.
PROPVARIANT Position(LONGLONG value)
{
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_I8;
    variant.hVal.QuadPart = value;
    return variant;
}

// Gives each test a fresh queue. TearDown shuts the queue down even when the test has already done
// so, which relies on a repeated Shutdown being accepted.
class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFCreateEventQueue(&Queue), S_OK); }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the pointer can still be
        // null here.
        if (Queue) {
            Queue->Shutdown();
            Queue->Release();
        }
    }

    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed GetType is recorded and the test goes on.
    MediaEventType TypeOf(IMFMediaEvent* event)
    {
        MediaEventType type = MEUnknown;
        EXPECT_EQ(event->GetType(&type), S_OK);
        return type;
    }

    IMFMediaEventQueue* Queue = nullptr;
};

TEST(MediaEventTest, CarriesItsTypeStatusValueAndAttributes)
{
    PROPVARIANT start = Position(50000000);
    IMFMediaEvent* event = nullptr;
    // E_FAIL is the status the event carries, not the outcome of creating it; the call itself must
    // return S_OK.
    ASSERT_EQ(MFCreateMediaEvent(MESourceStarted, ExtendedType, E_FAIL, &start, &event), S_OK);
    // The outputs start with values other than the expected ones, so a getter that returned S_OK
    // without writing anything would still be noticed.
    MediaEventType type = MEUnknown;
    GUID extended = GUID_NULL;
    HRESULT status = S_OK;
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(event->GetType(&type), S_OK);
    EXPECT_EQ(type, (MediaEventType)MESourceStarted);
    EXPECT_EQ(event->GetExtendedType(&extended), S_OK);
    EXPECT_TRUE(IsEqualGUID(extended, ExtendedType));
    EXPECT_EQ(event->GetStatus(&status), S_OK);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I8);
    EXPECT_EQ(value.hVal.QuadPart, 50000000);
    PropVariantClear(&value);
    // An event is an attribute store as well. The default of 0 in the read below would show that
    // the attribute was not kept.
    ASSERT_EQ(event->SetUINT64(MF_EVENT_SOURCE_ACTUAL_START, 1234), S_OK);
    EXPECT_EQ(MFGetAttributeUINT64(event, MF_EVENT_SOURCE_ACTUAL_START, 0), 1234u);
    IMFAttributes* attributes = nullptr;
    EXPECT_EQ(event->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    SafeRelease(&attributes);
    event->Release();

    // The pointer can be reused because the first event has been released. This event is created
    // without a value, and GetValue must still succeed on it.
    ASSERT_EQ(MFCreateMediaEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr, &event), S_OK);
    PropVariantInit(&value);
    EXPECT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY) << "no value";
    event->Release();
}

// Queues five events through the three queueing calls, then drains the queue without waiting. Each
// event must come out in its turn with its own status and value type, while the reference count of
// the stream shows how long the queue holds on to the object.
TEST_F(EventQueueTest, EventsLeaveInTheOrderTheyCame)
{
    CountedObject stream;
    PROPVARIANT start = Position(7);
    IMFMediaEvent* own = nullptr;
    ASSERT_EQ(MFCreateMediaEvent(MEStreamStarted, GUID_NULL, S_OK, &start, &own), S_OK);
    ASSERT_EQ(Queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &stream), S_OK);
    ASSERT_EQ(Queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &start), S_OK);
    ASSERT_EQ(Queue->QueueEvent(own), S_OK);
    ASSERT_EQ(Queue->QueueEventParamVar(MEError, GUID_NULL, MF_E_INVALIDREQUEST, nullptr), S_OK);
    ASSERT_EQ(Queue->QueueEventParamUnk(MEEndOfStream, GUID_NULL, S_OK, nullptr), S_OK);
    // The queue holds its own reference to the event, so the caller's can go before the event is
    // delivered.
    own->Release();
    EXPECT_EQ(stream.References(), 2) << "the queued event holds the stream";

    // One row for each event, in the order of queueing. MEError was queued with a null variant
    // pointer and therefore has no value at all, unlike the null object of the last row.
    const struct {
        MediaEventType Type;
        HRESULT Status;
        VARTYPE ValueType;
    } expected[] = {
        {MENewStream, S_OK, VT_UNKNOWN},
        {MESourceStarted, S_OK, VT_I8},
        {MEStreamStarted, S_OK, VT_I8},
        {MEError, MF_E_INVALIDREQUEST, VT_EMPTY},
        {MEEndOfStream, S_OK, VT_UNKNOWN}, // a null object is still an object value
    };
    for (const auto& e : expected) {
        IMFMediaEvent* event = nullptr;
        ASSERT_EQ(Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
        HRESULT status = S_OK;
        PROPVARIANT value;
        PropVariantInit(&value);
        EXPECT_EQ(TypeOf(event), e.Type);
        EXPECT_EQ(event->GetStatus(&status), S_OK);
        EXPECT_EQ(status, e.Status) << "event " << e.Type;
        EXPECT_EQ(event->GetValue(&value), S_OK);
        EXPECT_EQ(value.vt, e.ValueType) << "event " << e.Type;
        if (e.Type == MENewStream) {
            EXPECT_EQ(value.punkVal, &stream);
        }
        if (e.Type == MEEndOfStream) {
            EXPECT_EQ(value.punkVal, nullptr);
        }
        // GetValue hands out a counted reference to the object. The variant and the event must
        // both let go before the count of the stream can return to 1.
        PropVariantClear(&value);
        event->Release();
    }
    // With the flag, an empty queue answers at once; with flags of 0 this call would block, as
    // nothing more is queued.
    IMFMediaEvent* none = nullptr;
    EXPECT_EQ(Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &none), MF_E_NO_EVENTS_AVAILABLE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(stream.References(), 1) << "delivered events give the stream back";
}

// The waiter signals just before it calls GetEvent, so the event may be queued shortly before the
// wait begins or during it. The result is the same: the waiter either finds the event there or is
// woken by it.
TEST_F(EventQueueTest, BlockedGetEventWakesWhenAnotherThreadQueues)
{
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        IMFMediaEvent* event = nullptr;
        // Flags of 0 ask for a blocking read: the call returns when there is an event or when the
        // queue is shut down.
        HRESULT hr = Queue->GetEvent(0, &event);
        MediaEventType type = MEUnknown;
        if (event) {
            event->GetType(&type);
            event->Release();
        }
        return std::make_pair(hr, type);
    });
    waiting.get_future().wait();
    // The thread is joined at once, so the event is in the queue before the time limit for the
    // waiter starts to run.
    std::thread([&] { EXPECT_EQ(Queue->QueueEventParamVar(MESourcePaused, GUID_NULL, S_OK, nullptr), S_OK); })
        .join();
    // The time limit is checked before get(), which would itself block until the waiter returns.
    ASSERT_EQ(waiter.wait_for(RecordingCallback::Timeout), std::future_status::ready);
    auto [hr, type] = waiter.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, (MediaEventType)MESourcePaused);
}

// Shutdown must end a blocking GetEvent with MF_E_SHUTDOWN. A GetEvent that starts after the
// shutdown gets the same answer, so it does not matter which thread is first.
TEST_F(EventQueueTest, ShutdownReleasesABlockedWaiter)
{
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        IMFMediaEvent* event = nullptr;
        HRESULT hr = Queue->GetEvent(0, &event);
        SafeRelease(&event);
        return hr;
    });
    waiting.get_future().wait();
    EXPECT_EQ(Queue->Shutdown(), S_OK);
    ASSERT_EQ(waiter.wait_for(RecordingCallback::Timeout), std::future_status::ready);
    EXPECT_EQ(waiter.get(), MF_E_SHUTDOWN);
}

TEST_F(EventQueueTest, EveryCallAfterShutdownAnswersShutdown)
{
    CountedObject object;
    ASSERT_EQ(Queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &object), S_OK);
    ASSERT_EQ(Queue->Shutdown(), S_OK);
    EXPECT_EQ(object.References(), 1) << "shutdown drops the queued events";
    RecordingCallback callback;
    IMFMediaEvent* event = nullptr;
    IMFAsyncResult* result = nullptr;
    // The result is made by hand because no request has produced one. EndGetEvent thus gets a real
    // object, and the shutdown is what it has to report.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &result), S_OK);
    IMFMediaEvent* own = nullptr;
    ASSERT_EQ(MFCreateMediaEvent(MEError, GUID_NULL, S_OK, nullptr, &own), S_OK);
    // The calls run while the array is being filled, in row order; the loop below only compares
    // what they returned. The first row asks for a blocking read, so it also shows that a queue
    // that is shut down does not wait.
    const struct {
        const char* Call;
        HRESULT Result;
    } calls[] = {
        {"GetEvent", Queue->GetEvent(0, &event)},
        {"GetEvent without waiting", Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)},
        {"BeginGetEvent", Queue->BeginGetEvent(&callback, nullptr)},
        {"EndGetEvent", Queue->EndGetEvent(result, &event)},
        {"QueueEvent", Queue->QueueEvent(own)},
        {"QueueEventParamVar", Queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr)},
        {"QueueEventParamUnk", Queue->QueueEventParamUnk(MEError, GUID_NULL, S_OK, &object)},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.Result, MF_E_SHUTDOWN) << call.Call;
    // The three reads shared this pointer, and none of them may have stored an event in it.
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(Queue->Shutdown(), S_OK) << "a second shutdown is harmless";
    // The refused QueueEventParamUnk must not have kept a reference to the object.
    EXPECT_EQ(object.References(), 1);
    own->Release();
    result->Release();
}

// Covers both orders: a request made on an empty queue, which waits for its event, and a request
// made when an event is already there. In both, the callback collects the event with EndGetEvent.
TEST_F(EventQueueTest, BeginGetEventCompletesOnAWorkQueueThread)
{
    RecordingCallback callback;
    std::vector<MediaEventType> received;
    std::vector<HRESULT> endResults;
    // Writes to the two vectors from the thread of the callback. The test reads them only after
    // its waits for the call and for the release.
    callback.OnInvoke = [&](IMFAsyncResult* result) {
        IMFMediaEvent* event = nullptr;
        endResults.push_back(Queue->EndGetEvent(result, &event));
        if (event) {
            received.push_back(TypeOf(event));
            event->Release();
        }
    };
    ASSERT_EQ(Queue->BeginGetEvent(&callback, nullptr), S_OK);
    EXPECT_EQ(callback.Calls(), 0u) << "nothing to deliver yet";
    ASSERT_EQ(Queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    // The completion must not run inside QueueEventParamVar on the thread that queued the event.
    EXPECT_NE(callback.Threads().at(0), std::this_thread::get_id());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (MediaEventType)MEStreamStarted);
    EXPECT_EQ(endResults.at(0), S_OK);

    // With an event already waiting, the request completes at once.
    ASSERT_EQ(Queue->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(Queue->BeginGetEvent(&callback, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(2));
    ASSERT_TRUE(callback.WaitForRelease());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], (MediaEventType)MEStreamPaused);
}

// A request delivers one event, so the callback has to ask again for each further one. The
// renewals run alongside the loop that queues, so a request may find an event waiting or have to
// wait for it; the order must hold either way.
TEST_F(EventQueueTest, ARequestRenewedFromItsCallbackSeesEveryEventInOrder)
{
    RecordingCallback callback;
    std::vector<LONGLONG> positions;
    callback.OnInvoke = [&](IMFAsyncResult* result) {
        IMFMediaEvent* event = nullptr;
        if (SUCCEEDED(Queue->EndGetEvent(result, &event))) {
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            positions.push_back(value.hVal.QuadPart);
            event->Release();
        }
        // The first four completions renew the request and the fifth does not, so no request is
        // left pending when the locals go out of scope.
        if (positions.size() < 5)
            Queue->BeginGetEvent(&callback, nullptr);
    };
    ASSERT_EQ(Queue->BeginGetEvent(&callback, nullptr), S_OK);
    for (LONGLONG i = 0; i < 5; ++i) {
        // Each event gets a value of its own, from 0 to 1600000, so a lost, repeated or swapped
        // event shows in the final comparison.
        PROPVARIANT position = Position(i * 400000);
        ASSERT_EQ(Queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &position), S_OK);
    }
    ASSERT_TRUE(callback.WaitForCalls(5));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(positions, (std::vector<LONGLONG>{0, 400000, 800000, 1200000, 1600000}));
}

// While a request is pending, the answer to another depends on what differs. The same callback and
// state give a success code, the same callback with another state gives an error, and another
// callback or a synchronous read counts as a second subscriber.
TEST_F(EventQueueTest, APendingRequestIsTheOnlySubscriber)
{
    RecordingCallback callback, other;
    CountedObject state;
    HRESULT ended = E_FAIL;
    callback.OnInvoke = [&](IMFAsyncResult* result) {
        IMFMediaEvent* delivered = nullptr;
        ended = Queue->EndGetEvent(result, &delivered);
        SafeRelease(&delivered);
    };
    ASSERT_EQ(Queue->BeginGetEvent(&callback, nullptr), S_OK);
    IMFMediaEvent* event = nullptr;
    // The rows make their calls while the array is being filled. No event is queued until later,
    // so the first request is still pending for each of them.
    const struct {
        const char* Call;
        HRESULT Result;
        HRESULT Expected;
    } calls[] = {
        {"the same request again", Queue->BeginGetEvent(&callback, nullptr), MF_S_MULTIPLE_BEGIN},
        {"the same callback with another state", Queue->BeginGetEvent(&callback, &state), MF_E_MULTIPLE_BEGIN},
        {"another callback", Queue->BeginGetEvent(&other, nullptr), MF_E_MULTIPLE_SUBSCRIBERS},
        {"a synchronous GetEvent", Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_MULTIPLE_SUBSCRIBERS},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.Result, call.Expected) << call.Call;
    EXPECT_EQ(state.References(), 1) << "a refused request keeps nothing";
    // This one event completes the first request. The repeat that was answered with
    // MF_S_MULTIPLE_BEGIN must not lead to a second call.
    ASSERT_EQ(Queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(ended, S_OK);
    EXPECT_EQ(callback.Calls(), 1u) << "one request, one completion";
    EXPECT_EQ(other.Calls(), 0u);
}

TEST_F(EventQueueTest, ShutdownDropsAPendingRequestAndItsReferences)
{
    RecordingCallback callback;
    CountedObject state;
    ASSERT_EQ(Queue->BeginGetEvent(&callback, &state), S_OK);
    // Only more than one reference is asked for, because how many the queue takes is left to the
    // implementation.
    EXPECT_GT(callback.References(), 1);
    EXPECT_GT(state.References(), 1);
    ASSERT_EQ(Queue->Shutdown(), S_OK);
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(state.References(), 1);
    EXPECT_EQ(callback.Calls(), 0u) << "the request is dropped, not completed";
}

// Four threads queue 100 numbered events each while the test reads. Events of different producers
// may interleave freely, so order is checked for each producer on its own.
TEST_F(EventQueueTest, EventsFromSeveralThreadsKeepEachThreadsOrder)
{
    constexpr int Producers = 4, EventsEach = 100;
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < EventsEach; ++i) {
                // The producer goes into the upper 32 bits and the index into the lower ones:
                // producer 2 with index 5 gives 0x200000005, which the reader splits into 2 and 5
                // again.
                PROPVARIANT value = Position((LONGLONG)p << 32 | i);
                EXPECT_EQ(Queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value), S_OK);
            }
        });
    }
    std::vector<int> next(Producers, 0);
    // Reads exactly 400 events, since a further blocking read would find no producer left to wake
    // it.
    for (int received = 0; received < Producers * EventsEach; ++received) {
        IMFMediaEvent* event = nullptr;
        ASSERT_EQ(Queue->GetEvent(0, &event), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        EXPECT_EQ(event->GetValue(&value), S_OK);
        // The number is stored in the variant itself, so it can still be read after the event is
        // released.
        event->Release();
        int producer = (int)(value.hVal.QuadPart >> 32), index = (int)(value.hVal.QuadPart & 0xFFFFFFFF);
        // Must be checked first, because the producer is used as an index into next.
        ASSERT_TRUE(producer >= 0 && producer < Producers);
        EXPECT_EQ(index, next[producer]++) << "producer " << producer;
    }
    for (std::thread& producer : producers)
        producer.join();
    IMFMediaEvent* none = nullptr;
    EXPECT_EQ(Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &none), MF_E_NO_EVENTS_AVAILABLE);
}

// Without a callback there is nothing a request could complete to, so it is refused right away
// instead of being left pending.
TEST_F(EventQueueTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(Queue->BeginGetEvent(nullptr, nullptr), E_INVALIDARG);
}

} // namespace
