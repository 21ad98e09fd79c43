#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/CriticalSection.h"
#include "support/Result.h"

namespace {

TEST(CriticalSectionTest, ReentrantSectionIsReleasedOnlyAfterTheLastLeave)
{
    CritSec section;
    std::atomic<bool> entered{false};
    section.Lock();
    section.Lock();
    std::thread other([&] {
        section.Lock();
        entered = true;
        section.Unlock();
    });
    section.Unlock();
    // Still held once: the other thread cannot have entered. Probe without sleeping.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(entered.load());
    section.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

HRESULT FailsEarly(CritSec& section)
{
    AutoLock lock(section);
    RETURN_IF_FAILED(E_ABORT);
    return S_OK;
}

TEST(CriticalSectionTest, ScopedLockLeavesOnEarlyReturn)
{
    CritSec section;
    EXPECT_EQ(FailsEarly(section), E_ABORT);
    bool free = false;
    std::thread other([&] {
        section.Lock();
        free = true;
        section.Unlock();
    });
    other.join();
    EXPECT_TRUE(free);
}

int EvaluationCount = 0;
HRESULT CountedResult(HRESULT hr)
{
    ++EvaluationCount;
    return hr;
}
HRESULT PassesShortReads() { RETURN_IF_NOT_OK(CountedResult(S_FALSE)); return E_FAIL; }
HRESULT KeepsGoingOnSuccess() { RETURN_IF_FAILED(CountedResult(S_FALSE)); return E_FAIL; }

TEST(ResultMacrosTest, EvaluateOnceAndReturnTheCode)
{
    EvaluationCount = 0;
    EXPECT_EQ(PassesShortReads(), S_FALSE);
    EXPECT_EQ(KeepsGoingOnSuccess(), E_FAIL);
    EXPECT_EQ(EvaluationCount, 2);
}

} // namespace
