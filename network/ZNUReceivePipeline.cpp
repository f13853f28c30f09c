// The receive pipeline's threads and routing.
#include "network/ZNUReceivePipeline.h"

#include <algorithm>
#include <cstring>

#include "core/ZNUStreamFuncs.h"
#include "devices/ZNUAudioOutput.h"
#include "devices/ZNUSound.h"
#include "network/ZNUCmd.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/BmpFormat.h"

namespace {

// Carries received blocks from CopyFrom to the consumers over three threads joined by locked
// queues. InputLoop plays sound and passes other blocks to DecodeLoop; pictures decoded there come
// back through DrawImages or Draw into the queue that DrawLoop empties. Each loop swaps its whole
// queue out under the lock and works on it unlocked, so a slow consumer does not block the thread
// that fills the queue. Clear raises a shared count: a loop notes the count along with its batch
// and drops the rest of its work once the count has moved on.
constexpr uint64_t cFileQueueLimit = 0x2000000;

// An exception that left a thread's function would end the process through std::terminate, so
// consumer calls on the three threads run inside this wrapper or inside a caller that is wrapped.
template <class F>
void Guarded(F&& Fn) {
  try {
    Fn();
  } catch (...) {
    // a consumer's failure ends only its own call
  }
}

}  // namespace

TZNReceivePipeline::TZNReceivePipeline(TZNCamReceiver& Receiver) : FReceiver(Receiver) {
  // The decoder's fields are set before the decode thread exists, so that thread reads them
  // without a lock.
  FDecoder.EventSender = &Receiver;
  FDecoder.Terminated = [this] { return Stopping(); };
  FInputThread = std::thread([this] { InputLoop(); });
  FDecodeThread = std::thread([this] { DecodeLoop(); });
  FDrawThread = std::thread([this] { DrawLoop(); });
}

TZNReceivePipeline::~TZNReceivePipeline() {
  // The flag must be up before the threads are woken: their wait conditions test it, and a thread
  // woken earlier would go back to sleep and hang the joins below.
  FStop = true;
  Clear();
  { std::lock_guard<std::mutex> l(FInputLock); }
  // Passing through the mutex after FStop is set means that a thread which tested the flag too
  // early is by now really waiting, so this notify cannot fall between its test and its sleep.
  FInputWake.notify_all();
  { std::lock_guard<std::mutex> l(FDecodeLock); }
  FDecodeWake.notify_all();
  { std::lock_guard<std::mutex> l(FDrawLock); }
  FDrawWake.notify_all();
  // The input thread still calls the receiver's sound outputs on its way out, so the receiver and
  // those outputs must outlive this join.
  FInputThread.join();
  FDecodeThread.join();
  FDrawThread.join();
}

// The handler is held by a shared pointer that OutputFrame copies under FEventLock and calls
// without it. A handler may therefore replace itself without a deadlock, and a call already under
// way keeps the old function alive and may still be running after this returns.
void TZNReceivePipeline::SetOnGetImage(TZNGetImageEvent Event) {
  auto event = Event ? std::make_shared<const TZNGetImageEvent>(std::move(Event)) : nullptr;
  std::lock_guard<std::mutex> l(FEventLock);
  FHasImageEvent = event != nullptr;
  FOnGetImage = std::move(event);
}

void TZNReceivePipeline::Clear() {
  {
    // Counted and emptied under all three locks at once: a thread that took a batch before drops
    // the rest of it, and none can take from a queue between the count and its emptying (it would
    // count the old data as handed over after the clear).
    std::scoped_lock l(FInputLock, FDecodeLock, FDrawLock);
    // Raised under the same locks under which the loops take a batch and read the count, so a
    // batch and its noted count belong together.
    ++FClearCount;
    FInput.clear();
    FInputFileBytes = 0;
    FDecodeQueue.clear();
    FDecodeFileBytes = 0;
    FFrames.clear();
  }
  // The draw thread's wait tests the clear count, so it drops its waiting frames on this wake. The
  // decode thread's wait tests only its queue and the stop flag, so its pending video goes when
  // the next batch arrives.
  FDecodeWake.notify_one();
  FDrawWake.notify_one();
}

// The decoder asks this before it decodes whole images or hands on a patched picture. An
// OnGetRegions handler does not count as a consumer here, nor do audio viewers.
bool TZNReceivePipeline::HasConsumers() const {
  auto& r = const_cast<TZNCamReceiver&>(FReceiver);
  return FHasImageEvent.load() || r.GetCamViews().Count() > 0 || r.GetCamSenders().Count() > 0 ||
         r.GetCamRecorders().Count() > 0;
}

// ---- Hand-over ----

void TZNReceivePipeline::CopyFrom(uint16_t DataType, const TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data,
                                  int64_t Position, const TZNInfo& Info) {
  const int64_t size = Data.GetSize();
  // A Position outside the data becomes an empty range at its start or end, so the pointer below
  // stays within the memory.
  const int64_t from = std::clamp<int64_t>(Position, 0, size);
  const auto* bytes = static_cast<const uint8_t*>(Data.Memory()) + from;
  // The low byte of DataType is the kind of block and the high byte the client number: 0x0310 is
  // kind 16 (a file piece) from client 3.
  const uint8_t type = static_cast<uint8_t>(DataType);
  // Commands skip the queues and are decoded on the caller's thread, so they can overtake sound,
  // video and files that arrived before them.
  if (type == 8) {
    DecodeCommands(HeaderPack, bytes, size - from, Info.MediaIndex);
    return;
  }
  if (type == 0 || size - from <= 0 || Stopping()) return;
  {
    std::lock_guard<std::mutex> l(FInputLock);
    // The bytes are copied, so the caller may reuse Data as soon as this returns.
    FInput.push_back({DataType, HeaderPack, Info, std::vector<uint8_t>(bytes, bytes + (size - from))});
    // Only file pieces are counted, since these totals serve IsFileBufferTooLarge alone; sound and
    // video in the queue do not add to them.
    if (type == 16) FInputFileBytes += static_cast<uint64_t>(size - from);
  }
  FInputWake.notify_one();
}

bool TZNReceivePipeline::IsFileBufferTooLarge(const TZNHeaderPack&, uint64_t Limit) {
  // A Limit of 0 selects the default of 0x2000000 bytes, which is 32 MiB.
  const uint64_t limit = Limit != 0 ? Limit : cFileQueueLimit;
  bool large;
  {
    // Input lock before decode lock; no other code here holds one of them while waiting for the
    // other, except Clear, whose scoped_lock avoids deadlock by itself. Each queue is held against
    // the limit on its own, so 20 MiB in both passes a limit of 32 MiB. A batch already taken by a
    // thread no longer counts.
    std::lock_guard<std::mutex> l(FInputLock);
    std::lock_guard<std::mutex> d(FDecodeLock);
    large = FInputFileBytes > limit || FDecodeFileBytes > limit;
  }
  FInputWake.notify_one();
  FDecodeWake.notify_one();
  return large;
}

// The first byte gives the number of commands, which follow back to back. Reading ends at that
// number or at the end of the data, whichever comes first: a count of 3 with bytes for two
// commands posts two.
void TZNReceivePipeline::DecodeCommands(const TZNHeaderPack& HeaderPack, const uint8_t* Bytes, int64_t Size,
                                        uint16_t MediaIndex) {
  if (Size < 1) return;
  vcl::TMemoryStream s;
  s.WriteBuffer(Bytes, Size);
  s.SetPosition(1);
  const int n = Bytes[0];
  TZNCmd work;
  work.SessionKey = FReceiver.GetSessionKey();
  for (int i = 0; i < n && s.GetPosition() < s.GetSize(); ++i) {
    try {
      work.LoadFromStream(s);
    } catch (...) {
      // Commands read before the bad one have been posted already and stay so.
      return;  // the rest of the block is not a command
    }
    auto rec = std::make_unique<TZNCamReceiver::TCmdRecord>();
    rec->HeaderPack = HeaderPack;
    rec->MediaIndex = MediaIndex;
    // The work object is loaded anew for the next command, so each record owns a command of its
    // own.
    rec->Cmd = std::make_unique<TZNCmd>();
    rec->Cmd->Assign(&work);
    rec->Cmd->SessionKey = work.SessionKey;
    FReceiver.PostCommand(std::move(rec));
  }
}

// ---- Input thread: sound at once, the rest to the decode thread ----

void TZNReceivePipeline::InputLoop() {
  for (;;) {
    std::deque<TBlock> batch;
    uint32_t cleared = 0;
    {
      std::unique_lock<std::mutex> l(FInputLock);
      FInputWake.wait(l, [this] { return Stopping() || !FInput.empty(); });
      // Leaves the loop instead of returning, because the playback streams are still to be
      // released below it.
      if (Stopping()) break;
      batch.swap(FInput);
      FInputFileBytes = 0;
      // Read while the lock that Clear also needs is held: a later change of the count means that
      // this batch is out of date.
      cleared = FClearCount.load();
    }
    // Blocks that are not sound are gathered here in their order of arrival and handed over
    // together, so the decode lock is taken once per batch and not while sound is being played.
    std::deque<TBlock> onward;
    for (auto& b : batch) {
      if (Stopping() || FClearCount.load() != cleared) break;
      if (static_cast<uint8_t>(b.DataType) == 2) {
        Guarded([&] { DecodeAudio(b); });
      } else {
        onward.push_back(std::move(b));
      }
    }
    if (onward.empty() || Stopping()) continue;
    {
      std::lock_guard<std::mutex> l(FDecodeLock);
      // Tested again under the decode lock. Clear holds that lock while it raises the count, so
      // old blocks cannot enter the queue just after it was emptied.
      if (FClearCount.load() != cleared) continue;
      for (auto& b : onward) {
        // The size has to be read before the move on the next line leaves the vector empty.
        if (static_cast<uint8_t>(b.DataType) == 16) FDecodeFileBytes += b.Bytes.size();
        FDecodeQueue.push_back(std::move(b));
      }
    }
    FDecodeWake.notify_one();
  }
  // The playback streams of the sources this pipeline played are forgotten with it.
  TZNPlaySound* play = FReceiver.GetPlaySound();
  TCustomZNAudioOutput* out = FReceiver.GetAudioOutput();
  // Runs on the input thread after its last PlayAudio, so no stream can be opened again by this
  // pipeline once it is deleted.
  for (const auto& source : FAudioSources) {
    if (play != nullptr) Guarded([&] { play->Items.DeleteGUID(source.first, source.second); });
    if (out != nullptr) Guarded([&] { out->DeleteGUID(source.first, source.second); });
  }
}

// Silence gives 127. A 16-bit sample of 16384 has the high byte 64 and gives 191; -32768 gives 127
// + 128 = 255. Any depth other than 16 bits is read as unsigned 8-bit sound.
uint16_t TZNReceivePipeline::AudioLevel(const uint8_t* Bytes, int32_t Size, TZNBitsPerSample Bits) {
  int32_t peak = 0;
  if (Bits == znbps16) {
    // Samples are little-endian pairs; an odd last byte is left out.
    for (int32_t i = 0; i + 1 < Size; i += 2) {
      const auto s = static_cast<int16_t>(Bytes[i] | Bytes[i + 1] << 8);
      // The sample is widened before it is negated, since 32768 does not fit into 16 bits.
      peak = std::max(peak, (s < 0 ? -static_cast<int32_t>(s) : s) >> 8);
    }
  } else {
    for (int32_t i = 0; i < Size; ++i) peak = std::max(peak, std::abs(Bytes[i] - 128));
  }
  return static_cast<uint16_t>(std::min(127 + peak, 255));
}

void TZNReceivePipeline::ScanAudioBlocks(const uint8_t* Bytes, int64_t Size,
                                         const std::function<void(const TAudioBlock&)>& Found,
                                         const std::function<bool()>& Stop) {
  int64_t pos = 0;
  while (pos < Size - 2 && !(Stop && Stop())) {
    // The fixed fields end 23 bytes after the marker when there is no sound between them, so with
    // fewer bytes left no field may be read.
    if (std::memcmp(Bytes + pos, "AUB", 3) != 0 || pos + 23 > Size) {
      ++pos;
      continue;
    }
    const int64_t n = vcl::GetLE32(Bytes + pos + 3);
    // Offset of the end marker. With n = 100 at position 0 the sound fills bytes 19 to 118, the
    // repeated length starts at 119, "AUE" at 123, and the scan goes on at 126. The sum is 64-bit,
    // so a huge n cannot wrap round and pass the size test.
    const int64_t e = pos + 23 + n;
    if (n == 0 || e + 3 > Size || std::memcmp(Bytes + e, "AUE", 3) != 0 || vcl::GetLE32(Bytes + e - 4) != n) {
      ++pos;
      continue;
    }
    Found({ZNGetLE64(Bytes + pos + 7), vcl::GetLE32(Bytes + pos + 15), Bytes + pos + 19, static_cast<uint32_t>(n)});
    pos = e + 3;
  }
}

void TZNReceivePipeline::DecodeAudio(const TBlock& Block) {
  ScanAudioBlocks(
      Block.Bytes.data(), static_cast<int64_t>(Block.Bytes.size()),
      [&](const TAudioBlock& a) {
        // FTrack grows but does not shrink, so it may hold the tail of an earlier, longer block.
        // The valid length is the Size handed along with it, not the size of the stream.
        if (FTrack.GetSize() < a.Size) FTrack.SetSize(a.Size);
        std::memcpy(FTrack.Memory(), a.Bytes, a.Size);
        FTrack.SetPosition(0);
        PlayAudio(Block, static_cast<int32_t>(a.Size), a.StartTime, a.Duration);
      },
      [this] { return Stopping(); });
}

// One sound block goes to the senders, the recorders, the audio viewers as a level, the event and
// finally the output. All share FTrack, so its position is set back to 0 before each reader, as
// the one before may have moved it.
void TZNReceivePipeline::PlayAudio(const TBlock& Block, int32_t Size, int64_t StartTime, uint32_t Duration) {
  const vcl::TGUID& from = Block.HeaderPack.GUIDFrom;
  const uint16_t index = Block.Info.MediaIndex;
  const TZNAudioInfo& a = Block.Info.AudioInfo;
  // Each pair of source and media index is noted once, so that InputLoop can release its playback
  // stream at the end.
  if (std::none_of(FAudioSources.begin(), FAudioSources.end(),
                   [&](const auto& e) { return e.first == from && e.second == index; }))
    FAudioSources.emplace_back(from, index);
  int32_t rate = a.SamplesPerSec, channels = a.Channels;
  TZNBitsPerSample bits = a.BitsPerSample;
  FReceiver.GetCamSenders().Deliver<TCustomZNSender>([&](TCustomZNSender* s) {
    FTrack.SetPosition(0);
    s->SenderGetAudio(&FReceiver, &FTrack, Size, from, index, StartTime, Duration, rate, bits, channels);
  });
  FReceiver.GetCamRecorders().Deliver<IZNCamRecorder>([&](IZNCamRecorder* r) {
    FTrack.SetPosition(0);
    r->RecorderGetAudio(&FReceiver, &FTrack, Size, from, index, StartTime, Duration, rate, bits, channels);
  });
  // The peak takes a pass over the whole block and is worked out only when somebody shows it.
  if (FReceiver.GetAudioViewers().Count() > 0) {
    const uint16_t level = AudioLevel(static_cast<const uint8_t*>(FTrack.Memory()), Size, bits);
    FReceiver.GetAudioViewers().Deliver<IZNAudioViewer>([&](IZNAudioViewer* v) {
      if (!v->GetFullScreen()) v->GetViewerAudio(&FReceiver, level);
    });
  }
  bool doDefault = true;
  if (FReceiver.OnDecodeAudio) {
    FTrack.SetPosition(0);
    Guarded([&] {
      FReceiver.OnDecodeAudio(&FReceiver, &FTrack, Size, index, StartTime, Duration, rate, bits, channels, doDefault);
    });
  }
  // The event can take over playback: with doDefault false the sound reaches neither output below.
  if (!doDefault) return;
  IZNAudioOutput* out = FReceiver.GetAudioOutput();
  FTrack.SetPosition(0);
  // Keeps the length within FTrack's memory, whatever value it has by now.
  Size = std::clamp<int32_t>(Size, 0, static_cast<int32_t>(FTrack.GetSize()));
  // An attached audio output takes precedence; the built-in player is the fallback, so a block is
  // not played twice.
  if (out != nullptr) {
    Guarded([&] { out->PlayAudio(&FTrack, Size, from, index, StartTime, Duration, rate, bits, channels, true, true); });
  } else if (TZNPlaySound* play = FReceiver.GetPlaySound()) {
    Guarded([&] { play->PlayAudio(from, index, &FTrack, Size, StartTime, Duration, rate, bits, channels, true, true); });
  }
}

// ---- Decode thread ----

void TZNReceivePipeline::DecodeLoop() {
  for (;;) {
    std::deque<TBlock> batch;
    uint32_t cleared = 0;
    {
      std::unique_lock<std::mutex> l(FDecodeLock);
      FDecodeWake.wait(l, [this] { return Stopping() || !FDecodeQueue.empty(); });
      if (Stopping()) return;
      batch.swap(FDecodeQueue);
      // The total falls to zero as soon as the batch is taken, not when its pieces have been
      // decoded.
      FDecodeFileBytes = 0;
      cleared = FClearCount.load();
    }
    // Done on this thread because FVideo belongs to it and has no lock. The batch in hand was
    // queued after the Clear, so it is decoded with fresh state.
    if (cleared != FDecodeCleared) {
      // A Clear drops the pending video bytes and decode states too.
      FDecodeCleared = cleared;
      FVideo.clear();
    }
    for (auto& b : batch) {
      if (Stopping()) return;
      if (FClearCount.load() != cleared) break;
      Guarded([&] { DecodeBlock(b); });
    }
  }
}

// Blocks run one after another on the decode thread. Kinds 1 (video), 4 (user data) and 16 (files)
// are handled; any other kind is dropped silently.
void TZNReceivePipeline::DecodeBlock(TBlock& Block) {
  const uint8_t type = static_cast<uint8_t>(Block.DataType);
  if (type == 1) {
    TZNDataItem* item = nullptr;
    // Video state is kept per sending GUID, because a block of bytes may end in the middle of a
    // picture whose rest comes with a later block from the same source.
    for (auto& i : FVideo)
      if (i->HeaderPack.GUIDFrom == Block.HeaderPack.GUIDFrom) item = i.get();
    if (item == nullptr) {
      FVideo.push_back(std::make_unique<TZNDataItem>(Block.DataType, Block.HeaderPack));
      item = FVideo.back().get();
    }
    auto* video = static_cast<TZNVideoDataItem*>(
        item->AddDataBuffer(Block.Bytes.data(), static_cast<int32_t>(Block.Bytes.size()), Block.Info));
    // A null result means there is nothing to decode for this block.
    if (video != nullptr) FDecoder.DecodeVideo(*item, *video);
  } else if (type == 4) {
    if (!FReceiver.OnReceiveUserData) return;
    if (FReceiver.SynchonizedReceiveUserData) {
      // The record carries its own copy of the bytes, since Block is gone by the time posted data
      // is handled.
      auto rec = std::make_unique<TZNCamReceiver::TUserDataRecord>();
      rec->SessionKey = FReceiver.GetSessionKey();
      rec->Data.WriteBuffer(Block.Bytes.data(), static_cast<int64_t>(Block.Bytes.size()));
      rec->Data.SetPosition(0);
      rec->hClient = Block.DataType >> 8;
      rec->HeaderPack = Block.HeaderPack;
      FReceiver.PostUserData(std::move(rec));
    } else {
      vcl::TMemoryStream s;
      s.WriteBuffer(Block.Bytes.data(), static_cast<int64_t>(Block.Bytes.size()));
      s.SetPosition(0);
      const auto& h = Block.HeaderPack;
      // Called directly on the decode thread. The stream is local, so the handler must be done
      // with it on return, and a slow handler holds up video and files.
      FReceiver.OnReceiveUserData(&FReceiver, FReceiver.GetSessionKey(), &s, Block.DataType >> 8, h.GUIDFrom,
                                  h.GUIDTo, h.GUIDGroup, 0);
    }
  } else if (type == 16) {
    DecodeFile(Block);
  }
}

// The data is not copied, only located. A length of 100 with 60 bytes left counts as no piece: the
// position goes back to where the header began.
bool TZNReceivePipeline::ReadFilePiece(vcl::TMemoryStream& Block, TZNFileInfo& Piece, int64_t& Offset,
                                       int64_t& Length) {
  const int64_t start = Block.GetPosition();
  uint32_t count = 0;
  int64_t len = 0;
  // A negative length is refused before the comparison with what is left; otherwise it would pass
  // that test and move the position backwards.
  if (!LoadFileInfo(Piece, Block, count) || Block.Read(&len, 8) != 8 || len < 0 ||
      len > Block.GetSize() - Block.GetPosition()) {
    Block.SetPosition(start);
    return false;
  }
  Offset = Block.GetPosition();
  Length = len;
  Block.SetPosition(Offset + len);
  return true;
}

void TZNReceivePipeline::DecodeFile(TBlock& Block) {
  vcl::TMemoryStream s;
  s.WriteBuffer(Block.Bytes.data(), static_cast<int64_t>(Block.Bytes.size()));
  s.SetPosition(0);
  TZNFileInfo* current = nullptr;
  for (auto& f : FFiles)
    if (f.first == Block.HeaderPack.GUIDFrom) current = &f.second;
  // The pointer into FFiles stays valid through the loop because nothing is added to the vector
  // after this line.
  if (current == nullptr) current = &FFiles.emplace_back(Block.HeaderPack.GUIDFrom, TZNFileInfo{}).second;
  const auto& h = Block.HeaderPack;
  const int32_t hClient = Block.DataType >> 8;
  while (s.GetPosition() < s.GetSize() && !Stopping()) {
    TZNFileInfo piece;
    int64_t at = 0, len = 0;
    if (!ReadFilePiece(s, piece, at, len)) return;  // the rest of the block is no piece
    vcl::TMemoryStream work;
    if (len > 0) work.WriteBuffer(static_cast<const uint8_t*>(s.Memory()) + at, len);
    work.SetPosition(0);
    // A file GUID other than the source's current one starts a new file, and the stored record,
    // its offset included, is replaced. Pieces of two files from one source must therefore not be
    // interleaved, or each change starts the file over.
    const bool first = !(piece.FileGUID == current->FileGUID);
    if (first) {
      *current = piece;
      if (FReceiver.OnReceivingFile) {
        auto rec = std::make_unique<TZNCamReceiver::TFileRecord>();
        rec->SessionKey = FReceiver.GetSessionKey();
        rec->hClient = hClient;
        rec->FileName = piece.FileName;
        rec->TotalFileSize = piece.TotalFileSize;
        rec->HeaderPack = h;
        FReceiver.PostFile(std::move(rec));
      }
    }
    // The data goes straight to the handler on this thread, while the start and end notices are
    // posted as records.
    if (FReceiver.OnReceiveFileData)
      FReceiver.OnReceiveFileData(&FReceiver, FReceiver.GetSessionKey(), piece.FileName, current->FileOffs,
                                  piece.TotalFileSize, &work, hClient, h.GUIDFrom, h.GUIDTo, h.GUIDGroup, 0);
    // The offset is advanced here and not read from later pieces. If a file of 1500 bytes starts
    // at offset 0 and comes as 1000 and 500, the handler sees offsets 0 and 1000, and the sum 1500
    // triggers the completion record.
    current->FileOffs += len;
    if (FReceiver.OnReceivedFile && current->FileOffs == piece.TotalFileSize) {
      auto rec = std::make_unique<TZNCamReceiver::TFileRecord>();
      rec->SessionKey = FReceiver.GetSessionKey();
      rec->hClient = hClient;
      rec->FileName = current->FileName;
      rec->TotalFileSize = current->TotalFileSize;
      rec->HeaderPack = h;
      rec->Complete = true;
      FReceiver.PostFile(std::move(rec));
    }
  }
}

// ---- Frames for the draw thread ----

void TZNReceivePipeline::DrawImages(int32_t Count, const TZNDecodeData* Slots) {
  // The decoder fills its slots from newest to oldest, so counting down queues the frames in order
  // of time. Without a latency, where one frame per source is held, the newest is thus the one
  // left.
  for (int32_t i = Count - 1; i >= 0; --i)
    if (Slots[i].Image && !Slots[i].Image->IsEmpty())
      QueueFrame(Slots[i].HeaderPack, *Slots[i].Image, Slots[i].hClient, Slots[i].StartTime, Slots[i].VideoIndex);
  FDrawWake.notify_one();
}

void TZNReceivePipeline::Draw(const TZNHeaderPack& HeaderPack, TZNXBitmap* Image, int32_t hClient,
                              int64_t StartTime, int64_t, uint16_t VideoIndex) {
  if (Image == nullptr || Image->IsEmpty()) return;
  QueueFrame(HeaderPack, *Image, hClient, StartTime, VideoIndex);
  FDrawWake.notify_one();
}

// The picture is copied before the lock is taken: the decoder goes on to reuse its image, and the
// draw thread need not wait for the copy.
void TZNReceivePipeline::QueueFrame(const TZNHeaderPack& HeaderPack, const TZNXBitmap& Image, int32_t hClient,
                                    int64_t StartTime, uint16_t VideoIndex) {
  auto copy = std::make_unique<TZNXBitmap>();
  copy->AssignZNXBitmap(const_cast<TZNXBitmap*>(&Image));
  std::lock_guard<std::mutex> l(FDrawLock);
  const bool latest = VideoLatency.load() == 0;
  // The limit holds per source GUID and video index, so one busy source cannot push out the frames
  // of another.
  const size_t limit = latest ? 1 : 50;
  size_t held = 0;
  for (auto it = FFrames.begin(); it != FFrames.end();) {
    if (it->HeaderPack.GUIDFrom == HeaderPack.GUIDFrom && it->VideoIndex == VideoIndex && ++held >= limit) {
      it = FFrames.erase(it);  // the source's oldest goes
      --held;
    } else {
      ++it;
    }
  }
  // The first frame of a source ties its StartTime to the local tick count, and DueTime reckons
  // later frames from that pair. All video indexes of one source share the pair.
  auto t = std::find_if(FTimings.begin(), FTimings.end(), [&](auto& e) { return e.first == HeaderPack.GUIDFrom; });
  if (t == FTimings.end()) FTimings.push_back({HeaderPack.GUIDFrom, {ZNXGetTickCount(), StartTime}});
  else if (StartTime < t->second.StartTime)
    t->second = {ZNXGetTickCount(), StartTime};  // the source's clock restarted
  FFrames.push_back({HeaderPack, std::move(copy), hClient, StartTime, VideoIndex});
}

// Takes FDrawLock itself, so callers must not hold it. With a record of ReceiveTime 10000 and
// StartTime 500, a frame with StartTime 740 is due at 10240; the latency is not included and is
// taken off the clock by the callers.
bool TZNReceivePipeline::DueTime(const TFrame& Frame, int64_t& Due) {
  std::lock_guard<std::mutex> l(FDrawLock);
  auto t = std::find_if(FTimings.begin(), FTimings.end(),
                        [&](auto& e) { return e.first == Frame.HeaderPack.GUIDFrom; });
  if (t == FTimings.end()) return false;
  Due = t->second.ReceiveTime + Frame.StartTime - t->second.StartTime;
  return true;
}

void TZNReceivePipeline::DrawLoop() {
  // Frames taken from the queue and waiting to be due; this thread's own.
  std::deque<TFrame> images;
  uint32_t cleared = FClearCount.load();
  int64_t wait = -1;  // ms; -1 without limit, 0 no wait
  for (;;) {
    {
      // Held only while frames are taken over. DisplayFrames runs after its release, since it
      // calls consumers and takes this lock again through DueTime.
      std::unique_lock<std::mutex> l(FDrawLock);
      if (wait < 0)
        FDrawWake.wait(l, [&] { return Stopping() || !FFrames.empty() || FClearCount.load() != cleared; });
      else if (wait > 0)
        FDrawWake.wait_for(l, std::chrono::milliseconds(wait),
                           [&] { return Stopping() || !FFrames.empty() || FClearCount.load() != cleared; });
      if (Stopping()) return;
      // Comes before the queue is taken over: waiting frames predate the Clear and go, while those
      // in FFrames were queued after it and stay.
      if (FClearCount.load() != cleared) {
        cleared = FClearCount.load();
        images.clear();
      }
      // Into the waiting frames, each source keeping as many as the queue did.
      const size_t limit = VideoLatency.load() == 0 ? 1 : 50;
      for (auto& f : FFrames) {
        // Counts the waiting frames of the same source and index; the first match is the oldest,
        // as frames are appended in order.
        size_t held = 0;
        auto oldest = images.end();
        for (auto it = images.begin(); it != images.end(); ++it)
          if (it->HeaderPack.GUIDFrom == f.HeaderPack.GUIDFrom && it->VideoIndex == f.VideoIndex) {
            if (held++ == 0) oldest = it;
          }
        if (held >= limit) images.erase(oldest);
        images.push_back(std::move(f));
      }
      FFrames.clear();
    }
    DisplayFrames(images);
    // The next pass comes when the first waiting frame is due, or with a new frame.
    wait = -1;
    const uint32_t latency = VideoLatency.load();
    if (latency > 0 && !images.empty()) {
      int64_t due = 0;
      if (DueTime(images.front(), due)) {
        // Shifting the clock back by the latency delays every frame by that much. With latency
        // 1000, tick count 11200 and a frame due at 10240, now is 10200 and the thread sleeps 40
        // ms. A sleep lasts at most a minute, and a new frame or a Clear ends it early.
        const int64_t now = ZNXGetTickCount() - latency;
        wait = due > now ? std::min<int64_t>(due - now, 60000) : 0;
      }
    }
  }
}

void TZNReceivePipeline::DisplayFrames(std::deque<TFrame>& Images) {
  const uint32_t latency = VideoLatency.load();
  // Without a latency there is no timing, and all waiting frames go out at once in their order.
  if (latency == 0) {
    for (auto& f : Images) {
      if (Stopping()) return;
      Guarded([&] { OutputFrame(f); });
      FReceiver.GetMotionDetectorProperties()->NeedResizeArea = false;
    }
    Images.clear();
    return;
  }
  const int64_t now = ZNXGetTickCount() - latency;
  auto isDue = [&](const TFrame& f) {
    int64_t due = 0;
    // A frame without a timing record counts as due, so it cannot wait for ever.
    return !DueTime(f, due) || due <= now;
  };
  for (size_t i = 0; i < Images.size();) {
    if (Stopping()) return;
    if (!isDue(Images[i])) {
      ++i;
      continue;
    }
    // The newest due frame of the candidate's source takes its place; older ones go unseen.
    for (size_t j = i + 1; j < Images.size();) {
      const TFrame& f = Images[j];
      if (!(f.HeaderPack.GUIDFrom == Images[i].HeaderPack.GUIDFrom && f.VideoIndex == Images[i].VideoIndex)) {
        ++j;
        continue;
      }
      if (!isDue(f)) break;
      Images[i] = std::move(Images[j]);
      Images.erase(Images.begin() + static_cast<std::ptrdiff_t>(j));
    }
    TFrame frame = std::move(Images[i]);
    // Taken out before it is shown, so a frame whose output fails is not tried again. The index
    // stays, because the next frame moves into this place.
    Images.erase(Images.begin() + static_cast<std::ptrdiff_t>(i));
    Guarded([&] { OutputFrame(frame); });
    FReceiver.GetMotionDetectorProperties()->NeedResizeArea = false;
  }
}

// The caller has checked that OnGetRegions is set. The properties are read under their lock, but
// detection and the event run after its release, so a slow handler does not block changes to the
// settings.
void TZNReceivePipeline::DetectRegions(TZNXBitmap* Frame, const vcl::TGUID& GUIDFrom, uint16_t VideoIndex) {
  TZNMultiMotionDetectorProperties* p = FReceiver.GetMotionDetectorProperties();
  bool run = false, resize = false;
  TZNBoundsTestMode testMode = znstmNone;
  {
    TZNMotionDetectorPropertiesLock lock(p);
    TZNDetectionRegionItem* item = p->GetProperty(GUIDFrom);
    const bool global = p->GetUseGlobalParams();
    // The global switch decides when global parameters are in use or the source has no item;
    // otherwise the item's own switch does.
    run = ((global || item == nullptr) && p->GetSearchRegion()) ||
          (!global && item != nullptr && item->GetSearchRegion());
    if (!run) return;
    // Without an item the global flags stand in for the item's.
    resize = item != nullptr ? item->NeedResizeArea.exchange(false) : p->NeedResizeArea.exchange(false);
    testMode = item != nullptr ? item->GetTestMode() : p->GetTestMode();
  }
  TZNMotionDetector* d = p->GetMotionDetector(GUIDFrom);
  if (d == nullptr) return;
  d->NeedResizeArea = resize;
  d->DetectAndUpdateReference(Frame, testMode);
  FReceiver.OnGetRegions(&FReceiver, Frame, VideoIndex, GUIDFrom, d);
}

// All consumers of a frame are served here in turn on the draw thread: region detection, image
// event, views, senders, recorders. Except for the senders they are lent the same bitmap, so a
// change made by one is seen by those after it.
void TZNReceivePipeline::OutputFrame(TFrame& Frame) {
  TZNXBitmap* b = Frame.Image.get();
  const vcl::TGUID& from = Frame.HeaderPack.GUIDFrom;
  if (SmoothImage.load()) {
    // The source's smoothing window takes the frame and holds the smoothed picture.
    auto s = std::find_if(FSmooth.begin(), FSmooth.end(),
                          [&](const TSmooth& e) { return e.GUID == from && e.VideoIndex == Frame.VideoIndex; });
    if (s == FSmooth.end()) {
      FSmooth.push_back({from, Frame.VideoIndex, std::make_unique<TZNImageWrapper>()});
      s = FSmooth.end() - 1;
      // Smoothing must be switched on before the first frame is assigned, so that this frame
      // already counts in the window.
      s->Image->GetBitmap()->SetSmoothImage(true);
    }
    s->Image->GetBitmap()->AssignZNXBitmap(b);
    b = s->Image->GetBitmap();
  }
  b->Update();
  if (FReceiver.OnGetRegions) Guarded([&] { DetectRegions(b, from, Frame.VideoIndex); });
  std::shared_ptr<const TZNGetImageEvent> event;
  {
    // Only the pointer is copied under the lock; the handler runs without it and may call
    // SetOnGetImage.
    std::lock_guard<std::mutex> l(FEventLock);
    event = FOnGetImage;
  }
  if (event) Guarded([&] { (*event)(&FReceiver, b, Frame.hClient, from, Frame.HeaderPack.GUIDTo, Frame.VideoIndex); });
  FReceiver.GetCamViews().Deliver<IZNCamViewer>([&](IZNCamViewer* v) {
    if (!v->GetFullScreen()) v->ViewerGetImageBMP(&FReceiver, b, from, Frame.VideoIndex, false);
  });
  FReceiver.GetCamSenders().Deliver<TCustomZNSender>([&](TCustomZNSender* s) {
    // Every sender gets a fresh copy (also of a smoothed frame): a sender may rescale the frame
    // it is lent.
    if (!FSenderImg) FSenderImg = std::make_unique<TZNImageWrapper>();
    // Copied anew for each sender, so what one sender does to it reaches neither the next sender
    // nor the recorders below.
    FSenderImg->GetBitmap()->AssignZNXBitmap(b);
    s->SenderGetImage(&FReceiver, FSenderImg.get(), from, Frame.VideoIndex);
  });
  FReceiver.GetCamRecorders().Deliver<IZNCamRecorder>(
      [&](IZNCamRecorder* r) { r->RecorderGetImage(&FReceiver, b, from, Frame.VideoIndex); });
}
