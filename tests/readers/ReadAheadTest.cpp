// The readers' results through their read-ahead windows, as one table run over both readers:
// reads inside a window, across its edge, larger than it, at and past the end of the data, of
// 0 bytes and of a negative length, and, through the byte stream, short reads in the middle of a
// fill, failures while filling, an unknown length and data that grows between two reads; and
// reads ahead, whose window serves the reads inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "readers/FileReader.h"
#include "readers/ReadAheadWindows.h"
#include "readers/StreamReader.h"
#include "support/TempFile.h"
#include "support/TestByteStream.h"

namespace {

using flvtest::TempFile;
using flvtest::TestByteStream;

// The positions and read counts in the table are worked out for this size and the window size, so
// changing either can change how many fills a step takes.
constexpr int64_t Size = 200000;
constexpr int64_t W = ReadAheadWindows::WindowSize;

// The higher bytes of the position are mixed in so that data from 256 or 65536 bytes away does not
// look right: positions 0, 256 and 65536 give 0, 1 and 1.
uint8_t Pattern(int64_t i) { return (uint8_t)(i ^ (i >> 8) ^ (i >> 16)); }

std::vector<uint8_t> PatternBytes(int64_t from, int64_t count)
{
    std::vector<uint8_t> bytes((size_t)count);
    for (int64_t i = 0; i < count; ++i)
        bytes[(size_t)i] = Pattern(from + i);
    return bytes;
}

// One call on the reader and what must come of it. A delivered of -1 leaves the buffer unchecked,
// for failures whose partial result is not fixed. The hook in before runs just ahead of the call,
// and only when there is a test byte stream to act on.
struct Step {
    int64_t position;
    LONG length;
    HRESULT expected;
    int64_t delivered; // bytes that came, in front of the buffer; the rest stays untouched
    std::function<void(TestByteStream&, std::vector<uint8_t>&)> before = nullptr;
    int64_t ahead = 0; // > 0: a read ahead of this many bytes at the position, not a read
    bool sized = false; // SyncReadSized instead of SyncRead
};

Step Sized(Step step)
{
    step.sized = true;
    return step;
}

// The result and the -1 only fill their places: RunSteps goes on to the next step before it would
// compare them.
Step Ahead(int64_t position, int64_t length, std::function<void(TestByteStream&, std::vector<uint8_t>&)> before = nullptr)
{
    Step step{position, 0, S_OK, -1, std::move(before)};
    step.ahead = length;
    return step;
}

// The steps hold for both readers, but streamReads is checked only for the byte stream, which
// counts its reads.
struct Case {
    const char* label;
    bool streamOnly; // needs a fault, a length or growth that only the test byte stream gives
    std::vector<Step> steps;
    int64_t streamReads; // reads of the byte stream over all steps; -1: not counted
};

// Both copies have to grow together, since RunSteps compares what was read with data. The new
// bytes carry the pattern on from the old end, so the first byte added to 200000 is
// Pattern(200000).
void Grow(TestByteStream& stream, std::vector<uint8_t>& data, int64_t count)
{
    std::vector<uint8_t> more = PatternBytes((int64_t)data.size(), count);
    stream.Append(more);
    data.insert(data.end(), more.begin(), more.end());
}

// The read counts show what came from a window. In the first case one fill serves all three reads,
// so the count is 1; the three cursors need one fill each and their later reads add none. A failed
// read counts too: a fill, a failure and the retry make 3. A refused positioning makes no read at
// all. Cases that touch the end of the data mostly leave the count open with -1.
std::vector<Case> Cases()
{
    // Captured by copy below, because the step holding the lambda runs after this function has
    // returned.
    const HRESULT refused = E_INVALIDARG;
    // Some counts traced: with reads limited to 1000 bytes, a window takes W / 1000 reads, rounded
    // up. A read ahead of 100000 bytes at 100, after a fill from 0, fetches only what lies beyond
    // that window and ends at 100100, just where the last read of that case ends, so two reads
    // serve all. A sized read over a window's end fetches the rest but leaves no window, so the
    // read at W + 100 is the third.
    return {
        {"reads inside one window", false, {{100, 10, S_OK, 10}, {5000, 200, S_OK, 200}, {100, 15, S_OK, 15}}, 1},
        {"a read across a window's edge", false, {{0, 10, S_OK, 10}, {W - 5, 10, S_OK, 10}}, 2},
        {"a first read across a window's edge fills both windows", false, {{W - 5, 10, S_OK, 10}}, 2},
        {"a read larger than a window goes straight into the buffer", false, {{1000, (LONG)W + 1000, S_OK, W + 1000}}, 1},
        {"a read larger than a window after the start of one", false, {{0, 10, S_OK, 10}, {5, (LONG)(2 * W), S_OK, 2 * W}},
         2},
        {"a read at the end gives the bytes there are", false, {{Size - 5, 10, S_FALSE, 5}}, -1},
        {"a read past the end at a position the data accepts", false, {{Size + 10, 4, S_FALSE, 0}}, -1},
        {"a read of 0 bytes", false, {{10, 0, S_OK, 0}}, 1},
        {"a negative length", false, {{10, -1, E_INVALIDARG, 0}}, 0},
        {"three cursors keep their own windows",
         false,
         {{0, 10, S_OK, 10},
          {100000, 10, S_OK, 10},
          {170000, 10, S_OK, 10},
          {20, 10, S_OK, 10},
          {100020, 10, S_OK, 10},
          {170020, 10, S_OK, 10},
          {40, 10, S_OK, 10}},
         3},
        {"a short byte-stream read in the middle of a fill is read again",
         true,
         {{0, 10, S_OK, 10, [](TestByteStream& s, std::vector<uint8_t>&) { s.LimitReadsTo(1000); }},
          {W - 100, 50, S_OK, 50}},
         (W + 999) / 1000},
        {"a failure while filling for the later part of a read",
         true,
         {{0, 10, S_OK, 10},
          {W - 5, 10, E_ABORT, -1, [](TestByteStream& s, std::vector<uint8_t>&) { s.FailReadAt(2, E_ABORT); }},
          {W - 5, 10, S_OK, 10}},
         3},
        {"a failing positioning is passed up",
         true,
         {{0, 10, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK), -1,
           [](TestByteStream& s, std::vector<uint8_t>&) { s.FailSetPositionAt(1, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK)); }},
          {0, 10, S_OK, 10}},
         1},
        {"a position past the end that the byte stream refuses",
         true,
         {{Size + 1, 1, refused, -1, [=](TestByteStream& s, std::vector<uint8_t>&) { s.RefusePositionsPastEnd(refused); }}},
         0},
        {"an unknown length",
         true,
         {{Size - 5, 10, S_FALSE, 5, [](TestByteStream& s, std::vector<uint8_t>&) { s.ReportUnknownLength(true); }},
          {0, 10, S_OK, 10},
          {W - 5, 10, S_OK, 10}},
         -1},
        {"a failing length leaves the reads as they were",
         true,
         {{Size - 5, 10, S_FALSE, 5, [](TestByteStream& s, std::vector<uint8_t>&) { s.FailGetLength(E_FAIL); }},
          {0, 10, S_OK, 10}},
         -1},
        {"data that grows after a short read at the end is read in full",
         true,
         {{Size - 5, 10, S_FALSE, 5},
          {Size - 5, 10, S_OK, 10, [](TestByteStream& s, std::vector<uint8_t>& d) { Grow(s, d, 100); }}},
         -1},
        {"a read ahead serves the reads inside it", false,
         {Ahead(1000, 100000), {1000, 10, S_OK, 10}, {60000, 100, S_OK, 100}, {100990, 10, S_OK, 10}}, 1},
        {"a read past a read ahead's end fills a window", false,
         {Ahead(1000, 70000), {70990, 20, S_OK, 20}, {66000, 10, S_OK, 10}}, 2},
        {"a read ahead past the end takes the bytes there are", false,
         {Ahead(Size - 1000, 5000), {Size - 1000, 10, S_OK, 10}, {Size - 10, 10, S_OK, 10}}, 1},
        {"what a window holds is not read ahead again", false,
         {{0, 10, S_OK, 10}, Ahead(100, 1000), {900, 10, S_OK, 10}}, 1},
        {"a read ahead reads on from the end of the window holding its front", false,
         {{0, 10, S_OK, 10}, Ahead(100, 100000), {100, 10, S_OK, 10}, {70000, 10, S_OK, 10}, {100090, 10, S_OK, 10}}, 2},
        {"a read ahead starting inside the last one leaves it in place", false,
         {Ahead(1000, 70000), Ahead(50000, 70000), {1000, 10, S_OK, 10}, {60000, 10, S_OK, 10}}, 1},
        {"a read ahead over the window of the read before serves the reads it reaches farther for", false,
         {Ahead(1000, 100000), {500, 10, S_OK, 10}, {2000, 10, S_OK, 10}, {W - 10, 20, S_OK, 20}, {600, 10, S_OK, 10},
          {100990, 10, S_OK, 10}},
         2},
        {"a read ahead longer than the bound is not made", false,
         {Ahead(0, ReadAheadWindows::MaxReadAhead + 1), {10, 10, S_OK, 10}, {150000, 10, S_OK, 10}}, 2},
        {"a read ahead at a negative position is not made", false, {Ahead(-5, 100), {10, 10, S_OK, 10}}, 1},
        {"a failing read ahead leaves the reads to fill their windows", true,
         {Ahead(1000, 5000, [](TestByteStream& s, std::vector<uint8_t>&) { s.FailReadAt(1, E_ABORT); }),
          {1000, 10, S_OK, 10}},
         2},
        {"a sized read is read as asked and fills no window", false,
         {Sized({1000, 10, S_OK, 10}), {1000, 10, S_OK, 10}}, 2},
        {"a sized read that a window holds comes from it", false, {{0, 10, S_OK, 10}, Sized({100, 10, S_OK, 10})}, 1},
        {"a sized read across a window's end reads only the rest", false,
         {{0, 10, S_OK, 10}, Sized({W - 5, 10, S_OK, 10}), {W + 100, 10, S_OK, 10}}, 3},
        {"a sized read at the end gives the bytes there are", false, {Sized({Size - 5, 10, S_FALSE, 5})}, -1},
        {"a sized read of a negative length", false, {Sized({10, -1, E_INVALIDARG, 0})}, 0},
        {"a window filled up to the end reads what is appended later",
         true,
         {{Size - 1000, 10, S_OK, 10},
          {Size - 3, 10, S_OK, 10, [](TestByteStream& s, std::vector<uint8_t>& d) { Grow(s, d, 5000); }},
          {Size + 4000, 10, S_OK, 10}},
         -1},
    };
}

// Runs the steps on one reader; `stream` is the byte stream behind it, or null for the file reader.
void RunSteps(const Case& c, IStreamReader* reader, TestByteStream* stream, std::vector<uint8_t>& data,
              const std::string& label)
{
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::string where = label + ", step " + std::to_string(i + 1);
        // The file reader passes no stream, so its hooks are skipped; cases that depend on one are
        // marked streamOnly.
        if (step.before && stream)
            step.before(*stream, data);
        if (step.ahead > 0) {
            // Nothing is checked here. Whether the read ahead was made, refused or failed shows in
            // the reads that follow and in the case's read count.
            reader->ReadAhead(step.position, (LONG)step.ahead);
            continue;
        }
        // A negative length counts as 0, as it would otherwise turn into a huge size. The 16 extra
        // bytes catch a reader that writes beyond the length asked for.
        std::vector<uint8_t> buffer((size_t)std::max<LONG>(step.length, 0) + 16, 0xEE);
        const HRESULT hr = step.sized ? reader->SyncReadSized(step.position, step.length, buffer.data())
                                      : reader->SyncRead(step.position, step.length, buffer.data());
        // A failed assertion leaves only this function; the caller still releases its reader.
        // Going on would make little sense, since later steps build on the windows this one left.
        ASSERT_EQ(hr, step.expected) << where;
        if (step.delivered < 0)
            continue;
        for (int64_t k = 0; k < step.delivered; ++k) {
            if (buffer[(size_t)k] != data[(size_t)(step.position + k)]) {
                // Only the first wrong byte is reported, since a wrong offset would otherwise give
                // a failure for nearly each byte.
                ADD_FAILURE() << where << ": byte " << k << " is wrong";
                break;
            }
        }
        // Covers both the undelivered part and the extra bytes: a read of 10 at Size - 5 delivers
        // 5 into a buffer of 26, so bytes 5 to 25 must still hold the marker.
        for (size_t k = (size_t)step.delivered; k < buffer.size(); ++k) {
            if (buffer[k] != 0xEE) {
                ADD_FAILURE() << where << ": byte " << k << " past the bytes that came was written";
                break;
            }
        }
    }
}

TEST(ReadAheadTest, TheStreamReaderKeepsEveryResult)
{
    for (const Case& c : Cases()) {
        // Data, stream and reader are new for each case, because windows, injected faults and
        // appended bytes would carry over into the next one.
        std::vector<uint8_t> data = PatternBytes(0, Size);
        TestByteStream* stream = new TestByteStream(data);
        StreamReader* reader = new StreamReader(stream);
        RunSteps(c, reader, stream, data, std::string("byte stream: ") + c.label);
        if (c.streamReads >= 0)
            EXPECT_EQ((int64_t)stream->ReadCalls(), c.streamReads) << c.label;
        reader->Release();
        // The test holds a reference of its own besides the reader, which it gives back
        // separately.
        stream->Release();
    }
}

TEST(ReadAheadTest, TheFileReaderKeepsEveryResult)
{
    for (const Case& c : Cases()) {
        // Faults, odd lengths and growth come from the test byte stream, and a plain file has no
        // hook for them.
        if (c.streamOnly)
            continue;
        std::vector<uint8_t> data = PatternBytes(0, Size);
        TempFile file(data);
        CFileReader* reader = new CFileReader;
        ASSERT_EQ(reader->Open(file.Path().c_str()), S_OK);
        RunSteps(c, reader, nullptr, data, std::string("file: ") + c.label);
        reader->Release();
    }
}

// Two threads reading one file reader at different places get their own bytes.
TEST(ReadAheadTest, TheFileReaderServesTwoThreadsAtOnce)
{
    // Four windows long, so that the walks keep moving on to data not yet held. Neither thread
    // changes it, so both may compare against it without a lock.
    const std::vector<uint8_t> data = PatternBytes(0, 4 * W);
    TempFile file(data);
    CFileReader* reader = new CFileReader;
    ASSERT_EQ(reader->Open(file.Path().c_str()), S_OK);
    // Reads 37 bytes and steps on by 301, so the reads start at shifting offsets within the
    // windows. Failures are counted through the pointer instead of asserted, which gives each
    // thread a counter of its own.
    auto walk = [&](int64_t from, int* mismatches) {
        uint8_t buffer[37];
        for (int64_t position = from; position + 37 <= (int64_t)data.size(); position += 301) {
            if (reader->SyncRead(position, 37, buffer) != S_OK ||
                !std::equal(buffer, buffer + 37, data.begin() + position))
                ++*mismatches;
        }
    };
    int first = 0, second = 0;
    std::thread other(walk, 0, &first);
    // Runs on this thread while the other walks from 0. Starting 11 bytes into the second window
    // keeps the two at different places in the one reader they share.
    walk(W + 11, &second);
    // The other thread's counter may be read only after this, and the reader must not be released
    // while that thread still uses it.
    other.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    reader->Release();
}

} // namespace
