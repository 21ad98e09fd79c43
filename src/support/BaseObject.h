// The module's live-object count: handlers, sources and server locks keep the module loaded.
#pragma once

#include "platform.h"

namespace MediaFoundationSamples {

class BaseObject {
public:
    virtual ~BaseObject() { InterlockedDecrement(&LiveObjects); }

    // Read interlocked too: DllCanUnloadNow asks from any thread while objects come and go.
    static LONG LiveObjectCount() { return InterlockedCompareExchange(&LiveObjects, 0, 0); }
    // Server locks count with the live objects.
    static void LockModule() { InterlockedIncrement(&LiveObjects); }
    static void UnlockModule() { InterlockedDecrement(&LiveObjects); }

protected:
    BaseObject() { InterlockedIncrement(&LiveObjects); }

private:
    static inline LONG LiveObjects = 0;
};

} // namespace MediaFoundationSamples
