// Plays a camera URL (or a Motion-JPEG capture file) through TZNCamera for a given time and
// prints, each second, the frames received so far and the frame rate.
//
//   camera_play [options] URL|FILE
//     --seconds N        how long to play (default 5)
//     --snapshot PATH    write the last frame at the end (.bmp or .jpg)
//     --capture PATH     write every frame to a Motion-JPEG capture file
//     --record PATH      record the camera through TZNCamRecorder (the container from the name)
//     --motion           print the regions in which motion was detected
//     --rtsp             play the URL as an RTSP source (through FFmpeg)
//     --no-ffmpeg        read HTTP streams with the library's own client only
//     --user U --password P   credentials of the camera
//     --view             show the camera in a camera view on a form (a window on the X server
//                        when DISPLAY is set)
//
// The exit status is 0 when at least one frame arrived and every file asked for was written.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "platform/vcl/Forms.h"
#include "views/ZNUCamView.h"
#include "core/ZNUImg.h"
#include "engines/ZNUCamRecorder.h"
#include "platform/vcl/Thread.h"

namespace {

struct TOptions {
  std::string Source;
  int Seconds = 5;
  std::string Snapshot;
  std::string Capture;
  std::string Record;
  bool Motion = false;
  bool Rtsp = false;
  bool NoFFmpeg = false;
  bool View = false;
  std::string User;
  std::string Password;
};

void Usage() {
  std::fprintf(stderr,
               "usage: camera_play [--seconds N] [--snapshot FILE.bmp|FILE.jpg] [--capture FILE.mjpg] [--record FILE.mp4] [--motion]\n"
               "                   [--rtsp] [--no-ffmpeg] [--user U --password P] [--view] URL|FILE\n");
}

bool Parse(int argc, char** argv, TOptions& O) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&](std::string& Out) {
      if (i + 1 >= argc) return false;
      Out = argv[++i];
      return true;
    };
    std::string value;
    if (a == "--seconds" && next(value)) {
      O.Seconds = std::atoi(value.c_str());
      if (O.Seconds < 1) return false;
    } else if (a == "--snapshot") {
      if (!next(O.Snapshot)) return false;
    } else if (a == "--record") {
      if (!next(O.Record)) return false;
    } else if (a == "--capture") {
      if (!next(O.Capture)) return false;
    } else if (a == "--user") {
      if (!next(O.User)) return false;
    } else if (a == "--password") {
      if (!next(O.Password)) return false;
    } else if (a == "--motion") {
      O.Motion = true;
    } else if (a == "--rtsp") {
      O.Rtsp = true;
    } else if (a == "--no-ffmpeg") {
      O.NoFFmpeg = true;
    } else if (a == "--view") {
      O.View = true;
    } else if (!a.empty() && a[0] != '-' && O.Source.empty()) {
      O.Source = a;
    } else {
      return false;
    }
  }
  return !O.Source.empty();
}

bool EndsWith(const std::string& S, const std::string& Tail) {
  if (S.size() < Tail.size()) return false;
  for (size_t i = 0; i < Tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(S[S.size() - Tail.size() + i])) != Tail[i]) return false;
  return true;
}

bool IsURL(const std::string& S) { return S.find("://") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  if (!options.Snapshot.empty() && !EndsWith(options.Snapshot, ".bmp") && !EndsWith(options.Snapshot, ".jpg") &&
      !EndsWith(options.Snapshot, ".jpeg")) {
    std::fprintf(stderr, "camera_play: the snapshot must be a .bmp or .jpg file\n");
    return 2;
  }

  auto camera = std::make_unique<TZNCamera>(nullptr);
  std::atomic<int64_t> frames{0};
  std::atomic<int> width{0}, height{0};
  std::atomic<bool> ended{false};
  std::atomic<int> status{0};
  std::mutex printLock;

  camera->OnGetImage = [&](vcl::TObject*, TZNXBitmap* Frame) {
    width = Frame->GetWidth();
    height = Frame->GetHeight();
    ++frames;
  };
  camera->OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool&) {
    std::lock_guard<std::mutex> lock(printLock);
    std::fprintf(stderr, "error %d: %s\n", Code, Text.c_str());
  };
  camera->OnEndVideoStream = [&](vcl::TObject*, int32_t Status) {
    status = Status;
    ended = true;
  };
  camera->OnEndVideoFile = camera->OnEndVideoStream;
  if (options.Motion) {
    camera->SetOnGetRegions([&](vcl::TObject*, TZNXBitmap*, TZNMotionDetector* Detector) {
      std::string text;
      for (int32_t i = 0; i < 256; ++i) {
        if (!Detector->IsRectValid(i)) continue;
        const vcl::TRect r = Detector->GetRect(i);
        text += " (" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
                std::to_string(r.Bottom) + ")";
      }
      if (text.empty()) return;
      std::lock_guard<std::mutex> lock(printLock);
      std::printf("motion:%s\n", text.c_str());
    });
  }
  if (!options.User.empty()) {
    camera->SetUserName(options.User);
    camera->SetUserPassword(options.Password);
  }
  if (options.NoFFmpeg) {
    // The library's own client only: neither media engine reads the stream.
    camera->GetFFMpegProperty()->SetUseFFMpeg(false);
    camera->GetGStreamerProperty()->SetUseGStreamer(false);
  }
  if (!options.Capture.empty()) {
    camera->SetFilename(options.Capture);
    try {
      camera->SetToFile(true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "camera_play: cannot create %s: %s\n", options.Capture.c_str(), e.what());
      return 1;
    }
  }

  // The recording follows the camera's frame size (the first frame restarts it at that size).
  std::unique_ptr<TZNCamRecorder> recorder;
  if (!options.Record.empty()) {
    recorder = std::make_unique<TZNCamRecorder>(nullptr);
    recorder->OnError = camera->OnError;
    recorder->SetOutputFileName(options.Record);
    recorder->SetVideoSource(camera.get());
    recorder->SetActive(true);
    if (!recorder->GetActive()) {
      std::fprintf(stderr, "camera_play: cannot record to %s\n", options.Record.c_str());
      return 1;
    }
  }

  // The view: a form whose client area is a camera view, 640 x 480 under its caption.
  std::unique_ptr<vcl::TForm> form;
  if (options.View) {
    form = std::make_unique<vcl::TForm>(nullptr);
    form->SetCaption("camera_play");
    form->SetPosition(vcl::poDesigned);
    form->SetBounds(0, 0, 640, 500);
    auto* view = new TZNCamView(form.get());
    view->SetAlign(vcl::alClient);
    view->SetTitle("camera_play");
    view->SetCaptionParts({znccpAddress, znccpTime});
    view->SetVideoSource(camera.get());
    form->Show();
  }

  if (IsURL(options.Source)) {
    camera->SetDeviceType(options.Rtsp ? zndtRTSP : zndtHTTP);
    camera->SetURL(options.Source);
    camera->PlayVideoStream();
    if (!camera->IsStreamPlaying() && !ended.load()) {
      std::fprintf(stderr, "camera_play: nothing plays %s\n", options.Source.c_str());
      return 1;
    }
  } else {
    camera->PlayVideoFile(options.Source);
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int64_t last = 0;
  for (int second = 1; second <= options.Seconds && !ended.load(); ++second) {
    const Clock::time_point until = start + std::chrono::seconds(second);
    vcl::ServiceMainThreadUntil([&] { return ended.load() || Clock::now() >= until; },
                                static_cast<uint32_t>(
                                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1));
    const int64_t now = frames.load();
    std::lock_guard<std::mutex> lock(printLock);
    std::printf("%2ds  frames %5lld  rate %5.1f fps  %dx%d\n", second, static_cast<long long>(now),
                static_cast<double>(now - last), width.load(), height.load());
    std::fflush(stdout);
    last = now;
  }

  if (recorder) {
    recorder->SetActive(false);
    recorder->SetVideoSource(nullptr);
    std::printf("recording %s (%dx%d)\n", options.Record.c_str(), recorder->GetVideoWidth(),
                recorder->GetVideoHeight());
    recorder.reset();
  }
  camera->Abort();
  vcl::ServiceMainThreadUntil([&] { return ended.load(); }, 5000);
  form.reset();
  if (!options.Capture.empty()) camera->SetToFile(false);

  bool ok = frames.load() > 0;
  if (!options.Snapshot.empty()) {
    std::unique_ptr<TZNImageWrapper> snapshot(camera->GetSnapShot());
    bool written = false;
    if (snapshot) {
      if (EndsWith(options.Snapshot, ".bmp")) {
        snapshot->GetBitmap()->SaveToFile(options.Snapshot);
        written = true;
      } else {
        written = snapshot->SaveToFile(options.Snapshot, nullptr, 90);
      }
    }
    if (written)
      std::printf("snapshot %s (%dx%d)\n", options.Snapshot.c_str(), snapshot->GetBitmap()->GetWidth(),
                  snapshot->GetBitmap()->GetHeight());
    else
      std::fprintf(stderr, "camera_play: no snapshot written\n");
    ok = ok && written;
  }
  if (!options.Capture.empty()) std::printf("capture %s\n", options.Capture.c_str());
  camera.reset();
  return ok ? 0 : 1;
}
