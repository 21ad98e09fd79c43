// The bytes of an HTTP response as they come, through WinHTTP: what a player with its own network
// code hands the platform for a live stream. Read front to back only.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "ClientByteStream.h"

namespace wineclient {

class HttpOrigin final : public ByteOrigin {
public:
    ~HttpOrigin() override;
    // Sends the GET and waits for the answer's headers; fails unless the status is 200.
    HRESULT Open(const std::wstring& url);
    // Waits for the next bytes and gives what has come, up to `length`; 0 at the answer's end.
    HRESULT ReadAt(QWORD position, BYTE* buffer, ULONG length, ULONG* read) override;
    QWORD Length() override { return ~(QWORD)0; }

private:
    HINTERNET Session = nullptr, Connection = nullptr, Request = nullptr;
    QWORD Next = 0;
};

} // namespace wineclient
