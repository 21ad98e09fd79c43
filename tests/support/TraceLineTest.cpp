#include <gtest/gtest.h>

#include <string>

#include "support/Trace.h"
#include "support/TraceLine.h"

namespace {

constexpr int64_t Noon = ((12 * 60 + 34) * 60 + 56) * 1000 + 789; // 12:34:56.789

TraceStamps Stamps(int64_t now, int64_t previous, LONG handles = -1, DWORD thread = 0)
{
    TraceStamps stamps;
    stamps.TimeOfDay = now;
    stamps.PreviousTimeOfDay = previous;
    stamps.HandleCount = handles;
    stamps.ThreadId = thread;
    return stamps;
}

std::string Compose(uint32_t flags, const std::string& message, const TraceStamps& stamps,
                    size_t capacity = TraceLineCapacity)
{
    std::string line(capacity, '\x7f');
    size_t length = ComposeTraceLine(flags, message.c_str(), stamps, &line[0], capacity);
    EXPECT_EQ(line[length], '\0');
    EXPECT_EQ(length, std::string(line.c_str()).size());
    return line.substr(0, length);
}

TEST(TraceLineTest, PrefixesWhatTheFlagsAskFor)
{
    const uint32_t all = TraceTime | TraceHandleCount | TraceThreadId;
    const struct {
        const char* Label;
        uint32_t Flags;
        const char* Message;
        TraceStamps Stamps;
        const char* Line;
    } cases[] = {
        {"no line feed: the message alone", all, "xyz", Stamps(Noon, Noon - 5000, 3, 4), "xyz"},
        {"empty message", all, "", Stamps(Noon, -1), ""},
        {"line feed without stamps", 0, "\nabc", Stamps(Noon, -1), "\r\nabc"},
        {"each leading line feed", 0, "\n\n\nabc", Stamps(Noon, -1), "\r\n\r\n\r\nabc"},
        {"only later line feeds stay", 0, "\nab\ncd\n", Stamps(Noon, -1), "\r\nab\ncd\n"},
        {"only a line feed", TraceTime, "\n", Stamps(Noon, -1), "\r\n12:34:56.789: "},
        {"time of the first line", TraceTime, "\nabc", Stamps(Noon, -1), "\r\n12:34:56.789: abc"},
        {"time within a burst", TraceTime, "\nabc", Stamps(Noon, Noon - 100), "\r\n12:34:56.789: abc"},
        {"time after a gap", TraceTime, "\nabc", Stamps(Noon, Noon - 101), "\r\n\n12:34:56.789: abc"},
        {"midnight", TraceTime, "\nabc", Stamps(0, -1), "\r\n00:00:00.000: abc"},
        {"a whole day is not yet a day", TraceTime, "\nabc", Stamps(86400000, -1), "\r\n24:00:00.000: abc"},
        {"beyond a day", TraceTime, "\nabc", Stamps(86400001, -1), "\r\n+1d 00:00:00.001: abc"},
        {"days and hours", TraceTime, "\nabc", Stamps(3 * 86400000LL + Noon, -1), "\r\n+3d 12:34:56.789: abc"},
        {"handle count", TraceHandleCount, "\nabc", Stamps(0, -1, 7), "\r\n   7 abc"},
        {"handle count that failed", TraceHandleCount, "\nabc", Stamps(0, -1, -1), "\r\n  -1 abc"},
        {"wide handle count", TraceHandleCount, "\nabc", Stamps(0, -1, 123456), "\r\n123456 abc"},
        {"thread", TraceThreadId, "\nabc", Stamps(0, -1, 0, 0xAB), "\r\n000000ab: abc"},
        {"everything, in order", all, "\n\nabc", Stamps(Noon, 0, 42, 0xBEEF),
         "\r\n\r\n\n12:34:56.789:   42 0000beef: abc"},
        {"file and debugger flags add nothing", TraceToFile | TraceDebugOutput | TraceEnabled, "\nabc",
         Stamps(Noon, -1), "\r\nabc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Compose(c.Flags, c.Message, c.Stamps), c.Line) << c.Label;
}

TEST(TraceLineTest, KeepsLineFeedsBeyondAFiftyCharacterPrefix)
{
    const uint32_t all = TraceTime | TraceHandleCount | TraceThreadId;
    std::string line = Compose(all, std::string(40, '\n') + "abc", Stamps(Noon, Noon - 1000, 42, 0xBEEF));
    std::string breaks;
    for (int i = 0; i < 40; ++i)
        breaks += "\r\n";
    EXPECT_EQ(line, breaks + "\n12:34:56.789:   42 0000beef: abc");
}

TEST(TraceLineTest, CutsShortWhatDoesNotFit)
{
    const uint32_t all = TraceTime | TraceHandleCount | TraceThreadId;
    const struct {
        const char* Label;
        std::string Message;
        size_t Capacity;
        std::string Line;
    } cases[] = {
        {"message", "0123456789abcdef", 11, "0123456789"},
        {"prefix", "\nabc", 9, "\r\n\n12:34"},
        {"line feeds alone", std::string(3000, '\n'), 2048, ""},
        {"one byte", "\nabc", 1, ""},
    };
    for (const auto& c : cases) {
        std::string line = Compose(all, c.Message, Stamps(Noon, 0, 42, 0xBEEF), c.Capacity);
        EXPECT_EQ(line.size(), c.Capacity - 1) << c.Label;
        if (!c.Line.empty())
            EXPECT_EQ(line, c.Line) << c.Label;
        else
            EXPECT_EQ(line.find_first_not_of("\r\n"), std::string::npos) << c.Label;
    }
}

} // namespace
