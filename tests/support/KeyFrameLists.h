// Crafting onMetaData's keyframes lists in a real file's bytes.
#pragma once

#include <algorithm>
#include <cstring>

#include "support/ByteOrder.h"
#include "support/FlvBytes.h"

namespace flvtest {

// Every number of the strict array named `key` moved by `by`, the file's length unchanged; the
// image as it was when it has no such list.
inline Bytes KeyFrameListMoved(Bytes image, const char* key, double by)
{
    const size_t keyLength = std::strlen(key);
    auto at = std::search(image.begin(), image.end(), key, key + keyLength);
    if (at == image.end())
        return image;
    size_t next = (size_t)(at - image.begin()) + keyLength + 5; // the strict array's marker and count
    const uint32_t count = ReadBigEndian32(image.data() + next - 4);
    for (uint32_t i = 0; i < count && next + 9 <= image.size(); ++i, next += 9) {
        uint64_t bits = ReadBigEndian64(image.data() + next + 1); // behind each Number's marker
        double value;
        std::memcpy(&value, &bits, sizeof value);
        value += by;
        std::memcpy(&bits, &value, sizeof value);
        for (int b = 7; b >= 0; --b, bits >>= 8)
            image[next + 1 + b] = (uint8_t)bits;
    }
    return image;
}

// Every file position of the "filepositions" list moved by `by` bytes.
inline Bytes KeyFramePositionsMoved(Bytes image, double by) { return KeyFrameListMoved(std::move(image), "filepositions", by); }

// Every time of the "times" list moved by `by` seconds.
inline Bytes KeyFrameTimesMoved(Bytes image, double by) { return KeyFrameListMoved(std::move(image), "times", by); }

} // namespace flvtest
