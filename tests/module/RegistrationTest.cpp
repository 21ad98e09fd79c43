/*
 * Runs the module's registration against the real registry and reads back what it wrote or
 * removed. The byte stream handler has a class key and a named value in a list under the current
 * user; the property handler has a class key and the default value of a key in the machine hive.
 * The tests also plant entries of other handlers, and of the other registry view, to show that
 * unregistering leaves them alone. The fixture unregisters after each test, but planted entries
 * are not the module's, so each test removes its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "module/ModuleIdentity.h"

STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

namespace {

// Used under both the user and the machine hive. Each handler is a value here, named by its class
// id, so several can share the key.
const WCHAR* const FlvHandlersKey = L"Software\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers\\.flv";

std::wstring ClassId()
{
    // A GUID in braces takes 38 characters; the 39th is the terminator, which the returned count
    // includes.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(CLSID_QMXFFLVByteStreamHandler, text, 39), 39);
    return text;
}

// The string value, or "<missing>".
std::wstring ReadString(HKEY hive, const std::wstring& key, const WCHAR* name)
{
    // A failed read of any kind gives "<missing>", including a value too long for these 600
    // characters. A null name reads the key's default value.
    WCHAR data[600];
    DWORD size = sizeof(data), type = 0;
    if (RegGetValueW(hive, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return L"<missing>";
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // The size is in bytes and includes the terminator: L"Both" comes back as 10 bytes, and 10 / 2
    // - 1 leaves 4 characters.
    return std::wstring(data, size / sizeof(WCHAR) - 1);
}

// Looks in the registry view of the test's own architecture; a key that cannot be opened for
// reading counts as absent.
bool KeyExists(HKEY hive, const std::wstring& key)
{
    HKEY opened;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::wstring ModulePath()
{
    WCHAR path[260];
    DWORD length = GetModuleFileNameW(RecordedModuleHandle(), path, 260);
    EXPECT_GT(length, 0u);
    return std::wstring(path, length);
}

class RegistrationTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early, so the next test does not start with this
    // one's registration.
    void TearDown() override { DllUnregisterServer(); }
};

TEST_F(RegistrationTest, WritesTheClassKeyAndTheHandlerValue)
{
    const std::wstring classKey = L"CLSID\\" + ClassId();
    // The second round registers over the entries of the first, which must succeed and leave the
    // same values.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(DllRegisterServer(), S_OK) << "round " << round;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey, nullptr), L"Quillon FLV Source ByteStreamHandler");
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr), ModulePath());
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, ClassId().c_str()),
                  L"Quillon FLV Source ByteStreamHandler");
    }
}

TEST_F(RegistrationTest, UnregisteringRemovesOnlyOurEntriesAndAlwaysSucceeds)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Another handler's value in the same key, and ours placed by hand in the machine hive.
    HKEY flv = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, FlvHandlersKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &flv, nullptr),
              ERROR_SUCCESS);
    const WCHAR other[] = L"other";
    ASSERT_EQ(RegSetValueExW(flv, L"{00000000-0000-0000-0000-000000000001}", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(other), sizeof(other)),
              ERROR_SUCCESS);
    RegCloseKey(flv);
    HKEY machine = nullptr;
    // Writing to the machine hive takes rights the test may not have; without them this part is
    // skipped and the rest still counts.
    bool machineWritable = RegCreateKeyExW(HKEY_LOCAL_MACHINE, FlvHandlersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &machine, nullptr) == ERROR_SUCCESS;
    if (machineWritable) {
        std::wstring id = ClassId();
        // Named by our class id, so unregistering must remove it although DllRegisterServer did
        // not put it here.
        RegSetValueExW(machine, id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
        RegCloseKey(machine);
    }

    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + ClassId() + L"\\InprocServer32"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + ClassId()));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, ClassId().c_str()), L"<missing>");
    if (machineWritable) {
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, FlvHandlersKey, ClassId().c_str()), L"<missing>");
    }
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, FlvHandlersKey)) << "the .flv key itself stays";
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, L"{00000000-0000-0000-0000-000000000001}"), L"other");

    EXPECT_EQ(DllUnregisterServer(), S_OK) << "twice";
    // The planted value is removed by hand, since unregistering has just been shown to leave it.
    HKEY cleanup;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FlvHandlersKey, 0, KEY_ALL_ACCESS, &cleanup) == ERROR_SUCCESS) {
        RegDeleteKeyValueW(cleanup, nullptr, L"{00000000-0000-0000-0000-000000000001}");
        RegCloseKey(cleanup);
    }
}

// 64-bit Windows keeps a class key for each architecture in a view of its own, and one handler
// list of the current user for both: unregistering the module of one architecture must leave
// the other's processes their handler. With one view (natively, 32-bit Windows) the key that
// stands for the other module is ours, and goes with the rest.
TEST_F(RegistrationTest, TheUsersHandlerValueStaysWhileTheOtherViewRegistersTheClass)
{
    // The view this process does not use by default: the 32-bit one for a 64-bit build, and the
    // reverse.
    const REGSAM otherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const std::wstring id = ClassId();
    const std::wstring serverKey = L"CLSID\\" + id + L"\\InprocServer32";
    ASSERT_EQ(DllRegisterServer(), S_OK);
    HKEY other = nullptr;
    // Only this process's view has been registered so far. If the key shows in the other view as
    // well, both names lead to one and the same key.
    const bool separateViews = RegOpenKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_READ | otherView, &other) !=
                               ERROR_SUCCESS;
    if (other)
        RegCloseKey(other);
    if (separateViews) {
        // Plays the module of the other architecture, registered in its own view with a server
        // path of its own.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | otherView, nullptr, &other, nullptr),
                  ERROR_SUCCESS);
        const WCHAR path[] = L"C:\\other architecture\\QMXFFLVSource.dll";
        ASSERT_EQ(RegSetValueExW(other, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof(path)),
                  ERROR_SUCCESS);
        RegCloseKey(other);
    }

    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + id)) << "this view's class key goes";
    // With one view the key just removed was the only registration, so nothing remains to keep the
    // user's value.
    if (!separateViews) {
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, id.c_str()), L"<missing>") << "one view";
        return;
    }
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, id.c_str()), L"Quillon FLV Source ByteStreamHandler")
        << "the other view still registers the class";
    HKEY classes = nullptr;
    // RegDeleteTreeW takes no view flag, so the view is chosen by the handle it is given: the
    // parent key is opened in the other view first.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS | otherView, &classes), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(classes, id.c_str()), ERROR_SUCCESS);
    RegCloseKey(classes);
    // This view's class key is already gone, yet the call must still look at the other view and
    // now drop the user's value.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, FlvHandlersKey, id.c_str()), L"<missing>") << "no view registers it now";
}

} // namespace

namespace {

// Unlike the list of byte stream handlers, this key names a single handler for the extension, in
// its default value.
const WCHAR* const FlvPropertyHandlerKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.flv";

std::wstring PropertyHandlerId()
{
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(CLSID_QMXFFLVPropertyHandler, text, 39), 39);
    return text;
}

// The checks on the machine hive are unconditional here, so this test needs the right to write
// there.
TEST_F(RegistrationTest, RegistersThePropertyHandlerForFlvAndRemovesIt)
{
    const std::wstring classKey = L"CLSID\\" + PropertyHandlerId();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(DllRegisterServer(), S_OK) << "round " << round;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey, nullptr), L"Quillon FLV Property Handler");
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr), ModulePath());
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey, nullptr), PropertyHandlerId());
    }
    // The second round finds nothing left to remove and must succeed all the same.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(DllUnregisterServer(), S_OK) << "round " << round;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey));
    }
}

TEST_F(RegistrationTest, AnotherPropertyHandlerForFlvIsLeftInPlace)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    HKEY key = nullptr;
    // Opens the key that registration has just made, to put another handler's class id in place of
    // ours.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const WCHAR other[] = L"{00000000-0000-0000-0000-000000000002}";
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    // Unregistering must therefore compare the stored id with its own before it removes the key.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey, nullptr), other);
    // TearDown would leave the key, as it now names another handler, and later tests would find
    // it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey);
}

} // namespace
