// The module's live-object count: handlers, sources and server locks keep the module loaded.
#pragma once

#include "platform.h"

namespace MediaFoundationSamples {

class BaseObject {
public:
    virtual ~BaseObject() { InterlockedDecrement(&LiveObjects); }

    static LONG LiveObjectCount() { return LiveObjects; }
    // Server locks count with the live objects.
    static void LockModule() { InterlockedIncrement(&LiveObjects); }
    static void UnlockModule() { InterlockedDecrement(&LiveObjects); }

protected:
    BaseObject() { InterlockedIncrement(&LiveObjects); }

private:
    static inline LONG LiveObjects = 0;
};

} // namespace MediaFoundationSamples
