// The source's locks: a Win32 critical section (re-entrant on one thread) and a scoped guard.
#pragma once

#include "platform.h"

class CritSec {
public:
    CritSec() { InitializeCriticalSection(&Section); }
    ~CritSec() { DeleteCriticalSection(&Section); }
    CritSec(const CritSec&) = delete;
    CritSec& operator=(const CritSec&) = delete;

    void Lock()
    {
        EnterCriticalSection(&Section);
        ++Depth;
    }
    void Unlock()
    {
        --Depth;
        LeaveCriticalSection(&Section);
    }

    // For the thread that holds the section: leaves it as often as it entered, so that others
    // may take it while this thread waits; Reacquire with the count taken it back as it was.
    int ReleaseAll()
    {
        const int depth = Depth;
        Depth = 0;
        for (int i = 0; i < depth; ++i)
            LeaveCriticalSection(&Section);
        return depth;
    }
    void Reacquire(int depth)
    {
        for (int i = 0; i < depth; ++i)
            EnterCriticalSection(&Section);
        Depth = depth;
    }

private:
    CRITICAL_SECTION Section;
    int Depth = 0; // entries of the owning thread; touched only while the section is held
};

// Enters the section when made and leaves it on every way out of the scope.
class AutoLock {
public:
    explicit AutoLock(CritSec& section) : Section(&section) { Section->Lock(); }
    ~AutoLock() { Section->Unlock(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CritSec* Section;
};
