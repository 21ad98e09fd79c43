#include "bitstream/Buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

void RuntimeFree(void* block) { std::free(block); }

void* RuntimeRealloc(void* block, uint32_t bytes) { return std::realloc(block, bytes); }

void ProcessHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void* ProcessHeapRealloc(void* block, uint32_t bytes)
{
    return block ? HeapReAlloc(GetProcessHeap(), 0, block, bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
}

} // namespace

CBaseBuffer::~CBaseBuffer() { CBaseBuffer::Free(); }

void CBaseBuffer::Free()
{
    if (Data)
        FreeFn(Data);
    Data = nullptr;
    Capacity = 0;
    Size = 0;
}

bool CBaseBuffer::Reserve(uint32_t n)
{
    if ((int64_t)Capacity >= (int64_t)n)
        return true;
    if (n > (uint32_t)INT32_MAX)
        return false; // Capacity is signed 32-bit
    void* block = ReallocFn(Data, n);
    if (!block)
        return false;
    Data = static_cast<uint8_t*>(block);
    Capacity = (int32_t)n;
    return true;
}

HRESULT CBaseBuffer::Append(const uint8_t* bytes, int32_t n)
{
    if (n < 0 || (n > 0 && !bytes))
        return E_INVALIDARG;
    uint64_t needed = (uint64_t)Size + (uint32_t)n;
    if (needed > (uint64_t)INT32_MAX)
        return E_OUTOFMEMORY;
    if (!Reserve((uint32_t)needed))
        return E_OUTOFMEMORY;
    if (n)
        std::memcpy(Data + Size, bytes, (size_t)n);
    Size = (uint32_t)needed;
    return S_OK;
}

HRESULT CBaseBuffer::AppendAndView(const uint8_t*& bytes, int32_t& n)
{
    HRESULT hr = Append(bytes, n);
    if (FAILED(hr))
        return hr;
    bytes = Data;
    n = (int32_t)Size;
    return S_OK;
}

HRESULT CBaseBuffer::Extend(int32_t n, uint8_t** tail)
{
    if (n < 0)
        return E_INVALIDARG;
    uint64_t needed = (uint64_t)Size + (uint32_t)n;
    if (needed > (uint64_t)INT32_MAX || !Reserve((uint32_t)needed))
        return E_OUTOFMEMORY;
    if (tail)
        *tail = Data + Size;
    return S_OK;
}

HRESULT CBaseBuffer::Assign(const uint8_t* bytes, int32_t n)
{
    if (n < 0)
        return E_INVALIDARG;
    if (!Reserve((uint32_t)n))
        return E_OUTOFMEMORY;
    if (n) {
        if (bytes)
            std::memmove(Data, bytes, (size_t)n);
        else
            std::memset(Data, 0, (size_t)n);
    }
    Size = (uint32_t)n;
    return S_OK;
}

HRESULT CBaseBuffer::Swap(CBaseBuffer* other)
{
    if (!other)
        return E_POINTER;
    std::swap(Data, other->Data);
    std::swap(Size, other->Size);
    std::swap(Capacity, other->Capacity);
    return S_OK;
}

HRESULT CBaseBuffer::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (!Reserve(length >= 0 ? (uint32_t)length + 1 : 0)) {
        va_end(arguments);
        return E_OUTOFMEMORY;
    }
    int written = Capacity > 0 ? std::vsnprintf(reinterpret_cast<char*>(Data), (size_t)Capacity, format, arguments) : -1;
    va_end(arguments);
    if (written >= Capacity)
        written = Capacity - 1;
    Size = written >= 0 ? (uint32_t)written + 1 : 0;
    return S_OK;
}

CBuffer::CBuffer() : CBaseBuffer(RuntimeFree, RuntimeRealloc) {}

CHeapBuffer::CHeapBuffer() : CBaseBuffer(ProcessHeapFree, ProcessHeapRealloc) {}

void* CHeapBuffer::operator new(size_t bytes)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void CHeapBuffer::operator delete(void* block) { HeapFree(GetProcessHeap(), 0, block); }
