/*
 * Fetch runs the request in stages and records in TFetch how far it got, so a test can tell a
 * failed connection from a failed send, query or read. Each stage runs only if the one before it
 * succeeded, and the handles that were opened are closed on the way out. Everything a test needs
 * is copied out of the request before its handle is closed.
 */
#pragma once
// One whole request through the client, the way camera code makes it: open, connect, prepare,
// send, query, read the body to its end, close the three handles.

#include <string>

#include "camera/ZNUInet.h"

namespace inet_test {

// Empty Proxy, User and Password reach the client as null pointers, not as empty strings.
struct TFetchOptions {
  std::string Agent;
  std::string User;
  std::string Password;
  std::string Proxy;  // "host:port"
  std::string ProxyUser;
  std::string ProxyPassword;
  std::string Verb = "GET";
  TZNTimeOut Preset = zntShort;
  std::string Host = "127.0.0.1";
};

struct TFetch {
  bool Connected = false;
  bool Sent = false;
  uint32_t TunnelStatus = 0;  // the proxy's answer to the CONNECT
  bool Queried = false;
  // Starts true and turns false only when a read fails, so it means something only when Queried is
  // true.
  bool ReadOk = true;
  uint32_t Status = 0;
  std::string Body;
  std::string Header;
  int32_t RedirectCount = 0;
};

inline TFetch Fetch(uint16_t Port, const std::string& Path, const TFetchOptions& O = {}) {
  TFetch f;
  PInet session = InternetOpen(O.Agent.c_str(), 0, O.Proxy.empty() ? nullptr : O.Proxy.c_str(), nullptr, 0);
  if (!session) return f;
  SetInetTimeOut(session, O.Preset);
  // The proxy credentials are set on the session before the connection and request are made from
  // it. ProxyPassword is ignored when ProxyUser is empty.
  if (!O.ProxyUser.empty()) {
    InternetSetOption(session, INTERNET_OPTION_PROXY_USERNAME, O.ProxyUser.c_str(), static_cast<uint32_t>(O.ProxyUser.size()));
    InternetSetOption(session, INTERNET_OPTION_PROXY_PASSWORD, O.ProxyPassword.c_str(),
                      static_cast<uint32_t>(O.ProxyPassword.size()));
  }
  PInet connect = InternetConnect(session, O.Host.c_str(), Port, O.User.empty() ? nullptr : O.User.c_str(),
                                  O.Password.empty() ? nullptr : O.Password.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
  f.Connected = connect != nullptr;
  PInet request = connect ? HttpOpenRequest(connect, O.Verb.c_str(), Path.c_str(), nullptr, nullptr, nullptr,
                                            INTERNET_FLAG_KEEP_CONNECTION, 0)
                          : nullptr;
  if (request) {
    f.Sent = HttpSendRequest(request, nullptr, 0, nullptr, 0);
    // Read even when the send failed, so that a proxy's refusal of the tunnel can still be seen.
    f.TunnelStatus = request->TunnelStatus;
    if (f.Sent) {
      uint32_t length = 0;
      f.Queried = HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE_NUMBER, f.Status, length);
      f.Header = request->Header;
      f.RedirectCount = request->RedirectCount;
      if (f.Queried) {
        char buf[65536];
        for (;;) {
          uint32_t n = 0;
          // A failed read keeps the part of the body already received; a successful read of zero
          // bytes marks the end.
          if (!InternetReadFile(request, buf, sizeof buf, n)) {
            f.ReadOk = false;
            break;
          }
          if (n == 0) break;
          f.Body.append(buf, n);
        }
      }
    }
    // Handles are closed in the reverse of the order they were opened: request, connection,
    // session.
    InternetCloseHandle(request);
  }
  if (connect) InternetCloseHandle(connect);
  InternetCloseHandle(session);
  return f;
}

}  // namespace inet_test
