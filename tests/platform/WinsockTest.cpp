// The Winsock layer on loopback: real sockets on 127.0.0.1 with ports the system assigns.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winsock/Winsock.h"

// Inside the namespace, the Winsock names win over the system's records of the same names.
namespace winsock {

using Clock = std::chrono::steady_clock;

namespace {

// The cast cuts off fractions, so 99.9 ms counts as 99; the steady clock keeps changes of the wall
// clock out of the measured times.
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Takes the port in host order. Port 0 makes bind choose a free port, which BoundPort then reads
// back.
sockaddr_in Loopback(u_short port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

sockaddr* SA(sockaddr_in& a) { return reinterpret_cast<sockaddr*>(&a); }

u_short BoundPort(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof(a);
  EXPECT_EQ(getsockname(s, SA(a), &len), 0);
  return ntohs(a.sin_port);
}

// Closes the sockets it holds when the test ends, whatever way it ends.
struct TSockets {
  // A test that closes one of these sockets itself must also take its entry out, or the destructor
  // closes the same number twice.
  std::vector<SOCKET> List;
  SOCKET Add(SOCKET s) {
    // A failed call's INVALID_SOCKET is passed through but not kept, so calls can be wrapped in
    // Add and their result still checked.
    if (s != INVALID_SOCKET) List.push_back(s);
    return s;
  }
  ~TSockets() {
    for (SOCKET s : List) closesocket(s);
  }
};

// A listening TCP socket on 127.0.0.1 with a system-assigned port.
SOCKET Listener(TSockets& socks, u_short& port) {
  SOCKET l = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which compiles only in
  // functions that return void.
  EXPECT_NE(l, INVALID_SOCKET);
  sockaddr_in a = Loopback();
  EXPECT_EQ(bind(l, SA(a), sizeof(a)), 0);
  EXPECT_EQ(listen(l, 16), 0);
  port = BoundPort(l);
  return l;
}

// A connected pair: client and the server side accepted from the listener.
void ConnectedPair(TSockets& socks, SOCKET& client, SOCKET& server) {
  u_short port;
  SOCKET l = Listener(socks, port);
  client = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(port);
  // The kernel completes the handshake into the listener's backlog, so a single thread can connect
  // first and accept afterwards.
  ASSERT_EQ(connect(client, SA(a), sizeof(a)), 0);
  // The server is added last, after the listener and the client. Tests that close it and then call
  // List.pop_back() rely on this order.
  server = socks.Add(accept(l, nullptr, nullptr));
  ASSERT_NE(server, INVALID_SOCKET);
}

// A port on 127.0.0.1 where nothing listens: held by a bound socket that never listens.
u_short ClosedPort(TSockets& socks) {
  // The socket stays in socks so that the port remains taken until the test ends and nobody else
  // can start to listen on it.
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback();
  EXPECT_EQ(bind(s, SA(a), sizeof(a)), 0);
  return BoundPort(s);
}

// The kernel's own thread number is needed here because it names the thread's directory under
// /proc/self/task.
pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits (2 s at most) until the thread is asleep in the kernel, as a blocked call leaves it.
bool WaitUntilBlocked(pid_t tid) {
  auto t0 = Clock::now();
  while (MsSince(t0) < 2000) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the thread's name in parentheses, and the name may itself hold
    // spaces or parentheses, so the last ')' is the one to find. In "123 (a b) S" it is at index 8
    // and the state at index 10.
    auto close = line.rfind(')');
    // If the file cannot be read, the line stays empty, rfind finds nothing and the loop simply
    // tries again until the time is up.
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void SetNonBlocking(SOCKET s, bool on) {
  u_long arg = on ? 1 : 0;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &arg), 0);
}

}  // namespace

TEST(Winsock, StartupAndCleanupOnlyCount) {
  // The count is shared by the whole process, so the checks are made relative to what it was
  // before this test.
  int before = WSAStartupCount();
  WSAData data;
  EXPECT_EQ(WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(WSAStartup(0x0101, nullptr), 0);
  EXPECT_EQ(WSAStartupCount(), before + 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSAStartupCount(), before);
  // Only at a count of zero is one more cleanup an error; otherwise it would take away a startup
  // made elsewhere.
  if (before == 0) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  }
}

TEST(Winsock, ByteOrderAndAddressTexts) {
  // This holds on a little-endian host: network order stores the byte 0x12 first, which reads back
  // as the low byte.
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohl(htonl(0x01020304)), 0x01020304u);
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203));
  for (const char* bad : {"", "not an address", "300.1.1.1"}) EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
  // The bytes C0, A8, 00 and 01 are 192, 168, 0 and 1.
  in_addr a{htonl(0xC0A80001)};
  EXPECT_STREQ(inet_ntoa(a), "192.168.0.1");
}

TEST(Winsock, NamesResolveToIPv4) {
  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  uint32_t addr;
  std::memcpy(&addr, h->h_addr_list[0], 4);
  // Only the first byte is checked, since the whole 127.x.x.x block is loopback and a system may
  // map localhost to any address in it.
  EXPECT_EQ(ntohl(addr) >> 24, 127u);

  h = gethostbyname("192.0.2.7");
  ASSERT_NE(h, nullptr);
  std::memcpy(&addr, h->h_addr_list[0], 4);
  // Both sides are in network order, so they are compared without conversion. The null entry after
  // it shows that a dotted address yields just itself.
  EXPECT_EQ(addr, inet_addr("192.0.2.7"));
  EXPECT_EQ(h->h_addr_list[1], nullptr);

  EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
  int e = WSAGetLastError();
  // The top-level name "invalid" is reserved and never resolves, but which error comes back
  // depends on the resolver, for example on whether a name server can be reached.
  EXPECT_TRUE(e == WSAHOST_NOT_FOUND || e == WSANO_DATA || e == WSATRY_AGAIN) << e;

  char name[256];
  EXPECT_EQ(gethostname(name, sizeof(name)), 0);
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(Winsock, BindsToAnAssignedLoopbackPort) {
  TSockets socks;
  u_short port;
  SOCKET l = Listener(socks, port);
  EXPECT_GT(port, 0);
  sockaddr_in a{};
  int len = sizeof(a);
  ASSERT_EQ(getsockname(l, SA(a), &len), 0);
  // The length goes in as the room available and comes back as the size of the address written, 16
  // bytes for IPv4.
  EXPECT_EQ(len, 16);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // The same port again is in use.
  SOCKET other = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in b = Loopback(port);
  EXPECT_EQ(bind(other, SA(b), sizeof(b)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
}

TEST(Winsock, RefusesWhatWinsockRefuses) {
  TSockets socks;
  EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(socket(AF_INET, 77, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);

  char buf[4];
  EXPECT_EQ(recv(INVALID_SOCKET, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback();
  // A length of 8 is shorter than the 16 bytes of a sockaddr_in, so the address is refused as a
  // bad argument.
  EXPECT_EQ(bind(s, SA(a), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  int v = 1;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, &v, sizeof(v)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  // Peeking makes sense only for receiving. The socket is not connected either, yet the expected
  // error is about the flag, so the flag has to be judged first.
  EXPECT_EQ(send(s, buf, 4, MSG_PEEK), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
}

TEST(Winsock, LastErrorBelongsToTheThread) {
  char buf[1];
  EXPECT_EQ(recv(INVALID_SOCKET, buf, 1, 0), SOCKET_ERROR);
  // The new thread must start with no error, and the one it sets must not reach this thread. The
  // join makes sure it has been set before the last check.
  std::thread([] {
    EXPECT_EQ(WSAGetLastError(), 0);
    WSASetLastError(WSAEINTR);
  }).join();
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Winsock, SendsAndReceivesOverTcp) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  const std::string msg = "hello over loopback";
  EXPECT_EQ(send(client, msg.data(), static_cast<int>(msg.size()), 0), static_cast<int>(msg.size()));
  std::string got(msg.size(), '\0');
  // TCP is free to deliver the 19 bytes in pieces; MSG_WAITALL makes one call wait for all of
  // them.
  EXPECT_EQ(recv(server, got.data(), static_cast<int>(got.size()), MSG_WAITALL),
            static_cast<int>(msg.size()));
  EXPECT_EQ(got, msg);

  // Peeking leaves the bytes; FIONREAD counts them.
  EXPECT_EQ(send(server, "ab", 2, 0), 2);
  char two[2];
  // Waiting for both bytes here also ensures that they have arrived before FIONREAD counts them.
  EXPECT_EQ(recv(client, two, 2, MSG_PEEK | MSG_WAITALL), 2);
  u_long pending = 0;
  EXPECT_EQ(ioctlsocket(client, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 2u);
  EXPECT_EQ(recv(client, two, 2, 0), 2);
  EXPECT_EQ(std::string(two, 2), "ab");

  // An orderly close by the peer reads as 0.
  closesocket(server);
  // The server is the last entry, so this keeps the destructor from closing it again. It had read
  // all its input before the close; on Linux, closing with unread input would send a reset instead
  // of an orderly end.
  socks.List.pop_back();
  EXPECT_EQ(recv(client, two, 2, 0), 0);
}

TEST(Winsock, DatagramsKeepTheirBoundsAndSender) {
  TSockets socks;
  SOCKET a = socks.Add(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  SOCKET b = socks.Add(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in la = Loopback(), lb = Loopback();
  // The sender is bound too, so that its port is known and can be compared with the one recvfrom
  // reports.
  ASSERT_EQ(bind(a, SA(la), sizeof(la)), 0);
  ASSERT_EQ(bind(b, SA(lb), sizeof(lb)), 0);
  sockaddr_in to = Loopback(BoundPort(b));
  EXPECT_EQ(sendto(a, "datagram", 8, 0, SA(to), sizeof(to)), 8);
  char buf[64];
  sockaddr_in from{};
  int fromlen = sizeof(from);
  EXPECT_EQ(recvfrom(b, buf, sizeof(buf), 0, SA(from), &fromlen), 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
  EXPECT_EQ(ntohs(from.sin_port), BoundPort(a));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A datagram longer than the buffer fails as on Windows, its first bytes delivered.
  EXPECT_EQ(sendto(a, "0123456789", 10, 0, SA(to), sizeof(to)), 10);
  EXPECT_EQ(recv(b, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buf, 4), "0123");

  int size = 0, len = sizeof(size);
  EXPECT_EQ(getsockopt(a, SOL_SOCKET, SO_MAX_MSG_SIZE, &size, &len), 0);
  // The largest IPv4 packet has 65535 bytes; less 20 for the IP header and 8 for the UDP header,
  // 65507 remain.
  EXPECT_EQ(size, 65507);
  int type = 0;
  len = sizeof(type);
  EXPECT_EQ(getsockopt(a, SOL_SOCKET, SO_TYPE, &type, &len), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
}

TEST(Winsock, StreamSocketsHaveNoMessageSize) {
  TSockets socks;
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  int size = 0, len = sizeof(size);
  // TCP is a byte stream without message bounds, so the option that a datagram socket answers must
  // be refused here.
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_MAX_MSG_SIZE, &size, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST(Winsock, OptionsUseWinsockNumbersAndUnits) {
  TSockets socks;
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1, v = 0, len = sizeof(v);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, &len), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
  // The length is both input and output, so it is set again before the next read.
  len = sizeof(v);
  EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  EXPECT_EQ(v, 1);

  // A time-out as milliseconds (Winsock's unit) and as a timeval read back in milliseconds.
  uint32_t ms = 1500;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof(ms)), 0);
  len = sizeof(v);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &v, &len), 0);
  EXPECT_NEAR(v, 1500, 20);
  // 2 s and 250000 microseconds make 2000 + 250 = 2250 ms, the value expected back as a plain int.
  timeval tv{2, 250000};
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)), 0);
  len = sizeof(v);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &v, &len), 0);
  EXPECT_NEAR(v, 2250, 20);  // the system keeps it in clock ticks

  linger lg{1, 3}, back{};
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  // This option is read into a linger and not an int, so the length must be that of the structure.
  len = sizeof(back);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &back, &len), 0);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 3);
}

TEST(Winsock, ReceiveTimeOutOnABlockingSocketIsTimedOut) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  uint32_t ms = 150;
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof(ms)), 0);
  char buf[4];
  auto t0 = Clock::now();
  EXPECT_EQ(recv(client, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // The bounds are loose on purpose: the lower one leaves room for the coarse timing of the
  // system, the upper one for a busy machine.
  EXPECT_GE(MsSince(t0), 100);
  EXPECT_LT(MsSince(t0), 3000);

  SetNonBlocking(client, true);
  // The receive time-out is still set, but a non-blocking socket must not report it. Linux gives
  // the same error code for both cases, so the layer has to tell them apart by the socket's mode.
  EXPECT_EQ(recv(client, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Winsock, AcceptedSocketTakesTheListenersMode) {
  TSockets socks;
  u_short port;
  SOCKET l = Listener(socks, port);
  SetNonBlocking(l, true);
  EXPECT_EQ(accept(l, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  SOCKET c = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(port);
  ASSERT_EQ(connect(c, SA(a), sizeof(a)), 0);
  fd_set rs;
  FDSet(l, rs);
  timeval tv{2, 0};
  // Waits until the connection can be accepted, because the non-blocking accept below would
  // otherwise fail with WSAEWOULDBLOCK. Winsock ignores the first argument of select.
  ASSERT_EQ(select(0, &rs, nullptr, nullptr, &tv), 1);
  sockaddr_in peer{};
  int plen = sizeof(peer);
  SOCKET s = socks.Add(accept(l, SA(peer), &plen));
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(plen, 16);
  // The client was never bound by hand; connect gave it a local port, and the listener must see
  // that one as the peer's.
  EXPECT_EQ(ntohs(peer.sin_port), BoundPort(c));
  char buf[1];
  // Nothing has been sent, so only a non-blocking socket returns here. Linux does not pass this
  // mode on at accept, so the layer has to do it.
  EXPECT_EQ(recv(s, buf, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Winsock, RefusedNonBlockingConnectIsReportedRefused) {
  TSockets socks;
  u_short port = ClosedPort(socks);
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  SetNonBlocking(s, true);
  sockaddr_in a = Loopback(port);
  int r = connect(s, SA(a), sizeof(a));
  ASSERT_EQ(r, SOCKET_ERROR);
  int e = WSAGetLastError();
  // On loopback the refusal can arrive within the connect call itself; nothing is then left
  // pending for select to report.
  if (e == WSAECONNREFUSED) return;  // refused at once
  ASSERT_EQ(e, WSAEWOULDBLOCK);

  // Never readable or writable: only the except set shows the failure.
  fd_set rs, ws, es;
  FDSet(s, rs);
  FDSet(s, ws);
  FDSet(s, es);
  timeval tv{3, 0};
  // The system's own polling marks a refused socket as readable and writable as well. Here it must
  // count once, in the except set alone.
  EXPECT_EQ(select(0, &rs, &ws, &es, &tv), 1);
  EXPECT_EQ(rs.fd_count(), 0u);
  EXPECT_EQ(ws.fd_count(), 0u);
  EXPECT_TRUE(WSAFDIsSet(s, &es));

  // The next connect reports the refusal.
  EXPECT_EQ(connect(s, SA(a), sizeof(a)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);

  // After that the socket may try again, and reach a peer that listens.
  u_short port2;
  SOCKET l = Listener(socks, port2);
  sockaddr_in b = Loopback(port2);
  int r2 = connect(s, SA(b), sizeof(b));
  // A loopback connect may also succeed at once; only a pending one has to be waited for.
  if (r2 == SOCKET_ERROR) {
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    fd_set w2;
    FDSet(s, w2);
    ASSERT_EQ(select(0, nullptr, &w2, nullptr, &tv), 1);
  }
  // The listener is in blocking mode, so this accept waits for the connection if need be.
  EXPECT_NE(socks.Add(accept(l, nullptr, nullptr)), INVALID_SOCKET);
}

TEST(Winsock, RefusalReadWithSoError) {
  TSockets socks;
  u_short port = ClosedPort(socks);
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  SetNonBlocking(s, true);
  sockaddr_in a = Loopback(port);
  // As above, a refusal reported at once leaves nothing pending to read with SO_ERROR.
  if (connect(s, SA(a), sizeof(a)) == SOCKET_ERROR && WSAGetLastError() == WSAECONNREFUSED) return;
  fd_set es;
  FDSet(s, es);
  fd_set ws;
  FDSet(s, ws);
  timeval tv{3, 0};
  ASSERT_EQ(select(0, nullptr, &ws, &es, &tv), 1);
  int err = 0, len = sizeof(err);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len), 0);
  // The option must return the Winsock error number and not the system's errno value for a
  // refusal.
  EXPECT_EQ(err, WSAECONNREFUSED);
}

TEST(Winsock, NonBlockingConnectCompletesAsWritable) {
  TSockets socks;
  u_short port;
  SOCKET l = Listener(socks, port);
  SOCKET s = socks.Add(socket(AF_INET, SOCK_STREAM, 0));
  SetNonBlocking(s, true);
  sockaddr_in a = Loopback(port);
  int r = connect(s, SA(a), sizeof(a));
  if (r == SOCKET_ERROR) {
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    fd_set ws, es;
    FDSet(s, ws);
    FDSet(s, es);
    timeval tv{3, 0};
    EXPECT_EQ(select(0, nullptr, &ws, &es, &tv), 1);
    EXPECT_TRUE(WSAFDIsSet(s, &ws));
    EXPECT_FALSE(WSAFDIsSet(s, &es));
  }
  // Whether the connection was made at once or after the wait, a second connect must say that the
  // socket is already connected.
  EXPECT_EQ(connect(s, SA(a), sizeof(a)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
  socks.Add(accept(l, nullptr, nullptr));
}

TEST(Winsock, SendToAResetPeerFailsWithResetAndTheProcessLives) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  // The peer aborts the connection: a zero linger makes its close send a reset.
  linger lg{1, 0};
  ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  closesocket(server);
  socks.List.pop_back();

  std::vector<char> block(64 * 1024, 'x');
  int r = 0;
  auto t0 = Clock::now();
  // The first sends may still succeed, before the reset has been processed, so the loop goes on
  // until one fails. If none does within 5 s, r holds a byte count and the assertion below fails.
  while (MsSince(t0) < 5000) {
    r = send(client, block.data(), static_cast<int>(block.size()), 0);
    if (r == SOCKET_ERROR) break;
  }
  ASSERT_EQ(r, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  // Sending again still fails the same way (the system would signal a broken pipe now).
  EXPECT_EQ(send(client, block.data(), 10, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Winsock, ShutDownSocketsReportTheShutdown) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  EXPECT_EQ(shutdown(client, SD_SEND), 0);
  EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
  // Linux reports a broken pipe both here and on later sends after a reset; the layer must answer
  // WSAESHUTDOWN for the socket's own shutdown and WSAECONNRESET for the peer's reset.
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  char c;
  EXPECT_EQ(recv(server, &c, 1, 0), 0);  // the peer sees an orderly end
  // The valid values are 0 to 2 (SD_RECEIVE, SD_SEND and SD_BOTH), so 7 is an invalid argument.
  EXPECT_EQ(shutdown(client, 7), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Winsock, ShutdownFromAnotherThreadWakesABlockedReceive) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  std::promise<pid_t> entered;
  // The future is declared after socks and so is destroyed first; its destructor waits for the
  // thread, which therefore never outlives the sockets it uses.
  auto result = std::async(std::launch::async, [&] {
    char buf[16];
    // This comes before the receive, so it only tells which thread to watch; WaitUntilBlocked then
    // finds out when it sleeps.
    entered.set_value(ThreadId());
    int r = recv(client, buf, sizeof(buf), 0);
    // The error must be read in this thread, since each thread has its own last error.
    return std::make_pair(r, WSAGetLastError());
  });
  EXPECT_TRUE(WaitUntilBlocked(entered.get_future().get()));
  ASSERT_EQ(shutdown(client, SD_BOTH), 0);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [r, e] = result.get();
  // Linux ends such a receive with 0, as if the peer had closed; Winsock's callers expect an error
  // instead.
  EXPECT_EQ(r, SOCKET_ERROR);
  EXPECT_EQ(e, WSAESHUTDOWN);
}

TEST(Winsock, ShutdownWakesABlockedAccept) {
  TSockets socks;
  u_short port;
  SOCKET l = Listener(socks, port);
  std::promise<pid_t> entered;
  auto result = std::async(std::launch::async, [&] {
    entered.set_value(ThreadId());
    return accept(l, nullptr, nullptr);
  });
  EXPECT_TRUE(WaitUntilBlocked(entered.get_future().get()));
  // What counts is that the accept blocked in the other thread returns, so the result of this call
  // is not checked.
  shutdown(l, SD_BOTH);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), INVALID_SOCKET);
}

TEST(Winsock, SelectWaitsForDataWithinBounds) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(server, "!", 1, 0);
  });
  fd_set rs;
  FDSet(client, rs);
  auto t0 = Clock::now();
  int r = select(0, &rs, nullptr, nullptr, nullptr);
  // Taken before the join, so that the time the writer needs to finish is not counted.
  int64_t waited = MsSince(t0);
  writer.join();
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(WSAFDIsSet(client, &rs));
  // The writer starts before t0 is taken, so part of its 300 ms may already be over when the
  // measuring begins.
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 3000);
}

TEST(Winsock, SelectTimesOutWithinBounds) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  fd_set rs;
  FDSet(client, rs);
  timeval tv{0, 250000};
  auto t0 = Clock::now();
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &tv), 0);
  int64_t waited = MsSince(t0);
  // A time-out leaves the set empty, which is why the socket is added again before the next
  // select.
  EXPECT_EQ(rs.fd_count(), 0u);
  EXPECT_GE(waited, 240);
  EXPECT_LT(waited, 2000);

  // A zero time-out polls.
  FDSet(client, rs);
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &zero), 0);
}

TEST(Winsock, SelectCountsEverySetAndRefusesEmptyOrBadOnes) {
  TSockets socks;
  SOCKET client, server;
  ConnectedPair(socks, client, server);
  ASSERT_EQ(send(server, "x", 1, 0), 1);
  fd_set rs, ws;
  FDSet(client, rs);
  FDSet(client, ws);
  timeval tv{2, 0};
  // The one socket is readable, because of the byte sent, and writable too; it counts once in each
  // set, which makes 2.
  EXPECT_EQ(select(0, &rs, &ws, nullptr, &tv), 2);

  fd_set empty;
  // With nothing to watch and no time-out, a wait could never end, so the call must be refused.
  EXPECT_EQ(select(0, &empty, nullptr, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  timeval negative{0, -1};
  // Select rewrites its sets, so the socket is added again; with a valid set, the error can only
  // come from the negative time.
  FDSet(client, rs);
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &negative), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  fd_set bad;
  FDSet(INVALID_SOCKET, bad);
  EXPECT_EQ(select(0, &bad, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Winsock, SelectHasNoSetSizeLimit) {
  TSockets socks;
  // More sockets than Winsock's 64, and descriptors beyond the system select's 1024.
  std::vector<int> fillers;
  for (int i = 0; i < 1100; ++i) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The process may have a lower limit on open descriptors. The test then goes on with fewer
    // fillers and skips the check of the numbers below.
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  std::vector<SOCKET> udp;
  for (int i = 0; i < 100; ++i) {
    SOCKET s = socks.Add(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in a = Loopback();
    ASSERT_EQ(bind(s, SA(a), sizeof(a)), 0);
    udp.push_back(s);
  }
  // The fillers were needed only while the sockets were created; these keep their high numbers
  // after the fillers are closed.
  for (int fd : fillers) ::close(fd);
  if (fillers.size() == 1100) {
    EXPECT_GT(udp.back(), 1024u);
  }

  // Only socket 77 gets a datagram, so select must return 1 and reduce the set of 100 to that
  // single entry, moved to index 0.
  sockaddr_in to = Loopback(BoundPort(udp[77]));
  ASSERT_EQ(sendto(udp[0], "x", 1, 0, SA(to), sizeof(to)), 1);
  fd_set rs;
  for (SOCKET s : udp) FDSet(s, rs);
  timeval tv{2, 0};
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &tv), 1);
  ASSERT_EQ(rs.fd_count(), 1u);
  EXPECT_EQ(rs.fd_array[0], udp[77]);
}

TEST(Winsock, NeverHandsOutStandardDescriptors) {
  // With standard input, output and error closed, new sockets still get numbers above them.
  int saved[3];
  // The copies get numbers from 10 up, out of the range under test. A descriptor that was not open
  // gives -1, which the restoring loop skips.
  for (int i = 0; i < 3; ++i) saved[i] = ::fcntl(i, F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 3; ++i) ::close(i);
  // The system hands out the lowest free number, which would now be 0. No expectation is checked
  // until the descriptors are restored, since a failure message could not be printed before.
  SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback();
  bind(l, SA(a), sizeof(a));
  listen(l, 4);
  sockaddr_in bound{};
  int blen = sizeof(bound);
  getsockname(l, SA(bound), &blen);
  SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
  int cr = connect(c, SA(bound), sizeof(bound));
  SOCKET s = accept(l, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    if (saved[i] >= 0) {
      ::dup2(saved[i], i);
      ::close(saved[i]);
    }
  }
  EXPECT_GT(l, 2u);
  EXPECT_GT(c, 2u);
  EXPECT_EQ(cr, 0);
  EXPECT_GT(s, 2u);
  // The successful connect already shows that l and c were valid sockets; s needs this check of
  // its own.
  EXPECT_NE(s, INVALID_SOCKET);
  for (SOCKET x : {l, c, s}) closesocket(x);
}

}  // namespace winsock
