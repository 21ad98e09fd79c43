// The readers' read-ahead: a few windows of the file, each filled by one large read, from which
// the small reads of the parser are served. The parse loops of the two streams and the seek read
// at different places of the file, so a read that finds no window refills the one used least
// recently instead of the one another cursor is reading from. Reads of a window's size or more
// go straight into the caller's buffer. Not thread-safe: the owning reader keeps its calls apart.
#pragma once

#include <cstdint>
#include <memory>

#include "platform.h"

// What the windows are filled from: the reader's file or byte stream.
class ReadAheadSource {
public:
    // One read of up to `length` bytes at `position`; `count` receives the bytes that came,
    // which may be fewer than asked before the end. A failure is passed up as it is.
    [[nodiscard]] virtual HRESULT ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count) = 0;
    // The length of the data available now, or -1 when it is not known.
    [[nodiscard]] virtual int64_t AvailableNow() = 0;

protected:
    ~ReadAheadSource() = default;
};

class ReadAheadWindows {
public:
    static constexpr uint32_t WindowSize = 64 * 1024;
    // Enough for the open's walk of the tail and its probes, and for the two streams' cursors
    // and a start's walks: eight held no read more on the benchmark's inputs, and 128 KiB more.
    static constexpr int WindowCount = 6;

    // SyncRead's contract: S_OK with every byte, S_FALSE with the bytes that came when the data
    // ends first, E_INVALIDARG for a negative length, or the first failure of the source, also
    // when it happens while filling a window for a later part of the request.
    [[nodiscard]] HRESULT Read(ReadAheadSource& source, int64_t position, LONG length, uint8_t* buffer);

    // Read's contract for a probe's few bytes: the bytes the windows hold at the front come from
    // them, the rest is read as asked, into the buffer only.
    [[nodiscard]] HRESULT ReadSized(ReadAheadSource& source, int64_t position, LONG length, uint8_t* buffer);

    // Fills one window with the bytes from `position` to `position + length` (or the end of the
    // data) in one read, for a caller that knows where its next small reads fall (a start at a
    // key frame of the file's index). The bytes that a window holds at the front are not read
    // again, and a read ahead whose front the last one holds is not made. A hint: a range longer
    // than MaxReadAhead, and a failure, leave the bytes to the reads that follow.
    void ReadAhead(ReadAheadSource& source, int64_t position, int64_t length);
    static constexpr uint32_t MaxReadAhead = 4 * WindowSize;

    // Forgets every window (the file behind them may have changed).
    void Clear();

private:
    struct Window {
        std::unique_ptr<uint8_t[]> Data; // WindowSize bytes, made on first use
        int64_t Start = 0;
        uint32_t Valid = 0;              // bytes that came from the source; 0: empty
        uint64_t LastUse = 0;
    };

    Window* Holding(int64_t position);
    Window* LeastRecentlyUsed();
    // Copies the bytes from the window holding `position`, up to `remaining`, and moves on past
    // them; false when no window holds it.
    bool ServeHeld(int64_t& position, uint32_t& remaining, uint8_t*& buffer);
    // Reads until `length` bytes came or the source gives none (its end).
    HRESULT ReadFully(ReadAheadSource& source, int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count);
    HRESULT ReadDirect(ReadAheadSource& source, int64_t position, uint32_t length, uint8_t* buffer);

    Window Windows[WindowCount];
    // ReadAhead's window, of up to MaxReadAhead bytes, beside the others: a read ahead never
    // takes the window another cursor reads from, and no other fill takes its place.
    Window Ahead;
    uint32_t AheadCapacity = 0;
    uint64_t UseClock = 0;
    // The aligned window Holding found last (its answer is checked again on every use).
    Window* LastHeld = nullptr;
    // The end of the data as last asked; asked again only when a read reaches past it, so that
    // a growing file is read in full. -1: never asked, or not known.
    int64_t KnownAvailable = -1;
};
