// The stock presentation descriptor of MFCreatePresentationDescriptor: stream descriptors, each
// with its own selection flag, and an attribute store. A clone copies the flags and the
// attributes and shares the stream descriptors.
#include "mf_attributes_base.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// The set of streams is fixed at construction; later calls change only the selection flags. The
// attribute calls come from the base class, whose Store is what Clone copies.
class PresentationDescriptor : public qmx_native::AttributesBase<IMFPresentationDescriptor> {
public:
    struct Stream {
        IMFStreamDescriptor* Descriptor;
        bool Selected;
    };

    // Takes a reference on every descriptor.
    explicit PresentationDescriptor(std::vector<Stream> streams) : Streams(std::move(streams))
    {
        for (const Stream& stream : Streams)
            stream.Descriptor->AddRef();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFPresentationDescriptor>(
            this, riid, ppv, {&IID_IMFAttributes, &IID_IMFPresentationDescriptor});
    }

    HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        *count = (DWORD)Streams.size();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                         IMFStreamDescriptor** descriptor) override
    {
        if (!selected || !descriptor)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        // Valid indexes run from 0 to the count less one; otherwise neither output is written.
        if (index >= Streams.size())
            return E_INVALIDARG;
        *selected = Streams[index].Selected;
        *descriptor = Streams[index].Descriptor;
        (*descriptor)->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) override { return SetSelected(index, true); }
    HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) override { return SetSelected(index, false); }

    HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        std::vector<Stream> streams;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Copying under the lock gives one consistent set of flags. The copied pointers own
            // nothing yet, but this object's references keep the descriptors alive until the
            // clone's constructor adds its own.
            streams = Streams;
        }
        PresentationDescriptor* clone = new (std::nothrow) PresentationDescriptor(std::move(streams));
        if (!clone)
            return E_OUTOFMEMORY;
        // Attributes are copied into the finished clone. If that fails, releasing the clone also
        // gives back the descriptor references it took, and the caller's pointer stays null.
        HRESULT hr = Store.CopyAllItems(clone);
        if (FAILED(hr)) {
            clone->Release();
            return hr;
        }
        *copy = clone;
        return S_OK;
    }

private:
    ~PresentationDescriptor() override
    {
        for (const Stream& stream : Streams)
            stream.Descriptor->Release();
    }

    HRESULT SetSelected(DWORD index, bool selected)
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (index >= Streams.size())
            return E_INVALIDARG;
        Streams[index].Selected = selected;
        return S_OK;
    }

    // Guards the selection flags in Streams; it does not cover the attribute store that Clone
    // reads.
    std::mutex Lock;
    std::vector<Stream> Streams;
};

} // namespace

STDAPI MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                      IMFPresentationDescriptor** presentation)
{
    if (!presentation)
        return E_POINTER;
    *presentation = nullptr;
    // A count of 0 may come with a null array and gives a presentation without streams.
    if (count && !descriptors)
        return E_INVALIDARG;
    std::vector<PresentationDescriptor::Stream> streams;
    try {
        for (DWORD i = 0; i < count; ++i) {
            // One null entry rejects the whole call. No reference has been taken at this point, so
            // there is nothing to undo.
            if (!descriptors[i])
                return E_INVALIDARG;
            // Every stream starts deselected; callers choose with SelectStream.
            streams.push_back({descriptors[i], false});
        }
    } catch (...) {
        // Growing the vector can throw, and an exception must not leave a function that reports
        // through an HRESULT.
        return E_OUTOFMEMORY;
    }
    *presentation = new (std::nothrow) PresentationDescriptor(std::move(streams));
    return *presentation ? S_OK : E_OUTOFMEMORY;
}
