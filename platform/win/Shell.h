#pragma once
// The shell's "open": hands a file or a web address to the desktop's opener (xdg-open), which
// shows it in the program the user chose for it. The opener is started directly with the file as
// its one argument (no shell in between, so nothing in the name is interpreted), and is not
// waited for; its exit is collected later.

#include <cstdint>
#include <string>

namespace win {

inline constexpr int32_t SW_HIDE = 0;
inline constexpr int32_t SW_SHOWNORMAL = 1;
inline constexpr int32_t SW_SHOW = 5;
inline constexpr int32_t SW_SHOWDEFAULT = 10;

// Results of ShellExecute: a value above 32 is success.
inline constexpr intptr_t SE_ERR_FNF = 2;           // a local file that does not exist
inline constexpr intptr_t SE_ERR_ACCESSDENIED = 5;  // a name refused (see ShellExecute)
inline constexpr intptr_t SE_ERR_NOASSOC = 31;      // a verb other than "open", or no opener to start
inline constexpr intptr_t SE_ERR_SUCCESS = 42;

struct SHELLEXECUTEINFO {
  uint32_t fMask = 0;
  void* hwnd = nullptr;
  std::string lpVerb;
  std::string lpFile;
  std::string lpParameters;
  std::string lpDirectory;
  int32_t nShow = SW_SHOWDEFAULT;
  intptr_t hInstApp = 0;  // the result, as ShellExecute returns it
};

// Opens File with the verb "open" (an empty verb is "open" too). File is a web address
// (scheme "://" ...) or a local path, which must exist. Refused (SE_ERR_ACCESSDENIED): an empty
// name, one starting with "-", one holding a control character, an address holding a space, and
// any Parameters (documents take none). Directory, when not empty, is the opener's working folder.
// The window and show command are not used.
intptr_t ShellExecute(void* Window, const std::string& Operation, const std::string& File,
                      const std::string& Parameters, const std::string& Directory, int32_t ShowCmd);
// The same through a record; true on success, with the result in hInstApp.
bool ShellExecuteEx(SHELLEXECUTEINFO* Info);

// The opener's program (a name looked up in PATH, or a path); "xdg-open" unless set. Returns the
// one it replaces.
std::string SetShellOpener(const std::string& Program);

// Collects the exit of openers that have ended (done by every ShellExecute too).
void ReapShellChildren();

}  // namespace win
