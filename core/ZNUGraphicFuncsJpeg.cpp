/*
 * Finds JPEG frames in raw bytes and writes a bitmap out as one part of a Motion-JPEG file.
 * CheckJPEG works on chunks and keeps its progress in three values the caller holds between calls.
 * CheckJpegIntegrity works on a whole buffer: the stream form calls the pointer form and then
 * moves the stream to where the walk stopped. SaveToStreamMJPEG_ encodes into memory first,
 * because the part's header states the length before the bytes.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUStr.h"

int32_t CheckJPEG(const void* Buffer, int32_t Count, uint8_t& LastByte, bool& InFrame, bool& WaitStart) {
  if (Buffer == nullptr || Count <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  int32_t frames = 0;
  // The pair (FF, Second).
  auto pair = [&](uint8_t Second) {
    if (WaitStart && Second == 0xD8) {
      InFrame = true;
      WaitStart = false;
    } else if (InFrame && Second == 0xD9) {
      InFrame = false;
      WaitStart = true;
      ++frames;
    }
  };
  // A marker split over two chunks: the FF ended the previous chunk, so b[0] is its second byte.
  // With chunks ending in FF and starting with D9, the frame is counted in the second call.
  if (LastByte == 0xFF) pair(b[0]);
  const uint8_t* p = b;
  const uint8_t* last = b + Count - 1;  // the last byte that can start a pair inside the chunk
  while (p < last) {
    // The search leaves out the chunk's last byte, so p[1] can be read whenever an FF is found.
    p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(last - p)));
    if (p == nullptr) break;
    pair(p[1]);
    // One step, not two: in FF FF D8 the second FF must still be paired with D8.
    ++p;
  }
  LastByte = b[Count - 1];
  return frames;
}

namespace {

bool IsStartOfFrame(uint8_t Code) { return Code == 0xC0 || Code == 0xC1 || Code == 0xC2; }

}  // namespace

bool CheckJpegIntegrity(vcl::TMemoryStream* Stream, uint64_t& StartPos, uint64_t& FrameSize, TZNJpegIntegrity Mode) {
  if (Mode == znjiNone || Stream == nullptr) return false;
  const int64_t at = Stream->GetPosition();
  uint64_t start = 0, size = 0;
  const bool whole = CheckJpegIntegrity(Stream->Memory(), static_cast<uint64_t>(Stream->GetSize()),
                                        at < 0 ? 0 : static_cast<uint64_t>(at), start, size, Mode);
  StartPos = start;
  FrameSize = size;
  // The position moves on failure too, so a further call goes on behind the bytes already walked.
  Stream->SetPosition(static_cast<int64_t>(start + size));
  return whole;
}

bool CheckJpegIntegrity(const uint8_t* d, uint64_t size, uint64_t From, uint64_t& StartPos, uint64_t& FrameSize,
                        TZNJpegIntegrity Mode) {
  if (Mode == znjiNone) return false;
  if (d == nullptr) size = 0;
  uint64_t pos = std::min(From, size);

  // The start of image, at any offset.
  uint64_t i = pos;
  bool found = false;
  while (size - i >= 2) {
    const void* ff = std::memchr(d + i, 0xFF, static_cast<size_t>(size - 1 - i));
    if (ff == nullptr) break;
    i = static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - d);
    if (d[i + 1] == 0xD8) {
      found = true;
      break;
    }
    ++i;
  }
  // No start found: StartPos becomes the last byte. Ten bytes without FF D8, walked from 0, give
  // StartPos 9 and FrameSize 1.
  if (!found) i = size - pos >= 2 ? size - 1 : pos;
  StartPos = i;
  pos = i;

  bool endSeen = false, scanSeen = false, walking = true;
  while (walking) {
    if (pos >= size) break;
    if (d[pos++] != 0xFF || pos >= size) break;
    // Fill bytes (FF) may stand before a marker code.
    while (pos < size && d[pos] == 0xFF) ++pos;
    if (pos >= size) break;
    const uint8_t code = d[pos++];
    // A second frame header after a scan means two frames run together; endSeen stays false.
    if (scanSeen && IsStartOfFrame(code)) break;
    // These markers stand alone, with no length after them. The frame's own FF D8 passes here on
    // the first round.
    if (code >= 0xD0 && code <= 0xD8) continue;
    if (code == 0xD9) {
      endSeen = true;
      break;
    }
    if (code == 0xDD) {
      if (size - pos < 5) break;
      pos += 4;
      continue;
    }
    if (code == 0xDA) {
      scanSeen = true;
      // Entropy-coded data up to the next marker that is not a stuffed byte or a restart marker.
      for (;;) {
        if (size - pos < 2) {
          walking = false;
          break;
        }
        if (d[pos] != 0xFF) {
          // The last byte is again left out. Without a hit pos becomes size - 1, and the check at
          // the top of the loop ends the walk.
          const void* ff = std::memchr(d + pos, 0xFF, static_cast<size_t>(size - 1 - pos));
          pos = ff ? static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - d) : size - 1;
          continue;
        }
        const uint8_t next = d[pos + 1];
        pos += 2;
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
        if (IsStartOfFrame(next)) {
          walking = false;
          break;
        }
        // The outer loop expects to stand on the FF, so both bytes are given back.
        pos -= 2;  // the marker begins the next segment
        break;
      }
      continue;
    }
    // A segment with a length.
    if (size - pos < 2) break;
    // The length is big-endian and counts its own two bytes: 00 43 is 67, which leaves 65 bytes of
    // payload.
    const uint32_t length = (uint32_t(d[pos]) << 8) | d[pos + 1];
    pos += 2;
    if (length < 2) break;
    const uint64_t rest = length - 2;
    // At least one byte must follow the payload, since a complete frame still needs its end
    // marker.
    if (pos + rest >= size) break;
    if (Mode == znjiFast) {
      pos += rest;
      continue;
    }
    const uint64_t end = pos + rest;
    while (end - pos >= 2) {
      const bool marker = d[pos] == 0xFF && d[pos + 1] != 0x00;
      pos += 2;
      if (marker) {
        walking = false;
        break;
      }
    }
    if (!walking) break;
    // A payload of 65 bytes is checked as 32 pairs, and this steps over the byte left over.
    if (pos < end) ++pos;  // an odd last byte
  }
  FrameSize = pos - StartPos;
  return endSeen;
}

void SaveToStreamMJPEG_(vcl::TFileStream* FileStream, TZNXBitmap* Bitmap) {
  vcl::TMemoryStream jpeg;
  TZNImageWrapper wrapper;
  wrapper.GetBitmap()->Assign(Bitmap);
  // The null bitmap makes the wrapper encode its own frame buffer, filled just above. A failure
  // throws before anything reaches the file.
  if (!wrapper.SaveToStream(&jpeg, nullptr, 95) || jpeg.GetSize() <= 0)
    throw EZNMediaError(LoadResString(_znumsgErrorWritingJPEGToStream));
  const std::string header =
      "--myboundary\r\nContent-length: " + std::to_string(jpeg.GetSize()) + "\r\nContent-type: image/jpeg\r\n\r\n";
  FileStream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  FileStream->WriteBuffer(jpeg.Memory(), jpeg.GetSize());
}
