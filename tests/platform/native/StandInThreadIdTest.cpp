// GetCurrentThreadId: one id per thread, the same each time it is asked, and a child process's
// own after a fork.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

// An implementation may remember the id per thread, so each thread asks twice and both answers are
// held against the kernel's.
TEST(StandInThreadIdTest, EachThreadKeepsItsOwnId)
{
    constexpr int Threads = 6;
    DWORD first[Threads] = {};
    DWORD second[Threads] = {};
    DWORD kernel[Threads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            first[i] = GetCurrentThreadId();
            // Taken straight from the kernel, so the expected id does not come from the function
            // under test.
            kernel[i] = (DWORD)syscall(SYS_gettid);
            second[i] = GetCurrentThreadId();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<DWORD> distinct;
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(first[i], kernel[i]) << "thread " << i;
        EXPECT_EQ(second[i], kernel[i]) << "thread " << i;
        distinct.insert(first[i]);
    }
    // The set drops duplicates: six workers and this thread give 7 entries only if no two ids are
    // equal.
    distinct.insert(GetCurrentThreadId());
    EXPECT_EQ(distinct.size(), (size_t)Threads + 1);
}

TEST(StandInThreadIdTest, AForkedChildHasItsOwnId)
{
    // Asked before the fork, so that a remembered id would be copied into the child.
    const DWORD parent = GetCurrentThreadId();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DWORD ids[2] = {GetCurrentThreadId(), (DWORD)syscall(SYS_gettid)};
        const bool written = write(pipeEnds[1], ids, sizeof ids) == (ssize_t)sizeof ids;
        // _exit leaves at once, without the exit handlers and unflushed output copied from the
        // parent.
        _exit(written ? 0 : 1);
    }
    // With this end left open, a child that died without writing would leave the read below
    // waiting forever.
    close(pipeEnds[1]);
    DWORD ids[2] = {};
    const ssize_t got = read(pipeEnds[0], ids, sizeof ids);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, (ssize_t)sizeof ids);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], parent);
    EXPECT_EQ(GetCurrentThreadId(), parent);
}

} // namespace
