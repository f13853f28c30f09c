#pragma once
// Run-time binding of the Intel JPEG Library ("IJL15.DLL"): its properties record, the values the
// coders pass, and the six entry points bound by name.
//
// The coders fill one properties record per operation: the bitmap side (the DIB: its bits, size,
// row padding, channels and colour), the JPEG side (a file name or a buffer with its size, the
// picture's size, channels and colour), the quality and an optional region of interest; the
// library reads the JPEG's parameters into the record or moves pixels between the two sides.
// A call returns 0 on success, a positive value for a success with a warning and a negative
// error code, whose text ijlErrorStr gives, on failure.
//
// The handle and the entry points are written only by ijlLoadDll and ijlFreeDll, which run when
// the runtime library loads and unloads.

#include <cstddef>
#include <cstdint>
#include <string>

// ---- The library's interface ----

// Operations of ijlRead and ijlWrite.
enum TIJLOperation : int32_t {
  ijlopReadParamsFile = 0,      // the JPEG's parameters from a file
  ijlopReadParamsBuffer = 1,    // ... from a buffer
  ijlopReadFile = 2,            // the whole picture from a file
  ijlopReadBuffer = 3,          // ... from a buffer
  ijlopWriteFile = 8,           // the whole picture to a file
  ijlopWriteBuffer = 9,         // ... to a buffer
  ijlopReadHalfFile = 14,       // one half of the size, from a file
  ijlopReadHalfBuffer = 15,     // ... from a buffer
  ijlopReadQuarterFile = 16,    // one quarter
  ijlopReadQuarterBuffer = 17,
  ijlopReadEighthFile = 18,     // one eighth
  ijlopReadEighthBuffer = 19,
};

// Colour codes of the DIB and the JPEG.
enum TIJLColor : int32_t {
  ijlcOther = 0,  // anything else (the JPEG's four-component kinds)
  ijlcRGB = 1,
  ijlcBGR = 2,
  ijlcYCbCr = 3,
  ijlcGrey = 4,
};

// Return codes besides 0 (success); errors are negative.
enum TIJLResult : int32_t {
  ijlOk = 0,
  ijlErrArgument = -1,        // a record, buffer or operation the library cannot use
  ijlErrNotJpeg = -2,         // the data is not a JPEG the library reads
  ijlErrUnsupported = -3,     // a channel count, colour or layout the library does not code
  ijlErrData = -4,            // the JPEG data is broken
  ijlErrFile = -5,            // a file that cannot be opened, read or written
  ijlErrBufferTooSmall = -6,  // the JPEG does not fit the buffer
  ijlErrMemory = -7,          // no memory, or a picture larger than the library takes
  ijlErrDibSize = -8,         // the DIB's size does not fit the picture
};

struct TIJLRect {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
};

// The properties record of one operation: 20072 bytes, zeroed before ijlInit. The library keeps
// its own state of the operation in the rest of the record.
struct TIJLProperties {
  // The DIB. A negative height means rows top-down; each row is followed by DibPadBytes bytes.
  uint8_t* DibBits;
  int32_t DibWidth;
  int32_t DibHeight;
  int32_t DibPadBytes;
  int32_t DibChannels;
  int32_t DibColor;
  int32_t DibSubsampling;
  // The JPEG: a file, or a buffer of JpegBufferSize bytes (after a buffer write: the JPEG's length).
  const char* JpegFileName;
  uint8_t* JpegBuffer;
  int32_t JpegBufferSize;
  int32_t JpegWidth;
  int32_t JpegHeight;
  int32_t JpegChannels;
  int32_t JpegColor;
  int32_t JpegSubsampling;
  // Encoding quality, 1 to 100.
  int32_t Quality;
  // The region of the picture to decode (full-size coordinates); only when RoiSet is not 0.
  int32_t RoiSet;
  TIJLRect Roi;
  // The library's own state of the operation.
  uint8_t State[20072 - 40 - 96];
  // Decoding option: not 0 uses the fast integer transform.
  int32_t FastTransform;
  uint8_t Tail[36];
};
static_assert(sizeof(TIJLProperties) == 20072, "the properties record has the library's size");
static_assert(offsetof(TIJLProperties, FastTransform) == 20072 - 40, "the decoding option lies 40 bytes before the end");

// The library's version block.
struct TIJLLibVersion {
  int32_t Major;
  int32_t Minor;
  int32_t Build;
  const char* Name;
  const char* Version;
};

using TijlInit = int32_t (*)(TIJLProperties* Props);
using TijlFree = int32_t (*)(TIJLProperties* Props);
using TijlRead = int32_t (*)(TIJLProperties* Props, int32_t IoType);
using TijlWrite = int32_t (*)(TIJLProperties* Props, int32_t IoType);
using TijlErrorStr = const char* (*)(int32_t Code);
using TijlGetLibVersion = const TIJLLibVersion* (*)();

// ---- The binding ----
// (A library that implements the interface above defines ZNU_IJL_LIBRARY_SIDE before including
// this header and sees only the interface.)
#ifndef ZNU_IJL_LIBRARY_SIDE

// The entry points, nullptr while the library is not loaded.
extern TijlInit ijlInit;
extern TijlFree ijlFree;
extern TijlRead ijlRead;
extern TijlWrite ijlWrite;
extern TijlErrorStr ijlErrorStr;
extern TijlGetLibVersion ijlGetLibVersion;

// Frees a library already held, loads FileName (a Windows library name, mapped by the platform)
// and binds the six entry points. True when the library, ijlRead and ijlWrite are all there.
bool ijlLoadDll(const std::string& FileName);
// Frees the library, when one is held, and clears the entry points.
void ijlFreeDll();
// The library's handle; 0 while none is held.
uintptr_t ijlLibHandle();

// Library start: ijlLoadDll("IJL15.DLL"), whatever it gives; library end: ijlFreeDll.
void ZNU_IJLInitialization();
void ZNU_IJLFinalization();

#endif  // ZNU_IJL_LIBRARY_SIDE
