#pragma once
// Windows Sockets 1.1 as the library's socket code calls it, over POSIX sockets.
//
// The calls keep the Winsock shapes: handles are unsigned 32-bit values with INVALID_SOCKET all
// bits set, failures return SOCKET_ERROR (-1) and leave a WSA error code for WSAGetLastError,
// option levels and names are the Winsock numbers, addresses are the 16-byte sockaddr_in.
// Behind them:
//   - select waits with poll, so a set may hold any number of sockets; all sets empty is an
//     invalid call (WSAEINVAL), as on Windows;
//   - every send passes MSG_NOSIGNAL, so a send to a closed peer fails instead of killing the
//     process;
//   - a non-blocking connect reports would-block; its outcome is read from SO_ERROR: select
//     reports a failed connect in the except set only (never as readable or writable), and a
//     later connect returns the failure (for example WSAECONNREFUSED), WSAEALREADY while it is
//     still pending, or WSAEISCONN once it succeeded;
//   - a receive time-out (SO_RCVTIMEO) on a blocking socket fails with WSAETIMEDOUT;
//   - an accepted socket inherits the listener's non-blocking mode;
//   - no socket is ever given descriptor 0, 1 or 2, and none is inherited by child processes;
//   - names are resolved with getaddrinfo (IPv4).
// WSAStartup and WSACleanup only count.
//
// Do not include the system's socket headers in the same file: their macros carry the same
// names as these constants.

#include <cstdint>
#include <vector>

namespace winsock {

using SOCKET = uint32_t;
using u_long = uint32_t;
using u_short = uint16_t;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
inline constexpr int SOCKET_ERROR = -1;

// Address families, socket types and protocols.
inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = AF_INET;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr uint32_t INADDR_ANY = 0x00000000;
inline constexpr uint32_t INADDR_LOOPBACK = 0x7F000001;  // host byte order
inline constexpr uint32_t INADDR_NONE = 0xFFFFFFFF;

inline constexpr int SOMAXCONN = 0x7FFFFFFF;

// Option levels and names (Winsock numbering).
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_SNDTIMEO = 0x1005;
inline constexpr int SO_RCVTIMEO = 0x1006;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int SO_TYPE = 0x1008;
inline constexpr int SO_MAX_MSG_SIZE = 0x2003;
inline constexpr int TCP_NODELAY = 0x0001;

// Message flags.
inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;
inline constexpr int MSG_DONTROUTE = 0x4;
inline constexpr int MSG_WAITALL = 0x8;

// ioctlsocket commands.
inline constexpr uint32_t FIONREAD = 0x4004667F;
inline constexpr uint32_t FIONBIO = 0x8004667E;

// shutdown directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Error codes.
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSASYSCALLFAILURE = 10107;  // a system error with no Winsock counterpart
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// Records, laid out as Winsock's.
struct in_addr {
  uint32_t s_addr;  // network byte order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  u_short sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

// A set of sockets for select. Winsock's holds at most 64; this one has no limit.
struct fd_set {
  std::vector<SOCKET> fd_array;
  u_long fd_count() const { return static_cast<u_long>(fd_array.size()); }
};

void FDZero(fd_set& set);
void FDSet(SOCKET s, fd_set& set);  // adds s unless it is there
void FDClr(SOCKET s, fd_set& set);
// Non-zero when s is in the set (Winsock's __WSAFDIsSet).
int WSAFDIsSet(SOCKET s, const fd_set* set);

struct hostent {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;  // addresses in network byte order, h_length bytes each
};

struct WSAData {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  uint16_t iMaxSockets;
  uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

// Start and end of use; they count the calls and do nothing else.
int WSAStartup(uint16_t wVersionRequired, WSAData* lpWSAData);
int WSACleanup();
int WSAStartupCount();

// The calling thread's last error code.
int WSAGetLastError();
void WSASetLastError(int iError);

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int recv(SOCKET s, void* buf, int len, int flags);
int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen);
int send(SOCKET s, const void* buf, int len, int flags);
int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen);
// nfds is ignored, as on Windows. timeout nil waits without limit.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int ioctlsocket(SOCKET s, uint32_t cmd, u_long* argp);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);

// Names and addresses.
u_short htons(u_short v);
u_short ntohs(u_short v);
u_long htonl(u_long v);
u_long ntohl(u_long v);
// A dotted IPv4 address in network byte order; INADDR_NONE when the text is not one.
u_long inet_addr(const char* cp);
// The dotted text of an address; the text lives in the calling thread until its next call.
char* inet_ntoa(in_addr in);
int gethostname(char* name, int namelen);
// The IPv4 addresses of a host name or dotted address; nil on failure (WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA). The record lives in the calling thread until its
// next call.
hostent* gethostbyname(const char* name);

}  // namespace winsock
