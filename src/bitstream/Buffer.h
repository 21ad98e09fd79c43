// Growable byte buffers whose storage comes from a pair of allocation functions fixed at
// construction: CBuffer on the runtime heap, CHeapBuffer on the process heap.
#pragma once

#include <cstdint>

#include "platform.h"

class CBaseBuffer {
public:
    typedef void (*FreeFunction)(void* block);
    typedef void* (*ReallocFunction)(void* block, uint32_t bytes);

    virtual ~CBaseBuffer();
    virtual void Free();
    // Grows the storage to exactly n bytes when it holds fewer; false (nothing changed) if that fails.
    virtual bool Reserve(uint32_t n);

    HRESULT Append(const uint8_t* bytes, int32_t n);
    // Appends, then points the caller at the whole contents.
    HRESULT AppendAndView(const uint8_t*& bytes, int32_t& n);
    // Makes room for n more bytes after Size; the caller writes them and adds to Size itself.
    HRESULT Extend(int32_t n, uint8_t** tail);
    void Clear() { Size = 0; }
    // Copies n bytes, or zero-fills them when bytes is null.
    HRESULT Assign(const uint8_t* bytes, int32_t n);
    // Exchanges storage; both buffers must use the same binding.
    HRESULT Swap(CBaseBuffer* other);
    // printf-style text; Size counts the terminating zero.
    HRESULT Format(const char* format, ...);

    uint8_t* Data = nullptr;
    uint32_t Size = 0;
    int32_t Capacity = 0;

protected:
    CBaseBuffer(FreeFunction freeFn, ReallocFunction reallocFn) : FreeFn(freeFn), ReallocFn(reallocFn) {}

private:
    CBaseBuffer(const CBaseBuffer&) = delete;
    CBaseBuffer& operator=(const CBaseBuffer&) = delete;

    FreeFunction FreeFn;
    ReallocFunction ReallocFn;
};

class CBuffer : public CBaseBuffer {
public:
    CBuffer();
};

class CHeapBuffer : public CBaseBuffer {
public:
    CHeapBuffer();
    // When allocated on its own, the object itself lives on the process heap too.
    static void* operator new(size_t bytes);
    static void operator delete(void* block);
};
