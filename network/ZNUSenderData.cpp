// The sender's sound, user data, files and commands: their blocks, the command stacks and their
// reports, the waits for pending data, the system commands and the pull hand-over.
//
// Sound block, little-endian: "AUB" | n (u32) | start time (i64, ms) | duration (u32, ms)
// | n sound bytes | n (u32) | "AUE". Command block: a count byte 1, then one command as
// TZNCmd::SaveToStream writes it. User data go as the application's bytes; files as their bytes
// from the offset asked for.
//
// Lock order: the command lock, then the registry lock, then a thread's queue lock.
#include <algorithm>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUSender.h"
#include "network/ZNUSenderWire.h"
#include "platform/vcl/SysUtils.h"

namespace {

constexpr int32_t cWaitStep = 50;  // ms between two looks of a wait

using znsender::Put32;
using znsender::Put64;

// The MediaIndex stays at the default of TZNCmd here; SendCmd sets it when the command goes out.
std::unique_ptr<TZNCmd> NewCmd(const char* Name) {
  auto c = std::make_unique<TZNCmd>();
  c->Cmd = Name;
  return c;
}


// rfind with position 0 tests the start alone instead of searching the whole text:
// "ZNS_GROUP_JOIN" matches "ZNS_", "MY_ZNS_X" doesn't.
bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

// Text that can't be read as a GUID gives the null GUID instead of an exception, so the callers go
// on with a null user or receiver.
vcl::TGUID ParseOrNull(const std::string& Text) {
  try {
    return StringToGUIDA(Text);
  } catch (...) {
    return vcl::TGUID{};
  }
}

// What 1032 and 1033 carry to the main thread.
struct TAccessCmd {
  // Owned by this struct until SendCmd moves it to a command stack; if SendCmd refuses, it stays
  // here and is freed with the struct.
  std::unique_ptr<TZNCmd> Cmd;
  vcl::TGUID GUID{};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Threads and the pull listener
// ---------------------------------------------------------------------------------------------

void TZNCamSender::WaitWhile(const std::function<bool()>& Busy) {
  while (Busy()) ZNXWait(cWaitStep);
}

// Finds or creates the thread of one data type and track. The caller holds FRegistryLock and keeps
// it until it is done with the result, since the slot still owns the thread and a later call may
// reap it. DataType must have a slot: unlike ThreadState, this method doesn't test for a negative
// one. Null is returned only when OnePassRefuses is set and a one-pass thread is still there.
TZNSendStreamThread* TZNCamSender::FetchThread(uint16_t DataType, uint16_t MediaIndex, bool OnePassRefuses) {
  const int i = SlotOf(DataType);
  auto& list = FSendThreads[i];
  // Tracks may come in any order: MediaIndex 3 on an empty list makes four slots, of which 0 to 2
  // stay null.
  if (list.size() <= MediaIndex) list.resize(static_cast<size_t>(MediaIndex) + 1);
  // Runs before the slot is read, so a slot that it empties gets a new thread below.
  ReapFinished(DataType, MediaIndex);
  auto& slot = list[MediaIndex];
  const TZNXSendType type = FSendOptions->GetSendType(DataType);
  // The one-pass thread of the previous block is still busy.
  if (slot && OnePassRefuses && type == znxvstOnlyCurrentData) return nullptr;
  // Protocol, send type and UseGUID are handed over at creation only. A thread that is reused gets
  // no changed settings from here.
  if (!slot) {
    // FIndexPart lives in the sender, not in the thread, so the track's entry outlasts the thread
    // that is created with it. A new entry starts at 0.
    if (FIndexPart[i].size() <= MediaIndex) FIndexPart[i].resize(static_cast<size_t>(MediaIndex) + 1, 0);
    slot = std::make_unique<TZNSendStreamThread>(this, DataType, MediaIndex, FProtocol.load(), type,
                                                 FIndexPart[i][MediaIndex]);
    slot->SetUseGUID(UseGUID.load());
  }
  return slot.get();
}

// Asks a question of a track's thread under the registry lock. No slot, no thread or a reaped one
// answers false, so a State that returns true simply asks whether a thread exists. State must not
// take the registry lock, which isn't recursive, nor the command lock, which comes before it in
// the lock order; a queue lock is allowed.
bool TZNCamSender::ThreadState(uint16_t DataType, uint16_t MediaIndex,
                               const std::function<bool(TZNSendStreamThread&)>& State) {
  const int i = SlotOf(DataType);
  std::lock_guard<std::mutex> lock(FRegistryLock);
  // The negative slot is tested first, because it would otherwise index outside FSendThreads.
  if (i < 0 || FSendThreads[i].size() <= MediaIndex) return false;
  ReapFinished(DataType, MediaIndex);
  TZNSendStreamThread* t = FSendThreads[i][MediaIndex].get();
  return t != nullptr && State(*t);
}

// Without a listener nothing is pending, so a wait can't hang on a listener that is gone.
bool TZNCamSender::PullHasPending(uint16_t DataType) {
  std::lock_guard<std::mutex> lock(FListenerLock);
  return FSenderListen && FSenderListen->HasPending(DataType);
}

int32_t TZNCamSender::SendData_ReceiverToSender(uint16_t DataType, vcl::TMemoryStream& Block, const TZNCmd* Cmd,
                                                const TZNInfo& Info, const vcl::TGUID& From, const vcl::TGUID& To,
                                                const vcl::TGUID& Group) {
  // A command's compression depends on its name, so CheckSendCmd passes the command along.
  // QueueBlock passes null and gets the setting of the data type.
  const int32_t compression =
      DataType == 8 && Cmd != nullptr ? GetCmdTypeCompression(Cmd) : FCompressionOptions->GetCompression(DataType);
  std::lock_guard<std::mutex> lock(FListenerLock);
  // CheckSendCmd reads a result above 0 as "taken", so 0 without a listener makes its command a
  // lost one.
  if (!FSenderListen) return 0;
  // The block was just written and stands at its end; it has to be read from the start.
  Block.SetPosition(0);
  return FSenderListen->SendStream(Block, DataType, Info, From, To, Group, compression);
}

// A block of sound, user data or commands goes to the pull listener or its push thread.
bool TZNCamSender::QueueBlock(uint16_t DataType, vcl::TMemoryStream& Block, const TZNInfo& Info,
                              const vcl::TGUID& From, const vcl::TGUID& To, const vcl::TGUID& Group) {
  // The pull side answers false even if a connection took the block. True means one thing: a push
  // thread accepted it.
  if (IsPull()) {
    SendData_ReceiverToSender(DataType, Block, nullptr, Info, From, To, Group);
    return false;
  }
  // Held from the fetch to the start, so no other caller can reap or replace the thread in
  // between.
  std::lock_guard<std::mutex> lock(FRegistryLock);
  TZNSendStreamThread* t = FetchThread(DataType, Info.MediaIndex, true);
  // The one-pass thread is still busy with an earlier block, so this one is dropped and not kept
  // for later.
  if (t == nullptr) return false;
  Block.SetPosition(0);
  const int32_t r = t->CopyStream(Block, From, To, Group, Info);
  StartThread(t);
  return r == 0;
}

// ---------------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SenderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t, const vcl::TGUID& AGUID,
                                  uint16_t AAudioIndex, int64_t AStartTime, uint32_t, int32_t ASamplesPerSec,
                                  TZNBitsPerSample ABitsPerSample, int32_t AChannels) {
  // Entry point for a sound source. The size and duration it passes are left unnamed, because
  // SendAudioTrack takes the size from the stream and works out the duration from the format.
  if (IsDesigning() || !FActive.load() || AStream == nullptr || !GetSendMediaTypes().Contains(znmtAudio)) return;
  try {
    const uint16_t m = FindAudioIndex(Sender);
    if (!PassesSourceFilter(m, AGUID, AAudioIndex, true)) return;
    TZNAudioInfo info;
    info.SamplesPerSec = ASamplesPerSec;
    info.BitsPerSample = ABitsPerSample;
    info.Channels = AChannels;
    SendAudioTrack(m, AStartTime, info, *AStream);
  } catch (...) {
    // A source's thread gets nothing raised from here.
  }
}

// Wraps one piece of sound into a sound block and queues it. The frame around the sound takes 3 +
// 4 + 8 + 4 bytes in front and 4 + 3 behind, so 100 bytes of sound make a block of 126.
bool TZNCamSender::SendAudioTrack(uint16_t MediaIndex, int64_t StartTime, const TZNAudioInfo& AudioInfo,
                                  vcl::TMemoryStream& Stream) {
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtAudio)) return false;
  // The caller's time counts only with UseUserStartTime; otherwise the block is stamped with the
  // sender's own clock at this moment.
  int64_t start = UseUserStartTime.load() ? StartTime : GetTickCountSinceStart();
  TZNAudioInfo info = AudioInfo;
  // The size is carried as an int32. Without the cap a stream of 3,000,000,000 bytes would turn
  // into a negative size.
  int32_t size = static_cast<int32_t>(std::min<int64_t>(Stream.GetSize(), INT32_MAX));
  // Worked out before OnEncodeAudio runs, while size still counts the bytes that the sample format
  // describes. After encoding, the byte count would no longer give the playing time.
  auto duration = static_cast<uint32_t>(
      std::max<int64_t>(GetTrackMSec(static_cast<uint32_t>(size), info.SamplesPerSec, info.BitsPerSample, info.Channels), 0));
  if (OnEncodeAudio) {
    // The handler gets the stream from its start, wherever the source left it.
    Stream.SetPosition(0);
    OnEncodeAudio(this, &Stream, size, MediaIndex, start, duration, info.SamplesPerSec, info.BitsPerSample,
                  info.Channels);
  }
  // The block carries size bytes of sound: a handler that shortened the size without shortening
  // the stream sends only what it announced.
  size = static_cast<int32_t>(std::clamp<int64_t>(size, 0, Stream.GetSize()));
  vcl::TMemoryStream block;
  block.WriteBuffer(SOI_AUDIO, 3);
  Put32(block, static_cast<uint32_t>(size));
  Put64(block, start);
  Put32(block, duration);
  // An empty stream may have no memory to point to. Its block is still sent, as the bare 26 bytes.
  if (size > 0) block.WriteBuffer(Stream.Memory(), size);
  Put32(block, static_cast<uint32_t>(size));
  block.WriteBuffer(EOI_AUDIO, 3);
  return SendAudioStream(MediaIndex, info, block, start);
}

bool TZNCamSender::SendAudioStream(uint16_t MediaIndex, const TZNAudioInfo& AudioInfo, vcl::TMemoryStream& Block,
                                   int64_t) {
  // Takes a finished block, so it repeats the checks for callers that don't come through
  // SendAudioTrack. Sound names no receiver and no group; the empty texts leave that to GetGuids.
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtAudio)) return false;
  vcl::TGUID from, to, group;
  GetGuids("", "", from, to, group);
  TZNInfo info;
  info.MediaIndex = MediaIndex;
  info.AudioInfo = AudioInfo;
  return QueueBlock(2, Block, info, from, to, group);
}

// Looks at nothing but the slot: it returns once the track has no sound thread, and neither
// deactivating nor destroying the sender cuts it short by itself.
void TZNCamSender::WaitAudio_Stream(uint16_t MediaIndex) {
  WaitWhile([&] { return ThreadState(2, MediaIndex, [](TZNSendStreamThread&) { return true; }); });
}

// ---------------------------------------------------------------------------------------------
// User data and files
// ---------------------------------------------------------------------------------------------

bool TZNCamSender::SendUserData(vcl::TStream& Stream, const std::string& GUIDTo, const std::string& GUIDGroup,
                                uint16_t MediaIndex) {
  // The data are copied before they are queued, so the caller may change or free its stream as
  // soon as this returns.
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtUserData)) return false;
  vcl::TGUID from, to, group;
  GetGuids(GUIDTo, GUIDGroup, from, to, group);
  vcl::TMemoryStream block;
  block.CopyFrom(&Stream, 0);  // from its start
  TZNInfo info;
  info.MediaIndex = MediaIndex;
  return QueueBlock(4, block, info, from, to, group);
}

void TZNCamSender::WaitSendUserData(uint16_t MediaIndex) {
  if (IsPull()) return;
  WaitWhile([&] {
    // FDestroying has to be tested here, because IsWaitUser answers true while the sender is being
    // destroyed and would keep the wait going. The thread test and IsWaitUser take the registry
    // lock one after the other, not nested.
    return FActive.load() && !FDestroying.load() &&
           ThreadState(4, MediaIndex, [](TZNSendStreamThread&) { return true; }) && IsWaitUser(MediaIndex);
  });
}

bool TZNCamSender::SendFile(const std::string& FileName, int64_t Offset, const std::string& GUIDTo,
                            const std::string& GUIDGroup, uint16_t MediaIndex) {
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtFileData) || !vcl::FileExists(FileName)) return false;
  vcl::TGUID from, to, group;
  GetGuids(GUIDTo, GUIDGroup, from, to, group);
  TZNInfo info;
  info.MediaIndex = MediaIndex;
  info.FileInfo.FileName = FileName;
  // Each call makes a new GUID, so two sends of the same file can be told apart.
  info.FileInfo.FileGUID = vcl::CreateGUID();
  info.FileInfo.FileOffs = Offset;
  // A pull connection is told about the file and gets no content here, hence the false even when a
  // description went out.
  if (IsPull()) {
    std::lock_guard<std::mutex> lock(FListenerLock);
    if (FSenderListen) FSenderListen->SendFileDescription(info, from, to, group);
    return false;
  }
  std::unique_ptr<TZNUFileStream> file;
  try {
    file = std::make_unique<TZNUFileStream>(FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  } catch (...) {
    return false;
  }
  // An offset outside the file has nothing to send.
  if (Offset < 0 || Offset > file->GetSize()) return false;
  file->SetPosition(Offset);
  // Taken after the file is open, so a slow disk doesn't hold up the other tracks.
  std::lock_guard<std::mutex> lock(FRegistryLock);
  TZNSendStreamThread* t = FetchThread(16, MediaIndex, true);
  // If no thread is free, the file isn't moved and closes when this method returns. SetFile
  // answers 0 when it accepts the file.
  if (t == nullptr || t->SetFile(std::move(file), FileName, from, to, group, info) != 0) return false;
  StartThread(t);
  return true;
}

bool TZNCamSender::IsSendingFile(uint16_t MediaIndex) {
  if (IsPull() || !FActive.load() || !GetSendMediaTypes().Contains(znmtFileData)) return false;
  if (FSendOptions->FileData == znxvstOnlyCurrentData)
    return !ThreadState(16, MediaIndex, [](TZNSendStreamThread&) { return true; });
  return ThreadState(16, MediaIndex, [](TZNSendStreamThread& t) { return t.IsSendingFile(); });
}

void TZNCamSender::WaitSendFileData(uint16_t MediaIndex) {
  if (IsPull()) return;
  WaitWhile([&] {
    // As with user data, the destroying flag must end the wait here, since IsWaitFile answers true
    // in that state.
    return FActive.load() && !FDestroying.load() &&
           ThreadState(16, MediaIndex, [](TZNSendStreamThread&) { return true; }) && IsWaitFile(MediaIndex);
  });
}

// ---------------------------------------------------------------------------------------------
// Pending data
// ---------------------------------------------------------------------------------------------

bool TZNCamSender::IsWaitCmd(uint16_t MediaIndex, bool Flag) {
  // During destruction the answer is true without a look at the queue, unless Flag asks for the
  // real state. WaitForSendCmd passes its WhileDestroying as Flag, so a wait during destruction
  // can still end when the queue is empty.
  if (FDestroying.load() && !Flag) return true;
  if (IsPull()) return PullHasPending(8);
  const bool onePass = FSendOptions->Cmd == znxvstOnlyCurrentData;
  // With one-pass sending, a thread that exists counts as pending. A thread of another type may
  // outlive its data, so its queue is asked.
  return ThreadState(8, MediaIndex, [&](TZNSendStreamThread& t) { return onePass || t.HasPendingData(); });
}

bool TZNCamSender::IsWaitUser(uint16_t MediaIndex) {
  if (FDestroying.load()) return true;
  if (IsPull()) return PullHasPending(4);
  const bool onePass = FSendOptions->UserData == znxvstOnlyCurrentData;
  return ThreadState(4, MediaIndex, [&](TZNSendStreamThread& t) { return onePass || t.HasPendingData(); });
}

bool TZNCamSender::IsWaitFile(uint16_t MediaIndex) {
  if (FDestroying.load()) return true;
  if (IsPull()) return PullHasPending(16);
  const bool onePass = FSendOptions->FileData == znxvstOnlyCurrentData;
  // A file reaches its thread through SetFile and not as a copied block, so IsSendingFile is asked
  // instead of HasPendingData.
  return ThreadState(16, MediaIndex, [&](TZNSendStreamThread& t) { return onePass || t.IsSendingFile(); });
}

// ---------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------

TZNCompressionType TZNCamSender::GetCmdTypeCompression(const TZNCmd* Cmd) {
  // Commands with a system prefix go uncompressed whatever the option says: "ZNS_GROUP_JOIN" gets
  // zntcNone, "HELLO" the option's value. A null command gets the option too.
  if (Cmd != nullptr && (StartsWith(Cmd->Cmd, "ZN_") || StartsWith(Cmd->Cmd, "ZNS_") || StartsWith(Cmd->Cmd, "ZNSU_")))
    return zntcNone;
  return FCompressionOptions->Cmd;
}

int32_t TZNCamSender::IsAllowedSendCmd(uint16_t) {
  // The order decides which code is reported: a sender that is both inactive and locked answers
  // cZNCmdInactive.
  if (!GetSendMediaTypes().Contains(znmtCmdData)) return cZNCmdNotSent;
  if (!FActive.load()) return cZNCmdInactive;
  if (FCmdLockCount.load() > 0) return cZNCmdLocked;
  return cZNCmdAllowed;
}

// Creates the stack on first use; the caller holds FCmdLock. The list owns its entries, so Clear
// and Delete free them while Extract hands them over. Growing the vector moves just the owning
// pointers, so a list returned earlier stays valid.
vcl::TObjectList* TZNCamSender::StackOf(uint16_t MediaIndex) {
  if (FCmdStack.size() <= MediaIndex) FCmdStack.resize(static_cast<size_t>(MediaIndex) + 1);
  auto& s = FCmdStack[MediaIndex];
  if (!s) s = std::make_unique<vcl::TObjectList>(true);
  return s.get();
}

int32_t TZNCamSender::AddCmdToStack(std::unique_ptr<TZNCmd> Cmd, uint16_t MediaIndex, const vcl::TGUID& From,
                                    const vcl::TGUID& To, const vcl::TGUID& Group) {
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  auto* e = new TZNCmdInfo;
  // One counter serves all tracks. Track 0 may hold 5 and 7 while track 1 holds 6, but the numbers
  // rise within each stack, and CommandsDone relies on that.
  e->Index = ++FIndexCMD;
  e->Cmd = std::move(Cmd);
  e->GUIDFrom = From;
  e->GUIDTo = To;
  e->GUIDGroup = Group;
  StackOf(MediaIndex)->Add(e);
  return e->Index;
}

int32_t TZNCamSender::GetCmdStackCount(uint16_t MediaIndex) {
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  // Reads without creating: a track that never had a command answers 0 and gets no stack.
  return MediaIndex < FCmdStack.size() && FCmdStack[MediaIndex] ? FCmdStack[MediaIndex]->Count() : 0;
}

int32_t TZNCamSender::GetLastCmdIndex() {
  // The number is the last one given on any track, not on a particular one.
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  return FIndexCMD;
}

void TZNCamSender::ClearCmdStack(uint16_t MediaIndex) {
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  // Frees the waiting commands without a call to OnLostCommand.
  if (MediaIndex < FCmdStack.size() && FCmdStack[MediaIndex]) FCmdStack[MediaIndex]->Clear();
}

// Gives up the whole stack of a track, not just its newest command. The caller holds FCmdLock. The
// handler runs before Clear and must not keep the entries, which are freed right after it.
void TZNCamSender::LoseStack(uint16_t MediaIndex, int32_t Code, bool Notify) {
  vcl::TObjectList* stack = StackOf(MediaIndex);
  if (Notify && OnLostCommand) OnLostCommand(this, stack, Code);
  stack->Clear();
}

bool TZNCamSender::SendCmd(std::unique_ptr<TZNCmd>& Cmd, const std::string& GUIDTo, const std::string& GUIDGroup,
                           uint16_t MediaIndex) {
  // On false the caller still owns Cmd. On true Cmd is empty and the command was stacked, which
  // doesn't mean it was sent: CheckSendCmd may already have reported it lost.
  if (!Cmd || !FActive.load() || !GetSendMediaTypes().Contains(znmtCmdData)) return false;
  vcl::TGUID from, to, group;
  GetGuids(GUIDTo, GUIDGroup, from, to, group);
  Cmd->MediaIndex = MediaIndex;
  // Taken before the move empties Cmd. It is good up to CheckSendCmd, which may free the command.
  TZNCmd* cmd = Cmd.get();
  // Held until the command is queued: its report can't free it before OnSendCmd has seen it.
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  const int32_t number = AddCmdToStack(std::move(Cmd), MediaIndex, from, to, group);
  if (ShowCmd.load() && OnSendCmd) OnSendCmd(this, GetSessionKey(), cmd, from, to, group, MediaIndex);
  CheckSendCmd(number, MediaIndex);
  return true;
}

void TZNCamSender::CheckSendCmd(int32_t, uint16_t MediaIndex) {
  // SendCmd already holds this lock on the same thread, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  const int32_t code = IsAllowedSendCmd(MediaIndex);
  if (code != cZNCmdAllowed) {
    // A refusal is reported only with ShowCmd, while a block that can't be queued is reported
    // below in any case.
    LoseStack(MediaIndex, code, ShowCmd.load());
    return;
  }
  vcl::TObjectList* stack = StackOf(MediaIndex);
  if (stack->Count() == 0) return;
  // SendCmd added its entry under the same lock, so no other thread can have put one behind it.
  auto* entry = static_cast<TZNCmdInfo*>(stack->Last());
  vcl::TMemoryStream block;
  const uint8_t count = 1;
  block.WriteBuffer(&count, 1);
  entry->Cmd->SaveToStream(block);
  TZNInfo info;
  info.MediaIndex = MediaIndex;
  if (IsPull()) {
    // A command a pull connection took counts as sent; one that none took is lost.
    const bool taken = SendData_ReceiverToSender(8, block, entry->Cmd.get(), info, entry->GUIDFrom, entry->GUIDTo,
                                                 entry->GUIDGroup) > 0;
    // This frees the entry, so nothing may use it afterwards.
    CommandsDone(MediaIndex, entry->Index, taken);
    return;
  }
  int32_t r = cZNCmdNoSocket;
  {
    // The registry lock ends with this scope, before LoseStack calls the handler. A handler that
    // asks for a thread's state would otherwise block on a mutex its own thread holds.
    std::lock_guard<std::mutex> registry(FRegistryLock);
    // With false a busy one-pass thread is returned as well, so t is not null here and the command
    // joins its queue.
    TZNSendStreamThread* t = FetchThread(8, MediaIndex, false);
    block.SetPosition(0);
    r = t->CopyStream(block, entry->GUIDFrom, entry->GUIDTo, entry->GUIDGroup, info,
                      GetCmdTypeCompression(entry->Cmd.get()), entry->Index);
    if (r == 0) StartThread(t);
  }
  if (r != 0) LoseStack(MediaIndex, r, true);
}

// Settles all commands of a track up to LastIndex. With 5, 7 and 9 on the stack and LastIndex 7, 5
// and 7 are taken off and 9 stays.
void TZNCamSender::CommandsDone(uint16_t MediaIndex, int32_t LastIndex, bool Sent) {
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  if (MediaIndex >= FCmdStack.size() || !FCmdStack[MediaIndex]) return;
  vcl::TObjectList* stack = FCmdStack[MediaIndex].get();
  // Owns what it collects, so the lost entries live through the handler below and are freed when
  // this method returns.
  vcl::TObjectList lost(true);
  while (stack->Count() > 0) {
    auto* e = static_cast<TZNCmdInfo*>(stack->First());
    // The numbers rise within a stack, so the first one above LastIndex ends the search.
    if (e->Index > LastIndex) break;
    if (Sent) {
      if (ShowCmd.load() && OnSentCmd)
        OnSentCmd(this, GetSessionKey(), e->Cmd.get(), e->GUIDFrom, e->GUIDTo, e->GUIDGroup, MediaIndex);
      // Frees the entry, so it comes after the handler has seen the command.
      stack->Delete(0);
    } else {
      // Extract takes the entry off without freeing it; Delete would leave a dangling pointer in
      // lost.
      lost.Add(stack->Extract(e));
    }
  }
  // All lost commands go out in one report, whatever ShowCmd says.
  if (lost.Count() > 0 && OnLostCommand) OnLostCommand(this, &lost, cZNCmdNoSocket);
}

void TZNCamSender::WaitForSendCmd(bool, uint16_t MediaIndex, bool WhileDestroying) {
  // Don't call this with the command lock held: CommandsDone needs that lock from other threads,
  // and they would stall for as long as the wait lasts.
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtCmdData) || IsPull()) return;
  WaitWhile([&] {
    return (!FDestroying.load() || WhileDestroying) && FActive.load() &&
           ThreadState(8, MediaIndex, [](TZNSendStreamThread&) { return true; }) &&
           IsWaitCmd(MediaIndex, WhileDestroying);
  });
}

// ---------------------------------------------------------------------------------------------
// System commands
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SendSystemCmd(std::unique_ptr<TZNCmd> Cmd, const std::string& GUIDTo, uint16_t MediaIndex,
                                 uint16_t WaitIndex) {
  // Without a session the command is dropped silently. Otherwise the caller is held until the
  // command is out, the sender stops or the thread is gone. A refusal by SendCmd isn't passed on.
  if (GetSessionKey() == 0) return;
  SendCmd(Cmd, GUIDTo, "", MediaIndex);
  WaitForSendCmd(true, WaitIndex, false);
}

void TZNCamSender::ClearAudioBuffer(const vcl::TGUID& GUID, uint16_t MediaIndex) {
  // Here the GUID is the receiver of the command and not a parameter in it.
  SendSystemCmd(NewCmd("ZNS_CLEAR_AUDIOBUFFER"), GUIDToStringA(GUID), MediaIndex, MediaIndex);
}

// Waits for the request to leave, not for an answer, and so do the other requests below.
void TZNCamSender::GetGroupInfo(const vcl::TGUID& GUIDGroup) {
  auto c = NewCmd("ZNS_GET_GROUP_INFO");
  AddString(*c, "GUIDGroup", GUIDToStringA(GUIDGroup));
  SendSystemCmd(std::move(c), "", 0, 0);
}

void TZNCamSender::GetAllGroups() { SendSystemCmd(NewCmd("ZNS_GET_ALL_GROUPS"), "", 0, 0); }
void TZNCamSender::GetAllUsers() { SendSystemCmd(NewCmd("ZNS_GET_ALL_USERS"), "", 0, 0); }
void TZNCamSender::GetAllOnlineUsers() { SendSystemCmd(NewCmd("ZNS_GET_ALL_ONLINE"), "", 0, 0); }
void TZNCamSender::RestartServer() { SendSystemCmd(NewCmd("ZNS_RESTART_SERVER"), "", 0, 0); }

void TZNCamSender::GetUsersFromGroup(const vcl::TGUID& GUIDGroup, bool OnlyOnline) {
  auto c = NewCmd(OnlyOnline ? "ZNS_LIST_USER_GROUP_ONLINE" : "ZNS_LIST_USER_GROUP");
  AddString(*c, "GUIDGroup", GUIDToStringA(GUIDGroup));
  SendSystemCmd(std::move(c), "", 0, 0);
}

namespace {
std::unique_ptr<TZNCmd> UserCmd(const char* Name, const vcl::TGUID& GUID) {
  auto c = NewCmd(Name);
  AddString(*c, "GUIDUser", GUIDToStringA(GUID));
  return c;
}
}  // namespace

void TZNCamSender::AddAllowedSender(const vcl::TGUID& GUID) {
  SendSystemCmd(UserCmd("ZNS_ADD_RECV_USER", GUID), "", 0, 0);
}

void TZNCamSender::AddAllowedSenders(const std::vector<vcl::TGUID>& GUIDs, int32_t Count) {
  // A Count beyond the list is cut to its length and a negative one becomes 0. The command goes
  // out even then, with GUIDCount 0.
  Count = std::clamp<int32_t>(Count, 0, static_cast<int32_t>(GUIDs.size()));
  auto c = NewCmd("ZNS_ADD_RECV_USERS");
  AddInteger(*c, "GUIDCount", Count);
  // The parameter names count from 1: three GUIDs go as GUIDUser1 to GUIDUser3.
  for (int32_t i = 0; i < Count; ++i) AddString(*c, "GUIDUser" + std::to_string(i + 1), GUIDToStringA(GUIDs[i]));
  SendSystemCmd(std::move(c), "", 0, 0);
}

void TZNCamSender::ClearAllowedSenders(bool AllowAll) {
  auto c = NewCmd("ZNS_DEL_RECV_ALL");
  AddInteger(*c, "AllowAll", AllowAll ? 1 : 0);
  SendSystemCmd(std::move(c), "", 0, 0);
}

void TZNCamSender::RemoveAllowedSender(const vcl::TGUID& GUID) {
  SendSystemCmd(UserCmd("ZNS_DEL_RECV_USER", GUID), "", 0, 0);
}

void TZNCamSender::AddDefaultReceiver(const vcl::TGUID& GUID) {
  SendSystemCmd(UserCmd("ZNS_ADD_SENDER_USER", GUID), "", 0, 0);
}

void TZNCamSender::RemoveDefaultReceiver(const vcl::TGUID& GUID) {
  SendSystemCmd(UserCmd("ZNS_DEL_SENDER_USER", GUID), "", 0, 0);
}

namespace {
std::unique_ptr<TZNCmd> StatusCmd(const char* Name) {
  auto c = NewCmd(Name);
  AddInteger(*c, "STATUS", 0);
  return c;
}
}  // namespace

void TZNCamSender::HelloToAllowedSenders() { SendSystemCmd(StatusCmd("ZNS_RECV_CONNECT"), "", 0, 0); }
void TZNCamSender::GoodbyeToAllowedSenders() { SendSystemCmd(NewCmd("ZNS_RECV_DISCONNECT"), "", 0, 0); }
void TZNCamSender::HelloToDefaultReceivers() { SendSystemCmd(StatusCmd("ZNS_SENDER_CONNECT"), "", 0, 0); }
void TZNCamSender::GoodbyeToDefaultReceivers() { SendSystemCmd(NewCmd("ZNS_SENDER_DISCONNECT"), "", 0, 0); }

void TZNCamSender::JoinGroup(const vcl::TGUID& GUIDGroup, bool Permanent, const std::string& UserData,
                             const std::string& Password, bool OnlyExistingGroup) {
  auto c = StatusCmd("ZNS_GROUP_JOIN");
  AddString(*c, "GUIDGroup", GUIDToStringA(GUIDGroup));
  AddBoolean(*c, "Permanent", Permanent);
  // Empty user data and an empty password leave their parameter out altogether, while the two
  // flags are sent in both states.
  if (!UserData.empty()) AddString(*c, "USERDATA1", UserData);
  if (!Password.empty()) AddString(*c, "Password", Password);
  AddBoolean(*c, "OnlyExistingGroup", OnlyExistingGroup);
  SendSystemCmd(std::move(c), "", 0, 0);
}

void TZNCamSender::LeaveGroup(const vcl::TGUID& GUIDGroup) {
  auto c = NewCmd("ZNS_GROUP_LEAVE");
  AddString(*c, "GUIDGroup", GUIDToStringA(GUIDGroup));
  SendSystemCmd(std::move(c), "", 0, 0);
}

void TZNCamSender::GettingFile(const std::string& FileName, int64_t Offset, int64_t Size, const std::string& GUIDTo,
                               uint16_t MediaIndex) {
  auto c = NewCmd("ZNS_GETTING_FILE");
  AddString(*c, "FILE_NAME", ZNUStreamFuncs::BaseName(FileName));
  AddInteger(*c, "FILE_OFFS", Offset);
  AddInteger(*c, "FILE_SIZE", Size);
  SendSystemCmd(std::move(c), GUIDTo, MediaIndex, 0);
}

void TZNCamSender::FileReceived(const std::string& FileName, const std::string& GUIDTo, uint16_t MediaIndex) {
  auto c = NewCmd("ZNS_FILE_RECEIVED");
  AddString(*c, "FILE_NAME", ZNUStreamFuncs::BaseName(FileName));
  int64_t size = 0;
  try {
    // The size is read from the file on disk at this moment, not taken from the transfer. If the
    // file can't be opened, the report still goes out.
    vcl::TFileStream f(FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
    size = f.GetSize();
  } catch (...) {
    size = 0;  // a file that is gone reports 0 bytes
  }
  AddInteger(*c, "FILE_SIZE", size);
  SendSystemCmd(std::move(c), GUIDTo, MediaIndex, 0);
}

// Sends nothing itself: it posts the command to the main thread, where HandleAccessMessage sends
// it and waits, so the caller isn't held up. Without a session or a message queue the request is
// dropped.
void TZNCamSender::PostAccessCmd(uint32_t Msg, const std::string& Name, const std::string& GUID, uint16_t DataType) {
  if (GetSessionKey() == 0 || ZNMessages == nullptr) return;
  auto a = std::make_unique<TAccessCmd>();
  a->Cmd = NewCmd(Name.c_str());
  AddInteger(*a->Cmd, "DATA_TYPE", DataType);
  a->GUID = ParseOrNull(GUID);
  // The message takes over the struct, so nothing here may touch it after this call.
  ZNMessages->PostMessageOwned2(this, Msg, 0, std::move(a));
}

void TZNCamSender::SendMediaAccessRequest(const std::string& GUID, uint16_t DataType) {
  PostAccessCmd(cZNMsgMediaAccessRequest, "ZNS_REQUEST_ACCESS_MEDIA", GUID, DataType);
}

void TZNCamSender::SendMediaAccessCancelRequest(const std::string& GUID, uint16_t DataType) {
  PostAccessCmd(cZNMsgMediaAccessCancel, "ZNS_REQUEST_DENIED_MEDIA", GUID, DataType);
}

void TZNCamSender::HandleAccessMessage(win::TMessage& Message) {
  auto* a = reinterpret_cast<TAccessCmd*>(Message.LParam);
  // The struct still belongs to the message, so it isn't freed here.
  if (a == nullptr || !a->Cmd) return;
  // Read first, because SendCmd empties a->Cmd when it accepts the command.
  const uint16_t m = a->Cmd->MediaIndex;
  SendCmd(a->Cmd, GUIDToStringA(a->GUID), "", m);
  WaitForSendCmd(true, m, false);
}

void TZNCamSender::AllowMediaAccess(const std::string& GUID) {
  // Comes first and waits for its command to leave, so the full frame is asked for after the
  // receiver was announced.
  AddDefaultReceiver(ParseOrNull(GUID));
  const TZNEncodingType e = FEncoding.load();
  if (e == znetJPEGChange || e == znetHWLChange) NeedSendFullFrameByGUID(GUID);
}

void TZNCamSender::CancelMediaAccess(const std::string& GUID) {
  RemoveDefaultReceiver(ParseOrNull(GUID));
  NeedSendFullFrameByGUID(GUID);
}

void TZNCamSender::HandleSentFileMessage(win::TMessage& Message) {
  // The notice is borrowed from the message for the length of this call; the handler gets its
  // fields and must not count on the notice afterwards.
  const auto* n = reinterpret_cast<const TZNSentFileNotice*>(Message.LParam);
  if (n && OnSentFile)
    OnSentFile(this, n->Header.SessionKey, n->File.FileName, n->File.TotalFileSize, n->Header.ClientSocket,
               n->Header.GUIDFrom, n->Header.GUIDTo, n->Header.GUIDGroup);
}
