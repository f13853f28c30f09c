#pragma once
// The library's one door to sockets: thin routines over the Winsock layer that pass their
// arguments on and return its results unchanged (SOCKET_ERROR -1 or INVALID_SOCKET on failure,
// the code then read with ZNXSocketError), and a few with behaviour of their own: the list-based
// select, the send buffer size, the non-blocking switch and the closing routines that reset the
// caller's socket variable.
//
// Sockets are kept in 32-bit signed variables; -1 is INVALID_SOCKET. Addresses hold port and
// address in network byte order, as the caller put them.

#include <cstdint>
#include <vector>

#include "platform/winsock/Winsock.h"

int32_t ZNXSocket(int32_t Domain, int32_t SockType, int32_t Protocol);
int32_t ZNXBind(int32_t Sock, winsock::sockaddr_in& Addr, int32_t AddrLen);
int32_t ZNXListen(int32_t Sock, int32_t Backlog);
// Addr and AddrLen may be nil.
int32_t ZNXAccept(int32_t Sock, winsock::sockaddr_in* Addr, int32_t* AddrLen);
int32_t ZNXConnect(int32_t Sock, winsock::sockaddr_in& Addr, int32_t AddrLen);
int32_t ZNXSetSockOpt(int32_t Sock, int32_t Level, int32_t OptName, const void* OptVal,
                      int32_t OptLen);
// The calling thread's last Winsock error code.
int32_t ZNXSocketError();
int32_t ZNXRecv(int32_t Sock, void* Buf, int32_t Len, int32_t Flags);
int32_t ZNXRecvFrom(int32_t Sock, void* Buf, int32_t Len, int32_t Flags, winsock::sockaddr_in& From,
                    int32_t& FromLen);
int32_t ZNXSend(int32_t Sock, const void* Buf, int32_t Len, int32_t Flags);
int32_t ZNXSendTo(int32_t Sock, const void* Buf, int32_t Len, int32_t Flags,
                  winsock::sockaddr_in& To, int32_t ToLen);
int32_t ZNXSelect(int32_t NFds, winsock::fd_set* ReadFds, winsock::fd_set* WriteFds,
                  winsock::fd_set* ExceptFds, winsock::timeval* Timeout);
bool ZNXFD_ISSET(int32_t Sock, winsock::fd_set& FdSet);

// Sets only the family field.
void ZNXInitSockAddr(uint16_t Family, winsock::sockaddr_in& Addr);
// Sets family, port and address as given; the padding is left as it was.
void ZNXInitSockAddrIn(uint16_t Family, uint16_t Port, uint32_t Address, winsock::sockaddr_in& Addr);
// Zero-fills the 16 bytes.
void ZNXClearSockAddrIn(winsock::sockaddr_in& Addr);

// Waits until a socket of the lists is ready, Timeout ms (-1: without limit) at most. A nil list
// takes no part; a list may hold any number of sockets. Afterwards each list holds only its ready
// sockets, in their order. Returns the number of ready sockets, 0 on time-out, -1 on failure
// (WSAEINVAL when every list is nil or empty; the lists then stay as they were).
int32_t ZNXWSSelect(int32_t NFds, std::vector<int32_t>* ReadList, std::vector<int32_t>* WriteList,
                    std::vector<int32_t>* ExceptList, int32_t Timeout);
// The socket's largest message size; Default when the socket has none (stream sockets) or the
// query fails, 8192 when Default is 0.
int32_t ZNXGetSendBufferSize(int32_t Sock, uint32_t Default);
// Makes the socket non-blocking and sets Mode := 0, the blocking mode to restore later.
int32_t ZNXSetNotBlockSocket(int32_t Sock, int32_t& Mode);
// Mode 0 makes the socket blocking again, any other value non-blocking.
int32_t ZNXRestoreSocket(int32_t Sock, int32_t Mode);
// Returns Sock and sets the variable to -1.
int32_t ZNXExchangeSocket(int32_t& Sock);
// Closes the socket of the variable (nothing for -1); the variable becomes -1 before the close.
void ZNXCloseSocket(int32_t& Sock);
// Shuts the socket down in both directions, then closes it as ZNXCloseSocket does.
void ZNXRemoveSocket(int32_t& Sock);
