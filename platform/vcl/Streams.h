#pragma once
// Streams of bytes: the abstract stream, memory streams and file streams. Sizes and positions are
// 64-bit.

#include <cstdint>
#include <string>

#include "platform/vcl/Classes.h"

namespace vcl {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// File stream modes: one access mode, optionally or-ed with a share mode (share modes are accepted
// and have no effect here), or fmCreate (create or truncate, read and write).
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
 public:
  // At most Count bytes from the position into Buffer; the number read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // At most Count bytes from Buffer at the position; the number written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);

  // Exactly Count bytes, else EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; with Count 0 the whole of Source from its start.
  // Returns the number copied; EReadError when Source has fewer.
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

// A stream over a block of memory that the derived class provides (SetPointer). Writing is left to
// derived classes.
class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }

  uint8_t* Memory() const { return FMemory; }
  // The whole content, whatever the position.
  void SaveToStream(TStream* Stream);
  void SaveToFile(const std::string& FileName);

 protected:
  void SetPointer(void* Ptr, int64_t Size);
  int64_t FPosition = 0;

 private:
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
};

// A stream in memory that grows as it is written (capacity doubles), zero-filled where it grows
// without being written.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Write(const void* Buffer, int64_t Count) override;
  // Keeps the content up to NewSize; the position moves to the end when it lay beyond.
  void SetSize(int64_t NewSize) override;
  // Empty, position 0, memory released.
  void Clear();
  // Replaces the content with the whole of Stream (read from its start).
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
  int64_t GetCapacity() const { return FCapacity; }

 private:
  void SetCapacity(int64_t NewCapacity);
  void Grow(int64_t NewSize, bool Exact);
  uint8_t* FData = nullptr;
  int64_t FCapacity = 0;
};

// A file opened with Mode (see fmCreate and the fmOpen values; Rights are the permission bits a new
// file gets, less the umask). Raises EFOpenError "Cannot open file \"name\". reason" or EFCreateError
// "Cannot create file \"name\". reason" with the system's text for the failure. The descriptor is
// not inherited by child processes.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights = 0666);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Truncates or extends the file; the position is then NewSize. EWriteError on failure.
  void SetSize(int64_t NewSize) override;

  const std::string& GetFileName() const { return FFileName; }
  int GetHandle() const { return FHandle; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

}  // namespace vcl
