// Operations queued by callers on any thread and run one at a time, in order, on a work queue
// (the standard one unless the derived object chooses) under the derived object's dispatch lock. Lock order: dispatch lock, then QueueLock.
#pragma once

#include "source/AsyncCallback.h"
#include "source/List.h"
#include "support/CriticalSection.h"

template <class T>
class OpQueue : public IUnknown {
public:
    // The caller keeps its own reference; the queue takes one while the operation waits.
    HRESULT EnqueueOperation(T* op)
    {
        AutoLock lock(QueueLock);
        HRESULT hr = Ops.InsertBack(op);
        if (SUCCEEDED(hr)) {
            hr = ScheduleQueue();
            // A request that reports failure leaves nothing behind to run later.
            if (FAILED(hr))
                Ops.RemoveBack(nullptr);
        }
        return hr;
    }

    // Posts a work item when an operation waits.
    HRESULT ScheduleQueue()
    {
        AutoLock lock(QueueLock);
        if (Ops.IsEmpty())
            return S_OK;
        return MFPutWorkItem(WorkQueue, &OnWork, nullptr);
    }

    HRESULT OnQueueWork(IMFAsyncResult*)
    {
        AutoLock dispatch(*DispatchLock);
        T* op = nullptr;
        HRESULT hr;
        {
            AutoLock lock(QueueLock);
            if (Ops.IsEmpty()) {
                hr = E_FAIL; // a surplus work item: its operation already ran
            } else {
                hr = Ops.GetFront(&op);
                if (SUCCEEDED(hr))
                    hr = CheckOperation(op);
                if (SUCCEEDED(hr))
                    hr = Ops.RemoveFront(nullptr);
            }
        }
        if (SUCCEEDED(hr))
            RunOperation(op); // its outcome is reported by events, not by the work item
        if (op)
            op->Release();
        return hr;
    }

protected:
    explicit OpQueue(CritSec& dispatchLock, DWORD workQueue = MFASYNC_CALLBACK_QUEUE_STANDARD)
        : DispatchLock(&dispatchLock), WorkQueue(workQueue), OnWork(this, &OpQueue::OnQueueWork)
    {
    }
    virtual ~OpQueue() = default;

    // Before the first operation is queued.
    void UseWorkQueue(DWORD workQueue) { WorkQueue = workQueue; }
    virtual HRESULT RunOperation(T* op) = 0;
    // S_OK when the front operation may run now; MF_E_NOTACCEPTING (or another failure) to make it wait.
    virtual HRESULT CheckOperation(T* op) = 0;

    MediaFoundationSamples::ComPtrList<T, false> Ops;
    CritSec QueueLock;
    CritSec* DispatchLock;
    DWORD WorkQueue;
    MediaFoundationSamples::AsyncCallback<OpQueue<T>> OnWork;
};
