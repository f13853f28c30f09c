// The camera's file device type: the media-file player it creates and frees, and what the player
// decodes through (the FFmpeg engine, configured from the camera's settings, or a media graph).

#include <atomic>
#include <memory>

#include "camera/ZNUCameraComponent.h"
#include "devices/ZNUWinPlayer.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUGSTMediaGraph.h"

namespace {

// The FFmpeg engine as the file player drives it, with the camera's settings.
class TZNCamFilePlayEngine final : public IZNFilePlayEngine {
 public:
  explicit TZNCamFilePlayEngine(TZNCamera* Camera) : FCamera(Camera), FEngine(std::make_unique<TZNXFFMPEG>(Camera, false)) {
    Camera->GetFFMpegProperty()->AssignToFFmpegObject(FEngine.get());
    FEngine->OnGetVideoStreamIndex = Camera->GetOnGetVideoStreamIndex();
    FEngine->OnError = Camera->GetOnError();
    if (Camera->GetFFMpegProperty()->GetAudio()) Camera->InitCamSoundFFmpegObject(FEngine.get());
    FEngine->OnChangeState = [this](vcl::TObject*, TZNFFMState State) {
      if (State == znffmsPlaying && OnPlaying) OnPlaying();
      if ((State == znffmsStopping || State == znffmsError) && OnStopped) OnStopped();
    };
    FEngine->OnNewImage = [this](vcl::TObject*, TZNXBitmap* Bitmap, double Time) {
      FWidth = Bitmap->GetWidth();
      FHeight = Bitmap->GetHeight();
      return !OnNewImage || OnNewImage(Bitmap, Time);
    };
  }
  ~TZNCamFilePlayEngine() override {
    // The engine reports its last state while it goes: no handler of the player may run then.
    FEngine->OnChangeState = nullptr;
    FEngine.reset();
  }

  void PlayVideo(const std::string& URL) override { FEngine->PlayVideo(URL); }
  void Abort() override { FEngine->Abort(); }
  bool IsPlaying() const override { return FEngine->IsPlaying(); }
  int32_t GetScaledVideoWidth() const override { return FWidth.load(); }
  int32_t GetScaledVideoHeight() const override { return FHeight.load(); }
  void UpdateRemux(int32_t Index) override {
    if (TZNFFMpegRemuxProperty* remux = FCamera->GetFFMpegProperty()->GetRemuxing(Index))
      remux->ChangeFFmpegEngine(*FEngine);
  }

 private:
  TZNCamera* const FCamera;  // not owned; outlives the player
  std::unique_ptr<TZNXFFMPEG> FEngine;
  std::atomic<int32_t> FWidth{0}, FHeight{0};
};

}  // namespace

std::unique_ptr<IZNFilePlayEngine> TZNCamera::CreateFilePlayEngine() {
  if (!IsSupportedFFMPEG() || !FFFMpegProperty->GetUseFFMpeg()) return nullptr;
  return std::make_unique<TZNCamFilePlayEngine>(this);
}

std::unique_ptr<IZNMediaGraph> TZNCamera::CreateMediaGraph() {
  if (!IsSupportedGStreamer()) return nullptr;
  return MakeGStreamerMediaGraph();
}

void TZNCamera::PrepareFileStream() {
  InitGetDataThread();
  ResetAbort();
}

void TZNCamera::CreatePlayer() {
  if (Player != nullptr || IsDesigning()) return;
  auto* player = new TZNPlayer(GetSourceFileName(), this);
  player->SetVideoResolution(GetVideoResolution());
  player->SetFramePerSec(GetFramePerSec());
  player->FOnStartVideoStream = OnStartVideoStream;
  player->FOnEndVideoStream = OnEndVideoStream;
  player->FOnVideoStart = OnVideoStart;
  player->DebugDataRead = GetDebugDataRead();
  player->CreateVideoDevice();
  Player = player;
  StartThread(player);
}

void TZNCamera::DestroyPlayer() {
  if (Player == nullptr) return;
  // The player reads its stream handlers on the main thread only, so they can go at once.
  Player->FOnEndVideoStream = nullptr;
  if (IsDestroying()) {
    Player->FOnVideoStart = nullptr;
    Player->FOnStartVideoStream = nullptr;
  }
  Player->DestroyVideoDevice();
  Player->WaitFinish(Player, 500, true);
  Player->DebugDataRead = nullptr;
  TZNCustomPlayer* player = Player;
  Player = nullptr;
  delete player;
}

void TZNCamera::UpdateFilePlayerRemux(int32_t Index) {
  if (Player != nullptr) Player->UpdateFFmpegRemux(Index);
}
