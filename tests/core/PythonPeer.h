#pragma once
// Runs python3 as the independent reference of a test: a script and its input go to temporary
// files, the script's standard output comes back.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace zentrio_test {

class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& suffix = "") {
    std::random_device rd;
    FPath = std::filesystem::temp_directory_path() /
            ("zentrio-test-" + std::to_string(rd()) + std::to_string(rd()) + suffix);
    std::ofstream out(FPath, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + FPath.string());
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(FPath, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string Path() const { return FPath.string(); }

 private:
  std::filesystem::path FPath;
};

// Runs `python3 script < input` and returns what it printed; throws when python3 fails.
inline std::string RunPython(const std::string& script, const std::string& input = "") {
  TempFile scriptFile(script, ".py");
  TempFile inputFile(input);
  const std::string command = "python3 " + scriptFile.Path() + " < " + inputFile.Path();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run python3");
  std::string output;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("python3 failed: " + output);
  return output;
}

}  // namespace zentrio_test
