// The native socket calls of the receiving-side tests, kept apart from the Winsock stand-in's
// names.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

namespace rectest {

bool LeaveRefusedError(int32_t Sock, uint16_t DeadPort) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DeadPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(Sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  if (::send(Sock, "x", 1, 0) != 1) return false;
  pollfd p{Sock, POLLIN, 0};
  ::poll(&p, 1, 1000);  // the refusal shows as an error event
  return (p.revents & POLLERR) != 0;
}

}  // namespace rectest
