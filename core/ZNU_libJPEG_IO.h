#pragma once
// JPEG coding through the run-time bound libjpeg: stream source and destination managers, an error
// manager that records the library's messages instead of ending the process, and the routines
// that move pictures to and from JPEG in streams and files.
//
// Decoding gives R, G, B output (grey pictures are expanded) with the fast or accurate integer
// transform, no smooth upsampling and no block smoothing. Encoding writes baseline JFIF at the
// given quality with the library's other defaults (2 x 2 chroma subsampling), optionally with a
// comment marker.
//
// Results: a decode that produced at least one scan line succeeds, even when the library stopped
// with an error later (a frame cut short keeps what arrived, and the rest as the library filled
// it); a decode that produced none fails. An encode succeeds when the library finished it without
// an error. The library's last message on the calling thread is LastError(): "ERROR [code] text"
// for an error, "OUTPUT [code] text" for a warning; every read and write clears it first.
//
// Decoding keeps one decompressor per thread between pictures (made at the thread's first picture,
// released when the thread ends or the library is let go) and reads a memory stream's bytes where
// they are; other state is per call (the last-error text per thread), so any number of threads may
// code at once; library start and end run on the thread that loads the library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"

namespace ZNU_libJPEG_IO {

// libjpeg is bound and usable; set at library start.
extern bool InitDone;
// The library's last message on the calling thread ("" when there was none).
std::string LastError();

// Pictures with more pixels than this are refused before anything is allocated for them.
inline constexpr uint64_t kMaxPixels = uint64_t(8192) * 8192;

// Decodes the JPEG at the stream's position into Bitmap, made pf24bit and sized to the picture.
// The stream is left where the last 4096-byte read of the source manager left it.
bool ReadJpegStream(vcl::TStream* Stream, vcl::TBitmap* Bitmap, bool AccurateDCT);
// Opens the file for reading and decodes it as ReadJpegStream does; False when it cannot be opened.
bool ReadJpeg(const std::string& FileName, vcl::TBitmap* Bitmap, bool AccurateDCT);
// Encodes a pf24bit Bitmap at the stream's position; False, with nothing written, for any other
// pixel format or while libjpeg is not usable.
bool WriteJpegStream(vcl::TBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality, const std::string& Comment);
// Creates the file and encodes as WriteJpegStream; False without touching the file while libjpeg
// is not usable or Bitmap is not pf24bit, and False when the file cannot be created.
bool WriteJpeg(vcl::TBitmap* Bitmap, const std::string& FileName, int32_t Quality, const std::string& Comment);

// ---- 32-bit pictures: pixels B, G, R, A, rows top-down, Width x 4 bytes a row ----

// Called once the picture's size is known; returns its first row (Width x Height x 4 bytes, rows
// top-down without padding), or nullptr to refuse the picture.
using TZNJpegFrameAllocator = std::function<uint8_t*(int32_t Width, int32_t Height)>;
// Decodes the JPEG at the stream's position straight into the pixels that Allocate gives, with
// A = 0xFF; the results and LastError are those of ReadJpegStream.
bool ReadJpegStreamBGRA(vcl::TStream* Stream, const TZNJpegFrameAllocator& Allocate, bool AccurateDCT);
// Encodes Width x Height pixels of B, G, R, A (the fourth byte is not used) at the stream's
// position, as WriteJpegStream encodes a bitmap.
bool WriteJpegStreamBGRA(const uint8_t* Pixels, int32_t Width, int32_t Height, vcl::TStream* Stream,
                         int32_t Quality, const std::string& Comment);

// Library start: binds "jpeg62_32.dll", else "jpeg62.dll"; library end: frees it and clears the
// calling thread's last message.
void ZNU_libJPEG_IOInitialization();
void ZNU_libJPEG_IOFinalization();

}  // namespace ZNU_libJPEG_IO
