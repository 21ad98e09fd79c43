// The trace writer's lock: a re-entrant critical section that also records its owner, so
// that the writer's state shows who holds it. A plain record, since modules share the writer.
#pragma once

#include "platform.h"

struct TraceLock {
    void Initialize()
    {
        InitializeCriticalSection(&Section);
        OwnerThread = 0;
        Recursion = 0;
    }
    void Delete() { DeleteCriticalSection(&Section); }

    void Enter()
    {
        EnterCriticalSection(&Section);
        Entered();
    }
    // Fails at once while another thread owns the lock.
    bool TryEnter()
    {
        if (!TryEnterCriticalSection(&Section))
            return false;
        Entered();
        return true;
    }
    void Leave()
    {
        if (--Recursion == 0)
            OwnerThread = 0;
        LeaveCriticalSection(&Section);
    }

    CRITICAL_SECTION Section;
    volatile DWORD OwnerThread; // 0 when free
    LONG Recursion;

private:
    void Entered()
    {
        OwnerThread = GetCurrentThreadId();
        ++Recursion;
    }
};
