/*
 * Wraps the C library's environment, file and random calls. The temporary-file and
 * temporary-folder routines start from GetTempPath, which reads TMPDIR under the environment lock
 * on each call, so a changed variable takes effect at the next one. Temporary files get a random
 * number from FillRandom and are opened exclusively, while folders leave both naming and creation
 * to mkdtemp. Failures come back as return values, except in FillRandom, which throws.
 */
#include "platform/win/Files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace win {

namespace {
// Guards setenv and getenv of these routines; constant-initialised, so usable at any time.
constinit std::mutex gEnvironmentLock;
}  // namespace

std::string GetEnvironmentVariable(const std::string& name) {
  std::lock_guard<std::mutex> guard(gEnvironmentLock);
  // A later setenv may invalidate this pointer, so the text is copied into the result before the
  // lock is released.
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  std::lock_guard<std::mutex> guard(gEnvironmentLock);
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string GetTempPath() {
  std::string folder = GetEnvironmentVariable("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

int CreateFileExclusive(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step, so no other process can slip a
  // file in between.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int CreateTempFile(const std::string& prefix, std::string& name) {
  name.clear();
  if (prefix.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = GetTempPath();
  // A clash with an existing file is as good as impossible; a few attempts cover it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t number = 0;
    FillRandom(&number, sizeof number);
    const std::string candidate = folder + prefix + std::to_string(number);
    const int fd = CreateFileExclusive(candidate);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    // Only a name clash is worth another number; other errors end the loop with errno as open left
    // it.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string CreatePrivateTempFolder(const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    errno = EINVAL;
    return "";
  }
  std::string pattern = GetTempPath() + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return "";  // mkdtemp creates it with mode 0700
  return std::string(buffer.data()) + '/';
}

int64_t GetFileSize64(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

void FillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, 0);
    // getrandom may be interrupted or return fewer bytes than asked; the loop then carries on with
    // the rest.
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace win
