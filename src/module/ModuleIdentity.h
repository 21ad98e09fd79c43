// Who the module is: its classes, its friendly name and the handle recorded at attach.
#pragma once

#include "platform.h"

// {7412C80B-1B01-4C5C-A739-3E6B43B802FC}
inline constexpr CLSID CLSID_QMXFFLVByteStreamHandler = {
    0x7412c80b, 0x1b01, 0x4c5c, {0xa7, 0x39, 0x3e, 0x6b, 0x43, 0xb8, 0x02, 0xfc}};

inline constexpr const WCHAR* HandlerFriendlyName = L"Quillon FLV Source ByteStreamHandler";

// The shell's property handler for ".flv".
// {3C1F4E2A-8B6D-4F1E-9A27-5D0C8E4B71A6}
inline constexpr CLSID CLSID_QMXFFLVPropertyHandler = {
    0x3c1f4e2a, 0x8b6d, 0x4f1e, {0x9a, 0x27, 0x5d, 0x0c, 0x8e, 0x4b, 0x71, 0xa6}};

inline constexpr const WCHAR* PropertyHandlerFriendlyName = L"Quillon FLV Property Handler";

// Written once by DllMain at process attach; read by registration.
HMODULE RecordedModuleHandle();
void RecordModuleHandle(HMODULE module);
