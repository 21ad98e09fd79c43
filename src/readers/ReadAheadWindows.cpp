#include "readers/ReadAheadWindows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

HRESULT ReadAheadWindows::Read(ReadAheadSource& source, int64_t position, LONG length, uint8_t* buffer)
{
    if (length < 0)
        return E_INVALIDARG;
    // No window holds such a read: it is passed on, so that the source still answers for the position.
    if (length == 0 || position < 0 || position > INT64_MAX - length)
        return ReadDirect(source, position, (uint32_t)length, buffer);
    uint32_t remaining = (uint32_t)length;
    while (remaining > 0) {
        if (ServeHeld(position, remaining, buffer))
            continue;
        if (remaining >= WindowSize)
            return ReadDirect(source, position, remaining, buffer);
        const int64_t end = position + remaining;
        if (KnownAvailable < end)
            KnownAvailable = source.AvailableNow();
        // A read past the end of the data is made as asked: the source answers for it, and its
        // short result is not kept, so that bytes written later are read.
        if (KnownAvailable >= 0 && end > KnownAvailable)
            return ReadDirect(source, position, remaining, buffer);
        Window* window = LeastRecentlyUsed();
        if (!window->Data)
            window->Data.reset(new (std::nothrow) uint8_t[WindowSize]);
        if (!window->Data)
            return ReadDirect(source, position, remaining, buffer);
        // Windows start on multiples of their size, so that cursors walking the same part of
        // the file share its window instead of each filling an overlapping one.
        const int64_t start = position - position % WindowSize;
        uint32_t fill = WindowSize;
        if (KnownAvailable >= 0 && KnownAvailable - start < (int64_t)fill)
            fill = (uint32_t)(KnownAvailable - start);
        window->Start = start;
        window->Valid = 0;
        uint32_t count = 0;
        HRESULT hr = ReadFully(source, start, fill, window->Data.get(), count);
        if (FAILED(hr))
            return hr;
        window->Valid = count;
        window->LastUse = ++UseClock;
        // Short only when the data ends inside the window: a request that runs on past a full
        // window is served from it and goes on with the next.
        const int64_t came = start + count - position;
        if (came < (int64_t)remaining && count < fill) {
            if (came > 0)
                std::memcpy(buffer, window->Data.get() + (position - start), (size_t)came);
            return S_FALSE;
        }
    }
    return S_OK;
}

HRESULT ReadAheadWindows::ReadSized(ReadAheadSource& source, int64_t position, LONG length, uint8_t* buffer)
{
    if (length < 0)
        return E_INVALIDARG;
    uint32_t remaining = (uint32_t)length;
    while (remaining > 0 && position >= 0 && ServeHeld(position, remaining, buffer)) {
    }
    if (remaining == 0 && length > 0)
        return S_OK;
    return ReadDirect(source, position, remaining, buffer);
}

void ReadAheadWindows::ReadAhead(ReadAheadSource& source, int64_t position, int64_t length)
{
    if (position < 0 || length <= 0 || length > (int64_t)MaxReadAhead || position > INT64_MAX - length)
        return;
    int64_t end = position + length;
    // A read ahead whose front the last one holds leaves it in place for the reads inside it.
    while (Window* held = Holding(position)) {
        position = held->Start + held->Valid;
        if (position >= end || held == &Ahead)
            return;
    }
    if (KnownAvailable < end)
        KnownAvailable = source.AvailableNow();
    if (KnownAvailable >= 0 && end > KnownAvailable)
        end = KnownAvailable;
    if (end <= position)
        return;
    const uint32_t fill = (uint32_t)(end - position);
    if (AheadCapacity < fill) {
        // In whole windows, so that the next start seldom needs a larger one.
        const uint32_t capacity = (fill + WindowSize - 1) / WindowSize * WindowSize;
        Ahead.Valid = 0;
        Ahead.Data.reset(new (std::nothrow) uint8_t[capacity]);
        AheadCapacity = Ahead.Data ? capacity : 0;
        if (!Ahead.Data)
            return;
    }
    Ahead.Start = position;
    Ahead.Valid = 0;
    uint32_t count = 0;
    if (SUCCEEDED(ReadFully(source, position, fill, Ahead.Data.get(), count)))
        Ahead.Valid = count;
}

bool ReadAheadWindows::ServeHeld(int64_t& position, uint32_t& remaining, uint8_t*& buffer)
{
    Window* window = Holding(position);
    if (!window)
        return false;
    const uint32_t offset = (uint32_t)(position - window->Start);
    const uint32_t served = std::min(remaining, window->Valid - offset);
    std::memcpy(buffer, window->Data.get() + offset, served);
    window->LastUse = ++UseClock;
    position += served;
    buffer += served;
    remaining -= served;
    return true;
}

void ReadAheadWindows::Clear()
{
    for (Window& window : Windows)
        window.Valid = 0;
    Ahead.Valid = 0;
}

ReadAheadWindows::Window* ReadAheadWindows::Holding(int64_t position)
{
    // Most reads fall in the window of the read before. A full aligned window reaches as far as
    // any other aligned one holding the position, so only the read-ahead window could be chosen
    // over it.
    auto holds = [&](const Window& window) {
        return window.Valid != 0 && position >= window.Start && position < window.Start + window.Valid;
    };
    if (LastHeld && LastHeld->Valid == WindowSize && holds(*LastHeld) &&
        !(holds(Ahead) && Ahead.Start + Ahead.Valid > LastHeld->Start + LastHeld->Valid))
        return LastHeld;
    Window* best = nullptr;
    auto consider = [&](Window& window) {
        if (!holds(window))
            return;
        if (!best || window.Start + window.Valid > best->Start + best->Valid)
            best = &window;
    };
    for (Window& window : Windows)
        consider(window);
    consider(Ahead);
    if (best && best != &Ahead)
        LastHeld = best;
    return best;
}

ReadAheadWindows::Window* ReadAheadWindows::LeastRecentlyUsed()
{
    Window* oldest = &Windows[0];
    for (Window& window : Windows) {
        if (window.LastUse < oldest->LastUse)
            oldest = &window;
    }
    return oldest;
}

HRESULT ReadAheadWindows::ReadFully(ReadAheadSource& source, int64_t position, uint32_t length, uint8_t* buffer,
                                    uint32_t& count)
{
    count = 0;
    // At least one read, a read of 0 bytes included: the source answers for the position.
    do {
        uint32_t got = 0;
        HRESULT hr = source.ReadAt(position + count, length - count, buffer + count, got);
        if (FAILED(hr))
            return hr;
        if (got == 0)
            break; // the source's end
        count += std::min(got, length - count);
    } while (count < length);
    return S_OK;
}

HRESULT ReadAheadWindows::ReadDirect(ReadAheadSource& source, int64_t position, uint32_t length, uint8_t* buffer)
{
    uint32_t count = 0;
    HRESULT hr = ReadFully(source, position, length, buffer, count);
    if (FAILED(hr))
        return hr;
    return count < length ? S_FALSE : S_OK;
}
