// Who the module is: its one class, its friendly name and the handle recorded at attach.
#pragma once

#include "platform.h"

// {7412C80B-1B01-4C5C-A739-3E6B43B802FC}
inline constexpr CLSID CLSID_QMXFFLVByteStreamHandler = {
    0x7412c80b, 0x1b01, 0x4c5c, {0xa7, 0x39, 0x3e, 0x6b, 0x43, 0xb8, 0x02, 0xfc}};

inline constexpr const WCHAR* HandlerFriendlyName = L"Quillon FLV Source ByteStreamHandler";

// Written once by DllMain at process attach; read by registration.
HMODULE RecordedModuleHandle();
void RecordModuleHandle(HMODULE module);
