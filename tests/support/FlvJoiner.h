// Joins whole FLV files tag after tag into one, as a recorder that keeps writing into the same
// file across a reconnect does: the first file's header, then every file's tags with their
// times shifted, the back-pointers rewritten to fit.
#pragma once

#include <cstdint>
#include <vector>

#include "support/FlvBytes.h"

namespace flvtest {

struct JoinedPart {
    Bytes File;               // a whole FLV file
    int64_t ShiftMs = 0;      // added to each of its tags' times (a time below 0 becomes 0)
    bool KeepScript = false;  // its script tags (onMetaData); the first file's are always kept
};

// How the times are written: TimestampExtended as the high byte of each 32-bit time, as ffmpeg
// writes it, or 0 throughout with the times cut to 24 bits, as writers that ignore it do.
enum class ExtendedByte { Written, Zero };

// The tags of one FLV file: position (its back-pointer in front), type, time with the extended
// byte as its high byte, and where its payload lies.
struct FileTag {
    int64_t Position = 0;
    uint8_t Type = 0;
    uint32_t TimeMs = 0;
    int64_t PayloadOffset = 0;
    uint32_t DataSize = 0;
};
std::vector<FileTag> ListTags(const Bytes& file);

Bytes JoinFlv(const std::vector<JoinedPart>& parts, ExtendedByte extended = ExtendedByte::Written);

// The same file `copies` times, each copy's times continuing where the one before ended
// (spacingMs after its first tag): one long recording made of a short one.
Bytes RepeatFlv(const Bytes& file, int copies, int64_t spacingMs);

}  // namespace flvtest
