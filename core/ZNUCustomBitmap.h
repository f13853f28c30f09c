#pragma once
// The frame buffer: the one picture type that every component passes to every other. A 32-bit image
// in plain memory (one pixel is A << 24 | R << 16 | G << 8 | B, so the bytes are B, G, R, A; rows
// top-down, stride width * 4, pixel (x, y) is element y * width + x), with two optional companions:
// a bitmap mirror brought up to date on request (TZNXBitmapVcl), and a temporal smoothing mode in
// which assigning a new frame yields the mean of the last three frames.
//
// The frame buffer takes no locks: whoever shares one between threads guards every access.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"

// Kind of BMP that SaveToFile writes.
enum TZNXTypeBitmap : uint8_t { znxtb24, znxtb32 };

class TZNXCustomBitmap : public vcl::TPersistent {
 public:
  // Empty (0 x 0), no mirror, smoothing off.
  TZNXCustomBitmap();
  // Width x Height pixels whose bytes are all 0.
  TZNXCustomBitmap(int32_t Width, int32_t Height);
  // A copy of Source (AssignZNXBitmap).
  explicit TZNXCustomBitmap(TZNXCustomBitmap* Source);
  // Takes the bitmap's picture through AssignBitmap; this base class takes nothing (it stays empty),
  // the mirror classes hold the picture.
  explicit TZNXCustomBitmap(vcl::TBitmap* Bitmap);
  ~TZNXCustomBitmap() override;

  // ---- Persistence ----
  // A frame buffer source is copied (AssignZNXBitmap); other sources assign themselves.
  void Assign(vcl::TPersistent* Source) override;
  // Bitmap into the pixels; this base class does nothing.
  virtual void AssignBitmap(vcl::TBitmap* Bitmap, bool FlipVertical = false, bool Reserved = false);
  // The mirror as it is (nullptr until a mirror class made one).
  virtual vcl::TBitmap* GetBitmap();

  // ---- Size ----
  // Nothing when both equal the current ones; else both set and Resize.
  virtual void SetSize(int32_t Width, int32_t Height);
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  int32_t GetBytesPerLine() const { return FBytesPerLine; }
  // Marks the pixels changed, sets the stride, and when width * height differs from the number of
  // pixels, resizes them (the bytes up to the shorter length kept, new bytes 0; smoothing sums
  // cleared). Sizes must be 0 or more, and width * height * 4 must fit 31 bits
  // (EInvalidGraphicOperation otherwise; nothing changes then).
  void Resize();
  // Pixels: width * height.
  int32_t GetLength() const { return static_cast<int32_t>(Data.size()); }
  // Bytes: stride * height.
  int32_t GetSize() const { return FBytesPerLine * FHeight; }
  vcl::TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  // The first pixel of row Y (unchecked: 0 <= Y < height).
  uint32_t* ScanLine(int32_t Y) { return Data.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth); }
  const uint32_t* ScanLine(int32_t Y) const {
    return Data.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth);
  }
  // The pixel bytes (B, G, R, A each), GetSize() of them.
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(Data.data()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(Data.data()); }
  // The frame buffer has no lock of its own: both do nothing.
  void Lock() {}
  void Unlock() {}

  // ---- Updates ----
  // Pull the mirror into the pixels / push the pixels into the mirror. This base class stamps the
  // update: LastUpdateTickCount := now, UpdateIndex + 1 (0 after 0x7FFFFFFE).
  virtual void UpdateData();
  virtual void UpdateBitmap();
  // With a mirror: Modified set pulls the mirror into the pixels, else ModifiedData set pushes the
  // pixels into it; both flags are cleared in every case.
  void Update();
  void ResetModify() {
    Modified = false;
    ModifiedData = false;
  }

  // ---- Pixels ----
  // Every byte := Value (when there are bytes); marks the pixels changed; clears the smoothing sums.
  void FillData(uint8_t Value);
  // Opaque white: every byte 0xFF.
  void Reset() { FillData(0xFF); }
  // Count bytes from pixel Index on := Value (kept inside the buffer); clears the smoothing sums;
  // the changed mark is left as it is.
  void FillCharEx(int32_t Index, int32_t Count, uint8_t Value);
  // Fills the part of Rect inside the buffer with bytes 0x00 when Color is clNone and 0xFF for every
  // other colour (the colour's value is not used).
  void FillRect(const vcl::TRect& Rect, vcl::TColor Color);
  // A one-pixel outline in ColorToRGB(Color) with A = 0xFF: columns X1 and X2 - 1, rows Y1 and
  // Y2 - 1, each clamped into the buffer.
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, vcl::TColor Color);
  // B, G and R of each pixel := (B + G + R) / 3; alpha kept.
  void Grayscale();
  // B, G, R of each pixel in buffer order, rows unpadded: width * height * 3 bytes.
  std::vector<uint8_t> GetDIB24() const;
  // Reads width * height * 3 bytes in that order into B, G, R of each pixel, A := 0xFF.
  void SetDIB24(const uint8_t* Bits);
  // Width x Height pixels of BitsPerPixel (32, 24, 16 or 15) from rows padded to 4 bytes; BottomUp:
  // the first source row is the last buffer row. 32: B, G, R, A; 24: B, G, R with A := 0xFF; 16: RGB
  // 5-6-5 and 15: RGB 5-5-5 words (blue in the low bits), scaled to 0..255, A := 0xFF. SwapRB
  // exchanges red and blue. Other depths size the buffer and leave its bytes as they were.
  void AssignFromDIB(int32_t BitsPerPixel, int32_t Width, int32_t Height, const void* Bits, bool BottomUp,
                     bool SwapRB);

  // ---- Copying and drawing ----
  // Size and pixels of Source (with smoothing on: the smoothing step with Source as the new frame).
  void AssignZNXBitmap(TZNXCustomBitmap* Source);
  // A bitmap through AssignBitmap; any other graphic is first assigned to a bitmap.
  void AssignGraphic(vcl::TObject* Graphic, bool FlipVertical = false, bool Reserved = false);
  // SourceRect of Source into DestRect of this buffer, scaled when the sizes differ. Only the
  // destination is clipped, so a source drawn partly outside is squeezed into the visible part.
  // With Transparent, source pixels whose value equals TransparentColor are not written.
  void CopyRect(const vcl::TRect& DestRect, TZNXCustomBitmap* Source, const vcl::TRect& SourceRect,
                bool Transparent = false, uint32_t TransparentColor = 0);
  void Draw(int32_t X, int32_t Y, TZNXCustomBitmap* Source, bool Transparent = false, uint32_t TransparentColor = 0);
  void Draw(int32_t X, int32_t Y, vcl::TBitmap* Bitmap, bool Transparent = false, uint32_t TransparentColor = 0);
  void Draw(int32_t X, int32_t Y, vcl::TObject* Graphic, bool Transparent = false, uint32_t TransparentColor = 0);
  void StretchDraw(const vcl::TRect& Rect, TZNXCustomBitmap* Source, bool Transparent = false,
                   uint32_t TransparentColor = 0);
  void StretchDraw(const vcl::TRect& Rect, vcl::TBitmap* Bitmap, bool Transparent = false,
                   uint32_t TransparentColor = 0);

  // ---- Smoothing ----
  bool GetSmoothImage() const { return FSmoothImage; }
  // Only on a change. On: an empty window; off: the kept frames and sums freed.
  void SetSmoothImage(bool Value);
  // Sums sized to the pixel count and zeroed; SmoothCount := 0.
  void ClearSmoothImage();
  // One smoothing step with Frame (of this buffer's size) as the newest frame: the pixels become the
  // mean of the last three frames, restarted from the newest when frames come more than 100 ms
  // apart or more than a tenth of the pixels moved by more than 10 in a channel.
  void UpdateSmoothImage(TZNXCustomBitmap* Frame);

  // ---- Files and streams ----
  // BMP layouts of this library: 24-bit (file header, 40-byte information header, then from the last
  // pixel back to the first the bytes R, G, B, rows unpadded) and 32-bit (124-byte information header
  // with bit fields, R, G, B, A per pixel). The reader takes both back from the stream's position
  // (A := 0); it raises EInvalidGraphic, leaving the buffer as it was, for anything else: another
  // signature or header size, a size that is not positive or above 8192 * 8192 pixels, or pixels
  // that the stream does not hold. Headers cut short raise the stream's EReadError.
  void SaveToStream(vcl::TStream* Stream);
  void SaveToStream32bit(vcl::TStream* Stream);
  void LoadFromStream(vcl::TStream* Stream);
  // Writes the file (created, or replaced when it exists) in the 24- or 32-bit layout.
  void SaveToFile(const std::string& FileName, TZNXTypeBitmap Kind = znxtb24);
  void LoadFromFile(const std::string& FileName);

  // ---- State ----
  int64_t UpdateTime = 0;                              // tick of the last smoothing step
  std::vector<std::unique_ptr<TZNXCustomBitmap>> ListImg;  // kept frames of the smoothing window
  std::vector<uint64_t> SumData;                       // per pixel four 16-bit sums B, G, R, A
  int32_t SmoothCount = 0;                             // frames in the sums, 0 to 3
  bool Modified = false;                               // the mirror changed: pull it into the pixels
  bool ModifiedData = false;                           // the pixels changed: the mirror is stale
  int64_t LastUpdateTickCount = 0;                     // tick of creation and of each update stamp
  int32_t UpdateIndex = 0;                             // count of update stamps
  std::vector<uint32_t> Data;                          // width * height pixels

 protected:
  void UpdateInfo();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBytesPerLine = 0;
  std::unique_ptr<vcl::TBitmap> FBitmap;
  bool FSmoothImage = false;

 private:
  void CopyScaled(const vcl::TRect& D, TZNXCustomBitmap* Source, const vcl::TRect& S, bool Transparent,
                  uint32_t TransparentColor);
};
