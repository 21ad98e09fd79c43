#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "support/Trace.h"
#include "support/TraceCapture.h"
#include "support/TraceMapping.h"
#include "support/TraceModule.h"
#include "support/TraceWriter.h"

namespace {

using flvtest::TraceCapture;
using flvtest::TraceFilePath;

const std::string Bom = "\xEF\xBB\xBF";
constexpr uint32_t ToFile = TraceEnabled | TraceToFile;

void Trace(TraceModule& module, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    module.Message(format, arguments);
    va_end(arguments);
}

std::string MappingName(const std::wstring& path)
{
    char name[TraceMappingNameCapacity];
    FormatTraceMappingName(GetCurrentProcessId(), path.c_str(), name, sizeof name);
    return name;
}

// The test's own view of a module's mapping, as another module of the process would open it.
class MappingView {
public:
    explicit MappingView(const std::wstring& path)
        : Handle(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, MappingName(path).c_str()))
    {
        if (Handle)
            Slot = static_cast<TraceMappingSlot*>(
                MapViewOfFile(Handle, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceMappingSlot)));
    }
    ~MappingView()
    {
        if (Slot)
            UnmapViewOfFile(Slot);
        if (Handle)
            CloseHandle(Handle);
    }
    MappingView(const MappingView&) = delete;
    MappingView& operator=(const MappingView&) = delete;

    HANDLE Handle;
    TraceMappingSlot* Slot = nullptr;
};

bool MappingExists(const std::wstring& path) { return MappingView(path).Handle != nullptr; }

// Steps over literal at text[at]; false, with at unchanged, when it is not there.
bool Take(const std::string& text, size_t& at, const std::string& literal)
{
    if (text.compare(at, literal.size(), literal) != 0)
        return false;
    at += literal.size();
    return true;
}

std::string Repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

TEST(TraceModuleTest, WithoutTheMasterSwitchNothingIsMade)
{
    const struct {
        const char* Label;
        uint32_t Flags;
    } cases[] = {
        {"the product's flags", 0x10},
        {"every flag but the master switch", 0x77},
        {"file output alone", TraceToFile},
    };
    for (const auto& c : cases) {
        TraceFilePath file("off");
        {
            TraceModule module(c.Flags, file.Path().c_str());
            Trace(module, "\nParsedataloop : %d", 9);
            Trace(module, "xyz");
            EXPECT_EQ(module.AttachedWriter(), nullptr) << c.Label;
            EXPECT_FALSE(MappingExists(file.Path())) << c.Label;
        }
        EXPECT_EQ(GetFileAttributesW(file.Path().c_str()), INVALID_FILE_ATTRIBUTES) << c.Label;
    }
}

TEST(TraceModuleTest, WithoutFileOutputNoWriterIsMade)
{
    TraceFilePath file("nofile");
    {
        TraceModule module(TraceEnabled | TraceTime | TraceThreadId | TraceHandleCount, file.Path().c_str());
        Trace(module, "\nabc");
        EXPECT_EQ(module.AttachedWriter(), nullptr);
        EXPECT_FALSE(MappingExists(file.Path()));
    }
    EXPECT_EQ(GetFileAttributesW(file.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TraceModuleTest, FormatsTheMessageAndIgnoresANullFormat)
{
    TraceFilePath file("format");
    {
        TraceModule module(ToFile, file.Path().c_str());
        Trace(module, nullptr);
        EXPECT_EQ(module.AttachedWriter(), nullptr) << "a null format makes nothing";
        Trace(module, "\nvalue %d and %s at %s", 42, "text", FormatByteCountWithFlags(TraceGroupDigits, 1234567));
    }
    EXPECT_EQ(file.Text(), Bom + "\r\nvalue 42 and text at 1 234 567");
}

TEST(TraceModuleTest, StampsTheTimeAndSeparatesBursts)
{
    TraceFilePath file("time");
    {
        TraceModule module(ToFile | TraceTime, file.Path().c_str());
        Trace(module, "\nabc");
        Sleep(150); // a pause makes the next line a burst of its own
        Trace(module, "\nabc");
        Trace(module, "xyz"); // no line feed: it continues the line
        Trace(module, "\nabc");
    }
    std::string text = file.Text();
    ASSERT_EQ(text.compare(0, 3, Bom), 0) << "a new file starts with the byte-order mark";
    // Three stamped lines, the second continued; a blank line may stand before the later two.
    size_t at = 3;
    int64_t times[3];
    bool blank[3] = {false, false, false};
    const char* const texts[3] = {"abc", "abcxyz", "abc"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Take(text, at, "\r\n")) << text;
        if (i > 0)
            blank[i] = Take(text, at, "\r\n");
        ASSERT_TRUE(flvtest::SkipTraceTimeStamp(text, at, &times[i])) << text;
        ASSERT_TRUE(Take(text, at, texts[i])) << text;
    }
    EXPECT_EQ(at, text.size()) << text;
    // Whatever the clock showed, the blank lines must agree with it.
    EXPECT_EQ(blank[1], times[1] - times[0] > 100) << text;
    EXPECT_EQ(blank[2], times[2] - times[1] > 100) << text;
    EXPECT_LT(times[0], 86400000);
}

TEST(TraceModuleTest, KeepsEveryLeadingLineFeedAndCutsLongLines)
{
    TraceFilePath file("feeds");
    {
        TraceModule module(ToFile | TraceTime | TraceHandleCount | TraceThreadId, file.Path().c_str());
        Trace(module, "%sabc", std::string(40, '\n').c_str());
    }
    std::string text = file.Text();
    size_t at = 0;
    EXPECT_TRUE(Take(text, at, Bom + Repeat("\r\n", 40))) << text;
    EXPECT_TRUE(flvtest::SkipTraceTimeStamp(text, at)) << text;
    size_t count = text.find(' ', text.find_first_not_of(' ', at)); // "%4d ": padded, maybe negative
    ASSERT_NE(count, std::string::npos) << text;
    EXPECT_GE(std::stol(text.substr(at, count - at)), -1) << text;
    at = count + 1;
    EXPECT_TRUE(flvtest::SkipTraceThreadStamp(text, at)) << text;
    EXPECT_EQ(text.substr(at), "abc");

    TraceFilePath longFile("long");
    {
        TraceModule module(ToFile | TraceTime | TraceHandleCount | TraceThreadId, longFile.Path().c_str());
        Trace(module, "%s", std::string(3000, '\n').c_str());
        Trace(module, "%s", std::string(3000, 'x').c_str());
    }
    // 2047 line feeds fit the message; their 2047 line-break characters fit the line.
    EXPECT_EQ(longFile.Text(), Bom + Repeat("\r\n", 1024) + std::string(2047, 'x'));
}

TEST(TraceModuleTest, TimerWritesWhileTheModuleStaysAttached)
{
    TraceFilePath file("timer");
    TraceCapture capture(file.Path());
    TraceModule module(ToFile, file.Path().c_str());
    Trace(module, "\nfirst");
    EXPECT_TRUE(capture.WaitFor("\r\nfirst"));
    Trace(module, "\nsecond");
    EXPECT_TRUE(capture.WaitFor("\r\nsecond"));
    module.Detach();
    EXPECT_EQ(file.Text(), Bom + "\r\nfirst\r\nsecond");
}

TEST(TraceModuleTest, TwoModulesShareOneWriterWhichSurvivesEitherDetach)
{
    const struct {
        const char* Label;
        bool FirstLeaves; // the module that made the timer leaves first
    } cases[] = {
        {"the timer's owner leaves first", true},
        {"the other module leaves first", false},
    };
    for (const auto& c : cases) {
        TraceFilePath file("shared");
        TraceCapture capture(file.Path());
        TraceModule first(ToFile, file.Path().c_str());
        TraceModule second(ToFile | TraceGroupDigits, file.Path().c_str());
        Trace(first, "\nfirst 1");
        Trace(second, "\nsecond 1");
        Trace(first, "\nfirst 2");
        ASSERT_NE(first.AttachedWriter(), nullptr) << c.Label;
        EXPECT_EQ(first.AttachedWriter(), second.AttachedWriter()) << c.Label;
        {
            MappingView view(file.Path());
            ASSERT_NE(view.Slot, nullptr) << c.Label;
            EXPECT_EQ(view.Slot->Writer, first.AttachedWriter()) << c.Label;
            EXPECT_EQ(view.Slot->Writer->Attachments, 2) << c.Label;
        }

        TraceModule& leaving = c.FirstLeaves ? first : second;
        TraceModule& staying = c.FirstLeaves ? second : first;
        leaving.Detach();
        EXPECT_EQ(leaving.AttachedWriter(), nullptr) << c.Label;
        EXPECT_EQ(staying.AttachedWriter()->Attachments, 1) << c.Label;
        Trace(staying, "\nstaying");
        EXPECT_TRUE(capture.WaitFor("\r\nstaying")) << c.Label << ": the writer's timer still flushes";
        Trace(leaving, "\nlost");
        staying.Detach();
        EXPECT_FALSE(MappingExists(file.Path())) << c.Label << ": the last detach frees the writer";
        EXPECT_EQ(file.Text(), Bom + "\r\nfirst 1\r\nsecond 1\r\nfirst 2\r\nstaying") << c.Label;
    }
}

TEST(TraceModuleTest, ThreadsOfTwoModulesInterleaveWholeLines)
{
    TraceFilePath file("threads");
    constexpr int Threads = 4, Lines = 50;
    {
        TraceModule first(ToFile, file.Path().c_str());
        TraceModule second(ToFile, file.Path().c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < Lines; ++i)
                    Trace(t % 2 ? second : first, "\nthread %d line %d.", t, i);
            });
        for (auto& thread : threads)
            thread.join();
    }
    std::string text = file.Text();
    size_t expectedSize = text.size();
    text += "\r\n"; // so that the last line ends like the others
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < Lines; ++i) {
            std::string line = "\r\nthread " + std::to_string(t) + " line " + std::to_string(i) + ".";
            EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line;
            expectedSize -= line.size();
        }
    }
    EXPECT_EQ(expectedSize, Bom.size()) << "nothing but those lines";
}

TEST(TraceModuleTest, DetachWithoutTheSpinCounterLeavesTheWriterToTheNextModule)
{
    TraceFilePath file("spin");
    TraceModule leaving(ToFile, file.Path().c_str());
    Trace(leaving, "\nbefore");
    TraceWriter* writer = leaving.AttachedWriter();
    ASSERT_NE(writer, nullptr);
    MappingView view(file.Path());
    ASSERT_NE(view.Slot, nullptr);
    TakeTraceSpinCounter(view.Slot); // another module, stuck while it holds the counter

    leaving.Detach(); // gives up waiting for the counter
    EXPECT_EQ(view.Slot->Spin, 1) << "the holder's count is left alone";
    EXPECT_EQ(view.Slot->Writer, writer) << "still published, so not freed";
    EXPECT_EQ(file.Text(), Bom + "\r\nbefore") << "the release wrote out what was pending";
    ReleaseTraceSpinCounter(view.Slot);

    {
        TraceModule next(ToFile, file.Path().c_str());
        Trace(next, "\nafter");
        EXPECT_EQ(next.AttachedWriter(), writer);
    }
    EXPECT_EQ(view.Slot->Writer, nullptr) << "the next module's detach freed it";
    EXPECT_EQ(file.Text(), Bom + "\r\nbefore\r\nafter");
}

TEST(TraceModuleTest, DetachedModuleLosesLaterLines)
{
    TraceFilePath file("detached");
    TraceModule module(ToFile, file.Path().c_str());
    Trace(module, "\nkept");
    module.Detach();
    Trace(module, "\nlost");
    EXPECT_EQ(module.AttachedWriter(), nullptr);
    EXPECT_FALSE(MappingExists(file.Path()));
    module.Detach(); // a second detach, as the destructor makes, does nothing
    EXPECT_EQ(file.Text(), Bom + "\r\nkept");
}

TEST(TraceModuleTest, ModulesOfDifferentFilesHaveDifferentWriters)
{
    TraceFilePath one("one"), two("two");
    {
        TraceModule first(ToFile, one.Path().c_str());
        TraceModule second(ToFile, two.Path().c_str());
        Trace(first, "\nto one");
        Trace(second, "\nto two");
        EXPECT_NE(first.AttachedWriter(), second.AttachedWriter());
    }
    EXPECT_EQ(one.Text(), Bom + "\r\nto one");
    EXPECT_EQ(two.Text(), Bom + "\r\nto two");
}

TEST(TraceModuleTest, NameLongerThanAPathLosesTheLines)
{
    std::wstring name(MAX_PATH + 10, L'x');
    TraceModule module(ToFile, name.c_str());
    Trace(module, "\nlost");
    EXPECT_EQ(module.AttachedWriter(), nullptr);
}

TEST(TraceModuleTest, RedirectedFileServesEveryModule)
{
    TraceFilePath file("redirected");
    ASSERT_TRUE(CreateDirectoryW(file.Path().c_str(), nullptr));
    {
        TraceModule first(ToFile, file.Path().c_str());
        TraceModule second(ToFile, file.Path().c_str());
        Trace(first, "\nfirst");
        first.AttachedWriter()->Flush(false); // redirects
        Trace(second, "\nsecond");
        first.Detach();
        Trace(second, "\nthird");
    }
    EXPECT_EQ(flvtest::ReadTraceFile(file.RedirectedPath()), Bom + "\r\nfirst\r\nsecond\r\nthird");
}

} // namespace
