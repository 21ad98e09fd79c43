// Lets a reader wait for its data without holding the lock of the object it reads for, so that a
// read stalled on the network keeps none of that object's other callers waiting.
#pragma once

#include "platform.h"
#include "support/CriticalSection.h"

class ReadGate {
public:
    // Before a read that may wait, on the reading thread, with the owner's lock held where it
    // is held: `outside` whether this thread may give that lock up for the read; MF_E_SHUTDOWN
    // when the owner has shut down, and the read is not made.
    virtual HRESULT BeginWait(bool& outside) = 0;
    // After the read, the owner's lock held again as before: MF_E_SHUTDOWN when the owner shut
    // down meanwhile, and what came is not to be used.
    virtual HRESULT EndWait(bool outside) = 0;
    virtual CritSec& OwnerLock() = 0;

protected:
    ~ReadGate() = default;
};

// One wait of a reader. The reader's own lock is given up after the owner's answer and taken
// again after the owner's lock, so that the two are always taken in the owner's order.
class WaitOutsideLocks {
public:
    WaitOutsideLocks(ReadGate* gate, CritSec* own) : Gate(gate), Own(own)
    {
        if (!Gate)
            return;
        Began = Gate->BeginWait(Outside);
        if (FAILED(Began) || !Outside)
            return;
        OwnDepth = Own ? Own->ReleaseAll() : 0;
        OwnerDepth = Gate->OwnerLock().ReleaseAll();
    }
    ~WaitOutsideLocks() { (void)Finish(); }
    WaitOutsideLocks(const WaitOutsideLocks&) = delete;
    WaitOutsideLocks& operator=(const WaitOutsideLocks&) = delete;

    // Whether the read may be made: MF_E_SHUTDOWN once the owner is gone.
    HRESULT Allowed() const { return Began; }
    // The locks taken again (once); MF_E_SHUTDOWN when the owner shut down during the read.
    HRESULT Finish()
    {
        if (!Gate || FAILED(Began))
            return Began;
        if (Finished)
            return Ended;
        Finished = true;
        if (Outside) {
            Gate->OwnerLock().Reacquire(OwnerDepth);
            if (Own)
                Own->Reacquire(OwnDepth);
        }
        Ended = Gate->EndWait(Outside);
        return Ended;
    }

private:
    ReadGate* Gate;
    CritSec* Own;
    HRESULT Began = S_OK;
    HRESULT Ended = S_OK;
    bool Outside = false;
    bool Finished = false;
    int OwnDepth = 0;
    int OwnerDepth = 0;
};
