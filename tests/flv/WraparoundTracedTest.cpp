// The wrap of a 24-bit time, as the trace of a tracing build reports it from its real call site.
#include <gtest/gtest.h>

#include "flv/Wraparound.h"
#include "support/Trace.h"
#include "support/TraceCapture.h"

namespace {

TEST(WraparoundTracedTest, TheExtendedTimeIsTraced)
{
    flvtest::TraceCapture capture(TraceFileName);
    FLVTagHeader header;
    header.TimeStamp = 100;
    WraparoundDetected(16777000, header);
    EXPECT_EQ(header.TimeStamp, 16777316u);
    TraceMessage("\nend of capture");
    ASSERT_TRUE(capture.WaitFor("end of capture"));
    bool found = false;
    for (const std::string& line : capture.Lines())
        found = found || line == "WraparoundDetected: update tag timestamp from 100ms to 16777.316s";
    EXPECT_TRUE(found);
}

} // namespace
