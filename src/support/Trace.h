// The diagnostic trace. This build's flags leave the master switch off, so TraceMessage
// formats and writes nothing; the formatters work in every build.
#pragma once

#include <cstdint>

enum TraceFlag : uint32_t {
    TraceToFile = 0x01,
    TraceTime = 0x02,
    TraceThreadId = 0x04,
    TraceEnabled = 0x08,
    TraceGroupDigits = 0x10,
    TraceHandleCount = 0x20,
    TraceDebugOutput = 0x40,
};

#ifndef QMX_TRACE_FLAGS
#define QMX_TRACE_FLAGS 0x10
#endif
constexpr uint32_t TraceFlags = QMX_TRACE_FLAGS;

// Where a tracing build writes; the build chooses it (natively, in the temporary folder).
#ifndef QMX_TRACE_FILE_NAME
#define QMX_TRACE_FILE_NAME "c:\\QuillonTrace.txt"
#endif
constexpr const wchar_t* TraceFileName = L"" QMX_TRACE_FILE_NAME;

void TraceMessageEnabled(const char* format, ...);

// printf-style; compiled to nothing unless the build enables tracing.
template <class... Args>
inline void TraceMessage(const char* format, Args... args)
{
    if constexpr ((TraceFlags & TraceEnabled) != 0)
        TraceMessageEnabled(format, args...);
}

// Texts from rotating slots: each stays valid for the next 15 (FormatTime) or 7 (FormatByteCount) calls.
const char* FormatTime(int64_t milliseconds);
const char* FormatByteCount(int64_t count);

// The same formatters under explicit flags, so that every flag combination can be exercised.
const char* FormatTimeWithFlags(uint32_t flags, int64_t milliseconds);
const char* FormatByteCountWithFlags(uint32_t flags, int64_t count);
