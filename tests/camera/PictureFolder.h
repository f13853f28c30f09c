#pragma once
// JPEG pictures for the camera peers of tests/peers that serve a folder of pictures.
//
// Brings InetPeers.h (the system's socket headers): include the library's socket headers before it.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/camera/PipelineFixtures.h"
// (keep)
#include "tests/camera/InetPeers.h"

namespace pipeline_test {

// JPEG pictures 000.jpg ... of the fixtures' colour code (JpegOf), in a folder of their own.
class TPictureFolder {
 public:
  explicit TPictureFolder(int Count, int Width = 160, int Height = 120) {
    for (int i = 0; i < Count; ++i) {
      const std::vector<uint8_t> jpeg = JpegOf(i, Width, Height);
      char name[16];
      snprintf(name, sizeof name, "%03d.jpg", i);
      std::ofstream(FFolder.Path() + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      FCapture.insert(FCapture.end(), jpeg.begin(), jpeg.end());
    }
  }
  const std::string& Path() const { return FFolder.Path(); }
  // The pictures back to back, as a Motion-JPEG capture file.
  std::string CaptureFile() const {
    const std::string path = FFolder.Path() + "/capture.mjpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(FCapture.data()), static_cast<std::streamsize>(FCapture.size()));
    return path;
  }

 private:
  inet_test::TTempFolder FFolder;
  std::vector<uint8_t> FCapture;
};

}  // namespace pipeline_test
