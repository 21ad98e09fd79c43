// The source's table of tag positions whose back-pointer does not lead to the tag before
// them, filled by the opening scan and read by every backward and checked forward walk.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform.h"
#include "support/CriticalSection.h"

struct PreviousTagFixup {
    int64_t TagPosition = 0;      // the key
    int64_t PreviousPosition = 0; // the true position of the tag before it
};

// Sorted by TagPosition with unique keys. Files whose back-pointers are all 0 give every tag
// an entry, so inserts and lookups must stay logarithmic with hundreds of thousands of them.
// Every operation holds the table's own lock (the innermost lock of the source).
class PreviousTagFixups {
public:
    PreviousTagFixups() : Entries(CountingLess{&Comparisons}) {}
    PreviousTagFixups(const PreviousTagFixups&) = delete;
    PreviousTagFixups& operator=(const PreviousTagFixups&) = delete;

    // S_OK when added; S_FALSE when the key is already present (the first insert wins);
    // E_OUTOFMEMORY when no memory could be had for the entry (nothing is added).
    HRESULT Insert(int64_t tagPosition, int64_t previousPosition);

    // True, with the recorded previous position, when the position is a key of the table.
    [[nodiscard]] bool LookupFixup(int64_t tagPosition, int64_t& previousPosition) const;

    [[nodiscard]] size_t Count() const;
    void Clear();
    // The entries in key order (a copy), for diagnostics.
    [[nodiscard]] std::vector<PreviousTagFixup> Snapshot() const;
    // Key comparisons made so far: the table's cost in steps, independent of the machine.
    [[nodiscard]] uint64_t KeyComparisons() const;

private:
    struct CountingLess {
        uint64_t* Count;
        bool operator()(int64_t a, int64_t b) const
        {
            ++*Count;
            return a < b;
        }
    };

    mutable CritSec Lock;
    mutable uint64_t Comparisons = 0; // changed under Lock only
    std::map<int64_t, int64_t, CountingLess> Entries;
};
