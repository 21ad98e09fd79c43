/*
 * Writes printf-style trace lines through a TraceModule and turns times and byte counts into short
 * texts for them. The formatters return pointers into static rotating slots, so callers free
 * nothing but must use or copy a text before its slot comes round again. The WithFlags variants
 * hold the logic; FormatTime and FormatByteCount pass them the build's own flags.
 */
#include "support/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "support/TraceModule.h"

namespace {

constexpr int SlotLength = 30; // 29 characters and the terminating zero
std::atomic<unsigned> TimeSlot{0};
std::atomic<unsigned> ByteCountSlot{0};
char TimeSlots[16][SlotLength];
char ByteCountSlots[8][SlotLength];

// The atomic increment gives concurrent callers different slots. The unsigned counter may wrap
// freely: its range is a multiple of 16 and of 8, so the rotation goes on without a jump.
char* NextTimeSlot() { return TimeSlots[TimeSlot.fetch_add(1) % 16]; }
char* NextByteCountSlot() { return ByteCountSlots[ByteCountSlot.fetch_add(1) % 8]; }

} // namespace

void TraceMessageEnabled(const char* format, ...)
{
    // Without the master switch no caller reaches here, and nothing of the module is made.
    if constexpr ((TraceFlags & TraceEnabled) != 0) {
        // Made at the first line and detached by the module's static clean-up at unload.
        static TraceModule module(TraceFlags, TraceFileName);
        va_list arguments;
        va_start(arguments, format);
        module.Message(format, arguments);
        va_end(arguments);
    }
}

const char* FormatTimeWithFlags(uint32_t flags, int64_t milliseconds)
{
    char* text = NextTimeSlot();
    // The slot may still hold an older text; cleared here, it reads as an empty string when the
    // flags leave tracing off.
    text[0] = 0;
    if (!(flags & TraceEnabled))
        return text;
    if (milliseconds >= 1000 || milliseconds <= -1000) {
        long long whole = milliseconds / 1000;
        // The remainder takes the sign of the dividend, and only the whole part may show it: -1500
        // gives -1 and -500, printed as -1.500s.
        int fraction = (int)(milliseconds % 1000);
        if (fraction < 0)
            fraction = -fraction;
        std::snprintf(text, SlotLength, "%lld.%03ds", whole, fraction);
    } else {
        std::snprintf(text, SlotLength, "%dms", (int)milliseconds);
    }
    return text;
}

const char* FormatByteCountWithFlags(uint32_t flags, int64_t v)
{
    char* text = NextByteCountSlot();
    // The extremes are tested first, whatever the flags, and from the largest down, because each
    // wider test would also catch the values before it.
    if (v == INT64_MAX) {
        std::snprintf(text, SlotLength, "MAX_INT64");
        return text;
    }
    if (v >= 4611686018427387903LL) {
        std::snprintf(text, SlotLength, "MAX_INT64/2+");
        return text;
    }
    if (v >= 2305843009213693951LL) {
        std::snprintf(text, SlotLength, "MAX_INT64/4+");
        return text;
    }
    if (v == -INT64_MAX) {
        std::snprintf(text, SlotLength, "MIN_INT64");
        return text;
    }
    if (v <= -4611686018427387903LL) {
        std::snprintf(text, SlotLength, "MIN_INT64/2-");
        return text;
    }
    if (flags & TraceGroupDigits) {
        const char* sign = v < 0 ? "-" : "";
        // Negating cannot overflow here, since INT64_MIN has already returned above. 1234567
        // splits into 1, 234 and 567.
        uint64_t m = v < 0 ? (uint64_t)-v : (uint64_t)v;
        if (m >= 1000000000ULL)
            std::snprintf(text, SlotLength, "%s%lld %03d %03d %03d", sign, (long long)(m / 1000000000ULL),
                          (int)(m / 1000000 % 1000), (int)(m / 1000 % 1000), (int)(m % 1000));
        else if (m >= 1000000)
            std::snprintf(text, SlotLength, "%s%lld %03d %03d", sign, (long long)(m / 1000000),
                          (int)(m / 1000 % 1000), (int)(m % 1000));
        else if (m >= 1000)
            std::snprintf(text, SlotLength, "%s%d %03d", sign, (int)(m / 1000), (int)(m % 1000));
        else
            std::snprintf(text, SlotLength, "%s%d", sign, (int)m);
        return text;
    }
    // The fraction is worked out from whole KiB: 1572864 bytes are 1536 KiB, 1536 * 1000 >> 10 is
    // 1500, and the remainder 500 gives 1.500MB.
    auto mebibytes = [](int64_t x, long long* whole, long long* thousandths) {
        *whole = x >> 20;
        *thousandths = ((x >> 10) * 1000 >> 10) % 1000;
    };
    long long whole, thousandths;
    if (v >= 1024000) {
        mebibytes(v, &whole, &thousandths);
        std::snprintf(text, SlotLength, "%lld.%03lldMB", whole, thousandths);
    } else if (v >= 10000) {
        std::snprintf(text, SlotLength, "%lldKB", (long long)(v >> 10));
    } else if (v <= -1048577) {
        mebibytes(-v, &whole, &thousandths);
        std::snprintf(text, SlotLength, "-%lld.%03lldMB", whole, thousandths);
    } else if (v <= -10001) {
        std::snprintf(text, SlotLength, "-%lldKB", (long long)((-v) >> 10));
    } else {
        std::snprintf(text, SlotLength, "%d bytes", (int)v);
    }
    return text;
}

const char* FormatTime(int64_t milliseconds) { return FormatTimeWithFlags(TraceFlags, milliseconds); }

const char* FormatByteCount(int64_t count) { return FormatByteCountWithFlags(TraceFlags, count); }
