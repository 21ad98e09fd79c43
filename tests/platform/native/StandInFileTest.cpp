// The native file calls: share modes between handles and the documented error numbers.
#include <gtest/gtest.h>

#include "platform.h"
#include "support/TempFile.h"

namespace {

using flvtest::TempFile;

// Opens, reads, writes and moves within temporary files through the Win32 calls, and resizes a
// heap block. Open fixes the arguments that do not vary, and returns INVALID_HANDLE_VALUE on
// failure, so callers compare with that and not with null. Each handle that opens is closed by the
// test, which matters because its share mode restricts later opens of the same file.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(StandInFileTest, ShareModesAreHonouredBothWays)
{
    TempFile file({1, 2, 3});
    // Both handles must agree: each one's access has to be covered by the other's share mode. In
    // the second row the first handle does not share writing, so the writer is refused. In the
    // third the first handle shares everything, but the reader does not tolerate the writer that
    // is already there.
    const struct {
        DWORD FirstAccess, FirstShare, SecondAccess, SecondShare;
        bool SecondOpens;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
    };
    for (const auto& c : cases) {
        // Stays open across the second attempt, since a conflict exists only between handles open
        // at the same time.
        HANDLE first = Open(file.Path(), c.FirstAccess, c.FirstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(file.Path(), c.SecondAccess, c.SecondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.SecondOpens) << c.FirstAccess << "/" << c.SecondAccess;
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        CloseHandle(first);
    }
}

TEST(StandInFileTest, ReadWriteAndMove)
{
    TempFile file({});
    HANDLE out = Open(file.Path(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(out, "hello", 5, &count, nullptr));
    EXPECT_EQ(count, 5u);
    // This handle shares nothing, so the read below could not open the file before it is closed.
    CloseHandle(out);

    HANDLE in = Open(file.Path(), GENERIC_READ, FILE_SHARE_READ);
    LARGE_INTEGER size, to, at;
    ASSERT_TRUE(GetFileSizeEx(in, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // Two bytes back from the end of five gives position 3, leaving "lo" to read.
    to.QuadPart = -2;
    ASSERT_TRUE(SetFilePointerEx(in, to, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 3);
    // Zero-filled, so the two bytes read are followed by a null and can be compared as a string.
    char text[8] = {};
    // Asking for more than is left is no error: the call succeeds and count tells how much
    // arrived.
    ASSERT_TRUE(ReadFile(in, text, 8, &count, nullptr));
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(text, "lo");
    // The read ended at position 5, so ten back would be -5.
    to.QuadPart = -10;
    EXPECT_FALSE(SetFilePointerEx(in, to, &at, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    CloseHandle(in);

    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, text, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(StandInFileTest, HeapBlocksResizeKeepingContents)
{
    char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[3], 0);
    block[0] = 'x';
    // The block may move, so the returned pointer replaces the old one. The flags do not ask for
    // zeroing, so nothing is assumed about the added bytes.
    block = static_cast<char*>(HeapReAlloc(GetProcessHeap(), 0, block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 'x');
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

} // namespace
