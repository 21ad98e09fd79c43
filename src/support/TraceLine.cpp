/*
 * Builds one trace line in the caller's buffer and returns its length. A leading line feed in the
 * message marks a new line, which gets the columns the flags ask for before its text; a message
 * without one is copied unstamped, as a continuation. LineText does the appending and keeps the
 * count of characters written.
 */
#include "support/TraceLine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/Trace.h"

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;

// Appends into a fixed buffer; whatever does not fit is cut off, the text stays terminated.
class LineText {
public:
    // The capacity must be at least 1, for the terminating zero.
    LineText(char* buffer, size_t capacity) : Buffer(buffer), Capacity(capacity) { Buffer[0] = 0; }

    void Append(const char* text, size_t n)
    {
        // Length never exceeds Capacity - 1, so this unsigned subtraction cannot wrap.
        size_t room = Capacity - 1 - Length;
        if (n > room)
            n = room;
        std::memcpy(Buffer + Length, text, n);
        Length += n;
        Buffer[Length] = 0;
    }

    void Format(const char* format, ...)
    {
        char piece[64];
        va_list arguments;
        va_start(arguments, format);
        // The result is the length the whole text needs, not what was stored, hence the limit of
        // 63 characters below.
        int n = std::vsnprintf(piece, sizeof piece, format, arguments);
        va_end(arguments);
        if (n > 0)
            Append(piece, (size_t)n < sizeof piece ? (size_t)n : sizeof piece - 1);
    }

    size_t Size() const { return Length; }

private:
    char* Buffer;
    size_t Capacity;
    size_t Length = 0;
};

void AppendTimeOfDay(LineText& line, int64_t now, int64_t previous)
{
    // A negative previous time means no line came before, so there is no gap to show as a blank
    // line.
    if (previous >= 0 && now - previous > TraceBurstGap)
        line.Append("\n", 1);
    // For example, 90000000 ms is one day and 3600000 ms over, printed as +1d 01:00:00.000.
    int64_t days = now > MillisecondsPerDay ? now / MillisecondsPerDay : 0;
    int64_t ofDay = now - days * MillisecondsPerDay;
    int hours = (int)(ofDay / 3600000);
    int minutes = (int)(ofDay / 60000 % 60);
    int seconds = (int)(ofDay / 1000 % 60);
    int milliseconds = (int)(ofDay % 1000);
    if (days > 0)
        line.Format("+%dd %02d:%02d:%02d.%03d: ", (int)days, hours, minutes, seconds, milliseconds);
    else
        line.Format("%02d:%02d:%02d.%03d: ", hours, minutes, seconds, milliseconds);
}

} // namespace

size_t ComposeTraceLine(uint32_t flags, const char* message, const TraceStamps& stamps, char* line,
                        size_t capacity)
{
    LineText text(line, capacity);
    if (message[0] != '\n') {
        text.Append(message, std::strlen(message));
        return text.Size();
    }
    // Every leading line feed is kept: the line, not a fixed prefix, bounds them.
    size_t breaks = 0;
    while (message[breaks] == '\n')
        ++breaks;
    for (size_t i = 0; i < breaks; ++i)
        text.Append("\r\n", 2);
    if (flags & TraceTime)
        AppendTimeOfDay(text, stamps.TimeOfDay, stamps.PreviousTimeOfDay);
    if (flags & TraceHandleCount)
        text.Format("%4d ", (int)stamps.HandleCount);
    if (flags & TraceThreadId)
        text.Format("%08x: ", (unsigned)stamps.ThreadId);
    text.Append(message + breaks, std::strlen(message + breaks));
    return text.Size();
}
