#pragma once
// The media server's data path: the framing of what a connection sends (pull requests, an HTTP
// head in front of them, pushed blocks), the cutting of pushed bytes into pieces by their data
// headers, and the relay, a thread per (client GUID, data type) that answers its client's pull
// requests with everything buffered for it.
//
// Pull request (25 bytes): a 5-byte word ("VDGET", "ADGET", "UDGET", "CDGET", "FDGET", or the
// clear requests "CLRVD" ... "CLRFD"), the requester's GUID, its session key (u32). Answers:
// "hmSN" with length 0 when nothing is buffered, else "hmSB" (length = the bytes that follow),
// the buffer (entries of a 60-byte header pack and one piece each), "hmSE" with the same length.
//
// Bounds: a request is reassembled from at most 24 held bytes and an HTTP head from at most
// 8 KiB; a command block is reassembled whole up to its cap before it is read; every send of a
// relay waits at most its time-out (a client that stops reading ends its own relay, nobody else
// waits for it); a relay buffer is discarded whole once it passes its limit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"

class TZNMediaServer;
class TZNMediaServerThread;

// A buffer-limit notice: the relay's destination and data type, the bytes buffered when the
// notice was made, the threshold crossed, and whether the buffer was discarded.
struct TZNBufferInfo {
  vcl::TGUID nGUID{};
  uint16_t DataType = 0;
  int32_t BufferSize = 0;
  int32_t MaxSize = 0;
  TZNKindLimit KindLimit = znmklWarrning;
};

// The limit notices of one relay buffer: a warning once the buffer passes half its limit, the
// all-clear once it falls back to a quarter or less after a warning, and a discard notice when it
// passes the limit (the buffer is then emptied by its owner, and a new warning may follow).
class TZNBufferLimitNotices {
 public:
  // What the new size calls for; Notice is filled when the result is not None.
  enum TAction : uint8_t { None, Warning, AllClear, Discard };
  TAction Update(int64_t BufferSize, uint32_t Limit, TZNBufferInfo& Notice);
  bool Warned() const { return FWarned; }

 private:
  bool FWarned = false;
};

// The data type a request word names (1, 2, 4, 8, 16; 0xFF00 | type for a clear request); 0 for
// any other five bytes (fewer than five: 0).
uint16_t SysCmdToDataType(const char* Word, size_t Size);
// The request word of a data type ("VDGET" ...), empty for another value.
std::string DataTypeToSysCmd(uint16_t DataType);

inline constexpr int32_t cZNPullRequestSize = 25;

// One pushed piece handed on for routing: bytes of one block, from its data header (HeaderSize
// > 0) or a continuation of it (HeaderSize 0), with the values of that block's header.
struct TZNRelayPiece {
  const uint8_t* Data = nullptr;
  int64_t Size = 0;
  uint16_t Word = 0;       // the type word of the block's data header
  int32_t HeaderSize = 0;  // bytes of the data header at the piece's start; 0 for a continuation
  vcl::TGUID GUIDFrom{}, GUIDTo{}, GUIDGroup{};
};

// Cuts pushed bytes into pieces at their data headers ("mdBD"). A connection keeps one cutter
// for its life, so a header or a command block split across reads is joined again; a datagram
// is cut on its own (Datagram mode: every piece ends at the next header or the datagram's end).
//
// A block whose wire length is known (no per-part frames) ends after its size; one with per-part
// frames is walked frame by frame; the next header is looked for only after that, so payload
// bytes never pass for a header. Bytes outside any block are dropped; a marker whose header names
// no single data type, or a negative size, is no header: the search goes on behind it.
// Uncompressed command blocks (type 8) of at most CmdCap bytes are handed on whole, once
// complete; larger ones go on in pieces like any block.
class TZNRelayCutter {
 public:
  using TEmit = std::function<void(const TZNRelayPiece&)>;
  explicit TZNRelayCutter(bool Datagram, int64_t CmdCap = 1 << 20) : FDatagram(Datagram), FCmdCap(CmdCap) {}

  void Cut(const uint8_t* Bytes, int64_t Count, const TEmit& Emit);
  void Reset();
  // Inside a block whose bytes are still expected.
  bool InBlock() const { return FInBlock; }
  // Bytes held back for the next read (a split header, a command block being joined).
  int64_t Held() const { return static_cast<int64_t>(FHeld.size()); }

 private:
  // A data header at P (Avail bytes): its length (with the type block), 0 when more bytes are
  // needed, -1 when it is malformed.
  int32_t ParseHeader(const uint8_t* P, int64_t Avail);
  void Emit(const uint8_t* P, int64_t N, bool WithHeader, const TEmit& Out);

  bool FDatagram;
  int64_t FCmdCap;
  std::vector<uint8_t> FHeld;  // bytes of the last read not cut yet
  std::vector<uint8_t> FWork;
  // The block being cut.
  bool FInBlock = false;
  bool FFramed = false;       // per-part frames: walked one by one
  int64_t FRemaining = 0;     // wire bytes of the block still expected (known length)
  int64_t FFrameLeft = 0;     // bytes of the current frame still expected (framed)
  bool FCollect = false;      // a command block joined whole
  std::vector<uint8_t> FCollected;
  uint16_t FWord = 0;
  int64_t FSize = 0;
  int32_t FHeaderSize = 0;
  vcl::TGUID FFrom{}, FTo{}, FGroup{};
};

// What one read of a connection holds, in order: pull requests and pushed bytes. A connection
// may open with an HTTP request head, which is skipped. While the bytes so far could still
// become a request (a prefix of a request word, fewer than 25 bytes) and the connection is not
// inside a pushed block, they are held for the next read.
class TZNPullFramer {
 public:
  struct TRequest {
    char Word[5];
    vcl::TGUID GUID;
    uint32_t Key;
  };
  using TOnRequest = std::function<void(const TRequest&)>;
  using TOnData = std::function<void(const uint8_t*, int64_t)>;

  // InBlock: whether the connection's cutter is inside a pushed block.
  void Feed(const uint8_t* Bytes, int64_t Count, bool InBlock, const TOnRequest& OnRequest, const TOnData& OnData);
  int64_t Held() const { return static_cast<int64_t>(FHeld.size()); }

 private:
  bool FHeadDone = false;
  bool FPushed = false;
  std::vector<uint8_t> FHeld;
};

// A relay: the buffer of one (client, data type) and the thread that sends it to the client on
// each of its pull requests. It frees itself when it ends; its end hook (OnTerminate) runs on
// the main thread. Everything that reaches it through its slot in the client's access entry does
// so under the server's list lock, which keeps it alive: the hook that clears the slot runs
// before the relay frees itself.
class TZNClientRedirect : public TZNBaseThread {
 public:
  // FileFolder: where a file buffer is created (the server's private folder); empty for a memory
  // buffer. SendTimeOut: the longest wait of one send to the client.
  TZNClientRedirect(bool CreateSuspended, uint16_t ADataType, const vcl::TGUID& AGUIDTo, const std::string& FileFolder,
                    TZNSessionKey AServerSessionKey, int32_t SendTimeOut, int32_t IdleTime);
  ~TZNClientRedirect() override;

  const uint16_t DataType;
  const vcl::TGUID GUIDTo;
  const TZNSessionKey ServerSessionKey;
  TZNMediaServerThread* Owner = nullptr;  // not owned
  TZNMediaServer* Server = nullptr;       // not owned
  // The request word of the last pull request.
  std::string Cmd() const;
  // False when a file buffer could not be created: the relay buffers nothing.
  bool BufferReady() const { return FBufferReady; }

  // The connection of the client (the socket the request came on, as the socket thread knows
  // it): True when the relay holds another one that is still open.
  bool HoldsOtherConnection(TZNSocket Socket);
  // A pull request on Socket: the relay takes the connection (a descriptor of its own) unless it
  // holds it already, and sends one answer.
  void Request(TZNSocket Socket, const char Word[5]);
  // The connection ended (its reading thread is about to close it): the relay lets it go.
  void ConnectionEnded(TZNSocket Socket);

  // Appends an entry (header pack, then the piece); the limit notices go to Notify. The result
  // is bit 0 set while the buffer is above half its limit.
  int32_t AddData(const TZNHeaderPack& HeaderPack, const uint8_t* Data, int64_t Size, uint32_t Limit,
                  const std::function<void(TZNBufferLimitNotices::TAction, const TZNBufferInfo&)>& Notify);
  void ClearBuffer();
  int64_t BufferSize();
  // Bytes sent to the client so far.
  int64_t SentBytes() const { return FSent.load(); }
  // The relay ended by itself (idle, or a failed send).
  bool EndedByItself() const { return FEndedByItself.load(); }

 protected:
  void Execute() override;

 private:
  bool Stopping() const;
  // One session: the buffer taken over and sent. False when a send failed.
  bool RedirectData();
  // More: more bytes follow at once (they may wait to share a packet).
  bool SendAll(TZNSocket Socket, const uint8_t* Data, int64_t Size, bool More = false);
  bool SendSessionPack(TZNSocket Socket, const char Marker[4], int64_t DataLen, bool More = false);
  // Opens the buffer file, empty (Continue: an existing one is reused); -1 on failure.
  int OpenBufferFile(bool Continue);
  void CloseClient(bool Shutdown);

  const int32_t FSendTimeOut;
  const int32_t FIdleTime;
  std::atomic<bool> FBufferReady{true};
  std::atomic<bool> FEndedByItself{false};
  std::atomic<int64_t> FSent{0};

  // The hand-over of requests: held briefly, never across a send.
  mutable std::mutex FHandLock;
  TZNSocket FClientOrigin = 0;  // the socket as the reading thread knows it; 0 = none
  TZNSocket FClientSocket = -1;  // the relay's own descriptor of that connection
  int32_t FRequests = 0;         // answers owed
  std::string FCmd;

  // The buffer.
  TZNCriticalSection CriticalSectionBuffer;
  std::vector<uint8_t> FMemory;
  std::string FFileFolder;
  std::string FFileName;
  int FFile = -1;
  int64_t FFileSize = 0;
  TZNBufferLimitNotices FNotices;
};

// Creates (once per process and folder) a private folder for relay buffer files in Parent (the
// system's temporary folder when empty; a missing Parent is created): a fresh name, mode 0700.
// Empty when it cannot be created.
std::string ZNRelayPrivateFolder(const std::string& Parent);
// Opens Folder + "/" + Name for reading and writing: created exclusively (Continue False, any file
// of that name deleted first) or an existing file reused (Continue True); never through a
// symbolic link; mode 0600; emptied. -1 on failure.
int ZNRelayOpenBufferFile(const std::string& Folder, const std::string& Name, bool Continue);

// Reuse an existing buffer file of the same name instead of replacing it (the buffer still starts
// empty).
extern std::atomic<bool> ContinueFileTransfer;
