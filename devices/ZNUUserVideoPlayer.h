#pragma once
// The application-frames worker: a video source whose pictures the application draws. At the
// camera's frame rate it sizes the frame to the camera's resolution, lends it to the camera's
// OnNewImage handler on this worker thread, adjusts brightness and contrast (unless the pair is
// 96/4, which leaves the application's pixels as drawn) and hands it to the camera. Without an
// OnNewImage handler nothing is produced.
//
// The library registers this worker for the camera's zndtUserData device type. An exception
// raised by the handler does not leave the thread: the frame is dropped and the camera's OnError
// fires with zncesUserPlayer, code -1 and the exception's text.

#include <cstdint>
#include <mutex>
#include <string>

#include "core/ZNUCustomBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Strings.h"

class TZNUserVideoPlayer : public TZNCustomBase {
 public:
  TZNUserVideoPlayer(bool CreateSuspended, const std::string& Name, vcl::TObject* Owner);
  ~TZNUserVideoPlayer() override;

  void NextFrame() override;
  // One device, "User mode".
  int32_t GetVideoDeviceCount() override;
  std::string GetVideoDeviceList(int32_t Index) override;
  // The device index is 0 whatever Index is.
  void SetVideoDeviceIndex(int32_t Index) override;
  void SetVideoDevice(int32_t Index) override;
  // A new resolution sets the frame size of the next frames; the same one changes nothing.
  // znDefault gives 160 x 120.
  void SetVideoResolution(TZNVideoResolution Value) override;
  void CreateVideoDeviceList() override;
  void FillVideoDeviceList(vcl::TStrings* List) override;

  // The frame size the next tick uses.
  int32_t GetFrameWidth();
  int32_t GetFrameHeight();

 private:
  std::mutex FSizeLock;  // ResWidth and ResHeight: set on the caller's thread, read each tick
};
