#pragma once
// Helpers of the image tests: a private scratch folder, files, the command-line JPEG tools and
// ffmpeg as peers, netpbm files, and synthetic pictures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace imgtest {

// A folder of its own under the temporary folder, removed with everything in it.
class TScratch {
 public:
  TScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentrio-img-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TScratch() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Runs a command through the shell (arguments here are our own file names); its exit status.
inline int Shell(const std::string& command) {
  const int rc = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A command's standard output.
inline std::string RunOutput(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null") == 0; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A binary netpbm picture: channels 3 (PPM, R G B) or 1 (PGM).
struct TPnm {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::vector<uint8_t> Pixels;
};

inline void WritePnm(const std::string& path, const TPnm& p) {
  std::ostringstream head;
  head << (p.Channels == 1 ? "P5" : "P6") << "\n" << p.Width << " " << p.Height << "\n255\n";
  std::vector<uint8_t> data;
  const std::string h = head.str();
  data.insert(data.end(), h.begin(), h.end());
  data.insert(data.end(), p.Pixels.begin(), p.Pixels.end());
  WriteFile(path, data);
}

inline bool ReadPnm(const std::string& path, TPnm& p) {
  const std::vector<uint8_t> d = ReadFile(path);
  size_t i = 0;
  auto token = [&]() {
    std::string t;
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (std::isspace(d[i])) {
        if (!t.empty()) break;
        ++i;
      } else {
        t += char(d[i++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  p.Channels = magic == "P5" ? 1 : 3;
  p.Width = std::atoi(token().c_str());
  p.Height = std::atoi(token().c_str());
  if (std::atoi(token().c_str()) != 255) return false;
  ++i;  // the one white-space byte after the maximum
  const size_t n = size_t(p.Width) * p.Height * p.Channels;
  if (d.size() < i + n) return false;
  p.Pixels.assign(d.begin() + long(i), d.begin() + long(i + n));
  return true;
}

// A picture with gradients, edges and noise, so that every coder stage has work to do.
inline TPnm MakePicture(int w, int h, int channels = 3, uint32_t seed = 1) {
  TPnm p;
  p.Width = w;
  p.Height = h;
  p.Channels = channels;
  p.Pixels.resize(size_t(w) * h * channels);
  uint32_t s = seed * 2654435761u + 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int noise = int(s >> 28) - 8;
      const bool box = (x / 8 + y / 8) % 5 == 0;
      for (int c = 0; c < channels; ++c) {
        int v = (c == 0 ? x * 255 / (w > 1 ? w - 1 : 1) : c == 1 ? y * 255 / (h > 1 ? h - 1 : 1) : (x + y) % 256);
        if (box) v = 255 - v;
        v += noise;
        p.Pixels[(size_t(y) * w + x) * channels + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

// Peak signal-to-noise ratio of two equal-size byte arrays, in dB.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace imgtest
