/*
 * Serves pictures drawn by the application as a camera source with one fixed device. Static
 * initialisation registers a factory that makes the worker suspended; each NextFrame call then
 * handles one picture, from sizing Frame through the application's handler and the brightness step
 * to CamDrawImage. The frame size is shared between threads: SetVideoResolution writes it,
 * NextFrame and the size getters read it, all under FSizeLock.
 */
#include "devices/ZNUUserVideoPlayer.h"

#include <exception>

#include "core/ZNUBitmap.h"
#include "core/ZNUFormatInfo.h"
#include "core/ZNUGraphicFuncs.h"

namespace {

constexpr const char* kUserDeviceName = "User mode";
constexpr const char* kUserAlias = "User player";

TZNCustomBase* MakeUserVideoPlayer(const std::string& SourceFileName, vcl::TObject* Camera) {
  return new TZNUserVideoPlayer(true, SourceFileName, Camera);
}

// The camera's application-frames device type plays through this worker.
const bool gRegistered = [] {
  // A worker already registered for this device type stays in place; the factory is added only
  // when the slot is empty.
  if (ZNGetCamFrameClockWorker(zndtUserData) == nullptr) ZNRegisterCamFrameClockWorker(zndtUserData, MakeUserVideoPlayer);
  return true;
}();

}  // namespace

TZNUserVideoPlayer::TZNUserVideoPlayer(bool CreateSuspended, const std::string& /*Name*/, vcl::TObject* Owner)
    : TZNCustomBase(CreateSuspended, kUserAlias, Owner) {
  FAlias = kUserAlias;
  (void)gRegistered;
}

// The worker thread runs NextFrame, which uses FSizeLock and the size fields, so it has to end
// before these members are destroyed.
TZNUserVideoPlayer::~TZNUserVideoPlayer() { TerminateAndWait(); }

void TZNUserVideoPlayer::NextFrame() {
  if (FAborting.load()) {
    StopVideo();
    return;
  }
  auto* cam = dynamic_cast<IZNFrameClockOwner*>(ZNCamera);
  if (cam == nullptr) return;
  const TZNImageEvent onNewImage = cam->GetOnNewImage();
  if (!onNewImage) return;
  auto* errorOwner = dynamic_cast<IZNThreadErrorOwner*>(ZNCamera);
  const TZNCamErrorEvent onError = errorOwner != nullptr ? errorOwner->GetOnError() : TZNCamErrorEvent{};
  {
    // Width and height are read as one pair, so a resolution change cannot mix an old width with a
    // new height. The lock is released before the handler runs, so the handler may call
    // SetVideoResolution or the getters without blocking itself.
    std::lock_guard<std::mutex> lock(FSizeLock);
    Frame->SetSize(ResWidth, ResHeight);
  }
  try {
    onNewImage(ZNCamera, Frame.get());
  } catch (const std::exception& e) {
    bool critical = false;
    if (onError) onError(ZNCamera, zncesUserPlayer, -1, e.what(), critical);
    return;
  } catch (...) {
    bool critical = false;
    if (onError) onError(ZNCamera, zncesUserPlayer, -1, "unknown exception", critical);
    return;
  }
  const int32_t brightness = FBrightness.load(), contrast = FContrast.load();
  if (brightness != 96 || contrast != 4) BrightnessContrast(Frame.get(), brightness, contrast);
  // The handler may have run for a long time; a worker told to end meanwhile no longer draws into
  // the camera.
  if (Terminated()) return;
  cam->CamDrawImage(Frame.get(), 0);
  if (DebugDataRead) DebugDataRead(ZNCamera, Frame->GetSize(), kUserAlias);
}

int32_t TZNUserVideoPlayer::GetVideoDeviceCount() { return 1; }

std::string TZNUserVideoPlayer::GetVideoDeviceList(int32_t) { return kUserDeviceName; }

void TZNUserVideoPlayer::SetVideoDeviceIndex(int32_t) { FVideoDeviceIndex.store(0); }

void TZNUserVideoPlayer::SetVideoDevice(int32_t) { FVideoDeviceIndex.store(0); }

void TZNUserVideoPlayer::SetVideoResolution(TZNVideoResolution Value) {
  if (Value == FVideoResolution) return;
  FVideoResolution = Value;
  int32_t w = 0, h = 0;
  GetSizeFromResolution(Value, w, h);
  // znDefault names no size: the frames keep the default 160 x 120 instead of being empty.
  if (w <= 0 || h <= 0) {
    w = 160;
    h = 120;
  }
  std::lock_guard<std::mutex> lock(FSizeLock);
  ResWidth = w;
  ResHeight = h;
}

int32_t TZNUserVideoPlayer::GetFrameWidth() {
  std::lock_guard<std::mutex> lock(FSizeLock);
  return ResWidth;
}

int32_t TZNUserVideoPlayer::GetFrameHeight() {
  std::lock_guard<std::mutex> lock(FSizeLock);
  return ResHeight;
}

void TZNUserVideoPlayer::CreateVideoDeviceList() {
  if (!FVideoDeviceList) FVideoDeviceList = std::make_unique<vcl::TStringList>();
  FVideoDeviceList->Clear();
  FVideoDeviceList->Add(kUserDeviceName);
}

void TZNUserVideoPlayer::FillVideoDeviceList(vcl::TStrings* List) {
  if (List == nullptr) return;
  List->Clear();
  // Before CreateVideoDeviceList has run there is no list to copy, and the caller's list is left
  // empty.
  if (FVideoDeviceList) List->AddStrings(FVideoDeviceList.get());
}
