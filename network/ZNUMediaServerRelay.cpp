/*
 * Cuts a byte stream or datagram into media blocks, tells pull requests from pushed data, and
 * buffers data for a recipient until a request fetches it. The cutter and the framer keep an
 * incomplete tail in FHeld and put it before the next bytes, so an instance needs one connection's
 * bytes in order. In the redirect thread, AddData fills a memory or file buffer, Request counts a
 * request, and Execute answers it with the buffer between a begin and an end pack. FHandLock
 * guards socket and request count, CriticalSectionBuffer the buffer; sending happens outside both.
 */
#include "network/ZNUMediaServerRelay.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "core/ZNUSocket.h"
#include "network/ZNUMediaServer.h"
#include "platform/vcl/Forms.h"

// The system headers last: their macros would shadow the socket constants of the headers above.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<bool> ContinueFileTransfer{false};

namespace {

constexpr int32_t kFrameHead = 6;  // "mcBD" and the length
constexpr int32_t kFrameTail = 4;  // "mcED"
// Milliseconds. The longest single wait of a relay thread, so a stop is noticed within about this
// time even if no event arrives.
constexpr int32_t kStopStep = 100;

struct TWord {
  const char* Text;
  uint16_t Type;
};
// Every word is exactly five characters, which the five-byte compares below rely on. A CLR word
// carries the type bit of its GET word under 0xFF00: VDGET is 1, CLRVD is 0xFF01.
constexpr TWord kWords[] = {{"VDGET", 1},      {"ADGET", 2},      {"UDGET", 4},      {"CDGET", 8},
                            {"FDGET", 16},     {"CLRVD", 0xFF01}, {"CLRAD", 0xFF02}, {"CLRUD", 0xFF04},
                            {"CLRCD", 0xFF08}, {"CLRFD", 0xFF10}};

// Whether the N first bytes could begin a request word.
bool IsWordPrefix(const uint8_t* P, size_t N) {
  // Only the word itself is compared; from the sixth byte on a request carries binary data.
  N = std::min<size_t>(N, 5);
  for (const TWord& w : kWords)
    if (std::memcmp(w.Text, P, N) == 0) return true;
  return false;
}

// Exactly one of the five type bits must be set: 0 and mixtures such as 3 are refused.
bool IsSingleType(uint16_t T) { return T == 1 || T == 2 || T == 4 || T == 8 || T == 16; }

// Little-endian on any host: the bytes 34 12 give 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int64_t I64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

constexpr const char* kMethods[] = {"POST ", "GET ", "CONNECT "};

// 1: Bytes begin an HTTP request line; 0: they could still (a prefix); -1: they do not.
int HttpMethod(const uint8_t* P, size_t N) {
  bool prefix = false;
  for (const char* m : kMethods) {
    const size_t len = std::strlen(m);
    // The trailing space belongs to the method: "GET /" matches, "GETX" gives -1, and "GE" gives 0
    // because a further read may complete it.
    if (N >= len && std::memcmp(P, m, len) == 0) return 1;
    if (N < len && std::memcmp(P, m, N) == 0) prefix = true;
  }
  return prefix ? 0 : -1;
}

bool ApplicationTerminating() { return vcl::Application && vcl::Application->Terminated(); }

// The copy gets the lowest free number from 3 upwards, so it never takes the place of a standard
// stream, and it is not inherited across an exec.
int DupDescriptor(int Fd) { return ::fcntl(Fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

uint16_t SysCmdToDataType(const char* Word, size_t Size) {
  // Bytes behind the fifth are ignored. The result 0 means "no request word", which works because
  // no table entry has type 0.
  if (Size < 5) return 0;
  for (const TWord& w : kWords)
    if (std::memcmp(w.Text, Word, 5) == 0) return w.Type;
  return 0;
}

std::string DataTypeToSysCmd(uint16_t DataType) {
  // Needs an exact match, so a combination of type bits gives an empty string.
  for (const TWord& w : kWords)
    if (w.Type == DataType) return w.Text;
  return {};
}

// ---------------------------------------------------------------------------------------------
// TZNRelayCutter
// ---------------------------------------------------------------------------------------------

void TZNRelayCutter::Reset() {
  // Drops any open block and all held bytes. FSize and the GUIDs may stay stale, as a successful
  // ParseHeader sets them before they are used again.
  FInBlock = false;
  FFramed = false;
  FRemaining = 0;
  FFrameLeft = 0;
  FCollect = false;
  FCollected.clear();
  FHeld.clear();
  FWord = 0;
  FHeaderSize = 0;
}

// Returns the header's length including the type block, 0 if more bytes are needed, or -1 if this
// is no header. The members are set only after the last check, so a refused or incomplete header
// leaves them untouched.
int32_t TZNRelayCutter::ParseHeader(const uint8_t* P, int64_t Avail) {
  if (Avail < 6) return 0;
  const uint16_t word = U16(P + 4);
  int64_t len = cZNDataHeaderBaseSize;
  // Each GUID flag adds 16 bytes, so a header with sender and recipient is 32 bytes longer than
  // the base size.
  for (uint16_t f : {cZNFlagGUIDFrom, cZNFlagGUIDTo, cZNFlagGUIDGroup})
    if (word & f) len += 16;
  const uint16_t type = word & 0x1F;
  // Tested before the length, so a marker that turned up by chance is refused after six bytes
  // instead of waiting for more.
  if (!IsSingleType(type)) return -1;
  if (Avail < len) return 0;
  int64_t off = 6;
  vcl::TGUID from{}, to{}, group{};
  // The GUIDs that are present follow each other without gaps, in this fixed order; one without
  // its flag stays zero and takes no room.
  if (word & cZNFlagGUIDFrom) std::memcpy(&from, P + off, 16), off += 16;
  if (word & cZNFlagGUIDTo) std::memcpy(&to, P + off, 16), off += 16;
  if (word & cZNFlagGUIDGroup) std::memcpy(&group, P + off, 16), off += 16;
  const int64_t size = I64(P + off + 4);
  if (size < 0) return -1;
  // The type block: video 1 byte, audio 6, files name length + name + GUID + two offsets.
  int64_t block = 0;
  if (type == 1) block = 1;
  else if (type == 2) block = 6;
  else if (type == 16) {
    // The name's length byte must have arrived before the block can be measured. A name of 5 bytes
    // makes 1 + 5 + 32 = 38.
    if (Avail < len + 1) return 0;
    block = 1 + int64_t(P[len]) + 32;
  }
  if (Avail < len + block) return 0;
  FWord = word;
  FSize = size;
  FHeaderSize = static_cast<int32_t>(len + block);
  FFrom = from;
  FTo = to;
  FGroup = group;
  return FHeaderSize;
}

void TZNRelayCutter::Emit(const uint8_t* P, int64_t N, bool WithHeader, const TEmit& Out) {
  if (N <= 0) return;
  // While a block is being collected its bytes are only stored; endBlock hands them on later as
  // one piece.
  if (FCollect) {
    FCollected.insert(FCollected.end(), P, P + N);
    return;
  }
  TZNRelayPiece piece;
  // The piece points into the buffer being cut, not to a copy, so a receiver that needs the bytes
  // after its call returns must copy them.
  piece.Data = P;
  piece.Size = N;
  piece.Word = FWord;
  // A size of 0 marks a continuation: the piece holds payload only, while word and GUIDs still
  // describe the block it belongs to.
  piece.HeaderSize = WithHeader ? FHeaderSize : 0;
  piece.GUIDFrom = FFrom;
  piece.GUIDTo = FTo;
  piece.GUIDGroup = FGroup;
  Out(piece);
}

void TZNRelayCutter::Cut(const uint8_t* Bytes, int64_t Count, const TEmit& Out) {
  const uint8_t* p = Bytes;
  int64_t n = Count;
  if (!FHeld.empty()) {
    // The joined bytes live in FWork, so FHeld can be filled again below while p still points at
    // them. After the swap FHeld has the old work bytes, hence the clear.
    FWork.swap(FHeld);
    FHeld.clear();
    FWork.insert(FWork.end(), Bytes, Bytes + Count);
    p = FWork.data();
    n = static_cast<int64_t>(FWork.size());
  }
  int64_t pos = 0;
  // Start of the bytes of the current block not handed on yet, and whether they open with its
  // header.
  int64_t pieceFrom = -1;
  bool pieceHeader = false;
  auto flush = [&](int64_t To) {
    if (pieceFrom >= 0 && To > pieceFrom) Emit(p + pieceFrom, To - pieceFrom, pieceHeader, Out);
    pieceFrom = -1;
    pieceHeader = false;
  };
  auto endBlock = [&] {
    if (FCollect) {
      // Must be cleared before the Emit below, which would otherwise append the block to
      // FCollected again instead of handing it on.
      FCollect = false;
      if (FSize > 0) {
        std::vector<uint8_t> whole;
        whole.swap(FCollected);
        Emit(whole.data(), static_cast<int64_t>(whole.size()), true, Out);
      }
      FCollected.clear();
    }
    FInBlock = false;
    FFramed = false;
  };
  while (pos < n) {
    // Unframed payload is counted, not searched, so marker bytes inside it do no harm. With a size
    // of 1000 and 600 payload bytes in this read, 600 go out now and the next 400 end the block.
    if (FInBlock && !FFramed && FRemaining > 0 && !FDatagram) {
      const int64_t take = std::min(FRemaining, n - pos);
      if (pieceFrom < 0) pieceFrom = pos;
      pos += take;
      FRemaining -= take;
      if (FRemaining == 0) {
        flush(pos);
        endBlock();
      }
      continue;
    }
    if (FInBlock && FFramed) {
      if (FFrameLeft > 0) {
        const int64_t take = std::min(FFrameLeft, n - pos);
        if (pieceFrom < 0) pieceFrom = pos;
        pos += take;
        FFrameLeft -= take;
        continue;
      }
      // At a frame boundary: another frame, or the block is over.
      const int64_t avail = n - pos;
      if (avail >= kFrameHead && std::memcmp(p + pos, MARKER_COMPRESSION_BEGIN, 4) == 0) {
        // The length is signed and only its amount counts here: -100 gives 6 + 100 + 4 = 110
        // bytes. Widening to 32 bits first keeps -32768 valid for abs.
        const int16_t length = static_cast<int16_t>(U16(p + pos + 4));
        FFrameLeft = kFrameHead + std::abs(static_cast<int32_t>(length)) + kFrameTail;
        continue;
      }
      if (avail < kFrameHead && std::memcmp(p + pos, MARKER_COMPRESSION_BEGIN, std::min<int64_t>(avail, 4)) == 0 &&
          !FDatagram) {
        // A frame head split across reads.
        flush(pos);
        FHeld.assign(p + pos, p + n);
        return;
      }
      // Anything but a frame head ends a framed block; the size in its header plays no part in
      // that. The same position is then searched for the next header.
      flush(pos);
      endBlock();
      continue;
    }
    // Between blocks (or inside a datagram's unframed payload): the next header.
    const int64_t at = ZNXFindMarker(p, n, pos, MARKER);
    if (at < 0) {
      // The last bytes may begin a header that the next read completes.
      int64_t keep = 0;
      if (!FDatagram) {
        // Tries the longest tail first. A marker has four bytes, so at most three can be an
        // unfinished one; if only the last two fit its start, those two are kept. A datagram has
        // no next read, so nothing is kept for it.
        for (int64_t k = std::min<int64_t>(3, n - pos); k > 0; --k)
          if (std::memcmp(p + n - k, MARKER, static_cast<size_t>(k)) == 0) {
            keep = k;
            break;
          }
      }
      if (FInBlock && pieceFrom < 0) pieceFrom = pos;
      flush(n - keep);
      if (keep > 0) FHeld.assign(p + n - keep, p + n);
      if (FDatagram) endBlock();
      return;
    }
    if (FInBlock && pieceFrom < 0 && at > pos) pieceFrom = pos;
    flush(at);
    if (FInBlock) endBlock();
    const int32_t len = ParseHeader(p + at, n - at);
    if (len == 0) {
      // A datagram cannot be continued by the next one, so a header cut off at its end is dropped
      // instead of held.
      if (FDatagram) {
        Reset();
        return;
      }
      if (n - at > (1 << 16)) {  // no header is that long
        Reset();
        return;
      }
      FHeld.assign(p + at, p + n);
      return;
    }
    if (len < 0) {
      // Not a header after all: the search goes on behind its marker, outside any block.
      FInBlock = false;
      FFramed = false;
      FCollect = false;
      FCollected.clear();
      pos = at + 4;
      continue;
    }
    FInBlock = true;
    const bool fully = (FWord & cZNFlagFully) != 0, parts = (FWord & cZNFlagParts) != 0;
    // The fully flag wins over the parts flag: with both set, the payload is counted by its size
    // and not followed frame by frame.
    FFramed = parts && !fully;
    FFrameLeft = 0;
    FRemaining = FSize;
    // A small type 8 block from a stream reaches the receiver in one piece even if it arrives over
    // several reads. If header and payload together exceed FCmdCap it is passed on as it comes,
    // which bounds the memory used.
    FCollect = !FDatagram && (FWord & 0x1F) == 8 && !fully && !parts && FSize > 0 && len + FSize <= FCmdCap;
    pieceFrom = at;
    pieceHeader = true;
    pos = at + len;
    if (FDatagram) {
      // The payload runs to the next header or the datagram's end.
      FFramed = false;
      FRemaining = 0;
      continue;
    }
    if (!FFramed && FRemaining == 0) {
      // An empty block: nothing to hand on.
      pieceFrom = -1;
      pieceHeader = false;
      endBlock();
    }
  }
  // Hands on what has arrived of an open block. The next call starts without a piece, so the rest
  // follows with a HeaderSize of 0.
  flush(n);
}

// ---------------------------------------------------------------------------------------------
// TZNPullFramer
// ---------------------------------------------------------------------------------------------

void TZNPullFramer::Feed(const uint8_t* Bytes, int64_t Count, bool InBlock, const TOnRequest& OnRequest,
                         const TOnData& OnData) {
  // Settles once whether the connection opens with an HTTP head, then takes off complete requests
  // one after another. The first bytes that are not a request go to OnData together with
  // everything behind them.
  if (Count <= 0) return;
  std::vector<uint8_t> work;
  const uint8_t* p = Bytes;
  size_t n = static_cast<size_t>(Count);
  if (!FHeld.empty()) {
    // work has to outlive the loop, since p points into it, and FHeld must be free to take a new
    // tail.
    work.swap(FHeld);
    work.insert(work.end(), Bytes, Bytes + Count);
    p = work.data();
    n = work.size();
  }
  size_t pos = 0;
  if (!FHeadDone) {
    const int m = HttpMethod(p, n);
    if (m == 0) {
      FHeld.assign(p, p + n);
      return;
    }
    if (m == 1) {
      static constexpr char kEnd[] = "\r\n\r\n";
      const uint8_t* end = std::search(p, p + n, kEnd, kEnd + 4);
      if (end == p + n) {
        // An unfinished head is held up to 8192 bytes, which bounds what a connection can make
        // this side store.
        if (n <= static_cast<size_t>(8192)) {
          FHeld.assign(p, p + n);
          return;
        }
        // Not a head this side accepts: the bytes are data.
      } else {
        // Skips the head with its blank line; bytes that came in the same read are handled below.
        pos = static_cast<size_t>(end - p) + 4;
      }
    }
    FHeadDone = true;
  }
  while (pos < n) {
    const size_t avail = n - pos;
    // Once data was pushed or a block is open, payload that happens to begin like a word must not
    // be held back.
    const bool mayWait = !FPushed && !InBlock;
    if (avail >= static_cast<size_t>(cZNPullRequestSize) && SysCmdToDataType(reinterpret_cast<const char*>(p + pos), 5) != 0) {
      TRequest r;
      std::memcpy(r.Word, p + pos, 5);
      std::memcpy(&r.GUID, p + pos + 5, 16);
      // Layout of a request: word at 0, GUID at 5, key at 21 with its low byte first. The last
      // byte is widened before the shift so that it cannot run into the sign bit of an int.
      r.Key = static_cast<uint32_t>(p[pos + 21] | p[pos + 22] << 8 | p[pos + 23] << 16 | uint32_t(p[pos + 24]) << 24);
      pos += cZNPullRequestSize;
      OnRequest(r);
      continue;
    }
    // A read that ends in "VDG" is held, and the request is recognised when the next bytes
    // complete it.
    if (mayWait && avail < static_cast<size_t>(cZNPullRequestSize) && IsWordPrefix(p + pos, avail)) {
      FHeld.assign(p + pos, p + n);
      return;
    }
    FPushed = true;
    OnData(p + pos, static_cast<int64_t>(avail));
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer files
// ---------------------------------------------------------------------------------------------

std::string ZNRelayPrivateFolder(const std::string& Parent) {
  // One folder per parent is made and then shared by all callers in the process; the lock keeps
  // two threads from making two.
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  // Trailing separators are removed below so that "/tmp/" and "/tmp" find the same entry.
  std::string parent = Parent.empty() ? ZNXGetSysTempPath() : Parent;
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  if (parent.empty()) parent = "/tmp";
  std::lock_guard<std::mutex> guard(lock);
  auto it = made.find(parent);
  if (it != made.end()) {
    struct stat st {};
    // The remembered folder is used again only if it is still a real directory of this user. lstat
    // does not follow links, so a link put in its place does not pass and a new folder is made.
    if (::lstat(it->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return it->second;
    made.erase(it);
  }
  // A missing parent is created (its missing parents too).
  for (size_t i = 1; i <= parent.size(); ++i)
    if (i == parent.size() || parent[i] == '/') ::mkdir(parent.substr(0, i).c_str(), 0700);
  // mkdtemp fills in the X characters and creates the folder for this user alone. The results of
  // mkdir are not looked at, because a parent that could not be made fails here and gives an empty
  // string.
  std::string templ = parent + "/zentrio_relay_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return {};
  std::string dir(buf.data());
  made[parent] = dir;
  return dir;
}

int ZNRelayOpenBufferFile(const std::string& Folder, const std::string& Name, bool Continue) {
  if (Folder.empty()) return -1;
  const std::string path = Folder + "/" + Name;
  // O_NOFOLLOW refuses a link as the last part of the path. Without Continue the old name is
  // removed first and O_EXCL demands a new file.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (!Continue) {
    ::unlink(path.c_str());
    flags |= O_EXCL;
  }
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // Checks the open descriptor rather than the path, so the result holds for the very file that
  // will be written. The file is empty on return, with or without Continue.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  if (fd < 3) {
    // Moves the file off the numbers of the standard streams. If the copy fails, the result is -1
    // like any other failure.
    const int moved = DupDescriptor(fd);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

// ---------------------------------------------------------------------------------------------
// TZNClientRedirect
// ---------------------------------------------------------------------------------------------

TZNClientRedirect::TZNClientRedirect(bool CreateSuspended, uint16_t ADataType, const vcl::TGUID& AGUIDTo,
                                     const std::string& FileFolder, TZNSessionKey AServerSessionKey,
                                     int32_t SendTimeOut, int32_t IdleTime)
    : TZNBaseThread(CreateSuspended),
      DataType(ADataType),
      GUIDTo(AGUIDTo),
      ServerSessionKey(AServerSessionKey),
      FSendTimeOut(std::max(SendTimeOut, 100)),
      FIdleTime(std::max(IdleTime, 1)),
      FFileFolder(FileFolder) {
  CreateEvent(false, false);
  if (!FileFolder.empty()) {
    // Recipient and type form the name, so relays for different pairs can share one folder.
    FFileName = GUIDToStringA(AGUIDTo) + "." + std::to_string(ADataType);
    FFile = OpenBufferFile(ContinueFileTransfer.load());
    // If the file cannot be opened, AddData drops its entries; it does not fall back to memory.
    FBufferReady = FFile >= 0;
  }
  SetFreeOnTerminate(true);
}

TZNClientRedirect::~TZNClientRedirect() {
  // The thread has to be over before the socket and the file it uses are closed.
  TerminateAndWait();
  CloseClient(false);
  TZNSafeLock lock(CriticalSectionBuffer);
  if (FFile >= 0) {
    ::close(FFile);
    ::unlink((FFileFolder + "/" + FFileName).c_str());
  }
}

int TZNClientRedirect::OpenBufferFile(bool Continue) {
  return ZNRelayOpenBufferFile(FFileFolder, FFileName, Continue);
}

std::string TZNClientRedirect::Cmd() const {
  std::lock_guard<std::mutex> lock(FHandLock);
  return FCmd;
}

bool TZNClientRedirect::HoldsOtherConnection(TZNSocket Socket) {
  std::lock_guard<std::mutex> lock(FHandLock);
  // FClientOrigin is the caller's descriptor number, kept only for comparison; FClientSocket is
  // this relay's own copy of it.
  if (FClientOrigin == 0 || FClientOrigin == Socket || FClientSocket < 0) return false;
  // A connection that failed is not held any longer.
  pollfd p{FClientSocket, POLLOUT, 0};
  if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  return true;
}

void TZNClientRedirect::Request(TZNSocket Socket, const char Word[5]) {
  {
    std::lock_guard<std::mutex> lock(FHandLock);
    // Another connection replaces the held one, and requests still open for the old one are
    // dropped. Requests on the same connection add up: three of them give three sessions.
    if (FClientOrigin != Socket) {
      if (FClientSocket >= 0) ::close(FClientSocket);
      FClientSocket = DupDescriptor(Socket);
      FClientOrigin = FClientSocket >= 0 ? Socket : 0;
      // Session packs are small: they go out at once, not after the peer's delayed ack.
      const int one = 1;
      if (FClientSocket >= 0) ::setsockopt(FClientSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FRequests = 0;
    }
    FCmd.assign(Word, 5);
    ++FRequests;
  }
  SetWakeEvent();
}

void TZNClientRedirect::ConnectionEnded(TZNSocket Socket) {
  std::lock_guard<std::mutex> lock(FHandLock);
  // A late call for a connection that was already replaced must not close its successor.
  if (FClientOrigin != Socket) return;
  if (FClientSocket >= 0) {
    ::shutdown(FClientSocket, SHUT_RDWR);
    ::close(FClientSocket);
  }
  FClientSocket = -1;
  // The number has to be forgotten, since the system may give it to a new connection that would
  // then be taken for the old one.
  FClientOrigin = 0;
  FRequests = 0;
}

// Closing ends only this relay's copy; a shutdown acts on the connection itself and so on every
// descriptor of it.
void TZNClientRedirect::CloseClient(bool Shutdown) {
  std::lock_guard<std::mutex> lock(FHandLock);
  if (FClientSocket >= 0) {
    // The reading thread of the connection wakes up, ends and closes its own descriptor.
    if (Shutdown) ::shutdown(FClientSocket, SHUT_RDWR);
    ::close(FClientSocket);
  }
  FClientSocket = -1;
  FClientOrigin = 0;
  FRequests = 0;
}

int32_t TZNClientRedirect::AddData(const TZNHeaderPack& HeaderPack, const uint8_t* Data, int64_t Size, uint32_t Limit,
                                   const std::function<void(TZNBufferLimitNotices::TAction, const TZNBufferInfo&)>& Notify) {
  TZNSafeLock lock(CriticalSectionBuffer);
  if (!FBufferReady || Size <= 0) return FNotices.Warned() ? 1 : 0;
  // The fill is measured without the new entry. On Discard the older entries go, but the new one
  // is still stored below.
  const int64_t before = FFile >= 0 ? FFileSize : static_cast<int64_t>(FMemory.size());
  TZNBufferInfo info;
  info.nGUID = GUIDTo;
  info.DataType = DataType;
  const TZNBufferLimitNotices::TAction action = FNotices.Update(before, Limit, info);
  if (action == TZNBufferLimitNotices::Discard) {
    // Only the buffer lock is needed: a session sends what it took over outside it.
    FMemory.clear();
    FMemory.shrink_to_fit();
    if (FFile >= 0 && ::ftruncate(FFile, 0) == 0) FFileSize = 0;
  }
  // Runs with the buffer lock held, so the callback delays other users of this buffer for as long
  // as it takes.
  if (action != TZNBufferLimitNotices::None && Notify) Notify(action, info);
  TZNHeaderPack head = HeaderPack;
  // Each entry describes itself: a header pack with this relay's recipient and the payload's size,
  // then the payload. 1000 bytes of data add cZNHeaderPackSize + 1000 to the buffer.
  head.LenPack = Size;
  head.GUIDTo = GUIDTo;
  uint8_t packed[cZNHeaderPackSize];
  WriteHeaderPack(head, packed);
  if (FFile >= 0) {
    bool ok = ::pwrite(FFile, packed, sizeof packed, FFileSize) == static_cast<ssize_t>(sizeof packed);
    int64_t done = 0;
    while (ok && done < Size) {
      const ssize_t w = ::pwrite(FFile, Data + done, static_cast<size_t>(Size - done), FFileSize + cZNHeaderPackSize + done);
      if (w <= 0) ok = false;
      else done += w;
    }
    // The size moves on only when header and payload are both written. After a failure the file is
    // cut back to the last whole entry; if that fails too, the buffer takes no more entries.
    if (ok) FFileSize += cZNHeaderPackSize + Size;
    else if (::ftruncate(FFile, FFileSize) != 0) FBufferReady = false;
  } else {
    // Grown geometrically: appends stay linear in the bytes buffered.
    FMemory.insert(FMemory.end(), packed, packed + cZNHeaderPackSize);
    FMemory.insert(FMemory.end(), Data, Data + Size);
  }
  return FNotices.Warned() ? 1 : 0;
}

void TZNClientRedirect::ClearBuffer() {
  // Does not touch a session under way, which took its data out of the buffer before sending.
  TZNSafeLock lock(CriticalSectionBuffer);
  FMemory.clear();
  if (FFile >= 0 && ::ftruncate(FFile, 0) == 0) FFileSize = 0;
}

int64_t TZNClientRedirect::BufferSize() {
  TZNSafeLock lock(CriticalSectionBuffer);
  return FFile >= 0 ? FFileSize : static_cast<int64_t>(FMemory.size());
}

bool TZNClientRedirect::Stopping() const {
  return Terminated() || ApplicationTerminating() || (Owner != nullptr && Owner->Terminated());
}

bool TZNClientRedirect::SendAll(TZNSocket Socket, const uint8_t* Data, int64_t Size, bool More) {
  int64_t done = 0;
  // Counts the time without progress; every byte sent sets it back to 0, so a slow client that
  // keeps reading is not cut off. With a time-out of 250 the waits are 100, 100 and 50.
  int64_t waited = 0;
  while (done < Size) {
    if (Stopping()) return false;
    // Not waiting is asked for per call, because a non-blocking mode set on the descriptor would
    // also apply to the connection's other copies. A closed peer gives an error here instead of a
    // SIGPIPE.
    const ssize_t n = ::send(Socket, Data + done, static_cast<size_t>(std::min<int64_t>(Size - done, 1 << 20)),
                             MSG_DONTWAIT | MSG_NOSIGNAL | (More ? MSG_MORE : 0));
    if (n > 0) {
      done += n;
      FSent += n;
      waited = 0;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    // The client does not take more now: wait in steps, at most the send time-out in all.
    if (waited >= FSendTimeOut) return false;
    pollfd p{Socket, POLLOUT, 0};
    const int step = static_cast<int>(std::min<int64_t>(kStopStep, FSendTimeOut - waited));
    const int64_t t0 = ZNXGetTickCount();
    if (::poll(&p, 1, step) < 0 && errno != EINTR) return false;
    // Counts at least 1 per round, so the loop ends even if poll keeps returning before the clock
    // moves.
    waited += std::max<int64_t>(ZNXGetTickCount() - t0, 1);
  }
  return true;
}

bool TZNClientRedirect::SendSessionPack(TZNSocket Socket, const char Marker[4], int64_t DataLen, bool More) {
  TZNSessionPack pack;
  std::memcpy(pack.MARKER, Marker, 4);
  pack.SessionKey = ServerSessionKey;
  pack.DataLen = DataLen;
  uint8_t bytes[cZNSessionPackSize];
  WriteSessionPack(pack, bytes);
  return SendAll(Socket, bytes, sizeof bytes, More);
}

bool TZNClientRedirect::RedirectData() {
  TZNSocket socket;
  {
    std::lock_guard<std::mutex> lock(FHandLock);
    socket = FClientSocket;
  }
  if (socket < 0) return true;  // the connection went away: the next request brings another
  std::vector<uint8_t> memory;
  int file = -1;
  int64_t size = 0;
  {
    TZNSafeLock lock(CriticalSectionBuffer);
    if (FFile >= 0) {
      size = FFileSize;
      if (size > 0) {
        // The filled file is sent from here on; new entries go to a fresh one (never the file
        // being sent, whatever ContinueFileTransfer says).
        file = FFile;
        // The new file takes over the name, but the old one stays readable through its open
        // descriptor until that is closed.
        FFile = OpenBufferFile(false);
        FFileSize = 0;
        if (FFile < 0) FBufferReady = false;
      }
    } else {
      memory.swap(FMemory);
      size = static_cast<int64_t>(memory.size());
    }
  }
  // An empty buffer is answered as well, so the client is not left waiting for a reply.
  if (size == 0) return SendSessionPack(socket, MARKER_SESSION_NODATA, 0);
  // The begin pack and the buffer go out with the end pack that follows them.
  bool ok = SendSessionPack(socket, MARKER_SESSION_BEGIN, size, true);
  if (file >= 0) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::max(ZNXGetSendBufferSize(socket, 66560), 4096)));
    int64_t at = 0;
    while (ok && at < size && !Stopping()) {
      const ssize_t r = ::pread(file, piece.data(), static_cast<size_t>(std::min<int64_t>(int64_t(piece.size()), size - at)), at);
      // Reading less than the announced size fails the session, since the begin pack has already
      // promised it.
      if (r <= 0) {
        ok = false;
        break;
      }
      ok = SendAll(socket, piece.data(), r, true);
      at += r;
    }
    ::close(file);
  } else if (ok) {
    ok = SendAll(socket, memory.data(), size, true);
  }
  if (ok) ok = SendSessionPack(socket, MARKER_SESSION_END, size);
  if (file < 0) {
    // The storage serves again for the next entries when none came meanwhile.
    memory.clear();
    TZNSafeLock lock(CriticalSectionBuffer);
    // Saves regrowing the buffer in every session. Storage above 16 MiB is released instead, so
    // one peak does not stay allocated.
    if (FMemory.empty() && FMemory.capacity() < memory.capacity() && memory.capacity() <= (size_t(16) << 20))
      FMemory.swap(memory);
  }
  return ok;
}

void TZNClientRedirect::Execute() {
  SetName();
  IsState = zntsRun;
  bool failed = false;
  int64_t idleSince = ZNXGetTickCount();
  for (;;) {
    if (Stopping()) break;
    // Measured from the last request taken, not from the last data added: a relay that is filled
    // but never asked ends after FIdleTime.
    const int64_t idle = ZNXGetTickCount() - idleSince;
    if (idle >= FIdleTime) break;
    Event->WaitFor(static_cast<uint32_t>(std::min<int64_t>(kStopStep, FIdleTime - idle)));
    if (Stopping()) break;
    // One wake-up may stand for several requests, so the count is worked off completely before the
    // next wait.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(FHandLock);
        if (FRequests <= 0) break;
        --FRequests;
      }
      idleSince = ZNXGetTickCount();
      // A failed session ends the relay, as the client may have received part of it and could not
      // tell where the next one begins.
      if (!RedirectData()) {
        failed = true;
        break;
      }
      if (Stopping()) break;
    }
    if (failed) break;
  }
  // A relay that ends by itself ends its client's connection; one that was stopped (a clear
  // request, the server's stop) leaves the connection to its reading thread.
  const bool byItself = !Stopping();
  CloseClient(byItself);
  if (byItself) {
    FEndedByItself = true;
    try {
      if (Server != nullptr) Server->RelayEndedByItself(*this);
    } catch (...) {
      // The notices are best effort; the relay ends in every case.
    }
  }
  IsState = zntsFinish;
}
