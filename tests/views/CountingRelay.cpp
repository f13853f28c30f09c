/*
 * One thread carries bytes both ways between the accepted client and a second loopback connection
 * to the upstream port. It polls with a 20 ms timeout, so a stop or hold set by another thread is
 * noticed without a wake-up. The constructor settles the port before the thread starts, and the
 * destructor joins the thread before closing the listening socket it polls.
 */
#include "views/CountingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace viewstest {

TCountingRelay::TCountingRelay(uint16_t Upstream) : FUpstream(Upstream) {
  FListen = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(FListen, 4);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the kernel picked a free one; it is read back here.
  getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  FThread = std::thread([this] { Run(); });
}

TCountingRelay::~TCountingRelay() {
  FStop = true;
  FThread.join();
  close(FListen);
}

void TCountingRelay::Run() {
  int client = -1, up = -1;
  char buf[16384];
  while (!FStop.load()) {
    std::vector<pollfd> fds{{FListen, POLLIN, 0}};
    if (client >= 0) fds.push_back({client, POLLIN, 0});
    // While held, upstream data waits unread in the kernel; at most the one read already under way
    // is still counted.
    if (up >= 0 && !FHold.load()) fds.push_back({up, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    if ((fds[0].revents & POLLIN) && client < 0) {
      client = accept(FListen, nullptr, nullptr);
      up = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(FUpstream);
      if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      continue;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        FStop = true;
        break;
      }
      const int to = fds[i].fd == client ? up : client;
      if (send(to, buf, n, MSG_NOSIGNAL) != n) FStop = true;
      if (to == client) FForwarded += n;
    }
  }
  if (client >= 0) close(client);
  if (up >= 0) close(up);
}

}  // namespace viewstest
