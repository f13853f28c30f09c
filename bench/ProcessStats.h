#pragma once
// What the benchmarks that run beside another program read of processes: CPU seconds, resident
// memory, and starting a program with its output discarded or running one to its end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchproc {

// Resident memory of this process in MiB.
inline double ResidentMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds (user + system) of a process from /proc.
inline double ProcessCpu(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process.
inline double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Starts Args[0] (looked up in PATH) with Env added to this process's environment; its output
// goes to /dev/null. 0 when it could not start.
inline pid_t Spawn(std::vector<std::string> Args, const std::vector<std::string>& Env = {}) {
  std::vector<char*> argv;
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(Env);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs Args[0] (looked up in PATH) to its end with its output (both streams) to the file Output,
// or to /dev/null; its exit status, -1 when it could not start or did not exit.
inline int Run(std::vector<std::string> Args, const std::string& Output = "") {
  std::vector<char*> argv;
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, Output.empty() ? "/dev/null" : Output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the last "rtime=", "utime=" and "stime=" that ffmpeg -benchmark printed into Text: the
// wall seconds into Real and user plus system seconds into Cpu. False when one is missing.
inline bool ReadFFmpegBenchmark(const std::string& Text, double& Real, double& Cpu) {
  const size_t at = Text.rfind("rtime="), user = Text.rfind("utime="), system = Text.rfind("stime=");
  if (at == std::string::npos || user == std::string::npos || system == std::string::npos) return false;
  Real = std::strtod(Text.c_str() + at + 6, nullptr);
  Cpu = std::strtod(Text.c_str() + user + 6, nullptr) + std::strtod(Text.c_str() + system + 6, nullptr);
  return true;
}

}  // namespace benchproc
