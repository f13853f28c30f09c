// The push send thread: connection, queue, batches, keep-alive.
#include <algorithm>
#include <cstring>

#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUSenderThread.h"
#include "platform/win/Windows.h"

namespace {

// Sends queued blocks, commands or a file to one destination from a thread of its own. CopyStream
// and SetFile are called from outside and only store work and wake the thread; Execute connects,
// takes the whole queue as a batch and sends it entry by entry through SendBlock. When a wait on
// TCP or HTTP times out with nothing to send, it sends a keep-alive. CSCopyStream guards the queue
// and the file, while CSSend covers sending and the packet size, so callers can queue while a
// block is going out. Work is refused while there is no socket.
bool IsChangeEncoding(TZNEncodingType Encoding) { return (static_cast<int>(Encoding) & 1) != 0; }

// Clears 8 bytes only if the block reaches that far: offset 24 needs at least 32 bytes, and a
// shorter block stays unchanged. The position goes back to the start in both cases.
void ZeroAt(vcl::TMemoryStream& Block, int64_t Offset) {
  if (Block.GetSize() >= Offset + 8) std::memset(static_cast<uint8_t*>(Block.Memory()) + Offset, 0, 8);
  Block.SetPosition(0);
}

}  // namespace

TZNSendStreamThread::TZNSendStreamThread(IZNSenderHost* Parent, uint16_t DataType, uint16_t MediaIndex,
                                         TZNProtocol Protocol, TZNXSendType SendType, uint16_t IndexPart)
    : TZNBaseThread(true),
      FParent(Parent),
      FDataType(DataType),
      FMediaIndex(MediaIndex),
      FProtocol(Protocol),
      FSendType(SendType),
      FIndexPart(IndexPart) {
  CreateEvent(false, false);
  TZNSafeLock lock(CSCopyStream);
  FInfo.MediaIndex = MediaIndex;
}

// The thread has to end before its socket is closed and its queue destroyed.
TZNSendStreamThread::~TZNSendStreamThread() {
  TerminateAndWait();
  CloseSocket();
}

void TZNSendStreamThread::ResetDiffTimeToImage(vcl::TMemoryStream& Block) { ZeroAt(Block, 15); }
void TZNSendStreamThread::ResetDiffTimeToImageChange(vcl::TMemoryStream& Block) { ZeroAt(Block, 24); }

// Waits for a block that is being sent, so the size cannot change in the middle of one. With 0 the
// host's size applies.
void TZNSendStreamThread::SetBufferSize(uint32_t Size) {
  TZNSafeLock lock(CSSend);
  FBufferSize = Size;
}

// Counts only what still waits; a batch already taken by Execute is not included.
uint64_t TZNSendStreamThread::GetQueuedBytes() {
  TZNSafeLock lock(CSCopyStream);
  return FQueueBytes;
}

void TZNSendStreamThread::Post(uint32_t Msg) {
  if (ZNMessages) ZNMessages->PostMessage2(FParent->GetHostObject(), Msg, FDataType, 0);
}

// Queues a copy of the block from its current position and returns 0, or returns 1 when there is
// no socket. An empty block adds nothing but still updates FInfo and wakes the thread.
int32_t TZNSendStreamThread::CopyStream(vcl::TMemoryStream& Block, const vcl::TGUID& GUIDFrom,
                                        const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, const TZNInfo& Info,
                                        int32_t Compression, int32_t CmdIndex) {
  if (FSocket.Get() == -1) return 1;
  std::vector<vcl::TGUID> cleared;  // GUIDTo of what was dropped, posted once the lock is left
  {
    TZNSafeLock lock(CSCopyStream);
    if (FDataType == 1 && !FQueue.empty()) {
      // A new frame replaces the one still waiting; its interval then spans the dropped one.
      FQueue.clear();
      FQueueBytes = 0;
      nImageCount = 0;
      if (IsChangeEncoding(Info.VideoInfo.Encoding))
        ResetDiffTimeToImageChange(Block);
      else
        ResetDiffTimeToImage(Block);
    }
    // Data queued under a different format must not be mixed with the new block, so it is dropped.
    // For type 1 the queue is already empty here.
    if (!CompareInfo(FDataType, Info, FInfo) && !FQueue.empty()) {
      cleared.push_back(FQueue.back().To);
      FQueue.clear();
      FQueueBytes = 0;
    }
    FInfo = Info;
    ++nImageCount;
    const int64_t pos = Block.GetPosition();
    const int64_t size = Block.GetSize() - pos;
    if (size > 0) {
      const uint8_t* p = static_cast<const uint8_t*>(Block.Memory()) + pos;
      // Commands never share an entry: a command block holds exactly one command.
      if (FDataType == 8 || FQueue.empty() || FQueue.back().To != GUIDTo || FQueue.back().From != GUIDFrom ||
          FQueue.back().Group != GUIDGroup || !CompareInfo(FDataType, FQueue.back().Info, Info) ||
          FQueue.back().Compression != Compression) {
        TEntry e;
        e.To = GUIDTo;
        e.From = GUIDFrom;
        e.Group = GUIDGroup;
        e.Info = Info;
        e.Compression = Compression;
        FQueue.push_back(std::move(e));
      }
      TEntry& last = FQueue.back();
      // A merged entry reports the highest command index it contains.
      last.CmdIndex = std::max(last.CmdIndex, CmdIndex);
      last.Data.insert(last.Data.end(), p, p + size);
      last.Pieces.push_back(static_cast<size_t>(size));
      FQueueBytes += static_cast<uint64_t>(size);
      // The cap: the oldest blocks go, never the one just queued.
      const uint64_t limit = FParent->GetQueueLimit(FDataType);
      // FQueueBytes stays equal to the sum of all pieces. With a limit of 1000 and pieces of 400,
      // 400 and 500, the first 400 goes and 900 remain. A single piece larger than the limit is
      // kept, since the loop stops when one piece is left.
      while (FQueueBytes > limit && !(FQueue.size() == 1 && FQueue.front().Pieces.size() == 1)) {
        TEntry& first = FQueue.front();
        const size_t n = first.Pieces.front();
        first.Pieces.pop_front();
        first.Data.erase(first.Data.begin(), first.Data.begin() + static_cast<std::ptrdiff_t>(n));
        FQueueBytes -= n;
        // Several pieces dropped in a row for the same receiver lead to one notice.
        if (cleared.empty() || cleared.back() != first.To) cleared.push_back(first.To);
        if (first.Pieces.empty()) FQueue.pop_front();
      }
    }
    Block.SetPosition(0);
  }
  for (const vcl::TGUID& to : cleared)
    if (ZNMessages)
      ZNMessages->PostMessageOwned2(FParent->GetHostObject(), cZNMsgClearBuffer, FDataType,
                                    std::make_unique<vcl::TGUID>(to));
  SetWakeEvent();
  return 0;
}

void TZNSendStreamThread::CloseSocket() { FSocket.Close(); }

// Shutdown ends a blocking send, while the base class marks the thread as terminated. The socket
// is closed later by the thread itself or the destructor.
void TZNSendStreamThread::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  FSocket.Shutdown();
}

// Posts the connecting message for every protocol, but the result only for the others than UDP,
// which has no handshake that could confirm a connection.
bool TZNSendStreamThread::ConnectTo() {
  const TZNConnectParams params = FParent->GetConnectParams(FProtocol, FDataType);
  Post(cZNMsgConnecting);
  TZNSocket s = -1;
  winsock::sockaddr_in addr{};
  const bool ok = ZNXOpenConnection(params, s, addr);
  FSockAddr = addr;
  FSocket.Set(ok ? s : -1);
  // Terminated while connecting: the socket is shut down like any other.
  if (ok && Terminated()) FSocket.Shutdown();
  if (!ok) {
    if (FProtocol != znpUDP) Post(cZNMsgConnectError);
    return false;
  }
  if (FProtocol != znpUDP) Post(cZNMsgConnected);
  return true;
}

void TZNSendStreamThread::DisconnectFrom() {
  CloseSocket();
  Post(cZNMsgDisconnect);
}

// Sends the 8-byte keep-alive marker. Returns true when terminated, so that stopping the thread is
// not reported as a connection error.
bool TZNSendStreamThread::SendNull() {
  if (Terminated()) return true;
  const int32_t n = ZNXSend(FSocket.Get(), MARKER_NULL, 8, 0);
  if (n > 0 && FParent->GetDumpEnabled()) FParent->AppendDump(reinterpret_cast<const uint8_t*>(MARKER_NULL), n);
  if (n <= 0) {
    Post(cZNMsgConnectError);
    return false;
  }
  if (ZNMessages) ZNPostMessageDebug(FParent->GetHostObject(), static_cast<uint64_t>(n), "");
  return true;
}

bool TZNSendStreamThread::SendEntry(TEntry& Entry) {
  vcl::TMemoryStream block;
  block.WriteBuffer(Entry.Data.data(), static_cast<int64_t>(Entry.Data.size()));
  block.SetPosition(0);
  return SendBlock(block, Entry.Info, Entry.From, Entry.To, Entry.Group, Entry.Compression);
}

// Sends one stream as packets, for queue entries and files alike. The thread's own packet size
// comes first, then the host's, then the socket's send buffer size. A negative Compression selects
// the host's setting.
bool TZNSendStreamThread::SendBlock(vcl::TStream& Stream, TZNInfo& Info, const vcl::TGUID& From,
                                    const vcl::TGUID& To, const vcl::TGUID& Group, int32_t Compression) {
  TZNSafeLock lock(CSSend);
  const TZNSendParam& hostParam = FParent->GetSendParam(FDataType);
  TZNSendParam own;
  const TZNSendParam* param = &hostParam;
  if (FBufferSize > 0 || hostParam.BufferSize.load() == 0) {
    // A packet size of the thread's own, or the socket's when neither is set.
    own.BufferSize = FBufferSize > 0 ? FBufferSize
                                     : static_cast<uint32_t>(ZNXGetSendBufferSize(FSocket.Get(), 8192));
    // The local parameters replace the host's completely, so the interval has to be carried over.
    own.Interval = hostParam.Interval.load();
    param = &own;
  }
  const bool dump = FParent->GetDumpEnabled();
  vcl::TMemoryStream dumpStream;
  uint16_t part = FIndexPart.load();
  const int32_t n = ZNSendStream(FParent->GetHostObject(), this, FParent->GetSessionKey(), Stream, FDataType,
                                 Compression >= 0 ? static_cast<TZNCompressionType>(Compression)
                                                  : FParent->GetCompression(FDataType),
                                 FProtocol, *param, FUseGUID.load(), From, To,
                                 Group, FSocket.Get(), FSockAddr, FTimeMSecBetweenSend.load(),
                                 FParent->GetPostDebug(), dump ? &dumpStream : nullptr, Info, part, {});
  // The part index continues from block to block instead of starting again with each one.
  FIndexPart.store(part);
  if (dump && dumpStream.GetSize() > 0)
    FParent->AppendDump(static_cast<const uint8_t*>(dumpStream.Memory()), dumpStream.GetSize());
  return n > 0;
}

// Returns 0 when the file is accepted, 1 without a socket and 2 when this thread does not send
// type 16, a file is still under way or File is null. Ownership passes in with the call, so a
// refused file is closed.
int32_t TZNSendStreamThread::SetFile(std::unique_ptr<TZNUFileStream> File, const std::string& FileName,
                                     const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                                     const vcl::TGUID& GUIDGroup, const TZNInfo& Info) {
  if (FSocket.Get() == -1) return 1;
  {
    TZNSafeLock lock(CSCopyStream);
    if (FDataType != 16 || FFileStream || !File) return 2;
    FFileStream = std::move(File);
    // Field by field: assigning a fresh entry makes GCC's optimiser warn about its empty strings.
    FFile.Data.clear();
    FFile.Pieces.clear();
    FFile.Compression = -1;
    FFile.CmdIndex = 0;
    FFile.From = GUIDFrom;
    FFile.To = GUIDTo;
    FFile.Group = GUIDGroup;
    FFile.Info = Info;
    // The separate name replaces whatever name Info carried.
    FFile.Info.FileInfo.FileName = FileName;
  }
  SetWakeEvent();
  return 0;
}

bool TZNSendStreamThread::IsSendingFile() {
  TZNSafeLock lock(CSCopyStream);
  return FFileStream != nullptr;
}

// FSendingBatch is set under the same lock that empties the queue, so there is no moment at which
// taken but unsent data looks finished.
bool TZNSendStreamThread::HasPendingData() {
  TZNSafeLock lock(CSCopyStream);
  return FQueueBytes > 0 || FSendingBatch.load();
}

// Sends from the file's current position. Returns true when the send succeeded or there was no
// file, and false after a failed send.
bool TZNSendStreamThread::SendFile() {
  TZNUFileStream* file = nullptr;
  TEntry entry;
  {
    TZNSafeLock lock(CSCopyStream);
    // The pointer stays valid after the lock is left: SetFile refuses a new file while one is
    // present, and the stream is released only on this thread.
    file = FFileStream.get();
    entry = FFile;
  }
  if (file == nullptr) return true;
  const int64_t start = file->GetPosition();
  if (!SendBlock(*file, entry.Info, entry.From, entry.To, entry.Group)) {
    file->SetPosition(start);
    return false;
  }
  const TZNSocket s = FSocket.Get();
  if (FFileStart) {
    FFileStart = false;
    // The start notice follows the first successful send, and only for a file sent from offset 0;
    // one that begins further in gets just the end notice.
    if (start == 0) FParent->FileSending(entry.Info.FileInfo, s, entry.From, entry.To, entry.Group);
  }
  // The end of the file frees the slot, so that SetFile accepts the next one, and re-arms the
  // start notice.
  if (file->GetPosition() >= file->GetSize()) {
    FParent->FileSent(entry.Info.FileInfo, s, entry.From, entry.To, entry.Group);
    TZNSafeLock lock(CSCopyStream);
    FFileStream.reset();
    FFileStart = true;
  }
  FIsReadyForNext = true;
  return true;
}

void TZNSendStreamThread::Execute() {
  IsState = zntsRun;
  SetName();
  FIsReadyForNext = false;
  // A thread terminated before connecting skips both branches and goes straight to the cleanup at
  // the end.
  if (!Terminated() && !ConnectTo()) {
    CloseSocket();
  } else if (!Terminated()) {
    bool ok = true;
    while (ok) {
      // UDP waits for the next block without limit, TCP and HTTP for at most 1 s before a
      // keep-alive; Terminate wakes either at once.
      const bool signalled = Event->WaitFor(FProtocol == znpUDP ? win::INFINITE : 1000) == vcl::wrSignaled;
      if (Terminated()) break;
      if (FDataType == 16) {
        bool hasFile = false;
        {
          TZNSafeLock lock(CSCopyStream);
          hasFile = FFileStream != nullptr;
        }
        if (hasFile) {
          ok = SendFile();
          // With a send type other than znxvstStream the loop ends after this one pass.
          ok = ok && !Terminated() && FSendType == znxvstStream && FParent->IsHostActive();
          continue;
        }
      }
      std::deque<TEntry> batch;
      {
        TZNSafeLock lock(CSCopyStream);
        // Swapping takes the whole queue in one step, so sending needs no queue lock and new
        // blocks gather in an empty queue.
        batch.swap(FQueue);
        FQueueBytes = 0;
        FSendingBatch = !batch.empty();
      }
      if (batch.empty()) {
        // A wake-up with an empty queue sends nothing; only a wait that ran out leads to a
        // keep-alive.
        if (!signalled && FProtocol != znpUDP) ok = SendNull();
      } else {
        FIsReadyForNext = true;
        int32_t lastSent = 0, lastTaken = 0;
        // The highest index is found before sending, because the loop below may stop early.
        for (const TEntry& e : batch) lastTaken = std::max(lastTaken, e.CmdIndex);
        for (TEntry& e : batch) {
          if (Terminated()) break;
          if (!SendEntry(e)) {
            ok = false;
            break;
          }
          lastSent = std::max(lastSent, e.CmdIndex);
          if (FDataType == 1) {
            int32_t frames = 0;
            {
              TZNSafeLock lock(CSCopyStream);
              frames = nImageCount;
              nImageCount = 0;
            }
            // At least one frame is counted per sent entry, even when the counter was already
            // taken by an earlier one.
            FParent->CountVideoFrames(std::max(frames, 1));
          }
        }
        // Index 0 means no command and is not reported. If commands 4, 5 and 6 were taken and 6
        // fails, 5 is reported as done and 6 as failed.
        if (lastSent > 0) FParent->CommandsDone(FMediaIndex, lastSent, true);
        if (lastTaken > lastSent) FParent->CommandsDone(FMediaIndex, lastTaken, false);
        FSendingBatch = false;
      }
      ok = ok && !Terminated() && FSendType == znxvstStream && FParent->IsHostActive();
    }
    DisconnectFrom();
  }
  FIsReadyForNext = false;
  // Commands still queued when the thread ends are reported as failed, by their highest index. The
  // report is made after the lock is left, so the host is not called while the queue is locked.
  int32_t lost = 0;
  {
    TZNSafeLock lock(CSCopyStream);
    for (const TEntry& e : FQueue) lost = std::max(lost, e.CmdIndex);
    FQueue.clear();  // what was not sent is lost with the thread
    FQueueBytes = 0;
    FFileStream.reset();  // a file cut short: no end notice
  }
  if (lost > 0) FParent->CommandsDone(FMediaIndex, lost, false);
  IsState = zntsFinish;
}
