// The sender's video: full-frame blocks, the change path with its mirror of the receiver's
// picture, rescaling and smoothing, and the image records.
#include <algorithm>
#include <cstring>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUSender.h"
#include "network/ZNUSenderWire.h"

namespace {

// Offset of the first region: marker 4, CRC 4, size 4, width 2, height 2, time 8, interval 8 and
// frame number 1 make 33. DecodeRegions starts reading here, so this has to change together with
// WriteChangeHeader.
constexpr int32_t cChangeHeaderSize = 33;
// X, Y, W and H at 2 bytes each, format 1, mode 2 and data length 4 make 15, in the order
// AddToBufferRegion writes them.
constexpr int32_t cRegionHeaderSize = 15;

using znsender::Put16;
using znsender::Put32;
using znsender::Put64;
// Overwrites four bytes already in the stream, low byte first, without moving the write position,
// so a length or CRC can be filled in once it is known. At + 4 must not pass the end of the
// written data.
void Patch32(vcl::TMemoryStream& S, int64_t At, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(S.Memory()) + At;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct TFullFrameFormat {
  const char* Begin;
  const char* End;
  TZNEncodingType Encoding;
};
// By format code 1 JPEG, 2 HWL, 3 BMP, 4 PNG.
const TFullFrameFormat cFullFrame[5] = {
    {nullptr, nullptr, znetJPEG}, {SOI_JPEG, EOI_JPEG, znetJPEG}, {SOI_HWL, EOI_HWL, znetHWL},
    {SOI_BMP, EOI_BMP, znetBMP},  {SOI_PNG, EOI_PNG, znetPNG},
};

// The rectangle (X, Y, W, H) of Source into Target (sized W x H).
void CopyOut(const TZNXBitmap& Source, int32_t X, int32_t Y, int32_t W, int32_t H, TZNXBitmap& Target) {
  Target.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y)
    std::memcpy(Target.ScanLine(y), Source.ScanLine(Y + y) + X, static_cast<size_t>(W) * 4);
}

// The picture Image (or its W x H corner) drawn into Target at (X, Y), clipped to Target; in
// difference mode each colour byte is restored as R + 2 D - 255, clipped to 0..255.
void DrawRegion(TZNXBitmap& Target, const TZNXBitmap& Image, int32_t X, int32_t Y, int32_t W, int32_t H,
                bool Difference) {
  // The width is the smallest of the requested one, the decoded picture's and the room right of X:
  // at X = 600 in a target 640 wide, at most 40 columns are drawn.
  const int32_t w = std::min({W, Image.GetWidth(), Target.GetWidth() - X});
  const int32_t h = std::min({H, Image.GetHeight(), Target.GetHeight() - Y});
  if (X < 0 || Y < 0 || w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = reinterpret_cast<uint8_t*>(Target.ScanLine(Y + y) + X);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Image.ScanLine(y));
    if (!Difference) {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
      continue;
    }
    // With R = 50 and a new value of 101 the stored D is 153, and 50 + 306 - 255 gives 101 back.
    // For 100 it is 152, which gives 99: halving makes an even difference come back one too low.
    // Alpha is not touched.
    for (int32_t x = 0; x < w * 4; x += 4)
      for (int c = 0; c < 3; ++c) d[x + c] = static_cast<uint8_t>(std::clamp(d[x + c] + 2 * s[x + c] - 255, 0, 255));
  }
}

// The 3 x 3 mean of the colour bytes, in place, top to bottom and left to right; the last row,
// the last column and alpha stay.
void Blur(TZNXBitmap& Frame) {
  const int32_t w = Frame.GetWidth();
  const int32_t h = Frame.GetHeight();
  if (w < 2 || h < 2) return;
  uint8_t* px = Frame.Bytes();
  const size_t stride = static_cast<size_t>(w) * 4;
  // The means overwrite their own input, so a pixel averages neighbours above and to the left that
  // are already smoothed. Another scan order would give another picture.
  for (int32_t y = 0; y <= h - 2; ++y) {
    // Rows are held to 0..h - 2, so the last row is not even read, while the last column still
    // counts as a neighbour. With h = 10, y = 0 takes rows 0, 0, 1 and y = 8 takes 7, 8, 8.
    const int32_t rows[3] = {std::max(y - 1, 0), y, std::min(y + 1, h - 2)};
    for (int32_t x = 0; x <= w - 2; ++x) {
      const int32_t cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, w - 1)};
      for (int c = 0; c < 3; ++c) {
        int32_t sum = 0;
        for (int32_t r : rows)
          for (int32_t k : cols) sum += px[static_cast<size_t>(r) * stride + static_cast<size_t>(k) * 4 + c];
        px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(sum / 9);
      }
    }
  }
}

// Empties the stream first, which lets the record's streams be reused from frame to frame. CRC and
// size go in as zeros for FinishChangeBlock to fill. W and H travel as 16 bits, so they must not
// exceed 65535.
void WriteChangeHeader(vcl::TMemoryStream& S, int32_t W, int32_t H, int64_t Time, int64_t Interval, uint8_t Frame) {
  S.SetSize(0);
  S.WriteBuffer(ZNU_BEGINIMG, 4);
  Put32(S, 0);
  Put32(S, 0);
  Put16(S, static_cast<uint16_t>(W));
  Put16(S, static_cast<uint16_t>(H));
  Put64(S, Time);
  Put64(S, Interval);
  const uint8_t f = Frame;
  S.WriteBuffer(&f, 1);
}

// CRC (computed with the CRC and size fields 0) and total size.
void FinishChangeBlock(vcl::TMemoryStream& S) {
  const auto size = static_cast<uint32_t>(S.GetSize());
  Patch32(S, 4, 0);
  Patch32(S, 8, 0);
  const uint32_t crc = Crc32(static_cast<const char*>(static_cast<const void*>(S.Memory())), size);
  Patch32(S, 4, crc);
  Patch32(S, 8, size);
  S.SetPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Image records
// ---------------------------------------------------------------------------------------------

TZNImageInfo::TZNImageInfo(const vcl::TGUID& GUID, uint16_t Index) : nGUID(GUID), VideoIndex(Index) {}

bool TZNImageInfo::IsSendFullImage(uint32_t I, uint16_t J) {
  const bool need = IsNeedSendFullFrame.exchange(false);
  return need || OldBufferSingleFrame == 0 || (I > 0 && FullFrameCounter >= I) ||
         (J > 0 && FrameDifferenceCounter >= J) || ZNXGetTickCount() - LastTime > 5000;
}

void TZNImageInfo::ResetCounter() {
  FullFrameCounter = 0;
  FrameDifferenceCounter = 0;
}

// FrameDifferenceCounter is also the mode of the next regions. With J = 3 a sent full picture
// leaves it at 1, two change blocks go out with modes 1 and 2, and at 3 a full picture is due
// again. With J = 0 it is not raised, so after a reset regions carry plain pixels.
void TZNImageInfo::IncCounter(uint32_t I, uint16_t J) {
  if (I > 0) ++FullFrameCounter;
  if (J > 0) ++FrameDifferenceCounter;
}

// Search and creation share one lock, so two threads asking for the same pair get the same record.
// Records are held by unique_ptr: growth of the list does not move them, and the returned pointer
// outlives the lock for as long as the record stays listed.
TZNImageInfo* TZNImageInfoList::GetImageInfo(const vcl::TGUID& GUID, uint16_t Index) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& r : FItems)
    if (r->nGUID == GUID && r->VideoIndex == Index) return r.get();
  FItems.push_back(std::make_unique<TZNImageInfo>(GUID, Index));
  FItems.back()->MotionDetector.SetParameters(FParams);
  return FItems.back().get();
}

int32_t TZNImageInfoList::IndexOf(const vcl::TGUID& GUID, uint16_t Index) {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->nGUID == GUID && FItems[i]->VideoIndex == Index) return static_cast<int32_t>(i);
  return -1;
}

int32_t TZNImageInfoList::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

void TZNImageInfoList::SetNeedSendFullFrame() {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& r : FItems) r->IsNeedSendFullFrame.store(true);
}

// Marks the records of this GUID under all their video indexes. A string that cannot be converted
// is ignored.
void TZNImageInfoList::SetNeedSendFullFrameByGUID(const std::string& GUID) {
  vcl::TGUID g{};
  try {
    g = StringToGUIDA(GUID);
  } catch (...) {
    return;
  }
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& r : FItems)
    if (r->nGUID == g) r->IsNeedSendFullFrame.store(true);
}

void TZNImageInfoList::SetParameters(const TZNMotionDetectorParameters& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FParams = Value;
  // The detectors take new parameters over at their next detection.
  for (auto& r : FItems) r->MotionDetector.SetParameters(Value);
}

TZNMotionDetectorParameters TZNImageInfoList::GetParameters() {
  std::lock_guard<std::mutex> lock(FLock);
  return FParams;
}

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

uint8_t TZNCamSender::FormatOf(TZNEncodingType Encoding) const {
  switch (Encoding) {
    case znetJPEG:
    case znetJPEGChange: return 1;
    case znetHWL:
    case znetHWLChange: return 2;
    case znetBMP:
    case znetBMPChange: return 3;
    case znetPNG:
    case znetPNGChange: return 4;
    // 0 tells AddToBufferRegion to pick a format by size.
    default: return 0;
  }
}

bool TZNCamSender::EncodeImage(uint8_t Format, TZNXBitmap* Frame, TZNImageInfo* Info, vcl::TMemoryStream& Out,
                               uint16_t Index, TZNImageWrapper* Coder) {
  const int32_t q = std::clamp(CompressionQuality.load(), 1, 100);
  vcl::TMemoryStream scratch;
  // With a handler set, the coded bytes go to a stream of their own, so the handler sees the
  // picture alone and not the header bytes already in Out.
  vcl::TMemoryStream& target = OnEncodeVideo ? scratch : Out;
  switch (Format) {
    case 1: {
      // The caller's coder is used when its bitmap is this very frame, which saves a copy. Regions
      // are local bitmaps, so their pixels are copied into the record's coder.
      TZNImageWrapper* coder = Coder != nullptr && Coder->GetBitmap() == Frame ? Coder : &Info->Jpg;
      TZNXBitmap* jb = coder->GetBitmap();
      if (jb != Frame) {
        jb->SetSize(Frame->GetWidth(), Frame->GetHeight());
        std::memcpy(jb->Bytes(), Frame->Bytes(), static_cast<size_t>(Frame->GetSize()));
      }
      if (!coder->SaveToStream(&target, nullptr, q)) return false;
      break;
    }
    case 2:
      Info->Wavelet.SetSourceImage(Frame);
      Info->Wavelet.SetDefault();
      Info->Wavelet.SetCompressionQuality(q);
      Info->Wavelet.WriteHWLToStream(&target);
      break;
    case 3:
      Frame->SaveToStream(&target);
      break;
    case 4:
      FPng.Assign(Frame->GetBitmap());
      // Maps quality 1..100 to level 0..9, for example 50 to 4 and 100 to 9.
      FPng.SetCompressionLevel((q - 1) / 10);
      FPng.SaveToStream(&target);
      break;
    default:
      return false;
  }
  if (OnEncodeVideo) {
    int32_t size = static_cast<int32_t>(scratch.GetSize());
    OnEncodeVideo(this, &scratch, size, Index, Format);
    // Keeps the handler's length within what the scratch stream holds. A length of 0 adds nothing,
    // and the call still returns true.
    size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(scratch.GetSize()));
    if (size > 0) Out.WriteBuffer(scratch.Memory(), size);
  }
  return true;
}

// Starts from the raw size as BMP and moves on only to something strictly smaller: raw 16384, JPEG
// 3000 and PNG 2500 give 4. HWL is not tried. The trial streams are dropped, so EncodeImage codes
// the chosen format once more.
uint8_t TZNCamSender::BestSize(TZNXBitmap* Frame, TZNImageInfo* Info) {
  uint8_t best = 3;
  int64_t size = static_cast<int64_t>(Frame->GetBytesPerLine()) * Frame->GetHeight();
  const int32_t q = std::clamp(CompressionQuality.load(), 1, 100);
  vcl::TMemoryStream jpg;
  TZNXBitmap* jb = Info->Jpg.GetBitmap();
  if (jb != Frame) {
    jb->SetSize(Frame->GetWidth(), Frame->GetHeight());
    std::memcpy(jb->Bytes(), Frame->Bytes(), static_cast<size_t>(Frame->GetSize()));
  }
  if (Info->Jpg.SaveToStream(&jpg, nullptr, q) && size > jpg.GetSize()) {
    best = 1;
    size = jpg.GetSize();
  }
  vcl::TMemoryStream png;
  FPng.Assign(Frame->GetBitmap());
  FPng.SetCompressionLevel((q - 1) / 10);
  FPng.SaveToStream(&png);
  if (size > png.GetSize()) best = 4;
  return best;
}

// True means the block was handed on, not that it arrived. BreakImage relies on this result before
// it moves its reference pictures to a new full picture.
bool TZNCamSender::SendVideoStream(uint16_t MediaIndex, TZNEncodingType Encoding, vcl::TMemoryStream& Block) {
  if (!FActive.load() || !GetSendMediaTypes().Contains(znmtVideo)) return false;
  vcl::TGUID from, to, group;
  GetGuids("", "", from, to, group);
  TZNInfo info;
  info.MediaIndex = MediaIndex;
  info.VideoInfo.Encoding = Encoding;
  Block.SetPosition(0);
  if (FTCPConnectionType == zntcpReceiverToSender) {
    // A block a pull connection took counts as sent.
    std::lock_guard<std::mutex> lock(FListenerLock);
    return FSenderListen && FSenderListen->SendStream(Block, 1, info, from, to, group) > 0;
  }
  // One lock spans fetching, filling and starting the thread, so no other holder of it can get in
  // between.
  std::lock_guard<std::mutex> lock(FRegistryLock);
  TZNSendStreamThread* t = FetchThread(1, MediaIndex, true);
  if (t == nullptr) return false;  // the last pass is still busy
  const int32_t r = t->CopyStream(Block, from, to, group, info);
  StartThread(t);
  return r == 0;
}

// Layout: marker 3, length 4, time 8, interval 8, image, length again, marker 3. An image of 1000
// bytes makes 23 + 1000 + 4 + 3 = 1030. Format must be 1 to 4, as it indexes the table; a frame
// that fails to encode is not sent.
void TZNCamSender::SendVideoFull(uint8_t Format, TZNImageWrapper* Image, TZNImageInfo* Info, uint16_t Index) {
  const TFullFrameFormat& f = cFullFrame[Format];
  vcl::TMemoryStream block;
  block.WriteBuffer(f.Begin, 3);
  Put32(block, 0);
  Put64(block, GetTickCountSinceStart());
  Put64(block, GetDiffTickCountVideo());
  if (!EncodeImage(Format, Image->GetBitmap(), Info, block, Index, Image)) return;
  // Taken before the second length is appended, while everything past the 23 header bytes is still
  // image data.
  const auto n = static_cast<uint32_t>(block.GetSize() - 23);
  Put32(block, n);
  block.WriteBuffer(f.End, 3);
  Patch32(block, 3, n);
  SendVideoStream(Index, f.Encoding, block);
}

// Shrinks the frame in place by way of GetBt, so the caller's picture itself has the new size
// afterwards.
void TZNCamSender::RescaleFrame(TZNXBitmap* Frame, TZNImageInfo* Info) {
  static constexpr int32_t cBox[7][2] = {{0, 0}, {160, 120}, {320, 240}, {640, 480}, {1024, 768}, {1280, 720}, {1900, 1280}};
  const TZNVideoResolution res = VideoResolution.load();
  TZNVideoSource* source = FVideoSource.load();
  if (res == znDefault || source == nullptr || Frame->IsEmpty()) return;
  if (source->GetOptimalVideoResolution(Frame->GetWidth(), Frame->GetHeight()) < res) return;  // never enlarged
  // The resolution value is the row number, so the enumeration and cBox must keep the same order.
  const int32_t W = cBox[res][0];
  const int32_t H = cBox[res][1];
  const int32_t w = Frame->GetWidth();
  const int32_t h = Frame->GetHeight();
  int32_t nw, nh;
  // The side that exceeds its box more sets the scale, which keeps the proportions. For 1920 x
  // 1080 in 640 x 480, 3 is greater than 2.25, so the result is 640 wide and 1080 * 640 / 1920 =
  // 360 high.
  if (static_cast<double>(w) / W > static_cast<double>(h) / H) {
    nw = W;
    nh = h * W / w;
  } else {
    nw = w * H / h;
    nh = H;
  }
  if ((nw == w && nh == h) || nw < 1 || nh < 1) return;
  Info->GetBt.SetSize(nw, nh);
  Info->GetBt.StretchDraw(vcl::TRect{0, 0, nw, nh}, Frame);
  Frame->SetSize(nw, nh);
  std::memcpy(Frame->Bytes(), Info->GetBt.Bytes(), static_cast<size_t>(Frame->GetSize()));
}

void TZNCamSender::SenderGetImage(vcl::TObject* Sender, TZNImageWrapper* Image, const vcl::TGUID& GUID,
                                  uint16_t Index) {
  if (IsDesigning() || !FActive.load() || Image == nullptr || !GetSendMediaTypes().Contains(znmtVideo)) return;
  try {
    const uint16_t m = FindVideoIndex(Sender);
    if (!PassesSourceFilter(m, GUID, Index, false)) return;
    TZNXBitmap* frame = Image->GetBitmap();
    if (frame == nullptr || frame->IsEmpty()) return;
    vcl::TGUID from, to, group;
    GetGuids("", "", from, to, group);
    TZNImageInfo* info = FImageInfoList.GetImageInfo(from, m);
    // The record is its own lock, held until the send is done, so its pictures, streams and
    // counters serve one thread at a time. It is taken before FCSSendImage; the reverse order
    // elsewhere could deadlock.
    std::lock_guard<TZNImageInfo> record(*info);
    RescaleFrame(frame, info);
    // FPng is shared by all sources, so encoding needs this lock on top of the record's. Rescaling
    // uses only the record's bitmap and stays outside.
    std::lock_guard<std::mutex> lock(FCSSendImage);
    // Asked again because the sender may have been stopped while this thread waited for the locks.
    if (!FActive.load()) return;
    const TZNEncodingType enc = FEncoding.load();
    switch (enc) {
      case znetJPEG:
      case znetHWL:
      case znetBMP:
      case znetPNG:
        SendVideoFull(FormatOf(enc), Image, info, m);
        break;
      case znetMixFormat:
        SendVideoFull(BestSize(frame, info), Image, info, m);
        break;
      default:
        SendImageEx(frame, info, m);
        break;
    }
  } catch (...) {
    // A coder's failure drops the frame; the source's thread goes on.
  }
}

// ---------------------------------------------------------------------------------------------
// The change path
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SendImageEx(TZNXBitmap* Frame, TZNImageInfo* Info, uint16_t Index) {
  Info->AData.SetPosition(0);
  const int32_t w = Frame->GetWidth();
  const int32_t h = Frame->GetHeight();
  // Must come before BreakImage, which refuses a frame whose size differs from OldSendBt.
  for (TZNXBitmap* b : {&Info->OldSendBt, &Info->RealSendBt})
    if (b->GetWidth() != w || b->GetHeight() != h) {
      b->SetSize(w, h);
      b->FillData(0);
    }
  BreakImage(Frame, Info, Index);
}

// Appends one region, header and coded picture, at the end of Out. An area less than 2 pixels wide
// or high writes nothing and returns false. Whole forces mode 0, which means plain pixels.
bool TZNCamSender::AddToBufferRegion(TZNImageInfo* Info, int32_t X, int32_t Y, int32_t W, int32_t H,
                                     TZNXBitmap* Frame, vcl::TMemoryStream& Out, uint16_t Index, bool Whole) {
  if (W < 2 || H < 2) return false;
  const uint16_t mode = Whole ? 0 : Info->FrameDifferenceCounter;
  TZNXBitmap region;
  CopyOut(*Frame, X, Y, W, H, region);
  if (mode != 0) {
    // (F - R + 255) div 2 per colour byte against what the receiver shows; alpha 255.
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* d = reinterpret_cast<uint8_t*>(region.ScanLine(y));
      const uint8_t* r = reinterpret_cast<const uint8_t*>(Info->RealSendBt.ScanLine(Y + y) + X);
      for (int32_t x = 0; x < W * 4; x += 4) {
        // A difference of -255..255 becomes 0..510 and halves to 0..255, so it fits a byte. As it
        // is taken against RealSendBt and not the last source frame, losses of earlier blocks are
        // corrected when the area is sent again instead of adding up.
        for (int c = 0; c < 3; ++c) d[x + c] = static_cast<uint8_t>((d[x + c] - r[x + c] + 255) / 2);
        d[x + 3] = 255;
      }
    }
  }
  uint8_t format = FormatOf(FEncoding.load());
  if (format == 0) format = BestSize(&region, Info);
  Put16(Out, static_cast<uint16_t>(X));
  Put16(Out, static_cast<uint16_t>(Y));
  Put16(Out, static_cast<uint16_t>(W));
  Put16(Out, static_cast<uint16_t>(H));
  Out.WriteBuffer(&format, 1);
  Put16(Out, mode);
  // The length is known only after coding, so a zero holds its place; the 4 subtracted below is
  // the field itself.
  const int64_t lenAt = Out.GetPosition();
  Put32(Out, 0);
  EncodeImage(format, &region, Info, Out, Index);
  Patch32(Out, lenAt, static_cast<uint32_t>(Out.GetPosition() - lenAt - 4));
  return true;
}

// Sends either the regions that changed or the whole picture as one region, and nothing when no
// region was added. OldSendBt is what the detector compares with, RealSendBt what differences are
// coded against; the two drift apart through coding losses, so neither can stand in for the other.
bool TZNCamSender::BreakImage(TZNXBitmap* Frame, TZNImageInfo* Info, uint16_t Index) {
  const int32_t w = Frame->GetWidth();
  const int32_t h = Frame->GetHeight();
  if (Frame->IsEmpty() || w != Info->OldSendBt.GetWidth() || h != Info->OldSendBt.GetHeight()) return false;
  const int64_t time = GetTickCountSinceStart();
  const int64_t interval = GetDiffTickCountVideo();
  const int32_t F = Info->NumFrame;
  if (w != Info->OldWidth || h != Info->OldHeight) {
    Info->IsNeedSendFullFrame.store(true);
    Info->OldWidth = w;
    Info->OldHeight = h;
  }
  // Comes before detection so that detector, coders and reference pictures all work on the same
  // smoothed pixels.
  if (FilterBlur.load()) Blur(*Frame);
  const uint32_t I = FullFrameInterval.load();
  const uint16_t J = FrameDifferenceInterval.load();
  const TZNBoundsTestMode testMode = Info->MotionDetector.GetTestMode();
  // In a test mode IsSendFullImage is not called at all, so a pending request survives until
  // testing ends.
  const bool full = testMode == znstmNone && Info->IsSendFullImage(I, J);
  int32_t regions = 0;
  vcl::TMemoryStream& data = Info->AData;
  if (full) {
    Info->ResetCounter();
  } else {
    WriteChangeHeader(data, w, h, time, interval, static_cast<uint8_t>(F));
    TZNXBitmap* mask = nullptr;
    const int32_t n = Info->MotionDetector.DetectChanges(Frame, &Info->OldSendBt, mask);
    // The mask comes back through the reference and belongs to this method; the holder frees it
    // even when a coder throws.
    std::unique_ptr<TZNXBitmap> maskOwner(mask);
    if (testMode != znstmNone && mask != nullptr) {
      if (AddToBufferRegion(Info, 0, 0, w, h, mask, data, Index, true)) regions = 1;
      std::memcpy(Info->OldSendBt.Bytes(), Frame->Bytes(), static_cast<size_t>(Frame->GetSize()));
    } else {
      for (int32_t i = 0; i < n; ++i) {
        if (!Info->MotionDetector.IsRectValid(i)) continue;
        vcl::TRect r = Info->MotionDetector.GetRect(i);
        // Keeps the row copies inside the frame. A rectangle wholly outside collapses to zero
        // width or height and is skipped.
        r.Left = std::clamp(r.Left, 0, w);
        r.Right = std::clamp(r.Right, 0, w);
        r.Top = std::clamp(r.Top, 0, h);
        r.Bottom = std::clamp(r.Bottom, 0, h);
        const int32_t rw = r.Right - r.Left;
        const int32_t rh = r.Bottom - r.Top;
        if (rw <= 0 || rh <= 0) continue;
        if (AddToBufferRegion(Info, r.Left, r.Top, rw, rh, Frame, data, Index, false)) ++regions;
        // Only reported rectangles are taken over, so a slow change elsewhere keeps growing
        // against the old pixels until the detector reports it.
        for (int32_t y = r.Top; y < r.Bottom; ++y)
          std::memcpy(Info->OldSendBt.ScanLine(y) + r.Left, Frame->ScanLine(y) + r.Left, static_cast<size_t>(rw) * 4);
      }
    }
    data.WriteBuffer(ZNU_ENDIMG, 4);
  }
  // Runs 0..253 and then starts at 0 again. Change blocks carry F, the number of the last full
  // picture handed on; a full block carries the next one.
  const int32_t next = (F + 1) % 254;
  // Changes that outgrow the last full block are given up for a full picture: 45000 bytes of
  // regions against 40000 send the whole frame.
  const bool sendFull = full || (regions > 0 && data.GetSize() > Info->OldBufferSingleFrame);
  const TZNEncodingType enc = FEncoding.load();
  if (testMode == znstmNone && sendFull) {
    vcl::TMemoryStream& single = Info->SingleImageStream;
    WriteChangeHeader(single, w, h, time, interval, static_cast<uint8_t>(next));
    AddToBufferRegion(Info, 0, 0, w, h, Frame, single, Index, true);
    single.WriteBuffer(ZNU_ENDIMG, 4);
    Info->OldBufferSingleFrame = single.GetSize();
    FinishChangeBlock(single);
    // If the block was not handed on, the number and both reference pictures stay as they are, and
    // the next full picture tries the same number.
    if (SendVideoStream(Index, enc, single)) {
      const size_t bytes = static_cast<size_t>(Frame->GetSize());
      std::memcpy(Info->RealSendBt.Bytes(), Frame->Bytes(), bytes);
      std::memcpy(Info->OldSendBt.Bytes(), Frame->Bytes(), bytes);
      Info->NumFrame = next;
      Info->ResetCounter();
      Info->IncCounter(I, J);
    }
  } else if (!full && regions > 0) {
    FinishChangeBlock(data);
    SendVideoStream(Index, enc, data);
    // Decoding the finished block, instead of copying Frame, gives the mirror the same rounding
    // and coding losses that a decoder of these bytes gets.
    DecodeRegions(Info, data);
    Info->IncCounter(I, J);
  }
  Info->LastTime = ZNXGetTickCount();
  return true;
}

void TZNCamSender::DecodeRegions(TZNImageInfo* Info, vcl::TMemoryStream& Block) {
  const uint8_t* p = static_cast<const uint8_t*>(Block.Memory());
  const int64_t size = Block.GetSize();
  int64_t pos = cChangeHeaderSize;
  TZNXBitmap image;
  while (pos + cRegionHeaderSize <= size && std::memcmp(p + pos, ZNU_ENDIMG, 4) != 0) {
    const int32_t X = Get16(p + pos), Y = Get16(p + pos + 2), W = Get16(p + pos + 4), H = Get16(p + pos + 6);
    const uint8_t format = p[pos + 8];
    const bool difference = Get16(p + pos + 9) != 0;
    const int64_t m = Get32(p + pos + 11);
    // Without a usable length the next header cannot be found, so the walk ends here.
    if (m == 0 || pos + cRegionHeaderSize + m > size) break;
    vcl::TMemoryStream img;
    img.WriteBuffer(p + pos + cRegionHeaderSize, m);
    img.SetPosition(0);
    bool ok = true;
    try {
      switch (format) {
        case 1: ok = Info->Jpg.LoadFromStream(&img, static_cast<int32_t>(m), &image); break;
        case 2:
          Info->Wavelet.ReadHWLFromStream(&img);
          image.Assign(Info->Wavelet.GetBitmapHWL());
          break;
        case 3: image.LoadFromStream(&img); break;
        case 4: {
          vcl::TPngImage png;
          png.LoadFromStream(&img);
          vcl::TBitmap bmp;
          bmp.Assign(&png);
          image.AssignBitmap(&bmp);
          break;
        }
        default: ok = false;
      }
    } catch (...) {
      ok = false;  // the rectangle stays as it was
    }
    if (ok) DrawRegion(Info->RealSendBt, image, X, Y, W, H, difference);
    // Moves on even after a failed decode, so the regions behind it are still drawn.
    pos += cRegionHeaderSize + m;
  }
}
