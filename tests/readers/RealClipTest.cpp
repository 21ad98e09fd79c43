#include <gtest/gtest.h>

#include <filesystem>

#include "readers/FileReader.h"
#include "support/TestData.h"

namespace {

TEST(RealClipTest, FileReaderOpensAClipMadeByFfmpeg)
{
    std::filesystem::path path = flvtest::TestDataPath("h264_aac.flv");
    CFileReader* reader = new CFileReader;
    ASSERT_EQ(reader->Open(path.wstring().c_str()), S_OK);
    LONGLONG total = 0;
    ASSERT_EQ(reader->Length(&total, nullptr), S_OK);
    EXPECT_EQ((uintmax_t)total, std::filesystem::file_size(path));
    BYTE signature[3];
    ASSERT_EQ(reader->SyncRead(0, 3, signature), S_OK);
    EXPECT_EQ(std::string(signature, signature + 3), "FLV");
    reader->Release();
}

} // namespace
