// The camera's frame output: the entry point of finished frames, the settings handed to the draw
// stage, the registration of consumers under the display lock, snapshots and the frame rate.

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUImg.h"
#include "platform/vcl/System.h"

// Reaches the draw stage through the data thread and its decoder. Either may be missing, so
// callers test the result for nullptr. The pointer is borrowed: the decoder's smart pointer keeps
// the ownership.
TZNDrawImage* TZNCamera::Paint() const {
  if (FGetDataThread == nullptr || FGetDataThread->Decode == nullptr) return nullptr;
  return FGetDataThread->Decode->paint.get();
}

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

void TZNCamera::CamDrawImage(TZNXBitmap* Image, double Time) {
  TZNDrawImage* paint = Paint();
  if (paint == nullptr || Image == nullptr) return;
  // The frame is handed over before FFPSLock is taken, so a caller of GetFPS does not wait for the
  // draw stage.
  paint->HandOver(Image, Time);
  vcl::TMutexGuard lock(FFPSLock);
  // Passes 1 where GetFPS passes 0. Both calls work on the same _FPS record, so FFPSLock has to
  // cover either of them.
  ZNRecalcFPS(1, _FPS);
}

// The image lock is taken here and released in AfterCamDrawImageFromWebCam, both only with a
// latency: a pairing the lock analysis does not follow.
void TZNCamera::BeforeCamDrawImageFromWebCam() ZN_NO_THREAD_SAFETY_ANALYSIS {
  TZNDrawImage* paint = Paint();
  if (paint != nullptr && FLatency.load() != 0) paint->LockImage();
}

void TZNCamera::AfterCamDrawImageFromWebCam() ZN_NO_THREAD_SAFETY_ANALYSIS {
  TZNDrawImage* paint = Paint();
  if (paint != nullptr && FLatency.load() != 0) paint->UnlockImage();
}

// Without a draw stage the answer is false; otherwise the draw stage decides.
bool TZNCamera::CanOutputFrames() {
  TZNDrawImage* paint = Paint();
  return paint != nullptr && paint->CanOutput();
}

double TZNCamera::GetFPS() {
  vcl::TMutexGuard lock(FFPSLock);
  return ZNRecalcFPS(0, _FPS);
}

void TZNCamera::HookGetFPS(vcl::TObject*) {
  vcl::TMutexGuard lock(FFPSLock);
  ZNRecalcFPS(1, _FPS);
}

// The draw stage's counter wins while there is one; without it the base class answers. The counter
// is read with an atomic load, so no lock is needed here.
int32_t TZNCamera::GetFrameIndex() {
  TZNDrawImage* paint = Paint();
  return paint != nullptr ? paint->FrameIndex.load() : TZNVideoSource::GetFrameIndex();
}

int64_t TZNCamera::GetLastFrameTickCount() {
  TZNDrawImage* paint = Paint();
  return paint != nullptr ? paint->LastFrameTickCount.load() : TZNVideoSource::GetLastFrameTickCount();
}

// ---------------------------------------------------------------------------------------------
// Registration: under the display lock, so no list changes while a frame is output
// ---------------------------------------------------------------------------------------------

namespace {

// Holds the display lock for one scope. The destructor releases it, so an exception from the base
// class's registration cannot leave the display locked. For a null draw stage it does nothing.
class TDisplayLock {
 public:
  explicit TDisplayLock(TZNDrawImage* Paint) : FPaint(Paint) {
    if (FPaint != nullptr) FPaint->LockDisplay();
  }
  ~TDisplayLock() {
    if (FPaint != nullptr) FPaint->UnlockDisplay();
  }
  // A copy would unlock the display a second time, hence no copying.
  TDisplayLock(const TDisplayLock&) = delete;
  TDisplayLock& operator=(const TDisplayLock&) = delete;

 private:
  // Kept from construction, so the unlock reaches the very object that was locked without asking
  // Paint() again.
  TZNDrawImage* FPaint;
};

}  // namespace

void TZNCamera::RegisterCamView(vcl::TComponent* AComponent) {
  // The guard has to be a named local: a temporary would give the lock back before the base class
  // changes its list.
  TDisplayLock lock(Paint());
  TZNVideoSource::RegisterCamView(AComponent);
}

void TZNCamera::UnRegisterCamView(vcl::TComponent* AComponent) {
  // Removal takes the same lock as registration, so it waits while another thread holds the
  // display.
  TDisplayLock lock(Paint());
  TZNVideoSource::UnRegisterCamView(AComponent);
}

void TZNCamera::RegisterCamSender(vcl::TComponent* AComponent) {
  TDisplayLock lock(Paint());
  TZNVideoSource::RegisterCamSender(AComponent);
}

void TZNCamera::UnRegisterCamSender(vcl::TComponent* AComponent) {
  TDisplayLock lock(Paint());
  TZNVideoSource::UnRegisterCamSender(AComponent);
}

void TZNCamera::RegisterCamRecorder(vcl::TComponent* AComponent) {
  TDisplayLock lock(Paint());
  TZNVideoSource::RegisterCamRecorder(AComponent);
}

void TZNCamera::UnRegisterCamRecorder(vcl::TComponent* AComponent) {
  TDisplayLock lock(Paint());
  TZNVideoSource::UnRegisterCamRecorder(AComponent);
}

// ---------------------------------------------------------------------------------------------
// Snapshots
// ---------------------------------------------------------------------------------------------

TZNImageWrapper* TZNCamera::GetSnapShot() {
  // Same as GetSnapShotEx with the time dropped; nullptr at design time or without a draw stage.
  TZNImageWrapper* image = nullptr;
  double time = 0;
  GetSnapShotEx(image, time);
  return image;
}

void TZNCamera::GetSnapShotEx(TZNImageWrapper*& Image, double& Time) {
  // Both outputs are cleared first, so the early return below leaves a null image and time 0, not
  // the caller's old values.
  Image = nullptr;
  Time = 0;
  TZNDrawImage* paint = Paint();
  if (IsDesigning() || paint == nullptr) return;
  paint->GetSnapShot(Image, Time);
}

vcl::TBitmap* TZNCamera::GetCurrentImage() {
  vcl::TBitmap* image = nullptr;
  double time = 0;
  GetCurrentImageEx(image, time);
  return image;
}

// Follows the same rules as GetSnapShotEx, but yields a bitmap.
void TZNCamera::GetCurrentImageEx(vcl::TBitmap*& Image, double& Time) {
  Image = nullptr;
  Time = 0;
  TZNDrawImage* paint = Paint();
  if (IsDesigning() || paint == nullptr) return;
  paint->GetCurrentImage(Image, Time);
}

// ---------------------------------------------------------------------------------------------
// Draw-stage settings
// ---------------------------------------------------------------------------------------------

void TZNCamera::SetLatency(uint16_t Value) {
  ZN_ASSERT_MAIN_THREAD();
  // Kept in the camera too, because the lock pair around a web camera frame reads FLatency and not
  // the draw stage's copy. The value is passed on at design time as well, unlike smoothing and
  // rotation.
  FLatency = Value;
  if (TZNDrawImage* paint = Paint()) paint->Latency = Value;
}

void TZNCamera::SetSmoothImage(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  FSmoothImage = Value;
  // At design time only the camera's field changes; the draw stage keeps its own value.
  if (TZNDrawImage* paint = Paint(); paint != nullptr && !IsDesigning()) paint->SmoothImage = Value;
}

void TZNCamera::SetRotation(TZNRotation Value) {
  ZN_ASSERT_MAIN_THREAD();
  FRotation = Value;
  if (TZNDrawImage* paint = Paint(); paint != nullptr && !IsDesigning()) paint->Rotation = Value;
}

void TZNCamera::SetJpegIntegrity(TZNJpegIntegrity Value) {
  ZN_ASSERT_MAIN_THREAD();
  FJpegIntegrity = Value;
  if (FGetDataThread != nullptr) FGetDataThread->Decode->JpegIntegrity = Value;
}

void TZNCamera::SetToFile(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  // An unchanged value ends here, so the file information is not set again for nothing.
  if (Value == FToFile) return;
  TZNDrawImage* paint = Paint();
  if (paint != nullptr && !IsDesigning()) paint->SetFileInfo(GetFilename(), Value);  // may raise: nothing changes
  FToFile = Value;
}

void TZNCamera::SetOnGetRegions(TZNGetRegionsEvent Handler) {
  // Copied first, because the move below leaves Handler in an unspecified state.
  FOnGetRegions = Handler;
  TDisplayLock lock(Paint());
  if (TZNDrawImage* paint = Paint()) paint->OnGetRegions = std::move(Handler);
}
