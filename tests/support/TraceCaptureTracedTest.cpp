// Runs against the core built with tracing on: what TraceMessage writes reaches the build's
// trace file, where a test finds the lines of the call sites it drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Trace.h"
#include "support/TraceCapture.h"
#include "support/TraceMapping.h"
#include "support/TraceModule.h"
#include "support/TraceWriter.h"

namespace {

using flvtest::TraceCapture;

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
    const std::vector<std::string> expected = {
        "Parsedataloop : 9",
        "WraparoundDetected: update tag timestamp from 16777.000s to 33554.316s",
        "FindPreviousFrame(1 234 567): Warning! Override pTag->TimeStamp from 5.000s to 2.000s",
        "(FLVDmx)ReadMpeg1AudioHeader: bitrate was corrected from 128000bps to 127960bps!",
        "ScriptDataUnknown tag (DATE) - Aborting parsing", // no line feed: the line goes on
        "end of capture",
    };
    EXPECT_EQ(capture.Lines(), expected);
    const std::string stamped = capture.Text();
    // A burst after an earlier test's lines starts with the blank line that separates bursts.
    size_t at = 0;
    while (stamped.compare(at, 2, "\r\n") == 0)
        at += 2;
    EXPECT_GE(at, 2u) << stamped;
    EXPECT_TRUE(flvtest::SkipTraceTimeStamp(stamped, at)) << stamped;
    EXPECT_TRUE(flvtest::SkipTraceThreadStamp(stamped, at)) << stamped;
    EXPECT_EQ(stamped.compare(at, 17, "Parsedataloop : 9"), 0) << stamped;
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
    const std::vector<std::string> expected = {"build module before", "other module", "build module after"};
    EXPECT_EQ(capture.Lines(), expected);
}

} // namespace
