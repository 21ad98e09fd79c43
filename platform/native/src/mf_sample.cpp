// The stock media sample of MFCreateSample: buffers, a time, a duration, flags and attributes.
#include "mf_attributes_base.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Each entry in Buffers owns one reference: AddBuffer takes it, removal or joining gives it back,
// and the destructor releases the rest. A buffer added twice is listed and counted twice. Times,
// flags and the buffer list share one lock.
class Sample : public qmx_native::AttributesBase<IMFSample> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFSample>(this, riid, ppv, {&IID_IMFAttributes, &IID_IMFSample});
    }

    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        *flags = Flags;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Flags = flags;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        // A separate flag tells an unset time from a time of 0, which is valid. The duration works
        // the same way.
        if (!HasTime)
            return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = Time;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Time = time;
        HasTime = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override
    {
        if (!duration)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        if (!HasDuration)
            return MF_E_NO_SAMPLE_DURATION;
        *duration = Duration;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Duration = duration;
        HasDuration = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        *count = (DWORD)Buffers.size();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = nullptr;
        std::lock_guard<std::mutex> guard(Lock);
        if (index >= Buffers.size())
            return E_INVALIDARG;
        *buffer = Buffers[index];
        (*buffer)->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;

    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override
    {
        if (!buffer)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        try {
            // The entry is stored before the reference is taken, so a failed growth leaves no
            // reference to undo.
            Buffers.push_back(buffer);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        buffer->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override
    {
        IMFMediaBuffer* removed = nullptr;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (index >= Buffers.size())
                return E_INVALIDARG;
            removed = Buffers[index];
            // The list's reference passes to the local pointer and is released after the lock, so
            // that a buffer's destructor does not run under it. Later buffers move down by one
            // index.
            Buffers.erase(Buffers.begin() + index);
        }
        removed->Release();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override
    {
        std::vector<IMFMediaBuffer*> removed;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The swap empties the list in one step and cannot fail; the references are then
            // dropped outside the lock.
            removed.swap(Buffers);
        }
        for (IMFMediaBuffer* buffer : removed)
            buffer->Release();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        return TotalLength(length);
    }

    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) override;

private:
    ~Sample() override
    {
        for (IMFMediaBuffer* buffer : Buffers)
            buffer->Release();
    }

    // Callers hold Lock.
    HRESULT TotalLength(DWORD* length) const
    {
        DWORD total = 0;
        for (IMFMediaBuffer* buffer : Buffers) {
            DWORD current = 0;
            HRESULT hr = buffer->GetCurrentLength(&current);
            if (FAILED(hr))
                return hr;
            // The check comes before the addition because a wrapped sum would look small. With a
            // total of 0xFFFFFFF0 only 15 more bytes fit, so a buffer of 32 fails.
            if (current > 0xFFFFFFFFu - total)
                return E_OUTOFMEMORY; // the lengths do not fit the platform's 32 bits
            total += current;
        }
        *length = total;
        // The output is written only when every buffer has answered; an empty list gives 0.
        return S_OK;
    }

    // Callers hold Lock. Copies every buffer's current bytes, in order, into destination.
    HRESULT CopyInto(BYTE* destination) const
    {
        for (IMFMediaBuffer* buffer : Buffers) {
            BYTE* data = nullptr;
            DWORD current = 0;
            // Destination must have room for the sum from TotalLength, as nothing here checks it.
            // If a later buffer fails to lock, the bytes of the earlier ones have already been
            // written.
            HRESULT hr = buffer->Lock(&data, nullptr, &current);
            if (FAILED(hr))
                return hr;
            // An empty buffer is skipped, since memcpy requires valid pointers even for 0 bytes.
            if (current)
                std::memcpy(destination, data, current);
            destination += current;
            buffer->Unlock();
        }
        return S_OK;
    }

    std::mutex Lock;
    std::vector<IMFMediaBuffer*> Buffers;
    DWORD Flags = 0;
    LONGLONG Time = 0, Duration = 0;
    bool HasTime = false, HasDuration = false;
};

// The output is optional: with a null pointer the buffers are still joined, but nothing is
// returned.
HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer)
{
    if (buffer)
        *buffer = nullptr;
    std::vector<IMFMediaBuffer*> replaced;
    IMFMediaBuffer* joined = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Buffers.empty())
            return E_UNEXPECTED;
        // A single buffer is already contiguous and is returned as it is, without a copy.
        if (Buffers.size() == 1) {
            if (buffer) {
                *buffer = Buffers.front();
                (*buffer)->AddRef();
            }
            return S_OK;
        }
        // Several buffers become one that replaces them.
        DWORD total = 0;
        // Total sizes the new buffer and later becomes its current length. Buffers of 100, 0 and
        // 50 bytes make one of 150.
        HRESULT hr = TotalLength(&total);
        if (SUCCEEDED(hr))
            hr = MFCreateMemoryBuffer(total, &joined);
        BYTE* data = nullptr;
        if (SUCCEEDED(hr))
            hr = joined->Lock(&data, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            hr = CopyInto(data);
            // The unlock follows the copy whether or not it succeeded, so it always pairs with the
            // Lock above.
            joined->Unlock();
        }
        if (SUCCEEDED(hr))
            hr = joined->SetCurrentLength(total);
        // The sample's list has not been touched yet, so a failure leaves the original buffers in
        // place.
        if (FAILED(hr)) {
            SafeRelease(&joined);
            return hr;
        }
        // From here replaced owns the old references, and the reference joined was created with
        // passes to the list.
        replaced.swap(Buffers);
        Buffers.push_back(joined);
    }
    for (IMFMediaBuffer* old : replaced)
        old->Release();
    if (buffer) {
        joined->AddRef();
        *buffer = joined;
    }
    return S_OK;
}

HRESULT Sample::CopyToBuffer(IMFMediaBuffer* buffer)
{
    if (!buffer)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    DWORD total = 0, room = 0;
    HRESULT hr = TotalLength(&total);
    if (SUCCEEDED(hr))
        hr = buffer->GetMaxLength(&room);
    // Checked before anything is written: 150 bytes into a buffer with room for 128 fails and
    // leaves its contents alone.
    if (SUCCEEDED(hr) && room < total)
        hr = MF_E_BUFFERTOOSMALL;
    BYTE* data = nullptr;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        hr = CopyInto(data);
        buffer->Unlock();
    }
    // The length is set only after a complete copy. When the copy fails, the destination keeps its
    // old length though some of its bytes may have changed.
    if (SUCCEEDED(hr))
        hr = buffer->SetCurrentLength(total);
    return hr;
}

} // namespace

STDAPI MFCreateSample(IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    *sample = new (std::nothrow) Sample();
    return *sample ? S_OK : E_OUTOFMEMORY;
}
