#include "HttpOrigin.h"

#include <algorithm>

namespace wineclient {

namespace {

HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

} // namespace

HttpOrigin::~HttpOrigin()
{
    for (HINTERNET handle : {Request, Connection, Session}) {
        if (handle)
            WinHttpCloseHandle(handle);
    }
}

HRESULT HttpOrigin::Open(const std::wstring& url)
{
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    WCHAR host[256] = {}, path[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = ARRAYSIZE(path);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
        return LastError();
    Session = WinHttpOpen(L"stream_client", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (!Session)
        return LastError();
    // A live stream may pause for as long as the check holds it: no receive timeout.
    WinHttpSetTimeouts(Session, 0, 60000, 60000, 0);
    Connection = WinHttpConnect(Session, host, parts.nPort, 0);
    if (!Connection)
        return LastError();
    Request = WinHttpOpenRequest(Connection, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!Request)
        return LastError();
    if (!WinHttpSendRequest(Request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(Request, nullptr))
        return LastError();
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return LastError();
    return status == 200 ? S_OK : HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
}

HRESULT HttpOrigin::ReadAt(QWORD position, BYTE* buffer, ULONG length, ULONG* read)
{
    *read = 0;
    if (position != Next)
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    if (length == 0)
        return S_OK;
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(Request, &available))
        return LastError();
    if (available == 0)
        return S_OK; // the answer's end
    DWORD got = 0;
    if (!WinHttpReadData(Request, buffer, std::min<DWORD>(available, length), &got))
        return LastError();
    *read = got;
    Next += got;
    return S_OK;
}

} // namespace wineclient
