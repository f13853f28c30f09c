// Decoding of received video: full-frame blocks newest first in batches paced by the display
// delay, and change blocks applied region by region onto each source's picture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/ZNUBitmap.h"
#include "core/ZNUImg.h"
#include "core/ZNUType.h"
#include "core/ZNUTypesThreads.h"
#include "core/ZNUWavelet.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"

// The little-endian Int64 at p.
inline int64_t ZNGetLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

// Where decoded frames go (the draw side of the receive pipeline).
class IZNDecodedFrameSink {
 public:
  // The first Count slots of a batch, slot 0 the newest.
  virtual void DrawImages(int32_t Count, const TZNDecodeData* Slots) = 0;
  // One frame of a change-block source; the sink keeps a copy of Image.
  virtual void Draw(const TZNHeaderPack& HeaderPack, TZNXBitmap* Image, int32_t hClient, int64_t StartTime,
                    int64_t DiffTime, uint16_t VideoIndex) = 0;
  // The display delay in ms that paces a batch.
  virtual uint32_t GetVideoLatency() const = 0;
  // Whether anybody would see a frame (views, senders, recorders or an image event).
  virtual bool HasConsumers() const = 0;

 protected:
  ~IZNDecodedFrameSink() = default;
};

// Decodes the pending video bytes of one source at a time; one per decoding thread (its decoders,
// slots and scratch stream are reused from buffer to buffer). Not thread-safe.
class TZNReceivedVideoDecoder {
 public:
  static constexpr int32_t cSlotCount = 100;           // frames kept per batch; one more is scratch
  static constexpr uint32_t cMaxIncompleteBlock = 0x800000;
  static constexpr int32_t cMinChangeBlock = 37;       // header 33 bytes and the end marker

  explicit TZNReceivedVideoDecoder(IZNDecodedFrameSink& Sink);
  ~TZNReceivedVideoDecoder();
  TZNReceivedVideoDecoder(const TZNReceivedVideoDecoder&) = delete;
  TZNReceivedVideoDecoder& operator=(const TZNReceivedVideoDecoder&) = delete;

  // Works off Video's pending bytes (the sub-item of Item): what can't be used yet stays in
  // Video.Data, what never can is dropped. The client handle of a frame is Item.Key shr 8.
  void DecodeVideo(TZNDataItem& Item, TZNVideoDataItem& Video);

  // Background of change-block pictures; clNone keeps the last picture under the regions.
  vcl::TColor Color = vcl::clNone;
  // Decode and show every region, whatever the chain of difference modes.
  bool IgnoreCorruptedFrames = false;
  // Change-block pictures larger than this are refused (the block is consumed, nothing drawn).
  int32_t MaxPictureWidth = 8192;
  int32_t MaxPictureHeight = 8192;
  // Called once per decoded frame.
  std::function<void()> OnFPS;
  // Sees every encoded image before it is decoded; may replace its bytes and its format code.
  TZNDecodeVideoEvent OnDecodeVideo;
  vcl::TObject* EventSender = nullptr;
  // Polled during the scans; True stops them.
  std::function<bool()> Terminated;

  // Frames decoded in the current full-frame batch.
  int32_t GetDataCount() const { return FDataCount; }

 private:
  void DecodeFull(TZNDataItem& Item, TZNVideoDataItem& Video, uint8_t Format, const char* Begin, const char* End);
  // The offset from which Video.Data's bytes stay; -1 empties it.
  int64_t DecodeChange(TZNDataItem& Item, TZNVideoDataItem& Video);
  // Decodes one image of format code Format into Target; False when nothing was decoded.
  bool DecodeImage(uint8_t Format, vcl::TMemoryStream& Stream, int32_t Size, TZNXBitmap& Target);
  void AddImageToList(const TZNHeaderPack& HeaderPack, int32_t hClient, int64_t StartTime, int64_t DiffTime,
                      uint16_t VideoIndex);
  TZNXBitmap* GetCurDImage();
  bool Stopped() const { return Terminated && Terminated(); }

  IZNDecodedFrameSink& FSink;
  int32_t FDataCount = 0;
  std::array<TZNDecodeData, cSlotCount + 1> FSlots;
  TZNImageWrapper FImg;
  TWavelet FWavelet;
  vcl::TMemoryStream FImgStream;
  TZNXBitmap FRegion;  // the decoded image of one region
};

// The difference image D drawn onto P at (X, Y) over W x H: each colour byte becomes
// old + 2 D - 255, clipped to 0..255, alpha 255. Nothing unless the rectangle lies inside P and D
// is at least W wide and H high. True when applied.
bool ZNAddDifferenceImage(int32_t X, int32_t Y, int32_t W, TZNXBitmap& P, const TZNXBitmap& D, int32_t H);
