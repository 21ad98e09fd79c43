// Text helpers of the Wine clients: their messages and the wide strings the platform takes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "ModuleClient.h"

namespace wineclient {

// Reports on standard error that `what` failed with `hr`; returns the client's exit status.
inline int Fail(const char* client, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s: %s: %s\n", client, what, flvsource::ResultText(hr).c_str());
    return 1;
}

inline std::wstring Wide(const char* text)
{
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    return wide;
}

inline std::string Narrow(const std::wstring& text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length - 1 : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

} // namespace wineclient
