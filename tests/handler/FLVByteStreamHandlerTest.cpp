/*
 * Drives FLVByteStreamHandler through BeginCreateObject and EndCreateObject the way a source
 * resolver would. EndingCallback ends a creation from Invoke and keeps the outcome for the test
 * thread, while ForgetfulCallback leaves it pending in the handler. The tests own the callbacks,
 * whose reference counts delete nothing, so a test waits for the count to return to 1 before a
 * callback used by the platform goes away. Live object counts and exclusive file opens show
 * whether sources have been freed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "handler/FLVByteStreamHandler.h"
#include "source/SourceFixtures.h"
#include "support/TempFile.h"

namespace {

using namespace flvtest;

// Ends the creation from the platform's callback, as the source resolver does.
class EndingCallback final : public IMFAsyncCallback {
public:
    // The handler pointer is stored without a reference, so the test must keep the handler alive
    // until Invoke has run.
    explicit EndingCallback(IMFByteStreamHandler* handler) : Handler(handler) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the owning test and reaching 0 would delete nothing. It is
    // interlocked because the platform may add and release references on its own threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&References); }
    // E_NOTIMPL is a permitted answer here and makes Media Foundation use its default callback
    // behaviour.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        // The results are written under the lock before Done is set, so a test that returns from
        // Wait sees all of them. A failed EndCreateObject is passed on through EndResult, not
        // through the return value.
        std::lock_guard<std::mutex> guard(Lock);
        EndResult = Handler->EndCreateObject(result, &Type, &Object);
        Done = true;
        Changed.notify_all();
        return S_OK;
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> guard(Lock);
        // The predicate covers a callback that ran before the wait began. After 20 seconds the
        // wait gives up and returns false, so a lost callback fails the test instead of hanging
        // it.
        return Changed.wait_for(guard, std::chrono::seconds(20), [&] { return Done; });
    }
    // The platform drops its callback reference after Invoke returns; interlocked reads order
    // the test after that Release.
    bool WaitForRelease()
    {
        // Exchanging 0 for 0 changes nothing and so serves as an atomic read. The value 1 means
        // that just the test's own reference is left.
        for (int i = 0; i < 20000 && InterlockedCompareExchange(&References, 0, 0) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return InterlockedCompareExchange(&References, 0, 0) == 1;
    }

    LONG References = 1;
    IMFByteStreamHandler* Handler;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    HRESULT EndResult = E_FAIL;
    // Starts as a type that the successful creation must replace, so the check for a media source
    // cannot pass on the initial value.
    MF_OBJECT_TYPE Type = MF_OBJECT_BYTESTREAM;
    // Receives a reference from EndCreateObject that the test has to release.
    IUnknown* Object = nullptr;
};

// The caller owns the returned reference. EXPECT is used because the ASSERT macros work only in
// functions returning void.
IMFByteStreamHandler* NewHandler()
{
    IMFByteStreamHandler* handler = nullptr;
    EXPECT_EQ(FLVByteStreamHandler::CreateInstance(nullptr, IID_IMFByteStreamHandler,
                                                   reinterpret_cast<void**>(&handler)),
              S_OK);
    return handler;
}

// Both streams span 400 ms: 10 video times 40 ms apart and 20 audio times 20 ms apart.
Bytes PlayableClip()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 10);
    plan.AudioTimes = EveryMs(0, 20, 20);
    return MakeClip(plan).Image();
}

TEST(FLVByteStreamHandlerTest, CreationFunctionRules)
{
    // Counts are compared with this starting value, so objects that already exist do not matter.
    LONG live = MediaFoundationSamples::BaseObject::LiveObjectCount();
    void* object = nullptr;
    EXPECT_EQ(FLVByteStreamHandler::CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // Any non-null pointer will do as the outer object, since aggregation has to be refused; this
    // one must not be called through.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&object);
    EXPECT_EQ(FLVByteStreamHandler::CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(FLVByteStreamHandler::CreateInstance(nullptr, IID_IMFMediaSource, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(MediaFoundationSamples::BaseObject::LiveObjectCount(), live) << "nothing left alive";

    IMFByteStreamHandler* handler = NewHandler();
    EXPECT_EQ(MediaFoundationSamples::BaseObject::LiveObjectCount(), live + 1);
    EXPECT_EQ(handler->CancelObjectCreation(nullptr), E_NOTIMPL);
    QWORD bytes = 0;
    EXPECT_EQ(handler->GetMaxNumberOfBytesRequiredForResolution(&bytes), E_NOTIMPL);
    handler->Release();
    EXPECT_EQ(MediaFoundationSamples::BaseObject::LiveObjectCount(), live);
}

// Each refusal comes straight from BeginCreateObject: a missing stream, a missing callback, flags
// that do not ask for a media source, and bytes that are not FLV. A caller therefore must not wait
// for the callback after a failure.
TEST(FLVByteStreamHandlerTest, RefusesWhatItCannotMake)
{
    IMFByteStreamHandler* handler = NewHandler();
    EndingCallback callback(handler);
    TestByteStream* stream = new TestByteStream(PlayableClip());
    EXPECT_EQ(handler->BeginCreateObject(nullptr, nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, &callback,
                                         nullptr),
              E_POINTER);
    EXPECT_EQ(handler->BeginCreateObject(stream, nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, nullptr,
                                         nullptr),
              E_POINTER);
    EXPECT_EQ(handler->BeginCreateObject(stream, nullptr, MF_RESOLUTION_BYTESTREAM, nullptr, nullptr, &callback,
                                         nullptr),
              E_INVALIDARG);
    TestByteStream* garbage = new TestByteStream(Bytes(64, 0x42));
    EXPECT_EQ(handler->BeginCreateObject(garbage, nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, &callback,
                                         nullptr),
              MF_E_INVALID_FILE_FORMAT) << "the parser's own code";
    EXPECT_FALSE(callback.Done) << "the callback is invoked only on success";
    garbage->Release();
    stream->Release();
    handler->Release();
}

TEST(FLVByteStreamHandlerTest, CreatesAnOpenedSourceThroughTheCallback)
{
    IMFByteStreamHandler* handler = NewHandler();
    EndingCallback callback(handler);
    TestByteStream* stream = new TestByteStream(PlayableClip());
    // Set to a non-null value first, so that the null expected after the call proves the handler
    // wrote it.
    IUnknown* cookie = reinterpret_cast<IUnknown*>(&callback);
    ASSERT_EQ(handler->BeginCreateObject(stream, nullptr, MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_READ, nullptr,
                                         &cookie, &callback, nullptr),
              S_OK);
    EXPECT_EQ(cookie, nullptr);
    ASSERT_TRUE(callback.Wait());
    ASSERT_EQ(callback.EndResult, S_OK);
    EXPECT_EQ(callback.Type, MF_OBJECT_MEDIASOURCE);
    ASSERT_NE(callback.Object, nullptr);
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(callback.Object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source)), S_OK);
    DWORD characteristics = 0;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    // 6 is MFMEDIASOURCE_CAN_SEEK (2) plus MFMEDIASOURCE_CAN_PAUSE (4); the live flag (1) is
    // clear.
    EXPECT_EQ(characteristics, 6u);

    // Nothing is pending any more.
    IMFAsyncResult* result = nullptr;
    // This result was made by the test and belongs to no creation of the handler. The outputs are
    // preset to plausible values, so the checks show that a refused EndCreateObject resets both.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &result), S_OK);
    MF_OBJECT_TYPE type = MF_OBJECT_MEDIASOURCE;
    IUnknown* object = reinterpret_cast<IUnknown*>(&callback);
    EXPECT_EQ(handler->EndCreateObject(result, &type, &object), E_UNEXPECTED);
    EXPECT_EQ(type, MF_OBJECT_INVALID);
    EXPECT_EQ(object, nullptr);
    result->Release();

    // A media source has to be shut down explicitly; releasing the references alone does not
    // replace that call.
    source->Shutdown();
    source->Release();
    callback.Object->Release();
    ASSERT_TRUE(callback.WaitForRelease());
    stream->Release();
    handler->Release();
}

TEST(FLVByteStreamHandlerTest, TheOriginNameWinsOverTheGivenUrlWhenItFits)
{
    TempFile file(PlayableClip());
    // A path next to the temporary file at which nothing is expected to exist, so opening it
    // fails.
    const std::wstring garbagePath = file.Path() + L".missing";
    const struct {
        const char* Label;
        std::wstring Origin; // empty: no origin name
        std::wstring Url;
        HRESULT Expected;
    } cases[] = {
        {"origin name names the file", file.Path(), garbagePath, S_OK},
        {"no origin name: the url", L"", file.Path(), S_OK},
        {"an origin name of 1300 characters is ignored", std::wstring(1300, L'x'), file.Path(), S_OK},
        {"neither opens: the byte stream is read", L"", garbagePath, MF_E_INVALID_FILE_FORMAT},
    };
    // The stream holds no FLV data in any row, so S_OK proves that the clip was opened by name. In
    // the first row the url is the missing path, so success must come from the origin name; in the
    // last, the stream's own bytes give the error.
    for (const auto& c : cases) {
        IMFByteStreamHandler* handler = NewHandler();
        EndingCallback callback(handler);
        TestByteStream* stream = new TestByteStream(Bytes(64, 0x42)); // not FLV
        IMFAttributes* attributes = nullptr;
        ASSERT_EQ(MFCreateAttributes(&attributes, 1), S_OK);
        if (!c.Origin.empty()) {
            ASSERT_EQ(attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, c.Origin.c_str()), S_OK);
        }
        stream->SetAttributes(attributes);
        HRESULT hr = handler->BeginCreateObject(stream, c.Url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr,
                                                &callback, nullptr);
        EXPECT_EQ(hr, c.Expected) << c.Label;
        // The failing row has no callback to wait for and no object to release.
        if (hr == S_OK) {
            ASSERT_TRUE(callback.Wait()) << c.Label;
            IMFMediaSource* source = nullptr;
            ASSERT_EQ(callback.Object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source)), S_OK);
            source->Shutdown();
            source->Release();
            callback.Object->Release();
            ASSERT_TRUE(callback.WaitForRelease());
        }
        attributes->Release();
        stream->Release();
        handler->Release();
    }
}

// Takes note of the completion and never ends the creation.
class ForgetfulCallback final : public IMFAsyncCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&References); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Reports success without calling EndCreateObject, so the created source stays with the
    // handler.
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
    LONG References = 1;
};

// Polls because the platform's threads may drop their references a little later than the test. The
// final comparison decides, after at least 20,000 waits of a millisecond.
bool WaitForLiveObjects(LONG expected)
{
    for (int i = 0; i < 20000 && MediaFoundationSamples::BaseObject::LiveObjectCount() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return MediaFoundationSamples::BaseObject::LiveObjectCount() == expected;
}

// Whether the file opens for writing with no sharing at all: nobody else holds it.
bool OpensForWriting(const std::wstring& path)
{
    // Share mode 0 makes the open fail while another handle is reading the file, and OPEN_EXISTING
    // leaves the contents untouched.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(writer);
    return true;
}

TEST(FLVByteStreamHandlerTest, CreationsNobodyEndsAreShutDownAndLetGoOfTheirFiles)
{
    TempFile first(PlayableClip());
    TempFile second(PlayableClip());
    LONG live = MediaFoundationSamples::BaseObject::LiveObjectCount();
    IMFByteStreamHandler* handler = NewHandler();
    ForgetfulCallback callback;
    // The stream is empty, so both sources must come from the files named by the urls.
    TestByteStream* stream = new TestByteStream({});
    ASSERT_EQ(handler->BeginCreateObject(stream, first.Path().c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr,
                                         &callback, nullptr),
              S_OK);
    EXPECT_FALSE(OpensForWriting(first.Path())) << "the pending source reads the file";
    // Another creation may be under way on another thread: the first one stays pending.
    ASSERT_EQ(handler->BeginCreateObject(stream, second.Path().c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr,
                                         &callback, nullptr),
              S_OK);
    // Three above the start: one handler and two sources. The second creation must not have
    // replaced the first, so both files are still held.
    ASSERT_TRUE(WaitForLiveObjects(live + 3)) << "the handler and both sources";
    EXPECT_FALSE(OpensForWriting(first.Path()));
    EXPECT_FALSE(OpensForWriting(second.Path()));

    // Drops the test's only reference to the handler. No one has called EndCreateObject or
    // Shutdown, so freeing the sources is left to the handler.
    handler->Release();
    ASSERT_TRUE(WaitForLiveObjects(live)) << "a handler released with creations pending frees their sources";
    EXPECT_TRUE(OpensForWriting(first.Path()));
    EXPECT_TRUE(OpensForWriting(second.Path()));
    // Interlocked reads order the test after the platform's last Release of the callback.
    for (int i = 0; i < 20000 && InterlockedCompareExchange(&callback.References, 0, 0) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stream->Release();
}

TEST(FLVByteStreamHandlerTest, ConcurrentCreationsOnOneHandlerEachEndWithTheirOwnSource)
{
    constexpr int Creations = 8;
    const LONG live = MediaFoundationSamples::BaseObject::LiveObjectCount();
    IMFByteStreamHandler* handler = NewHandler();
    std::vector<std::unique_ptr<EndingCallback>> callbacks;
    std::vector<TestByteStream*> streams;
    for (int i = 0; i < Creations; ++i) {
        // Clips told apart by their durations: 10, 20, ... frames.
        ClipPlan plan;
        // Creation i gets 10 * (i + 1) frames, from 10 up to 80, so each clip is longer than the
        // one before.
        plan.VideoTimes = EveryMs(0, 40, 10 * (i + 1));
        plan.TypeFlags = TypeFlags::Video;
        streams.push_back(new TestByteStream(MakeClip(plan).Image()));
        callbacks.push_back(std::make_unique<EndingCallback>(handler));
    }
    // The gate holds the threads until all have been started, so that their creations overlap as
    // much as possible.
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    // Each thread writes just its own element, so no lock is needed, and the elements are read
    // after the joins.
    std::vector<HRESULT> begun(Creations, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < Creations; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> guard(gateLock);
                gate.wait(guard, [&] { return open; });
            }
            begun[i] = handler->BeginCreateObject(streams[i], nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr,
                                                  callbacks[i].get(), nullptr);
        });
    }
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    // A thread that reaches the gate after this call finds open already set and does not wait.
    gate.notify_all();
    for (std::thread& thread : threads)
        thread.join();

    std::vector<IUnknown*> objects;
    // Durations must rise strictly with the index. If two creations had swapped sources, a longer
    // clip would come before a shorter one and the comparison would fail at the shorter.
    UINT64 previous = 0;
    for (int i = 0; i < Creations; ++i) {
        ASSERT_EQ(begun[i], S_OK) << i;
        ASSERT_TRUE(callbacks[i]->Wait()) << i;
        ASSERT_EQ(callbacks[i]->EndResult, S_OK) << i;
        ASSERT_NE(callbacks[i]->Object, nullptr) << i;
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(callbacks[i]->Object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source)), S_OK);
        IMFPresentationDescriptor* descriptor = nullptr;
        ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
        UINT64 duration = 0;
        EXPECT_EQ(descriptor->GetUINT64(MF_PD_DURATION, &duration), S_OK);
        EXPECT_GT(duration, previous) << "creation " << i << " ended with another's source";
        previous = duration;
        descriptor->Release();
        source->Shutdown();
        source->Release();
        objects.push_back(callbacks[i]->Object);
    }
    for (IUnknown* object : objects)
        object->Release();
    // The callbacks may be destroyed only when the platform has let go of them, so every one is
    // waited for before the vector goes out of scope.
    for (auto& callback : callbacks)
        ASSERT_TRUE(callback->WaitForRelease());
    handler->Release();
    EXPECT_TRUE(WaitForLiveObjects(live)) << "a source was left behind";
    for (TestByteStream* stream : streams)
        stream->Release();
}

} // namespace
