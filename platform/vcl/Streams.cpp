/*
 * Moves bytes between callers, heap memory and POSIX file descriptors behind one stream interface.
 * The base class builds its shared operations on Read, Write and Seek: the size is found by
 * seeking, and ReadBuffer and WriteBuffer turn a short transfer into an exception. Memory streams
 * work on a block, a size and a position. TMemoryStream owns its block as FData and must pass each
 * new address or size to SetPointer, because reading and seeking use only what is stored there.
 * File streams leave the position to the kernel and repeat calls that a signal interrupts.
 */
#include "platform/vcl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace vcl {

namespace {
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The largest memory stream: what the address space and ptrdiff_t can index.
constexpr int64_t kMaxMemory = std::numeric_limits<std::ptrdiff_t>::max() / 2;
// One read or write call on a file moves at most this much.
constexpr int64_t kMaxFileChunk = int64_t{1} << 30;

// Signed overflow is undefined in C++, so the room left is compared before adding and the result
// stops at the nearest limit: kInt64Max - 5 plus 10 gives kInt64Max.
int64_t AddClamped(int64_t a, int64_t b) {
  if (b > 0 && a > kInt64Max - b) return kInt64Max;
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

std::string SystemText(int Error) { return std::system_category().message(Error); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize() {
  // The position is read first and restored last, so asking for the size does not move the stream.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A Count of 0 returns before Buffer is used, so an empty block may have a null address.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Source == nullptr) throw EReadError("Stream read error");
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  // A file that cannot seek gives a size of -1 in the step above, which ends here as EReadError.
  if (Count < 0) throw EReadError("Stream read error");
  if (Count == 0) return 0;
  // From another memory stream straight out of its memory.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(Source); memory != nullptr && memory != this) {
    // A stream copied into itself takes the buffered path below, since growing could free the
    // block that is being read.
    int64_t pos = memory->GetPosition();
    // Testing the length before writing leaves this stream unchanged when the source is too short;
    // the loop below may already have written earlier chunks when it fails.
    if (pos < 0 || memory->GetSize() - pos < Count) throw EReadError("Stream read error");
    WriteBuffer(memory->Memory() + pos, Count);
    // Nothing was read through Source, so its position is moved by hand to where Read would have
    // left it.
    memory->Seek(Count, soCurrent);
    return Count;
  }
  constexpr int64_t kBufSize = 256 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, kBufSize)));
  int64_t left = Count;
  while (left > 0) {
    // The last chunk is cut to what is left: 600 KiB moves as 256, 256 and 88 KiB.
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
    Source->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

// ---------------------------------------------------------------------------------------------
// TCustomMemoryStream

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
  // Only the address and size are stored. Nothing is copied or freed, so the block still belongs
  // to the derived class.
  FMemory = static_cast<uint8_t*>(Ptr);
  FSize = Size;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count <= 0 || FPosition >= FSize) return 0;
  // With 10 bytes and position 8, a request for 5 gives 2.
  int64_t n = std::min(Count, FSize - FPosition);
  std::memmove(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : (Origin == soCurrent ? FPosition : FSize);
  // The position is not held to the content: it may become negative or lie past the end, and Read
  // and Write check for that themselves.
  FPosition = AddClamped(base, Offset);
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream) {
  if (FSize != 0) Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(FData); }

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FCapacity) return;
  // realloc with size 0 does not behave the same everywhere, so an empty block is freed
  // explicitly.
  if (NewCapacity == 0) {
    std::free(FData);
    FData = nullptr;
  } else {
    if (NewCapacity < 0 || NewCapacity > kMaxMemory)
      throw EWriteError("Out of memory while expanding memory stream");
    // On failure realloc keeps the old block, so FData is replaced only after the null check and
    // the content survives the exception.
    void* p = std::realloc(FData, static_cast<size_t>(NewCapacity));
    if (p == nullptr) throw EWriteError("Out of memory while expanding memory stream");
    FData = static_cast<uint8_t*>(p);
  }
  FCapacity = NewCapacity;
  // The block may have moved, and a smaller capacity cuts the size with it.
  SetPointer(FData, std::min(GetSize(), FCapacity));
}

void TMemoryStream::Grow(int64_t NewSize, bool Exact) {
  if (NewSize <= FCapacity) return;
  int64_t capacity = NewSize;
  if (!Exact) {
    // Doubling keeps many small writes cheap. From capacity 0, 10 bytes allocate 256; needing 300
    // then gives 512, while needing 2000 gives exactly 2000. The first test keeps FCapacity * 2
    // within the limit.
    int64_t doubled = FCapacity > kMaxMemory / 2 ? kMaxMemory : std::max<int64_t>(FCapacity * 2, 256);
    capacity = std::max(NewSize, doubled);
  }
  SetCapacity(capacity);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // The room is tested by subtraction because FPosition + Count could overflow. A position past
  // kMaxMemory counts as kMaxMemory, leaves no room and raises.
  if (Count > kMaxMemory - std::min(FPosition, kMaxMemory))
    throw EWriteError("Out of memory while expanding memory stream");
  int64_t end = FPosition + Count;
  int64_t size = GetSize();
  if (end > size) {
    Grow(end, false);
    // Bytes skipped by a position beyond the end read as zeros.
    if (FPosition > size) std::memset(FData + size, 0, static_cast<size_t>(FPosition - size));
  }
  std::memmove(FData + FPosition, Buffer, static_cast<size_t>(Count));
  if (end > size) SetPointer(FData, end);
  FPosition = end;
  return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EWriteError("Stream write error");
  int64_t size = GetSize();
  if (NewSize > size) {
    Grow(NewSize, true);
    // Spare capacity can hold bytes from before an earlier shrink, so the new part is cleared even
    // when nothing was allocated.
    std::memset(FData + size, 0, static_cast<size_t>(NewSize - size));
  } else if (NewSize < size && NewSize <= FCapacity / 4) {
    // Give memory back once most of it is unused.
    SetPointer(FData, NewSize);
    // With capacity 1024 and size 1000, a new size of 200 reallocates to 200, while 300 is above
    // the quarter (256) and keeps the block.
    SetCapacity(NewSize);
  }
  SetPointer(FData, NewSize);
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  SetPointer(FData, 0);
  SetCapacity(0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  if (Stream == this) return;
  Stream->SetPosition(0);
  int64_t count = Stream->GetSize();
  SetSize(count);
  // The bytes go straight into the block, so FPosition does not advance; it stays where it was
  // unless SetSize had to pull it back.
  if (count != 0) Stream->ReadBuffer(FData, count);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights) : FFileName(FileName) {
  // fmCreate has several bits, so all of them must be set for Mode to count as creating.
  bool create = (Mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  int error = 0;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (Mode & 0x0003) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: error = EINVAL; break;
    }
  }
  if (error == 0) {
    do {
      FHandle = ::open(FileName.c_str(), flags, static_cast<mode_t>(Rights & 07777));
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) {
      error = errno;
    } else {
      struct stat st {};
      // The system lets a directory be opened for reading, so it is refused here and not at the
      // first read.
      if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        // The destructor does not run when a constructor throws, which is why the descriptor is
        // closed before the error is raised.
        FHandle = -1;
        error = EISDIR;
      }
    }
  }
  if (error != 0) {
    std::string reason = SystemText(error);
    if (create) throw EFCreateError("Cannot create file \"" + FileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + reason);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(std::min(Count - done, kMaxFileChunk)));
    if (n < 0 && errno == EINTR) continue;
    // End of file and errors both stop the loop and return the bytes read so far. A short read is
    // no end: the loop asks again for the rest.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* in = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(std::min(Count - done, kMaxFileChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t pos = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return static_cast<int64_t>(pos);
}

void TFileStream::SetSize(int64_t NewSize) {
  int result;
  do {
    // A negative size sets errno itself, so it ends the retry loop and is reported like a system
    // failure.
    result = NewSize < 0 ? (errno = EINVAL, -1) : ::ftruncate(FHandle, static_cast<off_t>(NewSize));
  } while (result < 0 && errno == EINTR);
  if (result < 0) throw EWriteError("Stream write error. " + SystemText(errno));
  // ftruncate leaves the file offset alone, so it is moved separately.
  Seek(NewSize, soBeginning);
}

}  // namespace vcl
