#pragma once
// JPEG coding through the Intel JPEG Library between JPEG and 8-bit (grey) or 24-bit bitmaps.
//
// Decoding reports every failure as False and raises nothing: no bitmap, no data or file, a
// bitmap format other than pf8bit or pf24bit without AdjustFormat, a JPEG of other than 1 or 3
// channels, a picture larger than kMaxPixels, the library missing or refusing. It writes straight
// into the bitmap's pixels; with AdjustFormat the bitmap becomes pf8bit for a grey JPEG and pf24bit
// for a colour one, otherwise it keeps its format and the library converts (a grey JPEG into a
// pf24bit bitmap gives grey pixels).
//
// Encoding writes a colour JPEG (YCbCr, the library's default subsampling) at Quality from a
// pf8bit or pf24bit bitmap; every failure raises: EZNMediaError "Error writing JPEG to stream"
// for streams, EWriteError "Error writing JPEG to file" for files.
//
// The calls keep their state per call, so any number of threads may code at once.

#include <cstdint>
#include <string>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Types.h"

enum TIJLScale : uint8_t { ijlFullSize, ijlHalf, ijlQuarter, ijlEighth };

// Pictures with more pixels than this are refused before anything is allocated for them.
inline constexpr uint64_t kIJLMaxPixels = uint64_t(8192) * 8192;

// The library is loaded with the entry points the coders call.
bool IsIJL_();

bool LoadBmpFromJpegInMemory_(vcl::TBitmap* Bitmap, const void* Data, int32_t Size, bool AdjustFormat,
                              TIJLScale Scale);
// As from memory, from a file. Rect (when given) is the part of the picture to decode, in its
// full-size coordinates; ExtraOption makes the library use its fast transform.
bool LoadBmpFromJpegFile_(vcl::TBitmap* Bitmap, const std::string& FileName, bool AdjustFormat, TIJLScale Scale,
                          bool ExtraOption, const vcl::TRect* Rect);
// Encodes at the stream's position, which must be a memory stream; the stream then ends with the
// JPEG and its position is after it. A failure leaves the stream as it was.
bool SaveBmpToJpegStream_(vcl::TBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality);
bool SaveBmpToJpegFile_(vcl::TBitmap* Bitmap, const std::string& FileName, int32_t Quality);
