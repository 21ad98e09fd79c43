// The file's metadata as the source's metadata service gives it, for `info`: one line per
// property, or a JSON object with each property typed as it was written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace flvsource {

struct MetadataEntry {
    std::string Name;
    std::string Text; // as `info` prints it
    std::string Json; // a JSON value: a string, a number, true, false or null
};

// The presentation's metadata in the order the file wrote it; empty when the source has none.
std::vector<MetadataEntry> ReadFileMetadata(IMFMediaSource* source, IMFPresentationDescriptor* descriptor);

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& text);

// A value of the metadata service as `info` prints it and as JSON.
MetadataEntry DescribeMetadataValue(const std::string& name, const PROPVARIANT& value);

} // namespace flvsource
