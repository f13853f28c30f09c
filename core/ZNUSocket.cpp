/*
 * Carries socket calls to the Winsock layer, converting the 32-bit signed handle that callers keep
 * to SOCKET on the way in and back on the way out. Most routines are that single step, so failures
 * come back as Winsock's own result. The list-based select copies vectors into sets, waits, then
 * copies the sets back over the vectors. The closing routines build on one another: shutdown comes
 * first, then the caller's variable is reset, then the handle is closed.
 */
#include "core/ZNUSocket.h"

#include <climits>
#include <cstring>

namespace {

// The cast turns -1 into INVALID_SOCKET, which the closing routines compare against.
winsock::SOCKET H(int32_t Sock) { return static_cast<winsock::SOCKET>(Sock); }

int32_t FromHandle(winsock::SOCKET s) { return static_cast<int32_t>(s); }

winsock::sockaddr* A(winsock::sockaddr_in& Addr) {
  return reinterpret_cast<winsock::sockaddr*>(&Addr);
}

// The set of a list: nothing for a nil list.
void FillSet(const std::vector<int32_t>* List, winsock::fd_set& Set) {
  // Cleared before the nil test, so a nil list yields an empty set.
  Set.fd_array.clear();
  if (List == nullptr) return;
  Set.fd_array.reserve(List->size());
  for (int32_t s : *List) Set.fd_array.push_back(H(s));
}

// Overwrites the list with the set's content; a nil list is skipped, as in FillSet.
void FillList(std::vector<int32_t>* List, const winsock::fd_set& Set) {
  if (List == nullptr) return;
  List->clear();
  List->reserve(Set.fd_array.size());
  for (winsock::SOCKET s : Set.fd_array) List->push_back(FromHandle(s));
}

}  // namespace

int32_t ZNXSocket(int32_t Domain, int32_t SockType, int32_t Protocol) {
  return FromHandle(winsock::socket(Domain, SockType, Protocol));
}

int32_t ZNXBind(int32_t Sock, winsock::sockaddr_in& Addr, int32_t AddrLen) {
  return winsock::bind(H(Sock), A(Addr), AddrLen);
}

int32_t ZNXListen(int32_t Sock, int32_t Backlog) { return winsock::listen(H(Sock), Backlog); }

// Addr is a pointer here, unlike in the other address routines, because it may be nil; the cast
// keeps nil as nil.
int32_t ZNXAccept(int32_t Sock, winsock::sockaddr_in* Addr, int32_t* AddrLen) {
  return FromHandle(winsock::accept(H(Sock), reinterpret_cast<winsock::sockaddr*>(Addr), AddrLen));
}

int32_t ZNXConnect(int32_t Sock, winsock::sockaddr_in& Addr, int32_t AddrLen) {
  return winsock::connect(H(Sock), A(Addr), AddrLen);
}

int32_t ZNXSetSockOpt(int32_t Sock, int32_t Level, int32_t OptName, const void* OptVal,
                      int32_t OptLen) {
  return winsock::setsockopt(H(Sock), Level, OptName, OptVal, OptLen);
}

int32_t ZNXSocketError() { return winsock::WSAGetLastError(); }

int32_t ZNXRecv(int32_t Sock, void* Buf, int32_t Len, int32_t Flags) {
  return winsock::recv(H(Sock), Buf, Len, Flags);
}

// FromLen goes in as the size of From and comes back as the length of the address written.
int32_t ZNXRecvFrom(int32_t Sock, void* Buf, int32_t Len, int32_t Flags, winsock::sockaddr_in& From,
                    int32_t& FromLen) {
  return winsock::recvfrom(H(Sock), Buf, Len, Flags, A(From), &FromLen);
}

int32_t ZNXSend(int32_t Sock, const void* Buf, int32_t Len, int32_t Flags) {
  return winsock::send(H(Sock), Buf, Len, Flags);
}

int32_t ZNXSendTo(int32_t Sock, const void* Buf, int32_t Len, int32_t Flags,
                  winsock::sockaddr_in& To, int32_t ToLen) {
  return winsock::sendto(H(Sock), Buf, Len, Flags, A(To), ToLen);
}

int32_t ZNXSelect(int32_t NFds, winsock::fd_set* ReadFds, winsock::fd_set* WriteFds,
                  winsock::fd_set* ExceptFds, winsock::timeval* Timeout) {
  return winsock::select(NFds, ReadFds, WriteFds, ExceptFds, Timeout);
}

bool ZNXFD_ISSET(int32_t Sock, winsock::fd_set& FdSet) {
  return winsock::WSAFDIsSet(H(Sock), &FdSet) != 0;
}

void ZNXInitSockAddr(uint16_t Family, winsock::sockaddr_in& Addr) { Addr.sin_family = Family; }

// No byte order is converted: on a little-endian machine port 80 has to arrive as 0x5000.
void ZNXInitSockAddrIn(uint16_t Family, uint16_t Port, uint32_t Address, winsock::sockaddr_in& Addr) {
  Addr.sin_family = Family;
  Addr.sin_port = Port;
  Addr.sin_addr.s_addr = Address;
}

// Also zeroes the padding that ZNXInitSockAddrIn leaves alone, so call it before filling the
// fields, not after.
void ZNXClearSockAddrIn(winsock::sockaddr_in& Addr) { std::memset(&Addr, 0, sizeof(Addr)); }

int32_t ZNXWSSelect(int32_t NFds, std::vector<int32_t>* ReadList, std::vector<int32_t>* WriteList,
                    std::vector<int32_t>* ExceptList, int32_t Timeout) {
  (void)NFds;
  winsock::fd_set readSet, writeSet, exceptSet;
  FillSet(ReadList, readSet);
  FillSet(WriteList, writeSet);
  FillSet(ExceptList, exceptSet);
  // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
  winsock::timeval tv{Timeout / 1000, (Timeout % 1000) * 1000};
  // For -1 a null pointer is passed, which makes select wait without limit, and tv goes unused.
  // Winsock ignores the first argument, hence the plain 0.
  int32_t result = winsock::select(0, &readSet, &writeSet, &exceptSet, Timeout == -1 ? nullptr : &tv);
  // select reduces the sets to the ready sockets, so the lists shrink too; a caller that waits in
  // a loop must refill them before each call.
  FillList(ReadList, readSet);
  FillList(WriteList, writeSet);
  FillList(ExceptList, exceptSet);
  return result;
}

int32_t ZNXGetSendBufferSize(int32_t Sock, uint32_t Default) {
  uint32_t size = 0;
  int32_t len = sizeof(size);
  // The size counts only if the query succeeds and fills all four bytes; otherwise the default
  // applies.
  if (winsock::getsockopt(H(Sock), winsock::SOL_SOCKET, winsock::SO_MAX_MSG_SIZE, &size, &len) == 0 &&
      len == sizeof(size))
    return static_cast<int32_t>(size);
  if (Default == 0) return 8192;
  return static_cast<int32_t>(Default);
}

int32_t ZNXSetNotBlockSocket(int32_t Sock, int32_t& Mode) {
  winsock::u_long arg = 1;
  int32_t result = winsock::ioctlsocket(H(Sock), winsock::FIONBIO, &arg);
  // Mode is a fixed 0 rather than the socket's earlier state, and it is set even when ioctlsocket
  // fails.
  Mode = 0;
  return result;
}

int32_t ZNXRestoreSocket(int32_t Sock, int32_t Mode) {
  winsock::u_long arg = static_cast<winsock::u_long>(Mode);
  return winsock::ioctlsocket(H(Sock), winsock::FIONBIO, &arg);
}

int32_t ZNXExchangeSocket(int32_t& Sock) {
  int32_t s = Sock;
  Sock = FromHandle(winsock::INVALID_SOCKET);
  return s;
}

void ZNXCloseSocket(int32_t& Sock) {
  // A variable already at -1 is left alone, so closing twice through the same variable does
  // nothing the second time.
  if (H(Sock) == winsock::INVALID_SOCKET) return;
  // The exchange runs before closesocket, so the variable never holds a handle whose number the
  // system may already have given to a new socket.
  winsock::closesocket(H(ZNXExchangeSocket(Sock)));
}

void ZNXRemoveSocket(int32_t& Sock) {
  if (H(Sock) == winsock::INVALID_SOCKET) return;
  // The result is ignored: the socket is closed even if shutdown fails, for example because it was
  // not connected.
  winsock::shutdown(H(Sock), winsock::SD_BOTH);
  ZNXCloseSocket(Sock);
}
