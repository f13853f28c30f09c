// Sessions, the connection pool, host entries, name look-up and connecting.

#include "camera/ZNUInet.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "camera/ZNUInetUtils.h"
#include "core/ZNUSocket.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"

namespace {

using namespace winsock;

constexpr int64_t kPoolIdleMs = 10000;      // a pooled connection is reused within this
// Reuse asks for less than 10000 ms of idle time and the sweep for at least 10001, so the sweep
// does not close a connection that TakePooledConnection would still hand out.
constexpr int64_t kSweepIdleMs = 10001;     // the sweep closes connections idle this long
constexpr uint32_t kSweepPeriodMs = 60000;  // the sweep's period
constexpr int64_t kFailedLookupMs = 30000;  // a failed name is looked up again after this
constexpr int64_t kMainThreadSlice = 20;    // longest wait on the main thread between servicing

// The module's process-wide state, from library load to unload.
struct TInetState {
  // Guards ConnectList, the fields of its entries and NextPoolId. The three locks here are held
  // one at a time: code that needs two of them releases the first before taking the second, so
  // they cannot deadlock with each other. Keep it that way.
  std::mutex ConnectLock;
  std::vector<PInet> ConnectList;
  std::mutex HostLock;
  std::vector<THostInfo*> HostList;
  std::mutex LookupLock;
  // Looked-up names, successful and failed; entries are updated in place and freed only at unload.
  std::vector<TLookupInfo*> LookupNameList;
  win::UINT_PTR Timer = 0;
  // Starts at 1 because a session's PoolId of 0 means that it holds no pool entry.
  uint64_t NextPoolId = 1;  // under ConnectLock
};

// Null before ZNUInetInitialization and after ZNUInetFinalization; functions that use the lists
// test it first.
TInetState* gState = nullptr;

// Host names do not depend on the case of letters, so "Cam1" and "cam1" share one host entry and
// one set of pooled connections.
bool SameHost(const std::string& a, const std::string& b) { return vcl::SameText(a, b); }

// A CR or LF inside a header value would end that header line and begin another. A null pointer
// counts as having none.
bool HasBadChar(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s == '\r' || *s == '\n') return true;
  return false;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The port a session's receiver really uses.
uint16_t EffectiveReceiverPort(PInet Inet) { return Inet->ReceiverPort == 0 ? Inet->DefaultPort : Inet->ReceiverPort; }

// Whether the session goes through an HTTP proxy (RTSP never does).
bool UsesProxy(PInet Inet) { return Inet->Protocol == zncpHTTP && !Inet->ProxyHost.empty(); }

// The caller must hold HostLock. The key is the origin host and port, not the receiver, so a
// session that was redirected still finds the entry of the host it first asked for.
THostInfo* FindHost(PInet Inet) {
  for (THostInfo* h : gState->HostList)
    if (h->OriginPort == Inet->OriginPort && SameHost(h->OriginHost, Inet->OriginHost)) return h;
  return nullptr;
}

// Leaves out UserName and Password: the host entry is shared by all sessions to that origin, while
// the credentials stay with each session.
void CopyChallenge(const TZNXHeaderInfo& From, TZNXHeaderInfo& To) {
  To.realm = From.realm;
  To.algorithm = From.algorithm;
  To.qop = From.qop;
  To.nonce = From.nonce;
  To.opaque = From.opaque;
  To.cnonce = From.cnonce;
  To.nc = From.nc;
  To.TypeAuth = From.TypeAuth;
}

// Closes the socket of a pool entry and frees the entry (which is no longer listed).
void FreePoolEntry(PInet Entry) {
  int32_t s = Entry->Socket;
  ZNXCloseSocket(s);
  delete Entry;
}

// A copy of the session for the pool, holding Socket.
PInet MakePoolEntry(PInet Inet, int32_t Socket, bool InUse) {
  // The caller sets PoolId and lists the entry under ConnectLock. The entry is a TInet used only
  // as a record: it gets no credentials, no Abort flag and no buffer contents from the session.
  PInet e = new TInet;
  e->Socket = Socket;
  e->isStart = true;
  e->Protocol = Inet->Protocol;
  e->Agent = Inet->Agent;
  e->ProxyHost = Inet->ProxyHost;
  e->ProxyPort = Inet->ProxyPort;
  e->ReceiverHost = Inet->ReceiverHost;
  // Stored as the real port, because TakePooledConnection compares it with EffectiveReceiverPort.
  // An HTTP session with ReceiverPort 0 and DefaultPort 80 is therefore stored, and later found,
  // as 80.
  e->ReceiverPort = EffectiveReceiverPort(Inet);
  e->OriginHost = Inet->OriginHost;
  e->OriginPort = Inet->OriginPort;
  e->OriginFileName = Inet->OriginFileName;
  e->SockAddr = Inet->SockAddr;
  e->VersionProtocol = Inet->VersionProtocol;
  e->isKeepAlive = Inet->isKeepAlive;
  e->IsProxy = Inet->IsProxy;
  e->isAuthorize = Inet->isAuthorize;
  e->AuthInfo.TypeAuth = Inet->AuthInfo.TypeAuth;
  e->ProxyInfo.TypeAuth = Inet->ProxyInfo.TypeAuth;
  e->ConnectTimeOut = Inet->ConnectTimeOut;
  e->ConnectTry = Inet->ConnectTry;
  e->WaitSend = Inet->WaitSend;
  e->WaitRecv = Inet->WaitRecv;
  e->DefaultPort = Inet->DefaultPort;
  e->cOPEN_CONNECT = Inet->cOPEN_CONNECT;
  e->ConnectedHost = Inet->ConnectedHost;
  e->ConnectedPort = Inet->ConnectedPort;
  e->LastUpdate = ZNUInet::Now();
  e->IsUsed = InUse;
  return e;
}

// Whether a pooled idle socket can still carry a request: nothing is waiting on it (a peer
// that closed it, or sent bytes nobody asked for, makes it readable).
bool PooledSocketAlive(int32_t Socket) {
  std::vector<int32_t> rd{Socket};
  // A time-out of 0 makes this a poll that does not block, so it may run under ConnectLock. An
  // error (below 0) counts as dead, just like a readable socket.
  const int32_t n = ZNXWSSelect(0, &rd, nullptr, nullptr, 0);
  return n == 0;
}

// Waits for any of the started connects to finish: Ready gets those that connected (readable or
// writable), Failed those whose connect failed.
void WaitConnected(const std::vector<int32_t>& Pending, int64_t ms, PInet Inet, std::vector<int32_t>& Ready,
                   std::vector<int32_t>& Failed) {
  Ready.clear();
  Failed.clear();
  const int64_t deadline = ZNUInet::Now() + ms;
  for (;;) {
    // Fresh copies for each round, because select overwrites the lists with the sockets that are
    // ready.
    std::vector<int32_t> rd = Pending, wr = Pending, ex = Pending;
    const bool main = vcl::IsMainThread();
    if (main) ZNXWait(0);
    int64_t left = deadline - ZNUInet::Now();
    if (left < 0) left = 0;
    // On the main thread a wait of 50 ms runs as 20, 20 and 10 ms with ZNXWait(0) before each
    // slice; other threads wait for the whole rest at once.
    const int64_t slice = main ? std::min(left, kMainThreadSlice) : left;
    const int32_t n = ZNXWSSelect(0, &rd, &wr, &ex, static_cast<int32_t>(slice));
    // Both result lists stay empty on a select error, which the caller sees as a pass without
    // progress.
    if (n < 0) return;
    if (n > 0) {
      auto has = [](const std::vector<int32_t>& v, int32_t s) { return std::find(v.begin(), v.end(), s) != v.end(); };
      for (int32_t s : Pending) {
        // The except set is tested first, so a socket reported there and also as readable or
        // writable counts as failed.
        if (has(ex, s))
          Failed.push_back(s);
        else if (has(rd, s) || has(wr, s))
          Ready.push_back(s);
      }
      return;
    }
    if (ZNUInet::Now() >= deadline || ZNUInet::Aborted(Inet)) return;
  }
}

}  // namespace

// ---- Shared helpers --------------------------------------------------------------------------

namespace ZNUInet {

int64_t Now() { return ZNXGetTickCount(); }

// Relaxed order is enough, since the flag stands alone and publishes no other data. A null session
// or a session without a flag is never aborted.
bool Aborted(PInet Inet) { return Inet && Inet->Abort && Inet->Abort->load(std::memory_order_relaxed); }

// Returns 1 when the socket is ready or has an error to report, 0 when the time ran out and -1
// when select itself failed. With ms at 0 or below it polls once.
int32_t WaitSocket(int32_t Socket, bool ForWrite, int64_t ms) {
  if (ms < 0) ms = 0;
  const bool main = vcl::IsMainThread();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (main) ZNXWait(0);
    int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    const int64_t slice = main ? std::min(left, kMainThreadSlice) : left;
    std::vector<int32_t> list{Socket};
    std::vector<int32_t> except{Socket};
    const int32_t n = ForWrite ? ZNXWSSelect(0, nullptr, &list, &except, static_cast<int32_t>(slice))
                               : ZNXWSSelect(0, &list, nullptr, &except, static_cast<int32_t>(slice));
    if (n < 0) return -1;
    if (n > 0) return 1;  // ready, or an error that the next call reports
    // The slice just waited covered all that was left. On the main thread 50 ms goes: left 50,
    // slice 20; left 30, slice 20; left 10, slice 10, and 0 is returned. Waits that overrun only
    // shorten the following slices, as left is measured anew against the fixed end.
    if (left <= slice) return 0;
  }
}

bool TakePooledConnection(PInet Inet) {
  if (!gState) return false;
  const int64_t now = Now();
  // Held from the search to the setting of IsUsed, so two sessions cannot take the same entry.
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  auto& list = gState->ConnectList;
  for (std::size_t i = 0; i < list.size();) {
    PInet e = list[i];
    // Agent and proxy must match as well as origin and receiver, so a connection made through a
    // proxy is not given to a direct session, or the other way round.
    const bool match = !e->IsUsed && e->Socket != -1 && now - e->LastUpdate < kPoolIdleMs && e->Agent == Inet->Agent &&
                       SameHost(e->ProxyHost, Inet->ProxyHost) && e->ProxyPort == Inet->ProxyPort &&
                       SameHost(e->OriginHost, Inet->OriginHost) && e->OriginPort == Inet->OriginPort &&
                       SameHost(e->ReceiverHost, Inet->ReceiverHost) && e->ReceiverPort == EffectiveReceiverPort(Inet) &&
                       e->Protocol == Inet->Protocol;
    if (!match) {
      ++i;
      continue;
    }
    if (!PooledSocketAlive(e->Socket)) {  // closed by the peer meanwhile
      // The index stays put after erasing, because the next entry has moved into this place.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      FreePoolEntry(e);
      continue;
    }
    // The entry remains in the list while in use: the connection limits count it there, and
    // ZNCloseSocket and ReleaseConnection find it again through the PoolId copied below.
    e->IsUsed = true;
    Inet->Socket = e->Socket;
    Inet->PoolId = e->PoolId;
    Inet->IsReused = true;
    Inet->IsTunnel = e->IsTunnel;
    Inet->ConnectedHost = e->ConnectedHost;
    Inet->ConnectedPort = e->ConnectedPort;
    Inet->SockAddr = e->SockAddr;
    Inet->LastUpdate = now;
    return true;
  }
  return false;
}

void MarkTunnel(PInet Inet) {
  Inet->IsTunnel = true;
  // The pool entry gets the mark too, so that a later session taking this connection learns of the
  // tunnel through TakePooledConnection.
  if (!gState || Inet->PoolId == 0) return;
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  for (PInet e : gState->ConnectList)
    if (e->PoolId == Inet->PoolId) e->IsTunnel = true;
}

}  // namespace ZNUInet

// ---- Look-up ---------------------------------------------------------------------------------

uint32_t ZNUInet::LookupName(const std::string& Host) {
  if (Host.empty()) return 0;
  const winsock::u_long addr = inet_addr(Host.c_str());
  if (addr != INADDR_NONE || Host == "255.255.255.255") return addr;
  hostent* h = gethostbyname(Host.c_str());
  // Only a four-byte IPv4 address fits the result; 0 stands for a failed look-up.
  if (!h || !h->h_addr_list || !h->h_addr_list[0] || h->h_length != 4) return 0;
  uint32_t out = 0;
  std::memcpy(&out, h->h_addr_list[0], 4);
  return out;
}

std::string ZNUInet::GetLocalHostAddress() {
  // One byte more than gethostname is told about, so the zero-filled array stays terminated even
  // when the name takes all 256.
  char name[257] = {};
  if (gethostname(name, 256) != 0) return {};
  hostent* h = gethostbyname(name);
  if (!h || !h->h_addr_list || !h->h_addr_list[0] || h->h_length != 4) return {};
  in_addr a{};
  std::memcpy(&a.s_addr, h->h_addr_list[0], 4);
  return inet_ntoa(a);
}

uint32_t ZNLookupName(const std::string& Host) {
  // Without module state there is no cache, and each call looks the name up directly.
  if (!gState) return ZNUInet::LookupName(Host);
  const int64_t now = ZNUInet::Now();
  {
    std::lock_guard<std::mutex> lock(gState->LookupLock);
    // A found address is kept until unload, while a failure (address 0) is repeated to callers for
    // 30 seconds only. A name that failed at 5000 is thus looked up again from 35000 on.
    for (TLookupInfo* e : gState->LookupNameList)
      if (e->Host == Host && (e->InAddr.s_addr != 0 || now - e->Time < kFailedLookupMs)) return e->InAddr.s_addr;
  }
  // The look-up runs outside the lock, so one slow name does not hold up the others.
  const uint32_t addr = ZNUInet::LookupName(Host);
  std::lock_guard<std::mutex> lock(gState->LookupLock);
  // Searched a second time because another thread may have added the name while the lock was open;
  // appending blindly would list it twice.
  for (TLookupInfo* e : gState->LookupNameList) {
    if (e->Host == Host) {
      e->InAddr.s_addr = addr;
      // This is the time from before the look-up, so the 30 seconds of a failure include the time
      // the look-up itself took.
      e->Time = now;
      return addr;
    }
  }
  auto* e = new TLookupInfo;
  e->Host = Host;
  e->InAddr.s_addr = addr;
  e->Time = now;
  gState->LookupNameList.push_back(e);
  return addr;
}

void ZNSetTimeOut(int32_t ms, winsock::timeval& tv) {
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
}

int32_t ZNOpenSocket(int32_t Family, int32_t Kind, int32_t Protocol) { return ZNXSocket(Family, Kind, Protocol); }

bool ZNCreateSocket(int32_t Socket, const winsock::sockaddr_in& Addr, uint32_t TimeOut) {
  sockaddr_in addr = Addr;
  // A time-out of 0 leaves the socket in its present mode and makes a single connect call.
  if (TimeOut == 0) return ZNXConnect(Socket, addr, sizeof addr) == 0;
  winsock::timeval tv{};
  // Limited to the largest int32_t, since a greater unsigned value would turn negative in the
  // conversion.
  ZNSetTimeOut(static_cast<int32_t>(std::min<uint32_t>(TimeOut, 0x7FFFFFFF)), tv);
  if (ZNXSetSockOpt(Socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  int32_t mode = 0;
  if (ZNXSetNotBlockSocket(Socket, mode) != 0) return false;
  const int64_t deadline = ZNUInet::Now() + TimeOut;
  bool ok = false;
  for (;;) {
    // The connect call is repeated to learn the outcome of the one already started: WSAEISCONN
    // means that it has succeeded meanwhile, the three errors tested below that it is still under
    // way, and any other error ends the attempt.
    if (ZNXConnect(Socket, addr, sizeof addr) == 0) {
      ok = true;
      break;
    }
    const int32_t err = ZNXSocketError();
    if (err == WSAEISCONN) {
      ok = true;
      break;
    }
    if (err != WSAEWOULDBLOCK && err != WSAEALREADY && err != WSAEINPROGRESS) break;
    const int64_t left = deadline - ZNUInet::Now();
    if (left <= 0) break;
    // The result is not needed, because the next connect call tells success from failure. The cap
    // of 300 ms makes that call come round even when select reports nothing.
    ZNUInet::WaitSocket(Socket, true, std::min<int64_t>(left, 300));
  }
  // The loop is left by break and not by return, so that this runs after success and failure
  // alike.
  ZNXRestoreSocket(Socket, 0);
  return ok;
}

// ---- Host entries ----------------------------------------------------------------------------

bool LoadHostProperty(PInet Inet) {
  if (!gState || !Inet) return false;
  std::lock_guard<std::mutex> lock(gState->HostLock);
  THostInfo* h = FindHost(Inet);
  if (!h) {
    // An origin without an entry gets the defaults for its protocol. The receiver, time-outs and
    // CriticalSection of the session stay as they are, and false tells the caller that nothing was
    // loaded.
    Inet->isKeepAlive = true;
    Inet->VersionProtocol = Inet->Protocol == zncpHTTP ? "HTTP/1.1" : "RTSP/1.0";
    Inet->IsProxy = false;
    Inet->isAuthorize = false;
    Inet->IsCloseSocket = false;
    return false;
  }
  // Where the origin permanently redirects, unless this session follows redirects of its own.
  if (Inet->RedirectCount == 0) {
    Inet->ReceiverHost = h->Host;
    Inet->ReceiverPort = h->Port;
  }
  // Kept apart from ReceiverHost so that SaveHost can write the permanent target back even while
  // the session follows a redirect to somewhere else.
  Inet->StoreHost = h->Host;
  Inet->StorePort = h->Port;
  Inet->VersionProtocol = h->VersionProtocol;
  Inet->isKeepAlive = h->isKeepAlive;
  Inet->IsProxy = h->IsProxy;
  Inet->isAuthorize = h->isAuthorize;
  Inet->IsCloseSocket = h->IsCloseSocket;
  CopyChallenge(h->AuthInfo, Inet->AuthInfo);
  CopyChallenge(h->ProxyInfo, Inet->ProxyInfo);
  Inet->ConnectTimeOut = h->WaitConnect;
  Inet->WaitSend = h->WaitSend;
  Inet->WaitRecv = h->WaitRecv;
  // The lock belongs to the host entry and is shared by all sessions to that origin; a session
  // only borrows it and must not delete it.
  Inet->CriticalSection = h->CriticalSection;
  return true;
}

namespace {

// Writes what the session learned into its host entry (creating it); with WaitsOnly only the
// time-outs of an existing entry are written.
void SaveHost(PInet Inet, bool WaitsOnly) {
  if (!gState || !Inet) return;
  std::lock_guard<std::mutex> lock(gState->HostLock);
  THostInfo* h = FindHost(Inet);
  if (h) {
    // Updating an entry raises short time-outs to a floor of 1000 ms for connecting and 300 ms for
    // sending and receiving. A ConnectTimeOut of 200 is stored as 1000, and the next
    // LoadHostProperty gives the session that 1000.
    h->WaitConnect = std::max<int64_t>(Inet->ConnectTimeOut, 1000);
    h->WaitSend = std::max<int64_t>(Inet->WaitSend, 300);
    h->WaitRecv = std::max<int64_t>(Inet->WaitRecv, 300);
    Inet->CriticalSection = h->CriticalSection;
    // Returning here protects what earlier sessions learned about the host from the fresh defaults
    // of a session that is only starting to connect.
    if (WaitsOnly) return;
  } else {
    h = new THostInfo;
    h->OriginHost = Inet->OriginHost;
    h->OriginPort = Inet->OriginPort;
    h->OriginFileName = Inet->FileName;
    h->WaitConnect = Inet->ConnectTimeOut;
    h->WaitSend = Inet->WaitSend;
    h->WaitRecv = Inet->WaitRecv;
    h->MaxConnect = glZNInetMaxConnect;
    // Created once with the entry and freed with it in ZNUInetFinalization. Host entries are not
    // removed before that, so the pointers handed to sessions stay valid until then.
    h->CriticalSection = new TZNCriticalSection;
    gState->HostList.push_back(h);
    Inet->CriticalSection = h->CriticalSection;
    if (Inet->StoreHost.empty()) {
      Inet->StoreHost = Inet->OriginHost;
      Inet->StorePort = Inet->OriginPort;
    }
  }
  // Host and port are chosen by the same test, so the entry cannot pair the stored host with the
  // origin's port.
  h->Host = Inet->StoreHost.empty() ? Inet->OriginHost : Inet->StoreHost;
  h->Port = Inet->StoreHost.empty() ? Inet->OriginPort : Inet->StorePort;
  h->VersionProtocol = Inet->VersionProtocol;
  h->isKeepAlive = Inet->isKeepAlive;
  h->IsProxy = Inet->IsProxy;
  h->isAuthorize = Inet->isAuthorize;
  h->IsCloseSocket = Inet->IsCloseSocket;
  CopyChallenge(Inet->AuthInfo, h->AuthInfo);
  CopyChallenge(Inet->ProxyInfo, h->ProxyInfo);
}

}  // namespace

void SaveHostProperty(PInet Inet) { SaveHost(Inet, false); }

void UpdateWaitConnect(PInet, int64_t) {}
void UpdateWaitSend(PInet, int64_t) {}
void UpdateWaitRecv(PInet, int64_t) {}

// ---- Host limits -----------------------------------------------------------------------------

int32_t GetHostMaxConnectCount(PInet Inet) {
  if (!gState || !Inet) return 0;
  std::lock_guard<std::mutex> lock(gState->HostLock);
  THostInfo* h = FindHost(Inet);
  // A host without an entry has no shared limit yet, so the session's own one applies.
  return h ? h->MaxConnect : Inet->cOPEN_CONNECT;
}

int32_t GetAllowedNumberConnections(PInet Inet) {
  // Taken before ConnectLock, because this call locks HostLock itself.
  const int32_t max = GetHostMaxConnectCount(Inet);
  if (!gState) return 0;
  int32_t used = 0;
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  for (PInet e : gState->ConnectList) {
    if (!e->IsUsed || !SameHost(e->ProxyHost, Inet->ProxyHost) || e->ProxyPort != Inet->ProxyPort) continue;
    const bool sameOrigin = SameHost(e->OriginHost, Inet->OriginHost) && e->OriginPort == Inet->OriginPort;
    const bool sameReceiver = SameHost(e->ReceiverHost, Inet->ReceiverHost) && e->ReceiverPort == EffectiveReceiverPort(Inet);
    // Either match counts, since two origins may be redirected to one receiver and then load the
    // same machine. Idle entries do not count: with a limit of 8, three connections in use and
    // four idle ones, 5 more are allowed.
    if (sameOrigin || sameReceiver) ++used;
  }
  // May be 0 or negative after DecreaseMaxConnect has lowered the limit below the number in use;
  // ZNSetConnect then opens nothing.
  return max - used;
}

int32_t GetHostConnectCount(PInet Inet) {
  if (!gState || !Inet) return 0;
  const int64_t now = ZNUInet::Now();
  int32_t count = 0;
  // Unlike GetAllowedNumberConnections, this counts idle connections as well as used ones, but
  // only for the same origin and only while their last activity is less than 10 seconds old.
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  for (PInet e : gState->ConnectList)
    if (e->Socket != -1 && now - e->LastUpdate < kPoolIdleMs && SameHost(e->ProxyHost, Inet->ProxyHost) &&
        e->ProxyPort == Inet->ProxyPort && SameHost(e->OriginHost, Inet->OriginHost) && e->OriginPort == Inet->OriginPort)
      ++count;
  return count;
}

void CheckMaxConnect(PInet Inet) {
  for (;;) {
    // Blocks the caller until the origin has fewer recent connections than its limit, or the
    // session is aborted. A silent connection leaves the count after 10 seconds even if nobody
    // closes it, so waiting can make room.
    const bool full = GetHostConnectCount(Inet) >= GetHostMaxConnectCount(Inet);
    FreeTimeOutSocketList();
    if (!full || ZNUInet::Aborted(Inet)) return;
    ZNXWait(1000);
  }
}

void DecreaseMaxConnect(PInet Inet) {
  if (!gState || !Inet) return;
  int32_t value;
  {
    std::lock_guard<std::mutex> lock(gState->HostLock);
    THostInfo* h = FindHost(Inet);
    // Starts from the lower of the session's limit and the host's, so a session still holding an
    // older, higher limit cannot raise the host's again.
    const int32_t base = h ? std::min(Inet->cOPEN_CONNECT, h->MaxConnect) : Inet->cOPEN_CONNECT;
    value = base / 2;
    // The limit never falls below 1. Starting from 8, repeated calls give 4, 2, 1 and then 1
    // again.
    if (value < 2) value = 1;
    if (h) {
      h->MaxConnect = value;
      // Starts the quiet period after which FreeTimeOutSocketList restores the full limit.
      h->LastUse = ZNUInet::Now();
    }
  }
  Inet->cOPEN_CONNECT = value;
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  for (PInet e : gState->ConnectList)
    if (SameHost(e->OriginHost, Inet->OriginHost) && e->OriginPort == Inet->OriginPort) e->cOPEN_CONNECT = value;
}

void CloseAllFreeHostConnect(PInet Inet) {
  if (!gState || !Inet) return;
  std::vector<PInet> closing;
  {
    std::lock_guard<std::mutex> lock(gState->ConnectLock);
    auto& list = gState->ConnectList;
    // Runs from the end, so erasing an entry does not move those still to be visited.
    for (std::size_t i = list.size(); i-- > 0;) {
      PInet e = list[i];
      if (e->IsUsed || !SameHost(e->ProxyHost, Inet->ProxyHost) || e->ProxyPort != Inet->ProxyPort) continue;
      const bool sameOrigin = SameHost(e->OriginHost, Inet->OriginHost) && e->OriginPort == Inet->OriginPort;
      const bool sameReceiver = SameHost(e->ReceiverHost, Inet->ReceiverHost) && e->ReceiverPort == EffectiveReceiverPort(Inet);
      if (!sameOrigin && !sameReceiver) continue;
      closing.push_back(e);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // The sockets are closed after the lock is released, so that slow closes do not hold up other
  // sessions. The entries are already off the list, so nobody else can reach them.
  for (PInet e : closing) FreePoolEntry(e);
}

void UpdatePInet(PInet Inet) {
  if (!gState || !Inet || Inet->PoolId == 0) return;
  std::lock_guard<std::mutex> lock(gState->ConnectLock);
  // Carries the session's last activity over to its pool entry. Without it a long transfer would
  // drop out of GetHostConnectCount after 10 seconds, although its connection is still in use.
  for (PInet e : gState->ConnectList)
    if (e->PoolId == Inet->PoolId) e->LastUpdate = Inet->LastUpdate;
}

// ---- The sweep -------------------------------------------------------------------------------

void FreeTimeOutSocketList() {
  if (!gState) return;
  const int64_t now = ZNUInet::Now();
  std::vector<PInet> closing;
  std::vector<std::pair<std::string, uint16_t>> busy;  // origins with connections in use
  {
    std::lock_guard<std::mutex> lock(gState->ConnectLock);
    auto& list = gState->ConnectList;
    for (std::size_t i = list.size(); i-- > 0;) {
      PInet e = list[i];
      // A connection in use is never closed here, however old its last activity is; its origin is
      // noted for the second half.
      if (e->IsUsed) {
        busy.emplace_back(e->OriginHost, e->OriginPort);
        continue;
      }
      if (now - e->LastUpdate < kSweepIdleMs) continue;
      closing.push_back(e);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (PInet e : closing) FreePoolEntry(e);
  // A limit lowered by a busy host comes back once the host has been left alone for a period.
  std::lock_guard<std::mutex> lock(gState->HostLock);
  for (THostInfo* h : gState->HostList) {
    // Three things must hold for a restore: the limit has been lowered, LastUse is at least 60
    // seconds old, and no connection to that origin was in use when the list was walked above.
    if (h->MaxConnect >= glZNInetMaxConnect || now - h->LastUse < static_cast<int64_t>(kSweepPeriodMs)) continue;
    const bool inUse = std::any_of(busy.begin(), busy.end(), [h](const auto& b) {
      return b.second == h->OriginPort && SameHost(b.first, h->OriginHost);
    });
    if (!inUse) h->MaxConnect = glZNInetMaxConnect;
  }
}

// CheckMaxConnect calls the sweep too, so clearing out old connections does not depend on the
// timer alone.
void UpdateSocketList(win::HWND, uint32_t, win::UINT_PTR, uint32_t) { FreeTimeOutSocketList(); }

// ---- Connecting ------------------------------------------------------------------------------

bool ZNSetConnect(PInet Inet) {
  if (!gState || !Inet) return false;
  // The first load fetches the host's lock, which can only be had through the host entry. When the
  // origin has no entry yet, SaveHost creates one together with its lock.
  LoadHostProperty(Inet);
  if (!Inet->CriticalSection) SaveHost(Inet, true);
  TZNCriticalSection* hostLock = Inet->CriticalSection;
  if (!hostLock) return false;
  // On the main thread the wait for the lock keeps servicing, so a worker that holds it while
  // it synchronises can finish.
  TZNSafeLock hostGuard(*hostLock);

  // Bytes left over from an earlier answer must not be read as the start of the next one.
  Inet->Buffer.Clear();
  // A session that still holds a socket keeps it; this is how it sends several requests over one
  // connection.
  if (Inet->Socket != -1) return true;
  // A session with a transport bypasses sockets, pool and connection limits altogether.
  if (Inet->Transport) {
    if (ZNUInet::Aborted(Inet) || !Inet->Transport->Connect(Inet)) return false;
    // Loaded again because the entry may have changed while this session waited for the host's
    // lock; another session may have learned of a redirect or an authentication challenge.
    LoadHostProperty(Inet);
    // A marker and not a real socket: it only has to differ from -1, and ZNCloseSocket recognises
    // it and calls the transport instead of closing a socket.
    Inet->Socket = kZNInetTransportSocket;
    Inet->LastUpdate = ZNUInet::Now();
    Inet->ConnectedHost = UsesProxy(Inet) ? Inet->ProxyHost : Inet->ReceiverHost;
    Inet->ConnectedPort = UsesProxy(Inet) ? (Inet->ProxyPort == 0 ? 80 : Inet->ProxyPort) : EffectiveReceiverPort(Inet);
    Inet->IsReused = false;
    Inet->IsTunnel = false;
    Inet->BodyDone = true;
    return true;
  }
  // Tried before any name look-up or limit check, since reusing a connection adds none.
  if (ZNUInet::TakePooledConnection(Inet)) {
    LoadHostProperty(Inet);
    return true;
  }

  // The endpoint: the proxy for HTTP through one, else the receiver.
  std::string host;
  uint16_t port;
  if (UsesProxy(Inet)) {
    host = Inet->ProxyHost;
    port = Inet->ProxyPort == 0 ? 80 : Inet->ProxyPort;
  } else {
    host = Inet->ReceiverHost;
    port = EffectiveReceiverPort(Inet);
  }
  sockaddr_in addr{};
  ZNXInitSockAddrIn(AF_INET, htons(port), ZNLookupName(host), addr);
  Inet->SockAddr = addr;

  const int32_t allowed = GetAllowedNumberConnections(Inet);
  // With ConnectCount 4 and 2 allowed, two connects are started; with none allowed, the call fails
  // without opening a socket.
  const int32_t count = std::min(Inet->ConnectCount, allowed);
  if (count <= 0) return false;
  std::vector<int32_t> connected, pending;
  winsock::timeval tv{};
  ZNSetTimeOut(static_cast<int32_t>(std::clamp<int64_t>(Inet->ConnectTimeOut, 0, 0x7FFFFFFF)), tv);
  for (int32_t k = 0; k < count; ++k) {
    int32_t s = ZNXSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Connects started in earlier rounds stay valid, so running out of sockets only lowers the
    // number tried.
    if (s < 0) break;
    if (ZNXSetSockOpt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 || ZNUInet::Aborted(Inet)) {
      ZNXCloseSocket(s);
      break;
    }
    int32_t mode = 0;
    // Non-blocking, so that all connects run side by side and are waited for together.
    ZNXSetNotBlockSocket(s, mode);
    if (ZNXConnect(s, addr, sizeof addr) == 0) {
      connected.push_back(s);
    } else if (ZNXSocketError() == WSAEWOULDBLOCK) {
      pending.push_back(s);
    } else {
      ZNXCloseSocket(s);
    }
  }
  if (connected.empty() && pending.empty()) return false;

  // Wait for the started connects; once one has connected, the others only count when they are
  // ready by then.
  for (uint32_t pass = 0; pass < std::max<uint32_t>(Inet->ConnectTry, 1) && !pending.empty(); ++pass) {
    if (ZNUInet::Aborted(Inet)) break;
    // Once a connection exists the wait is 0: the remaining connects are polled, not waited for.
    const int64_t wait = connected.empty() ? Inet->ConnectTimeOut : 0;
    std::vector<int32_t> ready, failed;
    WaitConnected(pending, wait, Inet, ready, failed);
    for (int32_t s : ready) {
      connected.push_back(s);
      pending.erase(std::find(pending.begin(), pending.end(), s));
    }
    for (int32_t s : failed) {  // refused: no use waiting for it
      pending.erase(std::find(pending.begin(), pending.end(), s));
      int32_t t = s;
      ZNXCloseSocket(t);
    }
    if (!failed.empty() && ready.empty() && !pending.empty()) {
      // At pass 0 the unsigned counter wraps round and the loop's increment brings it back to 0,
      // which is well defined. The repetition ends, because each such pass removes at least one
      // socket from pending.
      --pass;  // a pass that only saw failures does not count
      continue;
    }
    // One connection is enough and the poll found no further one, so the rest are given up and
    // closed below.
    if (!connected.empty() && ready.empty()) break;
  }
  for (int32_t s : pending) {
    int32_t t = s;
    ZNXCloseSocket(t);
  }
  if (connected.empty()) return false;

  // Refreshes the session before it is copied into the pool entries, so that they start with the
  // host's latest state.
  LoadHostProperty(Inet);
  // The first connection goes to this session. Any others are listed as idle, where
  // TakePooledConnection can give them to later sessions without a new connect.
  Inet->Socket = connected.front();
  Inet->LastUpdate = ZNUInet::Now();
  // Set before MakePoolEntry runs, because the entries copy the connected endpoint from the
  // session.
  Inet->ConnectedHost = host;
  Inet->ConnectedPort = port;
  Inet->IsReused = false;
  Inet->IsTunnel = false;
  Inet->BodyDone = true;
  {
    std::lock_guard<std::mutex> lock(gState->ConnectLock);
    for (std::size_t i = 0; i < connected.size(); ++i) {
      // With three connections, entry 0 is listed as in use and tied to the session by its PoolId,
      // while entries 1 and 2 are listed as idle.
      PInet e = MakePoolEntry(Inet, connected[i], i == 0);
      e->PoolId = gState->NextPoolId++;
      if (i == 0) Inet->PoolId = e->PoolId;
      gState->ConnectList.push_back(e);
    }
  }
  std::lock_guard<std::mutex> lock(gState->HostLock);
  if (THostInfo* h = FindHost(Inet)) h->LastUse = Inet->LastUpdate;
  return true;
}

void ZNCloseSocket(PInet Inet) {
  // Does nothing without a socket, so calling it twice does no harm.
  if (!Inet || Inet->Socket == -1) return;
  if (Inet->Transport && Inet->Socket == kZNInetTransportSocket) {
    Inet->Transport->Close(Inet);
    Inet->Socket = -1;
    Inet->IsReused = false;
    Inet->IsTunnel = false;
    return;
  }
  PInet entry = nullptr;
  if (gState && Inet->PoolId != 0) {
    std::lock_guard<std::mutex> lock(gState->ConnectLock);
    auto& list = gState->ConnectList;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->PoolId == Inet->PoolId) {
        entry = list[i];
        // Unlisted under the lock and closed after it, so that no other session can pick the entry
        // while its socket goes away.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (entry) {
    // The entry and the session hold the same socket number. It is closed once, through the entry;
    // a second close could hit an unrelated socket that has been given the number since.
    FreePoolEntry(entry);
    Inet->Socket = -1;
  } else {
    // The session has no entry in the pool, so it closes the socket itself.
    ZNXCloseSocket(Inet->Socket);
  }
  Inet->PoolId = 0;
  Inet->IsReused = false;
  Inet->IsTunnel = false;
}

namespace {

// Gives the session's connection back to the pool, idle from the session's last activity.
void ReleaseConnection(PInet Inet) {
  if (Inet->Socket == -1) return;
  // Only a connection whose answer was read to the end can serve another session; unread bytes
  // would be taken for that session's answer. One that is to be closed, or that has no pool entry,
  // is closed as well.
  if (Inet->IsCloseSocket || !Inet->BodyDone || !gState || Inet->PoolId == 0) {
    ZNCloseSocket(Inet);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gState->ConnectLock);
    for (PInet e : gState->ConnectList) {
      if (e->PoolId == Inet->PoolId) {
        // Written before the entry becomes idle, so that the 10 seconds for reuse run from the
        // last traffic and not from the time of release.
        e->LastUpdate = Inet->LastUpdate;
        e->IsUsed = false;
        // The session gives up the socket number together with the entry, since another session
        // may take the connection as soon as the lock is free.
        Inet->Socket = -1;
        Inet->PoolId = 0;
        return;
      }
    }
  }
  // Reached when no entry carries the session's PoolId; the socket is then closed and not pooled.
  ZNCloseSocket(Inet);
}

}  // namespace

// ---- Sessions --------------------------------------------------------------------------------

PInet ZNInternetOpen(const char* lpszAgent, uint32_t, const char* lpszProxy, const char*, uint32_t) {
  if (HasBadChar(lpszAgent) || HasBadChar(lpszProxy)) return nullptr;
  PInet r = new TInet;
  r->Agent = Text(lpszAgent);
  const std::string proxy = Text(lpszProxy);
  if (!proxy.empty()) {
    // Splits "host:port" at the first colon. "proxy" gives port 8080, "proxy:3128" gives 3128, and
    // "proxy:99999" or text that is no number gives 0, which ZNSetConnect treats as 80.
    const std::size_t colon = proxy.find(':');
    if (colon == std::string::npos) {
      r->ProxyHost = vcl::Trim(proxy);
      r->ProxyPort = 8080;
    } else {
      r->ProxyHost = vcl::Trim(proxy.substr(0, colon));
      int32_t n = 0;
      r->ProxyPort = vcl::TryStrToInt(vcl::Trim(proxy.substr(colon + 1)), n) && n >= 0 && n <= 65535
                         ? static_cast<uint16_t>(n)
                         : 0;
    }
  }
  SetInetTimeOut(r, zntMedium);
  r->StepConnect = 1;
  r->IsUsed = true;
  r->Socket = -1;
  r->CurChannel = -1;
  r->ChannelRTSP.resize(2);
  // Owned by the session and deleted with it in ZNInternetCloseHandle.
  r->Abort = new std::atomic<bool>(false);
  r->BodyDone = true;
  // Read once here, so a change of the global transport affects only sessions opened afterwards.
  r->Transport = glZNInetTransport.load();
  WSAData data{};
  // Winsock counts these calls; the WSACleanup in the final ZNInternetCloseHandle balances this
  // one.
  WSAStartup(0x0101, &data);
  return r;
}

PInet InternetOpen(const char* lpszAgent, uint32_t dwAccessType, const char* lpszProxy, const char* lpszProxyBypass,
                   uint32_t dwFlags) {
  return ZNInternetOpen(lpszAgent, dwAccessType, lpszProxy, lpszProxyBypass, dwFlags);
}

PInet ZNInternetConnect(PInet hInet, const char* lpszServerName, uint16_t nServerPort, const char* lpszUserName,
                        const char* lpszPassword, uint32_t dwService, uint32_t, uint32_t) {
  if (!hInet) return nullptr;
  const std::string host = Text(lpszServerName);
  // The length 6 is given explicitly because the set contains a NUL, where a plain C string would
  // end and lose the slash after it.
  if (host.empty() || host.find_first_of(std::string(" \t\r\n\0/", 6)) != std::string::npos) return nullptr;
  // A session may be connected again to another host. The old connection must go back to the pool
  // now, before ZNSetConnect would find the socket still set and keep using it.
  if (hInet->Socket != -1) ReleaseConnection(hInet);
  hInet->SockAddr = sockaddr_in{};
  hInet->ReceiverHost = host;
  hInet->ReceiverPort = nServerPort;
  hInet->OriginHost = host;
  hInet->OriginPort = nServerPort;
  hInet->StoreHost = host;
  hInet->StorePort = nServerPort;
  hInet->OriginFileName = hInet->FileName;
  hInet->RedirectCount = 0;
  hInet->IsServiceUnavailable = false;
  hInet->IsRedirect = false;
  hInet->IsLocation = false;
  hInet->IsUsed = true;
  // A null or empty name leaves the session's earlier user name in place; the password is handled
  // separately in the same way.
  if (lpszUserName && *lpszUserName) {
    hInet->AuthInfo.UserName = lpszUserName;
    hInet->isAuthorize = true;
  }
  if (lpszPassword && *lpszPassword) hInet->AuthInfo.Password = lpszPassword;
  hInet->Session = ZNXRandomHex();
  hInet->IsChallenged = false;
  hInet->StepConnect = 2;
  // Any service other than HTTP is treated as RTSP, with version "RTSP/1.0" and default port 554.
  hInet->Protocol = dwService == INTERNET_SERVICE_HTTP ? zncpHTTP : zncpRTSP;
  hInet->VersionProtocol = hInet->Protocol == zncpHTTP ? "HTTP/1.1" : "RTSP/1.0";
  hInet->DefaultPort = hInet->Protocol == zncpHTTP ? 80 : 554;
  hInet->ConnectCount = hInet->cOPEN_CONNECT;
  // The session's time-outs go to the host entry; what the host entry learned earlier (where it
  // permanently redirects, version, authentication state) stays and is loaded by the connect.
  SaveHost(hInet, true);
  if (!ZNSetConnect(hInet)) {
    // The session itself survives a failed connect: it is back at the opened step, still belongs
    // to the caller, and can be connected again or closed.
    hInet->StepConnect = 1;
    return nullptr;
  }
  return hInet;
}

PInet InternetConnect(PInet hInet, const char* lpszServerName, uint16_t nServerPort, const char* lpszUserName,
                      const char* lpszPassword, uint32_t dwService, uint32_t dwFlags, uint32_t dwContext) {
  return ZNInternetConnect(hInet, lpszServerName, nServerPort, lpszUserName, lpszPassword, dwService, dwFlags,
                           dwContext);
}

bool ZNInternetSetOption(PInet hInet, uint32_t dwOption, const void* lpBuffer, uint32_t dwBufferLength) {
  if (!hInet) return false;
  std::string value;
  if (lpBuffer) {
    const char* p = static_cast<const char*>(lpBuffer);
    // The value ends at the first NUL or after dwBufferLength bytes, whichever comes first, so the
    // buffer needs no terminator. A null buffer gives an empty value.
    std::size_t n = 0;
    while (n < dwBufferLength && p[n] != '\0') ++n;
    value.assign(p, n);
  }
  bool result = true;
  switch (dwOption) {
    case INTERNET_OPTION_USERNAME:
      hInet->AuthInfo.UserName = value;
      break;
    case INTERNET_OPTION_PASSWORD:
      hInet->AuthInfo.Password = value;
      break;
    case INTERNET_OPTION_PROXY_USERNAME:
      hInet->ProxyInfo.UserName = value;
      break;
    case INTERNET_OPTION_PROXY_PASSWORD:
      hInet->ProxyInfo.Password = value;
      break;
    default:
      result = false;
  }
  // The request is built again after each call, so that it reflects credentials changed since it
  // was first made.
  hInet->req = hInet->Protocol == zncpHTTP ? CreateHeaderHTTP(hInet) : CreateHeaderRTSP(hInet);
  return result;
}

bool InternetSetOption(PInet hInet, uint32_t dwOption, const void* lpBuffer, uint32_t dwBufferLength) {
  return ZNInternetSetOption(hInet, dwOption, lpBuffer, dwBufferLength);
}

bool ZNInternetCloseHandle(PInet& hInet) {
  PInet r = hInet;
  if (!r) return false;
  // One handle serves as session, connection and request, and each call undoes one step: 4 and 3
  // go back to 2, 2 goes to 1, and 1 frees the session. From step 4 it takes three calls, and
  // after the last one the handle must not be used.
  switch (r->StepConnect) {
    case 4:
      r->Buffer.Clear();
      // A body not read to its end would be read as the next answer's head: close instead.
      if (r->IsCloseSocket || !r->BodyDone) {
        ZNCloseSocket(r);
      } else if (r->Socket != -1 && r->Protocol == zncpHTTP) {
        // The connection carries the next request; the peer may close it before that comes.
        r->IsReused = true;
      }
      r->StepConnect = 2;
      break;
    case 3:
      // At this step the connection is closed without asking whether it could be reused.
      ZNCloseSocket(r);
      r->IsCloseSocket = true;
      r->StepConnect = 2;
      break;
    case 2:
      // The socket stays with the session. The next ZNInternetConnect or the final close releases
      // it.
      r->StepConnect = 1;
      break;
    default:
      // Comes before the deletes, because it still needs the session's socket and PoolId.
      ReleaseConnection(r);
      delete r->Abort;
      r->Abort = nullptr;
      delete r;
      WSACleanup();
      break;
  }
  return true;
}

bool InternetCloseHandle(PInet& hInet) { return ZNInternetCloseHandle(hInet); }

// ---- Module start and end --------------------------------------------------------------------

void ZNUInetInitialization() {
  // A repeated call changes nothing, so the lists and the timer exist once.
  if (gState) return;
  gState = new TInetState;
  ZNRegisterNameLookup(ZNUInet::GetLocalHostAddress, ZNUInet::LookupName);
  gState->Timer = win::SetTimer(nullptr, 0, kSweepPeriodMs, UpdateSocketList);
}

void ZNUInetFinalization() {
  if (!gState) return;
  if (gState->Timer) win::KillTimer(nullptr, gState->Timer);
  ZNRegisterNameLookup(nullptr, nullptr);
  TInetState* state = gState;
  // Cleared first, so that later calls into the module find it ended. The pointer has no lock of
  // its own, so other threads must have stopped using the module by now.
  gState = nullptr;
  // Entries in use are freed too, which closes the connections of sessions that are still open.
  for (PInet e : state->ConnectList) FreePoolEntry(e);
  for (THostInfo* h : state->HostList) {
    // Sessions keep plain pointers to these locks, so none may still be inside ZNSetConnect here.
    delete h->CriticalSection;
    delete h;
  }
  for (TLookupInfo* l : state->LookupNameList) delete l;
  delete state;
}
