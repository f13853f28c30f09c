#pragma once
// A camera stand-in for the stream threads' engine road: the pipeline fixtures' camera, with the
// FFmpeg options and the rest of what the threads use to play through the engine object.

#include <atomic>
#include <stdexcept>

#include "camera/ZNUCamEngineProperty.h"
#include "camera/ZNUCamThreads.h"
#include "platform/vcl/System.h"
#include "tests/camera/PipelineFixtures.h"

namespace pipeline_test {

// A camera with a real pipeline that also offers what the engine road needs; it counts the
// engine's pictures before they go down the pipeline's draw stage.
class TEngineCamera : public TFakeCamera, public IZNCamEngineOwner {
 public:
  TEngineCamera() : FFMpeg(nullptr) {}

  TZNFFMpegProperty FFMpeg;
  TZNVideoFormat VideoFormat = znvfH264;
  TZNCamURLSettings URLSettings;
  TZNTimeOut RTSPTimeOut = zntShort;
  bool OutputFrames = true;
  bool ThrowInDraw = false;
  std::atomic<int> Frames{0};
  std::atomic<int> EngineStartNotices{0};
  std::atomic<bool> StartNoticeOnMainThread{false};

  TZNFFMpegProperty* GetFFMpegProperty() override { return &FFMpeg; }
  TZNVideoFormat GetVideoFormat() override { return VideoFormat; }
  int32_t GetCameraPort() override { return 0; }
  int32_t GetFramePerSecInt() override { return 25; }
  TZNTimeOut GetSearchRTSPTimeOut() override { return RTSPTimeOut; }
  TZNCamURLSettings GetURLSettings() override { return URLSettings; }
  bool HasOnStartVideoStream() override { return true; }
  void DoOnStartVideoStream() override {
    StartNoticeOnMainThread.store(vcl::IsMainThread());
    ++EngineStartNotices;
  }
  TZNGetMediaStreamIndexEvent GetOnGetVideoStreamIndex() override { return nullptr; }
  void InitCamSoundFFmpegObject(TZNXFFMPEG*) override {}

  bool CanOutputFrames() override { return OutputFrames; }
  void CamDrawImage(TZNXBitmap* Image, double Time) override {
    ++Frames;
    if (ThrowInDraw) throw std::runtime_error("consumer failed");
    TFakeCamera::CamDrawImage(Image, Time);
  }
};

// A Motion-JPEG camera with a view that takes its pictures.
struct TMJPEGEngineCamera : TEngineCamera {
  TMJPEGEngineCamera() {
    VideoFormat = znvfMJPEG;
    Pipeline->Decode->SetFramePerSec(100);
    Register(Views, &View);
    StartGetDataThread();
  }
  ~TMJPEGEngineCamera() override { Unregister(Views, &View); }
  TFakeView View{"view", nullptr};
};

}  // namespace pipeline_test
