// Decoding of received video blocks.
#include "network/ZNUReceivedVideo.h"

#include <algorithm>
#include <cstring>

#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/PngImage.h"

namespace {

using vcl::GetLE16;
using vcl::GetLE32;

// Cuts the buffered bytes of a video source into blocks and turns them into pictures for the frame
// sink. DecodeVideo chooses by encoding: whole images are searched from the end of the buffer
// backwards and handed over as a set, while change blocks are read forwards and patched onto a
// picture kept in the video item. Bytes of a block that is not complete yet stay in the buffer for
// the next call. Slots, region image and image stream are reused from call to call, so a decoder
// serves one thread at a time.
constexpr int64_t cFullHeader = 23;   // marker 3, length 4, StartTime 8, DiffTime 8
constexpr int64_t cFullTrailer = 7;   // length 4, marker 3
// Marker at 0, block length at 8, width and height at 12 and 14, the two times at 16 and 24, the
// frame number at 32.
constexpr int64_t cChangeHeader = 33;
// Left, top, width, height and change number of 2 bytes each, a format byte and a 4-byte data
// length: 10 + 1 + 4.
constexpr int64_t cRegionHeader = 15;

// Keeps the bytes of S from Offset on (moved to its start); Offset < 0 or at the end empties it.
void KeepFrom(vcl::TMemoryStream& S, int64_t Offset) {
  const int64_t size = S.GetSize();
  if (Offset < 0 || Offset >= size) {
    S.SetSize(0);
    return;
  }
  if (Offset > 0) {
    auto* p = static_cast<uint8_t*>(S.Memory());
    // The ranges may overlap, which memmove allows and memcpy does not: keeping from 30 of 100
    // bytes moves 70 bytes down by 30.
    std::memmove(p, p + Offset, static_cast<size_t>(size - Offset));
    S.SetSize(size - Offset);
  }
  // The position is left at the end, where further bytes are to be appended.
  S.SetPosition(S.GetSize());
}

// Image drawn onto P with its top-left corner at (X, Y), clipped to P.
void DrawClipped(TZNXBitmap& P, const TZNXBitmap& Image, int32_t X, int32_t Y) {
  const int32_t x0 = std::max(X, 0), y0 = std::max(Y, 0);
  // An image 30 wide at X = 90 on a picture 100 wide is cut to columns 90 to 99. With a negative X
  // the copy starts inside the image, at column -X.
  const int32_t x1 = std::min(P.GetWidth(), X + Image.GetWidth());
  const int32_t y1 = std::min(P.GetHeight(), Y + Image.GetHeight());
  if (x1 <= x0 || y1 <= y0) return;
  for (int32_t y = y0; y < y1; ++y)
    std::memcpy(P.ScanLine(y) + x0, Image.ScanLine(y - Y) + (x0 - X), static_cast<size_t>(x1 - x0) * 4);
  P.UpdateData();
}

void Fill(TZNXBitmap& P, vcl::TColor Color) {
  const auto rgb = static_cast<uint32_t>(vcl::ColorToRGB(Color));
  // TColor is 0x00BBGGRR; pixels are B, G, R, A in memory.
  const uint32_t px = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  const int32_t w = P.GetWidth();
  for (int32_t y = 0; y < P.GetHeight(); ++y) std::fill_n(P.ScanLine(y), w, px);
  P.UpdateData();
}

}  // namespace

// Everything is checked before the first pixel is written, so on false P is unchanged. D may be
// larger than W by H; its top-left part is used.
bool ZNAddDifferenceImage(int32_t X, int32_t Y, int32_t W, TZNXBitmap& P, const TZNXBitmap& D, int32_t H) {
  // Sums are 64-bit, so large coordinates cannot overflow and pass the bounds test.
  if (X < 0 || Y < 0 || W <= 0 || H <= 0 || static_cast<int64_t>(X) + W > P.GetWidth() ||
      static_cast<int64_t>(Y) + H > P.GetHeight() || D.GetWidth() < W || D.GetHeight() < H)
    return false;
  for (int32_t y = 0; y < H; ++y) {
    auto* o = reinterpret_cast<uint8_t*>(P.ScanLine(Y + y) + X);
    const auto* d = reinterpret_cast<const uint8_t*>(D.ScanLine(y));
    for (int32_t i = 0; i < W * 4; i += 4) {
      // Differences are stored halved around the middle of the byte range: an old value of 100
      // with a difference of 140 becomes 100 + 280 - 255 = 125. Results outside 0 to 255 are
      // clamped.
      for (int c = 0; c < 3; ++c) o[i + c] = static_cast<uint8_t>(std::clamp(o[i + c] + 2 * d[i + c] - 255, 0, 255));
      o[i + 3] = 255;
    }
  }
  P.UpdateData();
  return true;
}

TZNReceivedVideoDecoder::TZNReceivedVideoDecoder(IZNDecodedFrameSink& Sink) : FSink(Sink) {}
TZNReceivedVideoDecoder::~TZNReceivedVideoDecoder() = default;

TZNXBitmap* TZNReceivedVideoDecoder::GetCurDImage() {
  // When all slots are taken, the index is cSlotCount itself, a spare place for images that are
  // decoded but not counted. FSlots must therefore have at least cSlotCount + 1 elements.
  auto& slot = FSlots[static_cast<size_t>(std::min(FDataCount, cSlotCount))];
  if (!slot.Image) slot.Image = std::make_unique<TZNXBitmap>();
  return slot.Image.get();
}

// Commits the image just decoded into GetCurDImage's slot. If decoding fails this is not called,
// and the next image reuses the same slot.
void TZNReceivedVideoDecoder::AddImageToList(const TZNHeaderPack& HeaderPack, int32_t hClient, int64_t StartTime,
                                             int64_t DiffTime, uint16_t VideoIndex) {
  // Reported before the limit is tested, so images beyond the last slot count for the frame rate
  // too.
  if (OnFPS) OnFPS();
  if (FDataCount >= cSlotCount) return;
  auto& slot = FSlots[static_cast<size_t>(FDataCount)];
  slot.HeaderPack = HeaderPack;
  slot.hClient = hClient;
  slot.StartTime = StartTime;
  slot.DiffTime = DiffTime;
  slot.VideoIndex = VideoIndex;
  ++FDataCount;
}

// Errors are turned into false, so one broken image costs only itself and the scan for further
// blocks goes on.
bool TZNReceivedVideoDecoder::DecodeImage(uint8_t Format, vcl::TMemoryStream& Stream, int32_t Size,
                                          TZNXBitmap& Target) {
  try {
    switch (Format) {
      case 1:
        if (!FImg.LoadFromStream(&Stream, Size, &Target)) return false;
        break;
      case 2:
        FWavelet.ReadHWLFromStream(&Stream);
        Target.Assign(FWavelet.GetBitmapHWL());
        break;
      case 3:
        Target.LoadFromStream(&Stream);
        break;
      case 4: {
        vcl::TPngImage png;
        png.LoadFromStream(&Stream);
        if (png.GetWidth() < 1) return false;
        vcl::TBitmap bmp;
        bmp.Assign(&png);
        Target.AssignBitmap(&bmp);
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    return false;  // the image is lost
  }
  // A decoder that ends without an error but leaves an empty picture counts as failed too.
  return Target.GetWidth() >= 1 && Target.GetHeight() >= 1;
}

void TZNReceivedVideoDecoder::DecodeVideo(TZNDataItem& Item, TZNVideoDataItem& Video) {
  vcl::TMemoryStream& S = Video.Data;
  S.SetPosition(S.GetSize());
  switch (Video.VideoInfo.Encoding) {
    case znetJPEG: DecodeFull(Item, Video, 1, SOI_JPEG, EOI_JPEG); return;
    case znetHWL: DecodeFull(Item, Video, 2, SOI_HWL, EOI_HWL); return;
    case znetBMP: DecodeFull(Item, Video, 3, SOI_BMP, EOI_BMP); return;
    case znetPNG: DecodeFull(Item, Video, 4, SOI_PNG, EOI_PNG); return;
    default: break;
  }
  // Offset from which bytes are kept; -1 keeps none. DecodeFull returned above, since it trims the
  // buffer itself.
  int64_t keep = -1;
  try {
    keep = DecodeChange(Item, Video);
  } catch (...) {
    keep = -1;  // any error empties the buffer
  }
  KeepFrom(S, keep);
}

void TZNReceivedVideoDecoder::DecodeFull(TZNDataItem& Item, TZNVideoDataItem& Video, uint8_t Format,
                                         const char* Begin, const char* End) {
  vcl::TMemoryStream& S = Video.Data;
  const auto* buf = static_cast<const uint8_t*>(S.Memory());
  const int64_t size = S.GetSize();
  const int32_t hClient = Item.Key >> 8;
  const bool consumers = FSink.HasConsumers();
  // Starts a new set; the slot images stay allocated and are overwritten.
  FDataCount = 0;
  int64_t lastEnd = -1;
  // Going backwards meets the newest image first, so if the slots run out, the oldest images are
  // left out.
  for (int64_t p = size - 3; p >= 0 && !Stopped(); --p) {
    if (std::memcmp(buf + p, End, 3) != 0) continue;
    // The last end marker marks what is used up, even if its block turns out to be invalid.
    lastEnd = std::max(lastEnd, p);
    if (p < 4) continue;
    const int64_t n = GetLE32(buf + p - 4);
    // Start of the block, worked back from its end marker: with n = 1000 and the marker at 1027 it
    // is 0, and the data fills 23 to 1022. Both markers and both copies of the length must agree,
    // which rules out marker bytes that merely occur inside image data.
    const int64_t b = p - n - (cFullHeader + 4);
    if (n == 0 || b < 0 || std::memcmp(buf + b, Begin, 3) != 0 || GetLE32(buf + b + 3) != n ||
        b + cFullHeader + n + cFullTrailer > size)
      continue;
    // Without consumers the decoding is skipped, but the scan goes on, so the buffer is still
    // emptied and cannot grow.
    if (!consumers) continue;
    FImgStream.SetSize(0);
    FImgStream.WriteBuffer(buf + b + cFullHeader, n);
    FImgStream.SetPosition(0);
    const int64_t start = ZNGetLE64(buf + b + 7);
    const int64_t diff = ZNGetLE64(buf + b + 15);
    uint8_t format = Format;
    if (OnDecodeVideo) {
      OnDecodeVideo(EventSender, &FImgStream, format);
      FImgStream.SetPosition(0);
    }
    TZNXBitmap* image = GetCurDImage();
    if (DecodeImage(format, FImgStream, static_cast<int32_t>(FImgStream.GetSize()), *image))
      AddImageToList(Item.HeaderPack, hClient, start, diff, static_cast<uint16_t>(Video.MediaIndex));
  }
  if (lastEnd < 0) return;  // no block has ended yet
  // Pacing: the newest frames whose summed intervals fit into the display delay.
  const uint32_t latency = FSink.GetVideoLatency();
  // The frame that takes the sum over the latency is still included: intervals of 400 each with a
  // latency of 1000 give 3 frames, the sum being 1200. A zero interval ends the count at its
  // frame, and a latency of 0 leaves just the newest.
  int32_t count = FDataCount;
  int64_t sum = 0;
  for (int32_t k = 0; k < FDataCount; ++k) {
    sum += FSlots[static_cast<size_t>(k)].DiffTime;
    if (FSlots[static_cast<size_t>(k)].DiffTime == 0 || sum > static_cast<int64_t>(latency)) {
      count = k + 1;
      break;
    }
  }
  FSink.DrawImages(count, FSlots.data());
  KeepFrom(S, lastEnd + 3);
}

// Returns the offset up to which the buffer is used up, or -1 to drop it all. C is that offset,
// pos the reading place, and H0 the end of the last finished block.
int64_t TZNReceivedVideoDecoder::DecodeChange(TZNDataItem& Item, TZNVideoDataItem& Video) {
  vcl::TMemoryStream& S = Video.Data;
  const auto* buf = static_cast<const uint8_t*>(S.Memory());
  const int64_t size = S.GetSize();
  if (size < 12) return -1;
  const int32_t hClient = Item.Key >> 8;
  const bool hwl = Video.VideoInfo.Encoding == znetHWLChange;
  int64_t C = 0, H0 = 0, pos = 0;
  while (size - pos > 12 && !Stopped()) {
    if (std::memcmp(buf + pos, ZNU_BEGINIMG, 4) != 0) {
      C = pos + 1;
      pos = C;
      continue;
    }
    const int64_t start = pos;
    const int64_t len = GetLE32(buf + start + 8);
    // In this encoding one block must fill everything after the last finished one; any other
    // length drops the buffer.
    if (hwl && size - H0 != len) return -1;
    if (start + len > size) {
      if (len > cMaxIncompleteBlock) C = start + 4;  // never completes: the marker is given up
      return C;
    }
    // A marker whose length or end does not fit is taken for chance bytes; the search goes on
    // behind its 4 bytes.
    if (len < cMinChangeBlock || std::memcmp(buf + start + len - 4, ZNU_ENDIMG, 4) != 0) {
      C = std::min(start + 4, size);
      pos = C;
      continue;
    }
    C = std::max(C, start + 12);
    const int32_t fw = GetLE16(buf + start + 12), fh = GetLE16(buf + start + 14);
    const int64_t startTime = ZNGetLE64(buf + start + 16), diffTime = ZNGetLE64(buf + start + 24);
    const uint8_t K = buf[start + 32];
    const int64_t blockEnd = start + len;
    if (fw < 1 || fh < 1 || fw > MaxPictureWidth || fh > MaxPictureHeight) {
      C = pos = blockEnd;  // a picture size out of bounds: the block is consumed, nothing drawn
      H0 = C;
      continue;
    }
    // The picture persists in the video item between calls, because difference regions build on
    // the one before.
    TZNXBitmap& P = *Video.GetLastImg();
    if (P.GetWidth() != fw || P.GetHeight() != fh) P.SetSize(fw, fh);
    // With a colour set, each block starts from a plain picture and shows just its own regions.
    if (Color != vcl::clNone) Fill(P, Color);
    bool corrupted = false;
    pos = start + cChangeHeader;
    while (pos < blockEnd) {
      if (pos + 4 <= size && std::memcmp(buf + pos, ZNU_ENDIMG, 4) == 0) {
        C = std::max(C, pos + 4);
        H0 = C;
        pos = C;
        break;
      }
      const int64_t d = pos + cRegionHeader;
      // The last 4 bytes of a block belong to its end marker, so neither a region's header nor its
      // data may reach into them.
      if (d > blockEnd - 4) return std::max(pos, C);  // a region header overrunning its block
      const uint8_t* r = buf + pos;
      const int32_t X = GetLE16(r), Y = GetLE16(r + 2), W = GetLE16(r + 4), H = GetLE16(r + 6);
      const uint8_t F = r[8];
      const uint16_t change = GetLE16(r + 9);
      // Read as signed, so a length of 2 GiB or more turns negative and is refused on the next
      // line.
      const int64_t m = static_cast<int32_t>(GetLE32(r + 11));
      if (m <= 0 || d + m > blockEnd - 4) return std::max(d, C);
      const bool full = change == 0 && W == fw && H == fh;
      if (full) Video.NumFrame = K;
      // A difference fits only onto the state it was made from: same frame number, and a change
      // number equal to the last one applied or one higher. After change 4, regions numbered 4 or
      // 5 are accepted, and 6 breaks the chain.
      const bool continuity = IgnoreCorruptedFrames || (!full && Video.NumFrame == K &&
                                                        (change == Video.ChangedImg || change == Video.ChangedImg + 1));
      bool decoded = false, applied = false;
      // Once the chain has broken, other regions are skipped without decoding until a full one has
      // been decoded.
      if (IgnoreCorruptedFrames || Video.IsFirstChangedImg || full) {
        uint8_t format = F;
        vcl::TMemoryStream region;
        region.WriteBuffer(buf + d, m);
        if (OnDecodeVideo) OnDecodeVideo(EventSender, &region, format);
        region.SetPosition(0);
        if (DecodeImage(format, region, static_cast<int32_t>(region.GetSize()), FRegion)) {
          if (change == 0) {
            DrawClipped(P, FRegion, X, Y);
            decoded = applied = true;
          } else if (continuity) {
            ZNAddDifferenceImage(X, Y, W, P, FRegion, H);
            decoded = applied = true;
          } else {
            Video.IsFirstChangedImg = false;  // the chain broke: only full regions from now on
            corrupted = true;
          }
        }
      }
      pos = std::min(d + m, size);
      // Advances only for a region really applied. If change 5 cannot be decoded the number stays
      // at 4, so change 6 is then recognised as a break.
      if (applied) Video.ChangedImg = change;
      Video.IsFirstChangedImg = Video.IsFirstChangedImg || decoded;
      C = pos;
    }
    C = pos;
    // Regions were applied even without consumers, so a consumer that joins later gets a current
    // picture. A picture whose chain broke in this block is not handed on.
    if (!FSink.HasConsumers() || (corrupted && !IgnoreCorruptedFrames)) continue;
    if (OnFPS) OnFPS();
    P.Update();
    // The sink gets the persistent picture itself, which the next block alters, so it has to copy
    // what it wants to keep.
    FSink.Draw(Item.HeaderPack, &P, hClient, startTime, diffTime, static_cast<uint16_t>(Video.MediaIndex));
  }
  return C;
}
