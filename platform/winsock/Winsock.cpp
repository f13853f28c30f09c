// Windows Sockets 1.1 over POSIX sockets.
//
// The system headers come first: the native values this file needs are taken from them under
// names of their own, and the macros that carry the Winsock names are then removed so that the
// Winsock declarations can be included.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace native {
constexpr int AfUnspec = AF_UNSPEC;
constexpr int AfInet = AF_INET;
constexpr int SockStream = SOCK_STREAM;
constexpr int SockDgram = SOCK_DGRAM;
constexpr int SockCloexec = SOCK_CLOEXEC;
constexpr int SockNonblock = SOCK_NONBLOCK;
constexpr int SolSocket = SOL_SOCKET;
constexpr int SoReuseAddr = SO_REUSEADDR;
constexpr int SoKeepAlive = SO_KEEPALIVE;
constexpr int SoBroadcast = SO_BROADCAST;
constexpr int SoLinger = SO_LINGER;
constexpr int SoSndBuf = SO_SNDBUF;
constexpr int SoRcvBuf = SO_RCVBUF;
constexpr int SoSndTimeo = SO_SNDTIMEO;
constexpr int SoRcvTimeo = SO_RCVTIMEO;
constexpr int SoError = SO_ERROR;
constexpr int SoType = SO_TYPE;
constexpr int IpprotoTcp = IPPROTO_TCP;
constexpr int TcpNoDelay = TCP_NODELAY;
constexpr int MsgOob = MSG_OOB;
constexpr int MsgPeek = MSG_PEEK;
constexpr int MsgDontRoute = MSG_DONTROUTE;
constexpr int MsgWaitAll = MSG_WAITALL;
constexpr int MsgNoSignal = MSG_NOSIGNAL;
constexpr int MsgTrunc = MSG_TRUNC;
constexpr unsigned long FionRead = FIONREAD;
constexpr int ShutRd = SHUT_RD;
constexpr int ShutWr = SHUT_WR;
constexpr int ShutRdWr = SHUT_RDWR;
using SockAddrIn = struct ::sockaddr_in;
using SockAddr = struct ::sockaddr;
using TimeVal = struct ::timeval;
using Linger = struct ::linger;
}  // namespace native

#undef AF_UNSPEC
#undef AF_INET
#undef PF_INET
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_IP
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef INADDR_ANY
#undef INADDR_LOOPBACK
#undef INADDR_NONE
#undef SOMAXCONN
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef TCP_NODELAY
#undef MSG_OOB
#undef MSG_PEEK
#undef MSG_DONTROUTE
#undef MSG_WAITALL
#undef FIONREAD
#undef FIONBIO
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#include "platform/winsock/Winsock.h"

namespace winsock {

namespace {

thread_local int tLastError = 0;
std::atomic<int> gStartupCount{0};

int Fail(int code) {
  tLastError = code;
  return SOCKET_ERROR;
}

// The Winsock code of a system error.
int MapErrno(int e) {
  switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
  }
}

int FailErrno(int e) { return Fail(MapErrno(e)); }

// What the layer remembers of a socket beyond the descriptor itself.
struct TSockState {
  bool Started = false;      // a non-blocking connect was started on it
  bool Connecting = false;   // ... and its outcome is not read yet
  int ConnectError = 0;      // the errno of a failed non-blocking connect, until reported
  bool RecvShut = false;     // shut down for receiving by this process
  bool SendShut = false;     // shut down for sending by this process
};

std::mutex gStateLock;
std::unordered_map<int, TSockState> gStates;

TSockState GetState(int fd) {
  std::lock_guard<std::mutex> lock(gStateLock);
  auto it = gStates.find(fd);
  return it == gStates.end() ? TSockState{} : it->second;
}

template <typename F>
void UpdateState(int fd, F&& f) {
  std::lock_guard<std::mutex> lock(gStateLock);
  f(gStates[fd]);
}

void DropState(int fd) {
  std::lock_guard<std::mutex> lock(gStateLock);
  gStates.erase(fd);
}

// The descriptor of a handle, or -1 (with WSAENOTSOCK set) when it cannot be one.
int Fd(SOCKET s) {
  if (s > static_cast<SOCKET>(INT_MAX)) {
    tLastError = WSAENOTSOCK;
    return -1;
  }
  return static_cast<int>(s);
}

bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// Moves a new descriptor above the standard input, output and error numbers, so that a socket
// can never be mistaken for them (or written to by code that writes to them).
int KeepOffStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

// Reads and clears the pending error of a descriptor.
int TakeSocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, native::SolSocket, native::SoError, &err, &len) != 0) return errno;
  return err;
}

bool ToNative(const sockaddr* name, int namelen, native::SockAddrIn& out) {
  if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in))) {
    tLastError = WSAEFAULT;
    return false;
  }
  sockaddr_in in;
  std::memcpy(&in, name, sizeof(in));
  if (in.sin_family != AF_INET) {
    tLastError = WSAEAFNOSUPPORT;
    return false;
  }
  std::memset(&out, 0, sizeof(out));
  out.sin_family = native::AfInet;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

// Writes a native address into a caller's Winsock record; False (WSAEFAULT) when it is too small.
bool FromNative(const native::SockAddrIn& in, sockaddr* name, int* namelen) {
  if (name == nullptr) return true;
  if (namelen == nullptr || *namelen < static_cast<int>(sizeof(sockaddr_in))) {
    tLastError = WSAEFAULT;
    return false;
  }
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  std::memcpy(name, &out, sizeof(out));
  *namelen = sizeof(sockaddr_in);
  return true;
}

// Native message flags for Winsock ones; False (WSAEOPNOTSUPP) for flags Winsock does not have.
bool MapFlags(int flags, bool receiving, int& out) {
  out = 0;
  if (flags & ~(MSG_OOB | MSG_PEEK | MSG_DONTROUTE | MSG_WAITALL)) {
    tLastError = WSAEOPNOTSUPP;
    return false;
  }
  if (flags & MSG_OOB) out |= native::MsgOob;
  if (flags & MSG_DONTROUTE) out |= native::MsgDontRoute;
  if (receiving) {
    if (flags & MSG_PEEK) out |= native::MsgPeek;
    if (flags & MSG_WAITALL) out |= native::MsgWaitAll;
  } else if (flags & (MSG_PEEK | MSG_WAITALL)) {
    tLastError = WSAEOPNOTSUPP;
    return false;
  }
  return true;
}

// A would-block error: on a blocking socket it means the socket's time-out passed.
int FailWouldBlock(int fd) { return Fail(IsNonBlocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT); }

int FailReceive(int fd, int e) {
  if (e == EAGAIN || e == EWOULDBLOCK) return FailWouldBlock(fd);
  return FailErrno(e);
}

int FailSend(int fd, int e) {
  if (e == EAGAIN || e == EWOULDBLOCK) return FailWouldBlock(fd);
  if (e == EPIPE) return Fail(GetState(fd).SendShut ? WSAESHUTDOWN : WSAECONNRESET);
  return FailErrno(e);
}

// Receive with the Winsock results: a datagram longer than the buffer fails with WSAEMSGSIZE
// (its first len bytes are in the buffer); a socket shut down here for receiving fails with
// WSAESHUTDOWN.
int DoRecv(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  if (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in))))
    return Fail(WSAEFAULT);
  int nflags;
  if (!MapFlags(flags, true, nflags)) return SOCKET_ERROR;
  native::SockAddrIn addr{};
  struct iovec iov {
    buf, static_cast<size_t>(len)
  };
  struct msghdr msg {};
  msg.msg_name = from ? &addr : nullptr;
  msg.msg_namelen = from ? sizeof(addr) : 0;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, nflags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailReceive(fd, errno);
  if (msg.msg_flags & native::MsgTrunc) return Fail(WSAEMSGSIZE);
  if (n == 0 && len > 0 && GetState(fd).RecvShut) return Fail(WSAESHUTDOWN);
  if (from != nullptr) {
    if (msg.msg_namelen >= sizeof(native::SockAddrIn) && addr.sin_family == native::AfInet) {
      FromNative(addr, from, fromlen);
    } else {
      std::memset(from, 0, sizeof(sockaddr_in));
      *fromlen = sizeof(sockaddr_in);
    }
  }
  return static_cast<int>(n);
}

int DoSend(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  int nflags;
  if (!MapFlags(flags, false, nflags)) return SOCKET_ERROR;
  nflags |= native::MsgNoSignal;
  native::SockAddrIn addr{};
  if (to != nullptr && !ToNative(to, tolen, addr)) return SOCKET_ERROR;
  ssize_t n;
  do {
    n = to ? ::sendto(fd, buf, static_cast<size_t>(len), nflags,
                      reinterpret_cast<const native::SockAddr*>(&addr), sizeof(addr))
           : ::send(fd, buf, static_cast<size_t>(len), nflags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailSend(fd, errno);
  return static_cast<int>(n);
}

// Milliseconds of a Winsock time-out value: a 4-byte count of milliseconds, or a timeval.
bool ReadTimeout(const void* optval, int optlen, int64_t& ms) {
  if (optlen >= static_cast<int>(sizeof(timeval))) {
    timeval tv;
    std::memcpy(&tv, optval, sizeof(tv));
    if (tv.tv_sec < 0 || tv.tv_usec < 0) return false;
    ms = int64_t(tv.tv_sec) * 1000 + (int64_t(tv.tv_usec) + 999) / 1000;
    return true;
  }
  if (optlen >= 4) {
    uint32_t v;
    std::memcpy(&v, optval, 4);
    ms = v;
    return true;
  }
  return false;
}

bool ReadInt(const void* optval, int optlen, int& v) {
  if (optlen >= 4) {
    std::memcpy(&v, optval, 4);
    return true;
  }
  if (optlen >= 1) {  // Winsock takes a one-byte BOOL as well
    v = *static_cast<const unsigned char*>(optval);
    return true;
  }
  return false;
}

bool WriteInt(int v, void* optval, int* optlen) {
  if (optlen == nullptr || optval == nullptr || *optlen < 4) {
    tLastError = WSAEFAULT;
    return false;
  }
  std::memcpy(optval, &v, 4);
  *optlen = 4;
  return true;
}

// The native level and name of a Winsock option that maps one to one onto an int option.
bool IntOption(int level, int optname, int& nlevel, int& nname) {
  if (level == SOL_SOCKET) {
    nlevel = native::SolSocket;
    switch (optname) {
      case SO_REUSEADDR: nname = native::SoReuseAddr; return true;
      case SO_KEEPALIVE: nname = native::SoKeepAlive; return true;
      case SO_BROADCAST: nname = native::SoBroadcast; return true;
      case SO_SNDBUF: nname = native::SoSndBuf; return true;
      case SO_RCVBUF: nname = native::SoRcvBuf; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    nlevel = native::IpprotoTcp;
    nname = native::TcpNoDelay;
    return true;
  }
  return false;
}

// The outcome of a pending non-blocking connect, read once the descriptor reports an event:
// 0 when it connected, else the errno of the failure (which is then kept for connect to report).
int SettleConnect(int fd) {
  int err = TakeSocketError(fd);
  if (err != 0) {
    // Dissolve what is left of the attempt, so that a later connect starts a new one.
    native::SockAddr none{};
    none.sa_family = native::AfUnspec;
    ::connect(fd, &none, sizeof(none));
  }
  UpdateState(fd, [&](TSockState& st) {
    st.Connecting = false;
    st.ConnectError = err;
  });
  return err;
}

}  // namespace

void FDZero(fd_set& set) { set.fd_array.clear(); }

void FDSet(SOCKET s, fd_set& set) {
  if (std::find(set.fd_array.begin(), set.fd_array.end(), s) == set.fd_array.end())
    set.fd_array.push_back(s);
}

void FDClr(SOCKET s, fd_set& set) {
  set.fd_array.erase(std::remove(set.fd_array.begin(), set.fd_array.end(), s), set.fd_array.end());
}

int WSAFDIsSet(SOCKET s, const fd_set* set) {
  if (set == nullptr) return 0;
  return std::find(set->fd_array.begin(), set->fd_array.end(), s) != set->fd_array.end() ? 1 : 0;
}

int WSAStartup(uint16_t wVersionRequired, WSAData* lpWSAData) {
  (void)wVersionRequired;
  if (lpWSAData != nullptr) {
    std::memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = 0x0101;
    lpWSAData->wHighVersion = 0x0101;
    std::strcpy(lpWSAData->szDescription, "WinSock 1.1 over POSIX sockets");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 0xFFFF;
    lpWSAData->iMaxUdpDg = 65507;
  }
  gStartupCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = gStartupCount.load();
  while (n > 0 && !gStartupCount.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAStartupCount() { return gStartupCount.load(); }

int WSAGetLastError() { return tLastError; }

void WSASetLastError(int iError) { tLastError = iError; }

SOCKET socket(int af, int type, int protocol) {
  if (af != AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  int ntype;
  if (type == SOCK_STREAM)
    ntype = native::SockStream;
  else if (type == SOCK_DGRAM)
    ntype = native::SockDgram;
  else
    return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
  int fd = KeepOffStdio(::socket(native::AfInet, ntype | native::SockCloexec, protocol));
  if (fd < 0) return FailErrno(errno), INVALID_SOCKET;
  DropState(fd);
  return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  native::SockAddrIn addr;
  if (!ToNative(name, namelen, addr)) return SOCKET_ERROR;
  if (::bind(fd, reinterpret_cast<const native::SockAddr*>(&addr), sizeof(addr)) != 0)
    return FailErrno(errno);
  return 0;
}

int listen(SOCKET s, int backlog) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (::listen(fd, std::max(backlog, 0)) != 0) return FailErrno(errno);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  int fd = Fd(s);
  if (fd < 0) return INVALID_SOCKET;
  if (addr != nullptr && (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(sockaddr_in))))
    return Fail(WSAEFAULT), INVALID_SOCKET;
  bool nonBlocking = IsNonBlocking(fd);
  native::SockAddrIn peer{};
  socklen_t len = sizeof(peer);
  int nfd;
  do {
    // As on Windows, the accepted socket has the listener's blocking mode.
    nfd = ::accept4(fd, reinterpret_cast<native::SockAddr*>(&peer), &len,
                    native::SockCloexec | (nonBlocking ? native::SockNonblock : 0));
  } while (nfd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (nfd < 0) {
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return FailWouldBlock(fd), INVALID_SOCKET;
    return FailErrno(e), INVALID_SOCKET;
  }
  nfd = KeepOffStdio(nfd);
  if (nfd < 0) return FailErrno(errno), INVALID_SOCKET;
  DropState(nfd);
  if (addr != nullptr) FromNative(peer, addr, addrlen);
  return static_cast<SOCKET>(nfd);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  native::SockAddrIn addr;
  if (!ToNative(name, namelen, addr)) return SOCKET_ERROR;

  // A connect started earlier: report how it stands.
  TSockState st = GetState(fd);
  if (st.ConnectError != 0) {
    UpdateState(fd, [](TSockState& x) { x.ConnectError = 0; });
    return FailErrno(st.ConnectError);
  }
  if (st.Connecting) {
    struct pollfd p {
      fd, POLLOUT, 0
    };
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return Fail(WSAEALREADY);
    int err = SettleConnect(fd);
    if (err == 0) return Fail(WSAEISCONN);
    UpdateState(fd, [](TSockState& x) { x.ConnectError = 0; });
    return FailErrno(err);
  }

  if (st.Started) {
    // A connect that completed in the background is reported as Winsock does.
    native::SockAddrIn peer{};
    socklen_t len = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<native::SockAddr*>(&peer), &len) == 0)
      return Fail(WSAEISCONN);
  }

  bool nonBlocking = IsNonBlocking(fd);
  if (::connect(fd, reinterpret_cast<const native::SockAddr*>(&addr), sizeof(addr)) == 0) return 0;
  int e = errno;
  if (e == EINPROGRESS || e == EALREADY) {
    if (nonBlocking) {
      UpdateState(fd, [](TSockState& x) {
        x.Started = true;
        x.Connecting = true;
        x.ConnectError = 0;
      });
      return Fail(e == EINPROGRESS ? WSAEWOULDBLOCK : WSAEALREADY);
    }
    // A blocking connect ended by the socket's send time-out.
    return Fail(WSAETIMEDOUT);
  }
  if (e == EINTR && !nonBlocking) {
    // The connect goes on in the background: wait for it, as a blocking call would.
    struct pollfd p {
      fd, POLLOUT, 0
    };
    int r;
    do {
      r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    int err = TakeSocketError(fd);
    if (err == 0) return 0;
    return FailErrno(err);
  }
  return FailErrno(e);
}

int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optval == nullptr || optlen <= 0) return Fail(WSAEFAULT);
  int nlevel, nname;
  if (IntOption(level, optname, nlevel, nname)) {
    int v;
    if (!ReadInt(optval, optlen, v)) return Fail(WSAEFAULT);
    if (::setsockopt(fd, nlevel, nname, &v, sizeof(v)) != 0) return FailErrno(errno);
    return 0;
  }
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    int64_t ms;
    if (!ReadTimeout(optval, optlen, ms)) return Fail(optlen < 4 ? WSAEFAULT : WSAEINVAL);
    native::TimeVal tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    int nopt = optname == SO_RCVTIMEO ? native::SoRcvTimeo : native::SoSndTimeo;
    if (::setsockopt(fd, native::SolSocket, nopt, &tv, sizeof(tv)) != 0) return FailErrno(errno);
    return 0;
  }
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    linger l;
    std::memcpy(&l, optval, sizeof(l));
    native::Linger nl{};
    nl.l_onoff = l.l_onoff != 0;
    nl.l_linger = l.l_linger;
    if (::setsockopt(fd, native::SolSocket, native::SoLinger, &nl, sizeof(nl)) != 0)
      return FailErrno(errno);
    return 0;
  }
  return Fail(WSAENOPROTOOPT);
}

int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optval == nullptr || optlen == nullptr || *optlen <= 0) return Fail(WSAEFAULT);
  int nlevel, nname;
  if (IntOption(level, optname, nlevel, nname)) {
    int v = 0;
    socklen_t len = sizeof(v);
    if (::getsockopt(fd, nlevel, nname, &v, &len) != 0) return FailErrno(errno);
    if (optname != SO_SNDBUF && optname != SO_RCVBUF) v = v != 0;
    return WriteInt(v, optval, optlen) ? 0 : SOCKET_ERROR;
  }
  if (level != SOL_SOCKET) return Fail(WSAENOPROTOOPT);
  switch (optname) {
    case SO_ERROR: {
      int err;
      TSockState st = GetState(fd);
      if (st.ConnectError != 0) {
        err = st.ConnectError;
        UpdateState(fd, [](TSockState& x) { x.ConnectError = 0; });
      } else {
        err = TakeSocketError(fd);
      }
      return WriteInt(err == 0 ? 0 : MapErrno(err), optval, optlen) ? 0 : SOCKET_ERROR;
    }
    case SO_TYPE: {
      int v = 0;
      socklen_t len = sizeof(v);
      if (::getsockopt(fd, native::SolSocket, native::SoType, &v, &len) != 0)
        return FailErrno(errno);
      return WriteInt(v == native::SockDgram ? SOCK_DGRAM : SOCK_STREAM, optval, optlen)
                 ? 0
                 : SOCKET_ERROR;
    }
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
      native::TimeVal tv{};
      socklen_t len = sizeof(tv);
      int nopt = optname == SO_RCVTIMEO ? native::SoRcvTimeo : native::SoSndTimeo;
      if (::getsockopt(fd, native::SolSocket, nopt, &tv, &len) != 0) return FailErrno(errno);
      int64_t ms = int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
      return WriteInt(static_cast<int>(std::min<int64_t>(ms, INT_MAX)), optval, optlen)
                 ? 0
                 : SOCKET_ERROR;
    }
    case SO_LINGER: {
      if (*optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
      native::Linger nl{};
      socklen_t len = sizeof(nl);
      if (::getsockopt(fd, native::SolSocket, native::SoLinger, &nl, &len) != 0)
        return FailErrno(errno);
      linger l{static_cast<u_short>(nl.l_onoff != 0), static_cast<u_short>(nl.l_linger)};
      std::memcpy(optval, &l, sizeof(l));
      *optlen = sizeof(l);
      return 0;
    }
    case SO_MAX_MSG_SIZE: {
      // The largest datagram IPv4 carries; stream sockets have no message size.
      int v = 0;
      socklen_t len = sizeof(v);
      if (::getsockopt(fd, native::SolSocket, native::SoType, &v, &len) != 0)
        return FailErrno(errno);
      if (v != native::SockDgram) return Fail(WSAENOPROTOOPT);
      return WriteInt(65507, optval, optlen) ? 0 : SOCKET_ERROR;
    }
    default: return Fail(WSAENOPROTOOPT);
  }
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr) return Fail(WSAEFAULT);
  native::SockAddrIn addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<native::SockAddr*>(&addr), &len) != 0)
    return FailErrno(errno);
  return FromNative(addr, name, namelen) ? 0 : SOCKET_ERROR;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr) return Fail(WSAEFAULT);
  native::SockAddrIn addr{};
  socklen_t len = sizeof(addr);
  if (::getpeername(fd, reinterpret_cast<native::SockAddr*>(&addr), &len) != 0)
    return FailErrno(errno);
  return FromNative(addr, name, namelen) ? 0 : SOCKET_ERROR;
}

int recv(SOCKET s, void* buf, int len, int flags) {
  return DoRecv(s, buf, len, flags, nullptr, nullptr);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  return DoRecv(s, buf, len, flags, from, fromlen);
}

int send(SOCKET s, const void* buf, int len, int flags) {
  return DoSend(s, buf, len, flags, nullptr, 0);
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  return DoSend(s, buf, len, flags, to, tolen);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  (void)nfds;
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};

  // One poll entry per descriptor, whatever the number of sets it is in.
  std::vector<struct pollfd> fds;
  std::unordered_map<SOCKET, size_t> index;
  size_t total = 0;
  for (int k = 0; k < 3; ++k) {
    if (sets[k] == nullptr) continue;
    for (SOCKET s : sets[k]->fd_array) {
      int fd = Fd(s);
      if (fd < 0) return SOCKET_ERROR;
      auto [it, added] = index.emplace(s, fds.size());
      if (added) fds.push_back({fd, 0, 0});
      fds[it->second].events |= wanted[k];
      ++total;
    }
  }
  if (total == 0) return Fail(WSAEINVAL);

  int64_t waitMs = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    waitMs = int64_t(timeout->tv_sec) * 1000 + (int64_t(timeout->tv_usec) + 999) / 1000;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(waitMs, 0));
  int r;
  for (;;) {
    int step = -1;
    if (waitMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      step = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    r = ::poll(fds.data(), fds.size(), step);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FailErrno(errno);
    // A wait longer than poll can take in one call goes on.
    if (r == 0 && waitMs >= 0 && std::chrono::steady_clock::now() < deadline) continue;
    break;
  }

  // What each descriptor is ready for: bit 0 read, 1 write, 2 except.
  std::vector<int> ready(fds.size(), 0);
  for (size_t i = 0; i < fds.size(); ++i) {
    short ev = fds[i].revents;
    if (ev & POLLNVAL) return Fail(WSAENOTSOCK);
    TSockState st = GetState(fds[i].fd);
    if (st.Connecting) {
      if ((ev & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;  // still connecting
      if (SettleConnect(fds[i].fd) != 0) {
        ready[i] = 4;  // a failed connect shows in the except set only
        continue;
      }
    } else if (st.ConnectError != 0) {
      ready[i] = 4;
      continue;
    }
    if (ev & (POLLIN | POLLHUP | POLLERR)) ready[i] |= 1;
    if (ev & (POLLOUT | POLLERR)) ready[i] |= 2;
    if (ev & POLLPRI) ready[i] |= 4;
  }

  int count = 0;
  for (int k = 0; k < 3; ++k) {
    if (sets[k] == nullptr) continue;
    std::vector<SOCKET> kept;
    for (SOCKET s : sets[k]->fd_array)
      if (ready[index[s]] & (1 << k)) kept.push_back(s);
    count += static_cast<int>(kept.size());
    sets[k]->fd_array = std::move(kept);
  }
  return count;
}

int ioctlsocket(SOCKET s, uint32_t cmd, u_long* argp) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == FIONBIO) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno(errno);
    flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return FailErrno(errno);
    return 0;
  }
  if (cmd == FIONREAD) {
    int n = 0;
    if (::ioctl(fd, native::FionRead, &n) != 0) return FailErrno(errno);
    *argp = static_cast<u_long>(std::max(n, 0));
    return 0;
  }
  return Fail(WSAEINVAL);
}

int shutdown(SOCKET s, int how) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int nhow;
  switch (how) {
    case SD_RECEIVE: nhow = native::ShutRd; break;
    case SD_SEND: nhow = native::ShutWr; break;
    case SD_BOTH: nhow = native::ShutRdWr; break;
    default: return Fail(WSAEINVAL);
  }
  // Marked first, so that a receive this wakes on another thread reports the shutdown.
  UpdateState(fd, [&](TSockState& st) {
    if (how != SD_SEND) st.RecvShut = true;
    if (how != SD_RECEIVE) st.SendShut = true;
  });
  if (::shutdown(fd, nhow) != 0) return FailErrno(errno);
  return 0;
}

int closesocket(SOCKET s) {
  int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  DropState(fd);
  if (::close(fd) != 0 && errno != EINTR) return FailErrno(errno);
  return 0;
}

u_short htons(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
u_short ntohs(u_short v) { return htons(v); }
u_long htonl(u_long v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
u_long ntohl(u_long v) { return htonl(v); }

u_long inet_addr(const char* cp) {
  if (cp == nullptr || *cp == 0) return INADDR_NONE;
  struct ::in_addr a {};
  if (::inet_aton(cp, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

char* inet_ntoa(in_addr in) {
  thread_local char text[INET_ADDRSTRLEN];
  struct ::in_addr a {};
  a.s_addr = in.s_addr;
  if (::inet_ntop(native::AfInet, &a, text, sizeof(text)) == nullptr) return nullptr;
  return text;
}

int gethostname(char* name, int namelen) {
  if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
  if (::gethostname(name, static_cast<size_t>(namelen)) != 0) return Fail(WSAEFAULT);
  name[namelen - 1] = 0;
  return 0;
}

hostent* gethostbyname(const char* name) {
  struct TStore {
    std::string Name;
    std::vector<std::array<char, 4>> Addresses;
    std::vector<char*> List;
    char* NoAliases[1] = {nullptr};
    hostent Host{};
  };
  thread_local TStore store;
  if (name == nullptr) {
    tLastError = WSAEFAULT;
    return nullptr;
  }
  struct addrinfo hints {};
  hints.ai_family = native::AfInet;
  hints.ai_socktype = native::SockStream;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0) {
    switch (rc) {
      case EAI_AGAIN: tLastError = WSATRY_AGAIN; break;
      case EAI_FAIL: tLastError = WSANO_RECOVERY; break;
#ifdef EAI_NODATA
      case EAI_NODATA: tLastError = WSANO_DATA; break;
#endif
      case EAI_MEMORY: tLastError = WSAENOBUFS; break;
      default: tLastError = WSAHOST_NOT_FOUND; break;
    }
    return nullptr;
  }
  store.Name = (res->ai_canonname && *res->ai_canonname) ? res->ai_canonname : name;
  store.Addresses.clear();
  for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != native::AfInet || ai->ai_addr == nullptr) continue;
    std::array<char, 4> a;
    std::memcpy(a.data(), &reinterpret_cast<native::SockAddrIn*>(ai->ai_addr)->sin_addr, 4);
    if (std::find(store.Addresses.begin(), store.Addresses.end(), a) == store.Addresses.end())
      store.Addresses.push_back(a);
  }
  ::freeaddrinfo(res);
  if (store.Addresses.empty()) {
    tLastError = WSANO_DATA;
    return nullptr;
  }
  store.List.clear();
  for (auto& a : store.Addresses) store.List.push_back(a.data());
  store.List.push_back(nullptr);
  store.Host.h_name = store.Name.data();
  store.Host.h_aliases = store.NoAliases;
  store.Host.h_addrtype = AF_INET;
  store.Host.h_length = 4;
  store.Host.h_addr_list = store.List.data();
  return &store.Host;
}

}  // namespace winsock
