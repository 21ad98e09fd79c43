// Runs against the core built with tracing on: what TraceMessage writes reaches the build's
// trace file, where a test finds the lines of the call sites it drives.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/Trace.h"
#include "support/TraceCapture.h"
#include "support/TraceMapping.h"
#include "support/TraceModule.h"
#include "support/TraceWriter.h"

namespace {

using flvtest::TraceCapture;

// The lines that follow a capture's start, without their time and thread stamps.
std::string WithoutStamps(const std::string& text)
{
    static const std::regex stamps("\r\n(\r\n)?\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: [0-9a-f]{8}: ");
    return std::regex_replace(text, stamps, "\n");
}

TEST(TraceCaptureTracedTest, ThisBuildTracesToItsFile)
{
    EXPECT_EQ(TraceFlags, (uint32_t)(TraceToFile | TraceTime | TraceThreadId | TraceEnabled | TraceGroupDigits));
    EXPECT_STREQ(FormatTime(1500), "1.500s");
    EXPECT_STREQ(FormatByteCount(1234567), "1 234 567");
    EXPECT_NE(std::wstring(TraceFileName).find(L"QuillonTrace.txt"), std::wstring::npos);
}

TEST(TraceCaptureTracedTest, CapturesTheLinesOfTheOtherParts)
{
    TraceCapture capture(TraceFileName);
    TraceMessage("\nParsedataloop : %d", 9);
    TraceMessage("\nWraparoundDetected: update tag timestamp from %s to %s", FormatTime(16777000),
                 FormatTime(33554316));
    TraceMessage("\nFindPreviousFrame(%s): Warning! Override pTag->TimeStamp from %s to %s", FormatByteCount(1234567),
                 FormatTime(5000), FormatTime(2000));
    TraceMessage("\n(FLVDmx)ReadMpeg1AudioHeader: bitrate was corrected from %dbps to %dbps!", 128000, 127960);
    TraceMessage("\nScriptData");
    TraceMessage("Unknown tag (DATE) - Aborting parsing");
    TraceMessage("\nend of capture");
    ASSERT_TRUE(capture.WaitFor("end of capture"));
    EXPECT_EQ(WithoutStamps(capture.Text()),
              "\nParsedataloop : 9"
              "\nWraparoundDetected: update tag timestamp from 16777.000s to 33554.316s"
              "\nFindPreviousFrame(1 234 567): Warning! Override pTag->TimeStamp from 5.000s to 2.000s"
              "\n(FLVDmx)ReadMpeg1AudioHeader: bitrate was corrected from 128000bps to 127960bps!"
              "\nScriptDataUnknown tag (DATE) - Aborting parsing" // no line feed: the line goes on
              "\nend of capture");
}

// A module built with other flags joins the writer of this build's module: two copies of
// the trace code in one process, as two modules loaded into one host would be.
TEST(TraceCaptureTracedTest, AnotherModuleSharesThisBuildsWriter)
{
    TraceCapture capture(TraceFileName);
    TraceMessage("\nbuild module before");
    {
        TraceModule other(TraceEnabled | TraceToFile, TraceFileName);
        other.Output("\nother module");
        char name[TraceMappingNameCapacity];
        FormatTraceMappingName(GetCurrentProcessId(), TraceFileName, name, sizeof name);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        ASSERT_NE(mapping, nullptr);
        auto* slot = static_cast<TraceMappingSlot*>(
            MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceMappingSlot)));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->Writer, other.AttachedWriter());
        EXPECT_EQ(slot->Writer->Attachments, 2);
        UnmapViewOfFile(slot);
        CloseHandle(mapping);
    }
    TraceMessage("\nbuild module after");
    ASSERT_TRUE(capture.WaitFor("build module after"));
    EXPECT_EQ(WithoutStamps(capture.Text()), "\nbuild module before\r\nother module\nbuild module after");
}

} // namespace
