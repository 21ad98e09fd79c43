#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "FileMetadataText.h"
#include "support/WideText.h"

namespace {

using flvsource::DescribeMetadataValue;

PROPVARIANT Number(double value)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

PROPVARIANT Date(uint64_t units)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_FILETIME;
    v.filetime.dwLowDateTime = (DWORD)units;
    v.filetime.dwHighDateTime = (DWORD)(units >> 32);
    return v;
}

TEST(FileMetadataTextTest, ValuesPrintTheSameOnEveryTarget)
{
    PROPVARIANT yes;
    PropVariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    const struct {
        const char* Label;
        PROPVARIANT Value;
        const char* Text;
        const char* Json;
    } cases[] = {
        {"a whole number", Number(640), "640", "640"},
        {"a fraction, shortest form", Number(0.1), "0.1", "0.1"},
        {"a large number", Number(1e21), "1e+21", "1e+21"},
        {"NaN is null in JSON", Number(std::numeric_limits<double>::quiet_NaN()), "null", "null"},
        {"a boolean", yes, "true", "true"},
        {"the FILETIME epoch", Date(0), "1601-01-01T00:00:00.000Z", "\"1601-01-01T00:00:00.000Z\""},
        {"a day after 1970", Date(116445600000000000ULL), "1970-01-02T00:00:00.000Z", "\"1970-01-02T00:00:00.000Z\""},
        {"a leap day, to the millisecond", Date((951827696789ULL + 11644473600000ULL) * 10000),
         "2000-02-29T12:34:56.789Z", "\"2000-02-29T12:34:56.789Z\""},
    };
    for (const auto& c : cases) {
        flvsource::MetadataEntry entry = DescribeMetadataValue("name", c.Value);
        EXPECT_EQ(entry.Text, c.Text) << c.Label;
        EXPECT_EQ(entry.Json, c.Json) << c.Label;
    }
}

TEST(FileMetadataTextTest, StringsAreEscapedForJson)
{
    const WideString text = WideFromUtf8("a \"quoted\" \\ back\nslash\x01 caf\xC3\xA9");
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<WCHAR*>(text.c_str());
    flvsource::MetadataEntry entry = DescribeMetadataValue("n", value);
    EXPECT_EQ(entry.Json, "\"a \\\"quoted\\\" \\\\ back\\u000aslash\\u0001 caf\xC3\xA9\"");
    EXPECT_EQ(flvsource::JsonString("k\"ey"), "\"k\\\"ey\"");
}

} // namespace
