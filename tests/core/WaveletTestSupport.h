#pragma once
// Helpers of the HWL codec tests: the reference scripts in tests/peers run through python3,
// temporary files, and the natural test picture.

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavelet_test {

// A file in the temporary folder, removed when the object goes.
class TTempPath {
 public:
  explicit TTempPath(const std::string& suffix = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentrio-hwl-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    FBase = buf.data();
    FPath = FBase + suffix;
    if (!suffix.empty()) std::filesystem::rename(FBase, FPath);
  }
  ~TTempPath() {
    std::error_code ec;
    std::filesystem::remove(FPath, ec);
  }
  TTempPath(const TTempPath&) = delete;
  TTempPath& operator=(const TTempPath&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FBase, FPath;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string PeerScript(const std::string& name) {
  return std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/" + name;
}

// Runs `python3 script args < input` and returns its standard output; throws when it fails.
inline std::string RunPython(const std::string& script, const std::string& args, const std::string& input = "") {
  TTempPath in;
  WriteFileBytes(in.Path(), input.data(), input.size());
  // The system's interpreter when there is one (it starts fastest), else the first on the PATH.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = python + " '" + script + "' " + args + " < '" + in.Path() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run python3");
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("python3 " + script + " failed: " + output);
  return output;
}

// A 32-bit B, G, R, A picture.
struct TPicture {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // Width × Height × 4
};

// The natural test picture in tests/data: a zlib stream of "BGRA" W H (32-bit little-endian each)
// followed by the pixels.
inline TPicture LoadTestPicture(const std::string& name) {
  const std::vector<uint8_t> packed = ReadFileBytes(std::string(ZENTRIO_TEST_SOURCE_DIR) + "/data/" + name);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  std::vector<uint8_t> raw(1 << 20);
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  size_t have = 0;
  int rc;
  do {
    if (have == raw.size()) raw.resize(raw.size() * 2);
    z.next_out = raw.data() + have;
    z.avail_out = static_cast<uInt>(raw.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = raw.size() - z.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || have < 12 || std::string(raw.begin(), raw.begin() + 4) != "BGRA")
    throw std::runtime_error("bad test picture " + name);
  auto u32 = [&](size_t at) {
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24;
  };
  TPicture p;
  p.Width = u32(4);
  p.Height = u32(8);
  const size_t bytes = size_t(p.Width) * p.Height * 4;
  if (have != 12 + bytes) throw std::runtime_error("bad test picture size " + name);
  p.Pixels.assign(raw.begin() + 12, raw.begin() + 12 + static_cast<std::ptrdiff_t>(bytes));
  return p;
}

// Peak signal-to-noise ratio in dB over the B, G, R bytes of two pictures of one size.
inline double PSNR(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double se = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i * 4 + c]) - double(b[i * 4 + c]);
      se += d * d;
    }
  const double mse = se / (double(pixels) * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace wavelet_test
