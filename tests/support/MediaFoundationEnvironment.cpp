// Starts the platform's Media Foundation once before the whole suite and shuts it down after,
// on both targets, since the suite links gtest_main and has no main of its own.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

class MediaFoundationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { EXPECT_EQ(MFShutdown(), S_OK); }
};

// gtest owns the environment from here on.
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new MediaFoundationEnvironment);

} // namespace
