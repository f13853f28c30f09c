/*
 * Starts child programs, opens a mute TCP listener and reaches into loaded FFmpeg libraries for
 * the tests. Run blocks until its child ends, while TPeer keeps a child alive between Start and
 * Stop, with the child's standard input as the stop signal. Both spawn through posix_spawnp with
 * the test process's own environment. DictValue and DictCount get their FFmpeg routines through
 * Entry, which resolves a name in a library it loads.
 */
#include "FFmpegTestSupport.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace fftest {

int Run(const std::vector<std::string>& Args, std::string* Output) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (Output) {
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (Output) {
    // The child has its own copy of the write end. While the parent's copy stays open, read would
    // not report the end of the output.
    close(pipeFds[1]);
    // The pipe is drained before waitpid, because a child that fills it would block and not exit.
    // Text is appended, so earlier content of Output stays.
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) Output->append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FFmpeg(const std::vector<std::string>& Args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  all.insert(all.end(), Args.begin(), Args.end());
  return Run(all) == 0;
}

TPeer::~TPeer() { Stop(); }

bool TPeer::Start(const std::vector<std::string>& Args, uint32_t TimeoutMs) {
  int in[2], out[2];
  // Both pipes close on exec, but dup2 clears that flag on the child's descriptors 0 and 1. The
  // child thus holds no copy of in[1], and closing FStdin gives it end of file.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  // From here Stop has a child to end: when no port arrives, Start returns false but FPid and
  // FStdin stay set for Stop or the destructor.
  FPid = pid;
  FStdin = in[1];
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    // Slices of 100 ms let the loop look at the deadline again while the child is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // For "PORT 8554" the number begins at offset 5 and gives 8554; a line without that prefix
  // leaves FPort unchanged.
  if (line.rfind("PORT ", 0) == 0) FPort = std::atoi(line.c_str() + 5);
  return FPort > 0;
}

void TPeer::Stop() {
  if (FStdin >= 0) close(FStdin);
  FStdin = -1;
  if (FPid <= 0) return;
  int status = 0;
  // 50 tries 20 ms apart give the child about one second to leave by itself before SIGKILL. The
  // waitpid that succeeds also reaps it.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(FPid, SIGKILL);
  waitpid(FPid, &status, 0);
  FPid = -1;
}

std::string PeerDir() { return std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/"; }

TSilentServer::TSilentServer() {
  FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port in the address stays 0, so the system picks a free one and getsockname reads it back.
  // If a call fails, FPort stays 0.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FSocket, 8) != 0 ||
      getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  FPort = ntohs(addr.sin_port);
}

TSilentServer::~TSilentServer() {
  if (FSocket >= 0) close(FSocket);
}

std::vector<uint8_t> ReadFile(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PinInstalledFFmpeg() {
  static bool pinned = false;
  if (pinned) return;
  // Set before the loop, so the first call is the only one that pins; a call made before FFmpeg is
  // loaded would use it up.
  pinned = true;
  namespace ff = ZNUFFMpeg;
  for (const void* entry : {reinterpret_cast<const void*>(ff::av_malloc), reinterpret_cast<const void*>(ff::avcodec_find_decoder),
                            reinterpret_cast<const void*>(ff::avformat_open_input), reinterpret_cast<const void*>(ff::sws_scale),
                            reinterpret_cast<const void*>(ff::swr_alloc), reinterpret_cast<const void*>(ff::avdevice_register_all)}) {
    // dladdr names the file a routine came from, and loading that file again adds a reference that
    // is not given back here.
    Dl_info info{};
    if (entry != nullptr && dladdr(entry, &info) != 0 && info.dli_fname != nullptr) ZNXLoadLibrary(info.dli_fname);
  }
}

void* Entry(const char* Library, const char* Name) {
  const uintptr_t module = ZNXLoadLibrary(Library);  // one more reference, kept for the test process
  return ZNXGetProcAddress(module, Name);
}

std::string DictValue(AVDictionary* Dict, const char* Key) {
  const auto get = EntryAs<decltype(&::av_dict_get)>("avutil-57.dll", "av_dict_get");
  // Flags 0 ask for the whole key, without regard to case.
  const AVDictionaryEntry* entry = get(Dict, Key, nullptr, 0);
  return entry ? entry->value : "<absent>";
}

int DictCount(AVDictionary* Dict) {
  const auto count = EntryAs<decltype(&::av_dict_count)>("avutil-57.dll", "av_dict_count");
  return count(Dict);
}

}  // namespace fftest
