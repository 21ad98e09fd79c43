// The source's locks: a Win32 critical section (re-entrant on one thread) and a scoped guard.
#pragma once

#include "platform.h"

class CritSec {
public:
    CritSec() { InitializeCriticalSection(&Section); }
    ~CritSec() { DeleteCriticalSection(&Section); }
    CritSec(const CritSec&) = delete;
    CritSec& operator=(const CritSec&) = delete;

    void Lock() { EnterCriticalSection(&Section); }
    void Unlock() { LeaveCriticalSection(&Section); }

private:
    CRITICAL_SECTION Section;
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
