// A stream's built samples waiting for requests, in order, each with its presentation time kept
// beside it: handing a sample out asks the sample nothing, and a sample's reference passes from
// the parse run through the queue to the event without being taken twice.
#pragma once

#include "source/List.h"

class SampleQueue {
public:
    SampleQueue() = default;
    ~SampleQueue() { RemoveAll(); }
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Takes over the caller's reference; on failure the caller keeps it.
    HRESULT Adopt(IMFSample* sample, int64_t time)
    {
        if (!sample)
            return E_POINTER;
        return Items.InsertBack(Entry{sample, time});
    }

    // The front sample, with the queue's reference handed to the caller, and its time.
    HRESULT TakeFront(IMFSample** sample, int64_t* time)
    {
        Entry front;
        HRESULT hr = Items.RemoveFront(&front);
        if (FAILED(hr))
            return hr;
        *sample = front.Sample;
        *time = front.Time;
        return S_OK;
    }

    void RemoveAll()
    {
        Entry front;
        while (SUCCEEDED(Items.RemoveFront(&front))) {
            if (front.Sample)
                front.Sample->Release();
        }
    }

    uint32_t GetCount() const { return Items.GetCount(); }
    bool IsEmpty() const { return Items.IsEmpty(); }

private:
    struct Entry {
        IMFSample* Sample = nullptr; // referenced by the queue
        int64_t Time = 0;
    };
    MediaFoundationSamples::List<Entry> Items;
};
