#include "FileMetadataText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/WideText.h"

namespace flvsource {

namespace {

// The shortest text that reads back as the same double, the same on every target.
std::string NumberText(double number)
{
    if (!std::isfinite(number))
        return "null";
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, number);
    return std::string(text, result.ptr);
}

// A number of at least `width` digits, zeros in front.
std::string Digits(int64_t number, size_t width)
{
    std::string text = std::to_string(number < 0 ? -number : number);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return number < 0 ? "-" + text : text;
}

// 100-ns units since 1601 as ISO 8601 in UTC, to the millisecond.
std::string DateText(const FILETIME& time)
{
    const uint64_t units = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
    const int64_t ms = (int64_t)(units / 10000) - 11644473600000LL;
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    const int64_t inDay = ms - days * 86400000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    // Digits by hand: the Windows runtime's printf need not know %lld.
    return Digits(year, 4) + "-" + Digits(month, 2) + "-" + Digits(day, 2) + "T" + Digits(inDay / 3600000, 2) + ":" +
           Digits(inDay / 60000 % 60, 2) + ":" + Digits(inDay / 1000 % 60, 2) + "." + Digits(inDay % 1000, 3) + "Z";
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += (char)c;
        }
    }
    return json + "\"";
}

MetadataEntry DescribeMetadataValue(const std::string& name, const PROPVARIANT& value)
{
    MetadataEntry entry{name, "", "null"};
    switch (value.vt) {
    case VT_LPWSTR:
        entry.Text = Utf8FromWide(value.pwszVal);
        entry.Json = JsonString(entry.Text);
        break;
    case VT_R8:
        entry.Text = entry.Json = NumberText(value.dblVal);
        break;
    case VT_BOOL:
        entry.Text = entry.Json = value.boolVal ? "true" : "false";
        break;
    case VT_FILETIME:
        entry.Text = DateText(value.filetime);
        entry.Json = JsonString(entry.Text);
        break;
    default:
        entry.Text = "(type " + std::to_string(value.vt) + ")";
        break;
    }
    return entry;
}

std::vector<MetadataEntry> ReadFileMetadata(IMFMediaSource* source, IMFPresentationDescriptor* descriptor)
{
    std::vector<MetadataEntry> entries;
    IMFGetService* services = nullptr;
    IMFMetadataProvider* provider = nullptr;
    IMFMetadata* metadata = nullptr;
    PROPVARIANT names;
    PropVariantInit(&names);
    if (SUCCEEDED(source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&services))) &&
        SUCCEEDED(services->GetService(MF_METADATA_PROVIDER_SERVICE, IID_IMFMetadataProvider,
                                       reinterpret_cast<void**>(&provider))) &&
        SUCCEEDED(provider->GetMFMetadata(descriptor, 0, 0, &metadata)) &&
        SUCCEEDED(metadata->GetAllPropertyNames(&names)) && names.vt == (VT_VECTOR | VT_LPWSTR)) {
        for (ULONG i = 0; i < names.calpwstr.cElems; ++i) {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(metadata->GetProperty(names.calpwstr.pElems[i], &value)))
                entries.push_back(DescribeMetadataValue(Utf8FromWide(names.calpwstr.pElems[i]), value));
            PropVariantClear(&value);
        }
    }
    PropVariantClear(&names);
    if (metadata)
        metadata->Release();
    if (provider)
        provider->Release();
    if (services)
        services->Release();
    return entries;
}

} // namespace flvsource
