// A stream's way into its source's lock: a reference on the source held for as long as the lock,
// taken before the lock is entered and dropped after it is left.
#pragma once

#include "source/FLVSource.h"

class SourceGuard {
public:
    explicit SourceGuard(FLVSource* source) : Reference(source), Lock(source->SourceLock()) {}
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;

private:
    struct Held {
        explicit Held(FLVSource* source) : Source(source) { Source->AddRef(); }
        ~Held() { Source->Release(); }
        FLVSource* Source;
    };
    Held Reference; // declared first, so released after the lock is left
    AutoLock Lock;
};
