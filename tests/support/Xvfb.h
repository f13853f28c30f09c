#pragma once
// An X server for the tests and benchmarks that show forms on one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace viewstest {

// An Xvfb of the caller's own; -displayfd makes the server pick a free display number and tell it.
class TXvfb {
 public:
  // Screen: "WxHxDepth". Extra: further arguments (more screens, extensions).
  bool Start(const std::string& Screen, const std::vector<std::string>& Extra = {}) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", Screen, "-nolisten", "tcp", "-noreset"};
      args.insert(args.end(), Extra.begin(), Extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv("/usr/bin/Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (FPid < 0) {
      close(fds[0]);
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    Name = ":" + number;
    return true;
  }
  ~TXvfb() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  std::string Name;
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
};

}  // namespace viewstest
