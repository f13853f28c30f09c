#pragma once
// The Windows Internet library's URL download calls, carried by libcurl (loaded at run time).
//
// WinInetLoad loads libcurl ("libcurl.so.4") and WinInetGetProcAddress then gives the entry
// points by their Windows names; the calls speak http:// and https:// only, follow redirects (to
// http and https), take the proxy from the environment (http_proxy, https_proxy, no_proxy) when
// the session is opened with INTERNET_OPEN_TYPE_PRECONFIG, never use a cache, and fail with
// ERROR_INTERNET_* codes (GetLastError). Texts are UTF-8. Closing a session or URL handle from
// another thread cancels what runs on it: the call returns false with
// ERROR_INTERNET_OPERATION_CANCELLED within 100 ms. All calls are thread-safe.

#include <cstdint>
#include <string>

namespace win {

using HINTERNET = void*;

inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr uint32_t ERROR_INTERNET_REDIRECT_FAILED = 12156;

// The entry points' types, as WinInet's (texts in UTF-8).
using TInternetOpen = HINTERNET (*)(const char* Agent, uint32_t AccessType, const char* Proxy,
                                    const char* ProxyBypass, uint32_t Flags);
// Connects and sends the request; returns once the answer's body begins (or has ended). Headers:
// extra request header lines separated by CR LF (HeadersLength: their length, or -1 up to NUL).
using TInternetOpenUrl = HINTERNET (*)(HINTERNET Session, const char* Url, const char* Headers,
                                       int32_t HeadersLength, uint32_t Flags, uintptr_t Context);
// Reads up to ToRead bytes of the body; Read = 0 with true at its end.
using TInternetReadFile = bool (*)(HINTERNET File, void* Buffer, uint32_t ToRead, uint32_t* Read);
using TInternetCloseHandle = bool (*)(HINTERNET Handle);
// On a session: INTERNET_OPTION_CONNECT_TIMEOUT and INTERNET_OPTION_RECEIVE_TIMEOUT (32-bit ms;
// 0: none). The defaults are 60 s and 30 s.
using TInternetSetOption = bool (*)(HINTERNET Handle, uint32_t Option, const void* Buffer, uint32_t Length);
// On a URL handle: HTTP_QUERY_STATUS_CODE, as a number (HTTP_QUERY_FLAG_NUMBER: 4 bytes) or as
// text (with its NUL, Length in bytes).
using THttpQueryInfo = bool (*)(HINTERNET Request, uint32_t InfoLevel, void* Buffer, uint32_t* Length,
                                uint32_t* Index);

// Loads libcurl (counted); false when it or one of the calls it needs is missing (GetLastError:
// ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND).
bool WinInetLoad();
// Drops one load; the last lets libcurl go once no handle is open any more.
void WinInetFree();
// The entry point by its Windows name ("InternetOpenW", "InternetOpenUrlW", "InternetReadFile",
// "InternetCloseHandle", "InternetSetOptionW", "HttpQueryInfoW"); nullptr while not loaded and for
// every other name.
void* WinInetGetProcAddress(const char* Name);

}  // namespace win
