// The open's search for the joins of a recording between two media tags it knows, without
// walking the file: probes at a few positions between them (each the byte scan's rule for one
// tag header, within one read), then, where two neighbouring probes show a join, probes aimed
// where the times stop rising (halving the stretch when an aim misses) until one read holds
// both tags of the join. A file of K parts costs O(K log n) probes, a few per join on a real one.
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"
#include "flv/TimelineParts.h"

struct ProbedTag {
    int64_t Position = 0;
    FLVTagHeader Header; // TimeStamp: as written (TimestampExtended its top byte)
};

// Every join found between `from` (already in the table, on the last part's clock at
// `fromClock`) and `to` goes into the table in file order; `lastClock` receives `to`'s time on
// the clock of the part that holds it. S_OK (also when the probe budget ran out: what was not
// found stays in the part before), or a read failure.
// The probes look for tags of `probeType` (video where the file has it): a stream's own times
// never step back between two probes, however the writer interleaves the streams.
[[nodiscard]] HRESULT FindPartsBetween(FLVParser& parser, const ProbedTag& from, uint32_t fromClock,
                                       const ProbedTag& to, uint32_t partLastBefore, uint8_t probeType,
                                       TimelineParts& parts, uint32_t& lastClock);

// The first tag of the type with a payload at or after `position` and before `limit`: the byte
// scan's candidate (flv/TagTrust.h) within one read's bytes, then the chain on from it. S_OK,
// S_FALSE when none, or a read failure.
[[nodiscard]] HRESULT ProbeMediaTag(FLVParser& parser, int64_t position, int64_t limit, uint8_t type,
                                    ProbedTag& out);
