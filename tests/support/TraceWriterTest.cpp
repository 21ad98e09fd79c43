/*
 * Exercises a writer that collects lines from several modules and stores them in a file when it is
 * flushed, when its timer fires or when a module releases it. Each test that writes creates the
 * writer, attaches, appends and ends with a Release that returns true, after which the writer is
 * not touched again. The module addresses passed along decide who owns the timer, which the first
 * appended line creates. The files on disk are then compared byte for byte, including the byte
 * order mark.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "support/TempFile.h"
#include "support/TraceCapture.h"
#include "support/TraceWriter.h"

namespace {

using flvtest::TempFile;
using flvtest::TraceCapture;
using flvtest::TraceFilePath;

// The UTF-8 byte order mark, expected once at the start of a file that was empty at the first
// write.
const std::string Bom = "\xEF\xBB\xBF";
// Stand for the modules that own an attachment and maybe the timer.
char ModuleA, ModuleB, ModuleC;

void Append(TraceWriter* writer, const std::string& line, const void* module)
{
    // The explicit size lets a line hold zero bytes, which the "other bytes unchanged" case relies
    // on.
    writer->Append(line.data(), line.size(), module);
}

// One attachment for module; the test releases it.
TraceWriter* AttachedWriter(const std::wstring& path)
{
    // Create gives no attachment by itself, hence the Attach. A null result is passed on for the
    // caller to assert.
    TraceWriter* writer = TraceWriter::Create(path.c_str());
    if (writer)
        writer->Attach();
    return writer;
}

TEST(TraceWriterTest, StoresEveryLineBreakAsCarriageReturnAndLineFeed)
{
    // A carriage return directly followed by a line feed is one break; in the reverse order they
    // are two, so "a\n\rb" gets two pairs. The case with a zero byte gives its length of 5,
    // because a plain literal would end at that byte.
    const struct {
        const char* Label;
        std::string Line;
        std::string Stored;
    } cases[] = {
        {"the three line breaks between four letters", "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"line feed, then carriage return", "a\n\rb", "a\r\n\r\nb"},
        {"two carriage returns", "a\r\rb", "a\r\n\r\nb"},
        {"two line feeds", "a\n\nb", "a\r\n\r\nb"},
        {"a break at the end", "ab\r", "ab\r\n"},
        {"a break at the start", "\nab", "\r\nab"},
        {"other bytes unchanged", std::string("\t\x01\xff\0z", 5), std::string("\t\x01\xff\0z", 5)},
    };
    for (const auto& c : cases) {
        TraceFilePath file("breaks");
        TraceWriter* writer = AttachedWriter(file.Path());
        ASSERT_NE(writer, nullptr);
        Append(writer, c.Line, &ModuleA);
        // Writes before it returns, so the file can be compared while the writer is still
        // attached.
        writer->Flush(false);
        EXPECT_EQ(file.Text(), Bom + c.Stored) << c.Label;
        EXPECT_TRUE(writer->Release(&ModuleA, true)) << c.Label;
    }
}

TEST(TraceWriterTest, OnlyAnEmptyFileGetsTheByteOrderMark)
{
    // Each case writes twice, once by Flush and once by Release. The second write finds text in
    // the file and must not add another mark between "one" and "two".
    const struct {
        const char* Label;
        bool Exists;
        std::string Before;
        std::string After;
    } cases[] = {
        {"new file", false, "", Bom + "one" + "two"},
        {"empty file", true, "", Bom + "one" + "two"},
        {"file with text", true, "old", "old" "one" "two"},
    };
    for (const auto& c : cases) {
        TempFile existing(std::vector<uint8_t>(c.Before.begin(), c.Before.end()), ".txt");
        TraceFilePath fresh("bom");
        std::wstring path = c.Exists ? existing.Path() : fresh.Path();
        TraceWriter* writer = AttachedWriter(path);
        ASSERT_NE(writer, nullptr);
        Append(writer, "one", &ModuleA);
        writer->Flush(false);
        Append(writer, "two", &ModuleA);
        EXPECT_TRUE(writer->Release(&ModuleA, true)) << c.Label;
        EXPECT_EQ(flvtest::ReadTraceFile(path), c.After) << c.Label;
    }
}

TEST(TraceWriterTest, TimerWritesThePendingLines)
{
    TraceFilePath file("timer");
    // Set up before the writer exists, so the capture is in place when the first line is written.
    TraceCapture capture(file.Path());
    TraceWriter* writer = AttachedWriter(file.Path());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->TimerQueue, nullptr) << "no timer before the first line";
    Append(writer, "first\n", &ModuleA);
    EXPECT_NE(writer->TimerQueue, nullptr);
    EXPECT_EQ(writer->TimerOwner, &ModuleA);
    // The test never calls Flush, so it is the timer that has to bring out the pending line.
    EXPECT_TRUE(capture.WaitFor("first\r\n"));
    Append(writer, "second\n", &ModuleA);
    EXPECT_TRUE(capture.WaitFor("second\r\n")) << "the timer goes on";
    EXPECT_TRUE(writer->Release(&ModuleA, true));
    EXPECT_EQ(file.Text(), Bom + "first\r\nsecond\r\n");
}

TEST(TraceWriterTest, TimerOwnerTakesItsTimerAlongAndAnotherModuleMakesItsOwn)
{
    TraceFilePath file("owner");
    TraceCapture capture(file.Path());
    TraceWriter* writer = AttachedWriter(file.Path());
    ASSERT_NE(writer, nullptr);
    // The second attachment, for module B. The count is now 2, so A's release leaves 1 and returns
    // false, and B's release takes the last one and returns true.
    writer->Attach();
    Append(writer, "a1 ", &ModuleA);
    Append(writer, "b1 ", &ModuleB);
    EXPECT_EQ(writer->TimerOwner, &ModuleA) << "the module of the first line made the timer";

    EXPECT_FALSE(writer->Release(&ModuleA, true)) << "B is still attached";
    // A's release removes the timer completely although the writer lives on. From this cleared
    // state the next Append makes a new timer, owned by the module that appends.
    EXPECT_EQ(writer->TimerQueue, nullptr);
    EXPECT_EQ(writer->Timer, nullptr);
    EXPECT_EQ(writer->TimerOwner, nullptr);
    EXPECT_EQ(writer->TimerBusy, 0);
    EXPECT_EQ(file.Text(), Bom + "a1 b1 ") << "the release wrote out what was pending";

    Append(writer, "b2", &ModuleB);
    EXPECT_EQ(writer->TimerOwner, &ModuleB);
    EXPECT_TRUE(capture.WaitFor("b2")) << "the new timer flushes";
    EXPECT_TRUE(writer->Release(&ModuleB, true));
    EXPECT_EQ(file.Text(), Bom + "a1 b1 b2");
}

TEST(TraceWriterTest, AccessDeniedByADirectoryRedirectsIntoIt)
{
    TraceFilePath file("redirect");
    // Opening a directory as a file fails with access denied, which is the error that triggers the
    // redirection.
    ASSERT_TRUE(CreateDirectoryW(file.Path().c_str(), nullptr));
    TraceWriter* writer = AttachedWriter(file.Path());
    ASSERT_NE(writer, nullptr);
    Append(writer, "one", &ModuleA);
    writer->Flush(false);
    // The redirection is used up and FileName now holds the new path, so "two" goes to the same
    // file as "one", and the mark appears only once.
    EXPECT_EQ(writer->MayRedirect, 0);
    EXPECT_EQ(std::wstring(writer->FileName), file.RedirectedPath());
    Append(writer, "two", &ModuleA);
    EXPECT_TRUE(writer->Release(&ModuleA, true));
    EXPECT_EQ(flvtest::ReadTraceFile(file.RedirectedPath()), Bom + "onetwo");
}

TEST(TraceWriterTest, OtherOpenFailuresDropTheBytes)
{
    TraceFilePath folder("missing");
    std::wstring path = folder.Path() + L"/trace.txt"; // in a directory that does not exist
    TraceWriter* writer = AttachedWriter(path);
    ASSERT_NE(writer, nullptr);
    Append(writer, "lost", &ModuleA);
    writer->Flush(false);
    // The flag is still set because a missing directory gives a different error. The check after
    // it shows that the writer does not create the directory.
    EXPECT_EQ(writer->MayRedirect, 1) << "only access denied redirects";
    EXPECT_EQ(GetFileAttributesW(folder.Path().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(writer->Release(&ModuleA, true));
}

TEST(TraceWriterTest, SharingViolationsGiveUpInTime)
{
    TempFile held(std::vector<uint8_t>{}, ".txt");
    // Share mode 0 makes each further open of the file fail with a sharing violation until this
    // handle is closed.
    HANDLE other = CreateFileW(held.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    TraceWriter* writer = AttachedWriter(held.Path());
    ASSERT_NE(writer, nullptr);
    Append(writer, "dropped", &ModuleA);
    writer->Flush(false); // returns once the retries run out
    // Must come before the file is read, since the handle would block the reader as well.
    CloseHandle(other);
    EXPECT_EQ(flvtest::ReadTraceFile(held.Path()), "");
    // The failed flush discarded "dropped" but left the writer usable. The file is still empty, so
    // this write also adds the mark.
    Append(writer, "written", &ModuleA);
    EXPECT_TRUE(writer->Release(&ModuleA, true));
    EXPECT_EQ(flvtest::ReadTraceFile(held.Path()), Bom + "written");
}

TEST(TraceWriterTest, ReleaseThatCannotTakeTheLockLeavesTheWriter)
{
    TraceFilePath file("locked");
    TraceWriter* writer = AttachedWriter(file.Path());
    ASSERT_NE(writer, nullptr);
    // holding tells the main thread that the lock is taken and the line appended; letGo tells the
    // holder to give the lock up.
    std::promise<void> holding, letGo;
    std::thread holder([&] {
        writer->Lock.Enter();
        // Module C appends and makes the timer, but has no attachment to release here.
        Append(writer, "held", &ModuleC);
        holding.set_value();
        // The time limit frees the lock even if the main thread never signals, so a failure cannot
        // hang the test run.
        letGo.get_future().wait_for(std::chrono::seconds(60));
        writer->Lock.Leave();
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(writer->Release(&ModuleB, true)) << "the last attachment, but the lock is another thread's";
    // The attachment is given up even though the lock was not available. Only the cleanup is left
    // undone, so the writer must still exist here.
    EXPECT_EQ(writer->Attachments, 0);
    EXPECT_NE(writer->TimerQueue, nullptr) << "module C's timer is left to module C";
    // Must precede the join, which would otherwise wait until the holder's 60 seconds run out.
    letGo.set_value();
    holder.join();

    writer->Attach(); // module C, which made the timer, attaches and leaves
    EXPECT_TRUE(writer->Release(&ModuleC, true));
    EXPECT_EQ(file.Text(), Bom + "held");
}

TEST(TraceWriterTest, NamesLongerThanAPathAreRefused)
{
    // MAX_PATH counts the terminating null, so a name of MAX_PATH characters is one too long and
    // MAX_PATH - 1 is the longest that fits.
    std::wstring name(MAX_PATH, L'x');
    EXPECT_EQ(TraceWriter::Create(name.c_str()), nullptr);
    name.resize(MAX_PATH - 1);
    TraceWriter* writer = TraceWriter::Create(name.c_str());
    ASSERT_NE(writer, nullptr);
    // Nothing was attached, so there is no Release to end the writer's life and it is destroyed
    // directly.
    TraceWriter::Destroy(writer);
}

} // namespace
