// A module whose path fills the 260-character buffer refuses to register a cut path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform.h"

namespace {

// Copies the module into a directory path of at least 270 characters, loads it from there and
// calls its exported registration functions. Registering must fail, while unregistering succeeds
// although nothing was registered.
TEST(LongModulePathTest, RegistrationFailsRatherThanWriteACutPath)
{
    namespace fs = std::filesystem;
    fs::path directory = fs::temp_directory_path() / ("qmx_long_" + std::to_string(GetCurrentProcessId()));
    // Each pass adds a separator and 40 letters, so the path grows long while each single
    // directory name stays short.
    while (directory.string().size() < 270)
        directory /= std::string(40, 'd');
    fs::create_directories(directory);
    fs::path copy = directory / "QMXFFLVSource.so";
    fs::copy_file(QMX_MODULE_PATH, copy, fs::copy_options::overwrite_existing);

    HMODULE module = LoadLibraryW(copy.wstring().c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    auto unregisterServer =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), E_FAIL);
    EXPECT_EQ(unregisterServer(), S_OK);
    FreeLibrary(module);
    // With an error code passed in, remove_all reports a failed clean-up there instead of throwing
    // out of the test.
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("qmx_long_" + std::to_string(GetCurrentProcessId())), ignored);
}

} // namespace
