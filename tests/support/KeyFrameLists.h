// Crafting onMetaData's keyframes lists in a real file's bytes.
#pragma once

#include <algorithm>
#include <cstring>

#include "support/ByteOrder.h"
#include "support/FlvBytes.h"

namespace flvtest {

// Every file position of the "filepositions" list moved by `by` bytes, the file's length
// unchanged; the image as it was when it has no such list.
inline Bytes KeyFramePositionsMoved(Bytes image, double by)
{
    const char key[] = "filepositions";
    auto at = std::search(image.begin(), image.end(), key, key + sizeof key - 1);
    if (at == image.end())
        return image;
    size_t next = (size_t)(at - image.begin()) + sizeof key - 1 + 5; // the strict array's marker and count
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

} // namespace flvtest
