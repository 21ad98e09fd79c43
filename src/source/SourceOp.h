// One queued request of the source: start, pause, stop, a stream's sample request, a stream's end.
#pragma once

#include "platform.h"

enum SourceOpType : uint32_t {
    OpStart = 0,
    OpPause = 1,
    OpStop = 2,
    OpRequestSample = 3,
    OpEndOfStream = 4,
};

class SourceOp : public IUnknown {
public:
    explicit SourceOp(SourceOpType type) : Type(type) { PropVariantInit(&Data); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    LONG RefCount = 1;
    SourceOpType Type;
    PROPVARIANT Data;
    uint32_t StreamId = 0;     // of a request-sample operation
    uint32_t Presentation = 0; // the start current when it was posted; an end counts only for that one

protected:
    virtual ~SourceOp() { PropVariantClear(&Data); }
};

// A start request: the position (a copy of the caller's) and the presentation descriptor.
class StartOp final : public SourceOp {
public:
    // Check Result after construction: copying the position may fail.
    StartOp(IMFPresentationDescriptor* descriptor, const PROPVARIANT* startPosition);

    HRESULT Result = S_OK;
    IMFPresentationDescriptor* PresentationDescriptor;

private:
    ~StartOp() override;
};
