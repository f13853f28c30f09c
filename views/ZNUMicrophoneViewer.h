#pragma once
// TZNMicrophoneView: the sound-level meter, a narrow control that shows the loudness of one sound
// stream as a bar growing from the left (horizontal) or from the bottom (vertical), in one of four
// styles. Levels arrive on the provider's thread (0 no data, 128 silence, the distance from 128
// the loudness); the view stores them and, for a level that differs from the stored one, asks the
// main thread to repaint through the messaging thread. The bar length is worked out when the
// level changes: (|level - 128| * side) >> 7 pixels, the side being the height (vertical) or the
// width (horizontal).

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/ZNUBitmap.h"
#include "views/ZNUAudioViewer.h"


using TZNMicrophonePaintEvent = std::function<void(vcl::TObject* Sender, int32_t Level)>;

// The repaint request the view posts to itself.
inline constexpr uint32_t ZNM_MICROPHONEPAINT = 1024;

class TZNMicrophoneView : public TZNAudioViewer {
 public:
  // 10 x 200, histogram style, vertical, background clWindow.
  explicit TZNMicrophoneView(vcl::TComponent* AOwner);
  ~TZNMicrophoneView() override;

  // Any thread: stamps the time and, for a level that differs from the stored one, stores it
  // and posts a repaint (unless updates are locked).
  void GetViewerAudio(vcl::TObject* Sender, uint16_t ALevel) override;
  int64_t GetTimeOfLastData() override { return FTimeOfLastData.load(); }
  int32_t GetLevel() override { return FLevel.load(); }
  // When different: stores it and, with the control on a parent, works out the bar length.
  void SetLevel(int32_t Value) override;
  int32_t GetLevelPix() const { return FLevelPix.load(); }
  // When different: stores it and repaints (the bar length is kept until the next level).
  void SetOrientation(TZNMicrophoneOrientation Value) override;

  TZNMicrophoneStyle GetStyle() const { return FStyle; }
  void SetStyle(TZNMicrophoneStyle Value);

  void Draw(vcl::TCanvas* ACanvas, int32_t OffX, int32_t OffY) override;
  // The bar of Len pixels with the control's top-left corner at (X, Y), clipped to the meter.
  void DrawVolumeH(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y);
  void DrawVolumeV(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y);
  // The meter drawn into Img at the control's size (the picture a texture is made from).
  void DrawAudioViewerImg(TZNXBitmap* Img);

  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void SetParent(vcl::TWinControl* Value) override;

  TZNMicrophonePaintEvent OnPaint;
  vcl::TNotifyEvent OnPainting;  // kept for owners; the view never calls it

 protected:
  bool CustomDraw(vcl::TCanvas* Canvas) override;

 private:
  void PostRepaint();
  void DrawBar(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y, bool Horizontal);

  std::atomic<int64_t> FTimeOfLastData{0};
  std::atomic<int32_t> FLevel{0};
  std::atomic<int32_t> FLevelPix{0};
  TZNMicrophoneStyle FStyle = znmpsHistogram;
  bool FMessagesRegistered = false;
  // The geometry a provider's thread reads, kept up to date by the main thread.
  std::atomic<int32_t> FSafeWidth{0};
  std::atomic<int32_t> FSafeHeight{0};
  std::atomic<bool> FSafeHasParent{false};
};
