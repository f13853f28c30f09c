/*
 * Hands a file or address to an external program and returns without waiting for it. ShellExecute
 * checks the verb and the name, starts the program held in gOpener and keeps its process id; a
 * later ShellExecute or ReapShellChildren then collects the exit status. One mutex guards both the
 * program's name and the list of process ids.
 */
#include "platform/win/Shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

extern char** environ;

namespace win {

namespace {

std::mutex gShellLock;
std::string gOpener = "xdg-open";
std::vector<pid_t> gChildren;

bool IsAddress(const std::string& s) {
  const size_t colon = s.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// The caller holds gShellLock. WNOHANG makes waitpid answer 0 for a child still running, which
// stays listed; an error drops the id too, as there is nothing left to collect.
void ReapLocked() {
  gChildren.erase(std::remove_if(gChildren.begin(), gChildren.end(),
                                 [](pid_t pid) {
                                   int status = 0;
                                   const pid_t r = ::waitpid(pid, &status, WNOHANG);
                                   return r == pid || r < 0;
                                 }),
                  gChildren.end());
}

}  // namespace

std::string SetShellOpener(const std::string& Program) {
  std::lock_guard<std::mutex> lock(gShellLock);
  std::string old = gOpener;
  gOpener = Program.empty() ? "xdg-open" : Program;
  return old;
}

void ReapShellChildren() {
  std::lock_guard<std::mutex> lock(gShellLock);
  ReapLocked();
}

intptr_t ShellExecute(void* /*Window*/, const std::string& Operation, const std::string& File,
                      const std::string& Parameters, const std::string& Directory, int32_t /*ShowCmd*/) {
  if (!Operation.empty() && Operation != "open") return SE_ERR_NOASSOC;
  // A leading "-" would reach the opener as an option instead of a name.
  if (File.empty() || File[0] == '-' || !Parameters.empty()) return SE_ERR_ACCESSDENIED;
  for (const char c : File)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return SE_ERR_ACCESSDENIED;
  if (IsAddress(File)) {
    if (File.find(' ') != std::string::npos) return SE_ERR_ACCESSDENIED;
  } else {
    struct stat st{};
    if (::stat(File.c_str(), &st) != 0) return SE_ERR_FNF;
  }
  std::lock_guard<std::mutex> lock(gShellLock);
  ReapLocked();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes in the child only; this process keeps its own.
  if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, Directory.c_str());
  std::string program = gOpener;
  // argv takes pointers to writable characters, hence the local copies.
  std::string file = File;
  char* argv[] = {program.data(), file.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return SE_ERR_NOASSOC;
  gChildren.push_back(pid);
  return SE_ERR_SUCCESS;
}

bool ShellExecuteEx(SHELLEXECUTEINFO* Info) {
  if (!Info) return false;
  Info->hInstApp = ShellExecute(Info->hwnd, Info->lpVerb, Info->lpFile, Info->lpParameters, Info->lpDirectory,
                                Info->nShow);
  return Info->hInstApp > 32;
}

}  // namespace win
