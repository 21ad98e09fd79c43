/*
 * Checks which reader FLVSource::ChooseReader returns for a URL. A table pairs URLs with the
 * expected choice, and the loop gives each row a new source and a new empty byte stream. The
 * reader's dynamic type and the stream's reference count then show whether the file was opened
 * directly or the stream is being read.
 */
#include <gtest/gtest.h>

#include "readers/FileReader.h"
#include "readers/StreamReader.h"
#include "source/FLVSource.h"
#include "support/TempFile.h"
#include "support/TestByteStream.h"

namespace {

using flvtest::TempFile;
using flvtest::TestByteStream;

TEST(ChooseReaderTest, OpensLocalPathsDirectlyAndEverythingElseThroughTheByteStream)
{
    TempFile file({'F', 'L', 'V'});
    const std::wstring path = file.Path();
    const struct {
        const char* Label;
        bool NullUrl;
        std::wstring Url;
        bool Direct;
    } cases[] = {
        {"no url", true, L"", false},
        {"plain path", false, path, true},
        {"file:/// prefix", false, L"file:///" + path, true},
        {"FILE:/// in capitals", false, L"FILE:///" + path, true},
        {"both prefixes", false, L"file:///file://" + path, true},
        {"http", false, L"http:" + path, false},
        {"HTTPS in capitals", false, L"HTTPS:" + path, false},
        {"ftp", false, L"ftp:" + path, false},
        {"missing file", false, path + L".missing", false},
    };
    for (const auto& c : cases) {
        HRESULT constructed = E_FAIL;
        FLVSource* source = new FLVSource(constructed);
        ASSERT_EQ(constructed, S_OK);
        TestByteStream* stream = new TestByteStream({});
        IStreamReader* reader = source->ChooseReader(stream, c.NullUrl ? nullptr : c.Url.c_str());
        ASSERT_NE(reader, nullptr) << c.Label;
        EXPECT_EQ(dynamic_cast<CFileReader*>(reader) != nullptr, c.Direct) << c.Label;
        EXPECT_EQ(dynamic_cast<StreamReader*>(reader) != nullptr, !c.Direct) << c.Label;
        // The test holds one reference; a reader over the stream adds its own, making 2, while a
        // directly opened file leaves the count at 1.
        EXPECT_EQ(stream->References(), c.Direct ? 1 : 2) << c.Label;
        reader->Release();
        stream->Release();
        source->Shutdown();
        source->Release();
    }
}

} // namespace
