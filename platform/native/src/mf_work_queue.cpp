// The platform work queues: one pool of worker threads, made by the first MFStartup and joined
// by the last MFShutdown. The serial queues (standard, RT, IO, timer) hand the pool one item at
// a time, in order; the multithreaded and long-function queues hand it every item at once.
#include "mf_async_result.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using qmx_native::AsyncResult;

class WorkQueuePool {
public:
    static WorkQueuePool& Instance()
    {
        // Never destroyed: a process may end without MFShutdown, with workers still waiting.
        static WorkQueuePool* pool = new WorkQueuePool();
        return *pool;
    }

    HRESULT Start();
    HRESULT Stop();
    // Takes its own reference on the result, one of the stand-in's own.
    HRESULT Put(DWORD queue, AsyncResult* result);

private:
    // Results are the stand-in's own, checked once when put: the workers never ask again.
    struct SerialQueue {
        std::deque<AsyncResult*> Waiting;
        bool Running = false; // one of its items is in Tasks or being invoked
    };
    struct Task {
        AsyncResult* Result;
        SerialQueue* Serial; // null for a queue that runs items side by side
    };

    WorkQueuePool() = default;
    void Work(unsigned generation);
    static void Invoke(AsyncResult* result);
    SerialQueue* SerialQueueOf(DWORD queue);

    std::mutex StartStopLock; // makes a start wait for a shutdown under way, and the reverse
    std::mutex Lock;          // guards everything below
    std::condition_variable Ready;
    int Starts = 0;
    bool Stopping = false;
    unsigned Generation = 0; // workers of an earlier start leave when it changes
    std::vector<std::thread> Threads;
    std::deque<Task> Tasks;
    SerialQueue Standard, Realtime, InputOutput, Timer;
};

WorkQueuePool::SerialQueue* WorkQueuePool::SerialQueueOf(DWORD queue)
{
    switch (queue) {
    case MFASYNC_CALLBACK_QUEUE_STANDARD:
        return &Standard;
    case MFASYNC_CALLBACK_QUEUE_RT:
        return &Realtime;
    case MFASYNC_CALLBACK_QUEUE_IO:
        return &InputOutput;
    case MFASYNC_CALLBACK_QUEUE_TIMER:
        return &Timer;
    default:
        return nullptr;
    }
}

HRESULT WorkQueuePool::Start()
{
    std::lock_guard<std::mutex> startStop(StartStopLock);
    std::lock_guard<std::mutex> guard(Lock);
    if (Starts++ > 0)
        return S_OK;
    unsigned count = std::min(8u, std::max(4u, std::thread::hardware_concurrency()));
    try {
        for (unsigned i = 0; i < count; ++i)
            Threads.emplace_back(&WorkQueuePool::Work, this, Generation);
    } catch (...) {
        // Threads already made serve the queues alone; a pool of none cannot.
        if (Threads.empty()) {
            --Starts;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT WorkQueuePool::Stop()
{
    std::lock_guard<std::mutex> startStop(StartStopLock);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Starts == 0 || --Starts > 0)
            return S_OK;
        Stopping = true;
        ++Generation;
        threads.swap(Threads);
    }
    Ready.notify_all();
    for (std::thread& thread : threads) {
        // A work item that shuts the platform down cannot wait for its own thread.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    std::vector<AsyncResult*> dropped;
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (const Task& task : Tasks)
            dropped.push_back(task.Result);
        Tasks.clear();
        for (SerialQueue* serial : {&Standard, &Realtime, &InputOutput, &Timer}) {
            dropped.insert(dropped.end(), serial->Waiting.begin(), serial->Waiting.end());
            serial->Waiting.clear();
            serial->Running = false;
        }
        Stopping = false;
    }
    // Items that never ran only give back their references.
    for (AsyncResult* result : dropped)
        result->Release();
    return S_OK;
}

HRESULT WorkQueuePool::Put(DWORD queue, AsyncResult* result)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Starts == 0 || Stopping)
            return MF_E_SHUTDOWN;
        SerialQueue* serial = SerialQueueOf(queue);
        if (!serial && queue != MFASYNC_CALLBACK_QUEUE_MULTITHREADED && queue != MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION)
            return MF_E_INVALID_WORKQUEUE;
        result->AddRef();
        try {
            if (serial && serial->Running) {
                serial->Waiting.push_back(result);
                return S_OK;
            }
            Tasks.push_back({result, serial});
        } catch (...) {
            result->Release();
            return E_OUTOFMEMORY;
        }
        if (serial)
            serial->Running = true;
    }
    Ready.notify_one();
    return S_OK;
}

void WorkQueuePool::Invoke(AsyncResult* result)
{
    IMFAsyncCallback* callback = result->Callback();
    // What Invoke answers is the callback's own business; the queue goes on either way.
    if (callback)
        (void)callback->Invoke(result);
}

void WorkQueuePool::Work(unsigned generation)
{
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Ready.wait(guard, [&] { return Stopping || Generation != generation || !Tasks.empty(); });
        if (Stopping || Generation != generation)
            return;
        Task task = Tasks.front();
        Tasks.pop_front();
        guard.unlock();
        Invoke(task.Result);
        task.Result->Release();
        guard.lock();
        if (task.Serial && !Stopping && Generation == generation) {
            if (task.Serial->Waiting.empty()) {
                task.Serial->Running = false;
            } else {
                // The serial queue's next item goes to the back, behind what other queues posted.
                // This worker takes the front task next without waiting, so another is woken only
                // when there is more than that one task: waking one for nothing costs a switch.
                Tasks.push_back({task.Serial->Waiting.front(), task.Serial});
                task.Serial->Waiting.pop_front();
                if (Tasks.size() > 1)
                    Ready.notify_one();
            }
        }
    }
}

} // namespace

STDAPI MFStartup(ULONG version, DWORD)
{
    ULONG sdk = version >> 16;
    if ((version & 0xFFFF) != MF_API_VERSION || sdk == 0 || sdk > MF_SDK_VERSION)
        return MF_E_BAD_STARTUP_VERSION;
    return WorkQueuePool::Instance().Start();
}

STDAPI MFShutdown() { return WorkQueuePool::Instance().Stop(); }

STDAPI MFPutWorkItemEx(DWORD queue, IMFAsyncResult* result)
{
    AsyncResult* stock = result ? AsyncResult::From(result) : nullptr;
    if (!stock)
        return E_INVALIDARG;
    return WorkQueuePool::Instance().Put(queue, stock);
}

STDAPI MFPutWorkItem(DWORD queue, IMFAsyncCallback* callback, IUnknown* state)
{
    if (!callback)
        return E_INVALIDARG;
    IMFAsyncResult* result = nullptr;
    HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, &result);
    if (SUCCEEDED(hr)) {
        hr = MFPutWorkItemEx(queue, result);
        result->Release();
    }
    return hr;
}

STDAPI MFInvokeCallback(IMFAsyncResult* result)
{
    AsyncResult* stock = result ? AsyncResult::From(result) : nullptr;
    if (!stock || !stock->Callback())
        return E_INVALIDARG;
    DWORD flags = 0, queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    // A callback without parameters of its own (E_NOTIMPL) runs on the standard queue.
    if (FAILED(stock->Callback()->GetParameters(&flags, &queue)) || queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    return WorkQueuePool::Instance().Put(queue, stock);
}
