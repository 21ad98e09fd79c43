#include "support/FlvJoiner.h"

namespace flvtest {

namespace {

uint32_t Read24(const Bytes& b, size_t at) { return (uint32_t)b[at] << 16 | (uint32_t)b[at + 1] << 8 | b[at + 2]; }
uint32_t Read32(const Bytes& b, size_t at) { return (uint32_t)b[at] << 24 | Read24(b, at + 1); }

} // namespace

std::vector<FileTag> ListTags(const Bytes& file)
{
    std::vector<FileTag> tags;
    if (file.size() < 13)
        return tags;
    size_t at = Read32(file, 5);
    while (at + 15 <= file.size()) {
        FileTag tag;
        tag.Position = (int64_t)at;
        tag.Type = file[at + 4];
        tag.DataSize = Read24(file, at + 5);
        tag.TimeMs = Read24(file, at + 8) | (uint32_t)file[at + 11] << 24;
        tag.PayloadOffset = (int64_t)at + 15;
        if (at + 15 + tag.DataSize > file.size())
            break;
        tags.push_back(tag);
        at += 15 + tag.DataSize;
    }
    return tags;
}

Bytes JoinFlv(const std::vector<JoinedPart>& parts, ExtendedByte extended)
{
    Bytes out;
    if (parts.empty())
        return out;
    const Bytes& first = parts.front().File;
    const size_t dataOffset = Read32(first, 5);
    out.assign(first.begin(), first.begin() + dataOffset);
    uint32_t previousSize = 0;
    for (size_t index = 0; index < parts.size(); ++index) {
        const JoinedPart& part = parts[index];
        for (const FileTag& tag : ListTags(part.File)) {
            if (tag.Type == 18 && index > 0 && !part.KeepScript)
                continue;
            int64_t shifted = (int64_t)tag.TimeMs + part.ShiftMs;
            uint32_t time = shifted < 0 ? 0 : (uint32_t)shifted;
            Append(out, U32(previousSize));
            out.push_back(tag.Type);
            Append(out, U24(tag.DataSize));
            Append(out, U24(time));
            out.push_back(extended == ExtendedByte::Written ? (uint8_t)(time >> 24) : 0);
            Append(out, U24(0));
            out.insert(out.end(), part.File.begin() + tag.PayloadOffset,
                       part.File.begin() + tag.PayloadOffset + tag.DataSize);
            previousSize = tag.DataSize + 11;
        }
    }
    Append(out, U32(previousSize));
    return out;
}

Bytes RepeatFlv(const Bytes& file, int copies, int64_t spacingMs)
{
    std::vector<JoinedPart> parts;
    for (int copy = 0; copy < copies; ++copy)
        parts.push_back({file, copy * spacingMs, false});
    return JoinFlv(parts);
}

}  // namespace flvtest
