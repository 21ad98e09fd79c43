/*
 * Maps a tag's position to the true position of the tag before it, in one ordered map whose
 * comparator counts its calls; each method takes the same lock.
 */
#include "flv/PreviousTagFixups.h"

#include <new>

HRESULT PreviousTagFixups::Insert(int64_t tagPosition, int64_t previousPosition)
{
    AutoLock lock(Lock);
    try {
        // The opening scan inserts in ascending order, so the end is nearly always the place.
        size_t before = Entries.size();
        Entries.emplace_hint(Entries.end(), tagPosition, previousPosition);
        // The hinted emplace returns only an iterator, so the size tells a new key from a
        // duplicate, whose first value stays.
        return Entries.size() != before ? S_OK : S_FALSE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// On a miss the output is left untouched; even this const search raises the comparison counter, so
// it needs the lock.
bool PreviousTagFixups::LookupFixup(int64_t tagPosition, int64_t& previousPosition) const
{
    AutoLock lock(Lock);
    auto entry = Entries.find(tagPosition);
    if (entry == Entries.end())
        return false;
    previousPosition = entry->second;
    return true;
}

size_t PreviousTagFixups::Count() const
{
    AutoLock lock(Lock);
    return Entries.size();
}

void PreviousTagFixups::Clear()
{
    AutoLock lock(Lock);
    // The comparison counter is not reset.
    Entries.clear();
}

std::vector<PreviousTagFixup> PreviousTagFixups::Snapshot() const
{
    AutoLock lock(Lock);
    std::vector<PreviousTagFixup> entries;
    entries.reserve(Entries.size());
    for (const auto& [tagPosition, previousPosition] : Entries)
        entries.push_back({tagPosition, previousPosition});
    return entries;
}

uint64_t PreviousTagFixups::KeyComparisons() const
{
    AutoLock lock(Lock);
    return Comparisons;
}
