// The positions of the video configuration tags that playback has met, so that a start far
// past one (farther than the walk back from the start reaches) still finds the record in force.
// Under the source's lock, as the parts of the recording are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The walk back from a start for the configuration record in force goes on past its first video
// tags up to this far (ConfigurationRecords.cpp); a start's read ahead takes these bytes too.
constexpr int64_t ConfigurationWalkBytes = 32 * 1024;

class ConfigurationTags {
public:
    // Past this many, the records met later are not kept: a crafted file of configuration tags
    // only cannot grow the list by one per tag without end.
    static constexpr size_t MaxTags = 4096;

    void Note(int64_t position)
    {
        auto at = std::lower_bound(Positions.begin(), Positions.end(), position);
        if ((at != Positions.end() && *at == position) || Positions.size() >= MaxTags)
            return;
        Positions.insert(at, position);
    }

    // The last one before `position` and at or after `from`; -1 when none.
    [[nodiscard]] int64_t LastBefore(int64_t position, int64_t from) const
    {
        auto at = std::lower_bound(Positions.begin(), Positions.end(), position);
        if (at == Positions.begin() || *(at - 1) < from)
            return -1;
        return *(at - 1);
    }

private:
    std::vector<int64_t> Positions;
};
