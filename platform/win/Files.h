#pragma once
// The process environment, the temporary folder, files created safely in it, and random bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace win {

// The value of an environment variable; "" when it is not set.
std::string GetEnvironmentVariable(const std::string& name);
// Sets a variable for this process; false for a name that is empty or holds '='.
//
// Both routines hold one process-wide lock, so they are safe against each other. The C library's
// own getenv (called inside other libraries, e.g. by name look-up or FFmpeg) does not take that
// lock: a variable changed while another thread reads the environment that way may be read
// half-updated. Change the environment on one thread, before workers that read it start (the
// engine loaders do so under their once-guard).
bool SetEnvironmentVariable(const std::string& name, const std::string& value);

// The temporary folder with a trailing '/': $TMPDIR when set and not empty, else /tmp.
std::string GetTempPath();

// Creates a new file at path for reading and writing, mode 0600, close-on-exec. Fails (-1, errno
// set) when anything exists there already, a symbolic link included. Returns the descriptor.
int CreateFileExclusive(const std::string& path);

// Creates a new file in the temporary folder named prefix + a random decimal number (64 bits from
// the kernel's random source, so the name can't be guessed), as CreateFileExclusive does. Stores
// the full name in name and returns the descriptor; -1 with errno set (name empty) on failure.
// A prefix holding '/' is refused (EINVAL).
int CreateTempFile(const std::string& prefix, std::string& name);

// Creates a new folder in the temporary folder named prefix + six random characters, mode 0700.
// Returns its path with a trailing '/'; "" with errno set on failure.
std::string CreatePrivateTempFolder(const std::string& prefix);

// The size of a file in bytes (0 for a folder or other non-regular entry); -1 when nothing of that
// name exists.
int64_t GetFileSize64(const std::string& path);

// Fills a buffer with bytes from the kernel's random source. Throws std::system_error when the
// source fails, which a working Linux system never does.
void FillRandom(void* buffer, size_t size);

}  // namespace win
