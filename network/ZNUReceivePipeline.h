// The receive pipeline: turns the blocks the receiver's packet reader reassembles into what the
// receiver's consumers get. Three threads in a row: the input thread plays sound at once and
// passes the rest on; the decode thread decodes video, user data and file pieces; the draw thread
// keeps decoded frames until they are due and hands each to the views, senders, recorders and
// the image event. Commands are decoded on the reader's thread and posted to the receiver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/ZNUReceivedVideo.h"
#include "network/ZNUReceiver.h"

class TZNReceivePipeline final : public IZNReceivedBlockSink, public IZNDecodedFrameSink {
 public:
  // The pipeline of Receiver (not owned); its threads start at once.
  explicit TZNReceivePipeline(TZNCamReceiver& Receiver);
  // Stops and joins the threads; what is queued goes.
  ~TZNReceivePipeline();
  TZNReceivePipeline(const TZNReceivePipeline&) = delete;
  TZNReceivePipeline& operator=(const TZNReceivePipeline&) = delete;

  // IZNReceivedBlockSink (the reader's threads).
  void LockPipeline() override { FPipelineLock.lock(); }
  void UnlockPipeline() override { FPipelineLock.unlock(); }
  void CopyFrom(uint16_t DataType, const TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data, int64_t Position,
                const TZNInfo& Info) override;
  bool IsFileBufferTooLarge(const TZNHeaderPack& HeaderPack, uint64_t Limit) override;

  // IZNDecodedFrameSink (the decode thread).
  void DrawImages(int32_t Count, const TZNDecodeData* Slots) override;
  void Draw(const TZNHeaderPack& HeaderPack, TZNXBitmap* Image, int32_t hClient, int64_t StartTime, int64_t DiffTime,
            uint16_t VideoIndex) override;
  uint32_t GetVideoLatency() const override { return VideoLatency.load(); }
  bool HasConsumers() const override;

  // Settings, read by the threads without a lock.
  std::atomic<uint32_t> VideoLatency{1000};
  // Frames are smoothed (the mean of the last three frames of each source and video index)
  // before they go out.
  std::atomic<bool> SmoothImage{false};
  TZNReceivedVideoDecoder& GetVideoDecoder() { return FDecoder; }
  // The image event, on the draw thread; may be set while frames go out.
  void SetOnGetImage(TZNGetImageEvent Event);

  // Drops everything queued in the three threads, the pending video bytes and the frames waiting
  // to go out; each thread lets go of its share at its next pass.
  void Clear();

  // The peak level of a sound block for audio viewers: 127 + the largest |sample| (16 bits: its
  // high byte; 8 bits: the distance from 128), at most 255.
  static uint16_t AudioLevel(const uint8_t* Bytes, int32_t Size, TZNBitsPerSample Bits);

  // One sound block found by ScanAudioBlocks; Bytes points into the scanned memory.
  struct TAudioBlock {
    int64_t StartTime;
    uint32_t Duration;
    const uint8_t* Bytes;
    uint32_t Size;
  };
  // The sound blocks of Bytes in order ("AUB", n, start time, duration, n bytes, n, "AUE"): a
  // place where markers or lengths disagree is passed by one byte, a block cut at the end is
  // dropped. Stop (when given) is asked before every place.
  static void ScanAudioBlocks(const uint8_t* Bytes, int64_t Size, const std::function<void(const TAudioBlock&)>& Found,
                              const std::function<bool()>& Stop = {});
  // The file piece at Block's position (its header, the length L, L bytes): Piece and the place
  // and length of its bytes in Block, whose position moves past it. False, the position kept,
  // when no whole piece starts there.
  static bool ReadFilePiece(vcl::TMemoryStream& Block, TZNFileInfo& Piece, int64_t& Offset, int64_t& Length);

 private:
  struct TBlock {
    uint16_t DataType;
    TZNHeaderPack HeaderPack;
    TZNInfo Info;
    std::vector<uint8_t> Bytes;
  };
  struct TFrame {
    TZNHeaderPack HeaderPack;
    std::unique_ptr<TZNXBitmap> Image;
    int32_t hClient;
    int64_t StartTime;
    uint16_t VideoIndex;
  };
  struct TTiming {
    int64_t ReceiveTime;
    int64_t StartTime;
  };
  struct TSmooth {
    vcl::TGUID GUID;
    uint16_t VideoIndex;
    std::unique_ptr<TZNImageWrapper> Image;
  };

  void InputLoop();
  void DecodeLoop();
  void DrawLoop();
  void DecodeCommands(const TZNHeaderPack& HeaderPack, const uint8_t* Bytes, int64_t Size, uint16_t MediaIndex);
  void DecodeAudio(const TBlock& Block);
  void PlayAudio(const TBlock& Block, int32_t Size, int64_t StartTime, uint32_t Duration);
  void DecodeBlock(TBlock& Block);
  void DecodeFile(TBlock& Block);
  void QueueFrame(const TZNHeaderPack& HeaderPack, const TZNXBitmap& Image, int32_t hClient, int64_t StartTime,
                  uint16_t VideoIndex);
  // Of Images, the frames due now go out, of several due frames of one source the newest.
  void DisplayFrames(std::deque<TFrame>& Images);
  void OutputFrame(TFrame& Frame);
  void DetectRegions(TZNXBitmap* Frame, const vcl::TGUID& GUIDFrom, uint16_t VideoIndex);
  // The due time of a frame on the local clock; false when its source has no timing record.
  bool DueTime(const TFrame& Frame, int64_t& Due);
  bool Stopping() const { return FStop.load(); }

  TZNCamReceiver& FReceiver;
  std::mutex FPipelineLock;
  std::atomic<bool> FStop{false};
  std::atomic<uint32_t> FClearCount{0};  // Clear calls; each thread drops its share on a change

  std::mutex FEventLock;  // guards FOnGetImage
  std::shared_ptr<const TZNGetImageEvent> FOnGetImage;
  std::atomic<bool> FHasImageEvent{false};

  std::mutex FInputLock;  // guards FInput, FInputFileBytes
  std::condition_variable FInputWake;
  std::deque<TBlock> FInput;
  uint64_t FInputFileBytes = 0;

  std::mutex FDecodeLock;  // guards FDecodeQueue, FDecodeFileBytes
  std::condition_variable FDecodeWake;
  std::deque<TBlock> FDecodeQueue;
  uint64_t FDecodeFileBytes = 0;

  // Decode thread only.
  TZNReceivedVideoDecoder FDecoder{*this};
  std::vector<std::unique_ptr<TZNDataItem>> FVideo;  // per source, video pending bytes and state
  std::vector<std::pair<vcl::TGUID, TZNFileInfo>> FFiles;  // per source, the file being received
  uint32_t FDecodeCleared = 0;                             // decode thread: the Clear count seen
  vcl::TMemoryStream FTrack;                               // input thread: one sound block
  std::vector<std::pair<vcl::TGUID, uint16_t>> FAudioSources;  // input thread: sources played

  std::mutex FDrawLock;  // guards FFrames, FTimings
  std::condition_variable FDrawWake;
  std::deque<TFrame> FFrames;
  std::vector<std::pair<vcl::TGUID, TTiming>> FTimings;
  std::unique_ptr<TZNImageWrapper> FSenderImg;  // draw thread
  std::vector<TSmooth> FSmooth;                  // draw thread: one smoothing image per source

  std::thread FInputThread, FDecodeThread, FDrawThread;
};
