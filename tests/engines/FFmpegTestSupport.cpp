#include "FFmpegTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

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
    close(pipeFds[1]);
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FFmpeg(const std::vector<std::string>& Args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  all.insert(all.end(), Args.begin(), Args.end());
  return Run(all) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void* Entry(const char* Library, const char* Name) {
  const uintptr_t module = ZNXLoadLibrary(Library);  // one more reference, kept for the test process
  return ZNXGetProcAddress(module, Name);
}

std::string DictValue(AVDictionary* Dict, const char* Key) {
  const auto get = EntryAs<decltype(&::av_dict_get)>("avutil-57.dll", "av_dict_get");
  const AVDictionaryEntry* entry = get(Dict, Key, nullptr, 0);
  return entry ? entry->value : "<absent>";
}

int DictCount(AVDictionary* Dict) {
  const auto count = EntryAs<decltype(&::av_dict_count)>("avutil-57.dll", "av_dict_count");
  return count(Dict);
}

}  // namespace fftest
