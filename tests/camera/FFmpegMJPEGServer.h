/*
 * Keeps one ffmpeg child for the life of the object: construction returns only once ffmpeg itself
 * is listening, and destroying FProcess stops it.
 */
#pragma once
// ffmpeg serving its moving test picture as Motion-JPEG over HTTP to one client, on loopback.
#include <memory>
#include <stdexcept>
#include <string>

#include "camera/InetPeers.h"

namespace camtest {

class TFFmpegMJPEGServer {
 public:
  explicit TFFmpegMJPEGServer(int Fps = 25, const std::string& Size = "320x240") {
    const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg is not installed");
    // The lambda can run up to five times, each with a newly chosen port, and FPort ends up
    // holding the port that worked.
    FProcess = inet_test::StartListening(
        [&](uint16_t Port) {
          // -re paces the frames at Fps; without it ffmpeg would produce them as fast as it can.
          return std::make_unique<inet_test::TProcess>(std::vector<std::string>{
              ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
              "testsrc=size=" + Size + ":rate=" + std::to_string(Fps), "-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg",
              "-listen", "1", "http://127.0.0.1:" + std::to_string(Port) + "/v.mjpg"});
        },
        FPort);
    if (!FProcess) throw std::runtime_error("ffmpeg did not listen");
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/v.mjpg"; }

 private:
  uint16_t FPort = 0;
  std::unique_ptr<inet_test::TProcess> FProcess;
};

}  // namespace camtest
