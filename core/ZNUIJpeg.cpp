/*
 * Forwards each call to the bitmap coder whose name ends in an underscore, passing the frame
 * buffer's mirror bitmap. A null frame buffer is passed on as a null bitmap, which the loaders
 * answer with false and the savers with an exception.
 */
#include "core/ZNUIJpeg.h"

bool IsIJL() { return IsIJL_(); }

bool LoadBmpFromJpegInMemory(TZNXBitmap* Bitmap, const void* Data, int32_t Size, bool AdjustFormat, TIJLScale Scale) {
  return LoadBmpFromJpegInMemory_(Bitmap ? Bitmap->GetBitmap() : nullptr, Data, Size, AdjustFormat, Scale);
}

bool LoadBmpFromJpegFile(TZNXBitmap* Bitmap, const std::string& FileName, bool AdjustFormat, TIJLScale Scale,
                         bool ExtraOption, const vcl::TRect* Rect) {
  return LoadBmpFromJpegFile_(Bitmap ? Bitmap->GetBitmap() : nullptr, FileName, AdjustFormat, Scale, ExtraOption,
                              Rect);
}

// The result is true or an exception, never false.
bool SaveBmpToJpegStream(TZNXBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality) {
  return SaveBmpToJpegStream_(Bitmap ? Bitmap->GetBitmap() : nullptr, Stream, Quality);
}

bool SaveBmpToJpegFile(TZNXBitmap* Bitmap, const std::string& FileName, int32_t Quality) {
  return SaveBmpToJpegFile_(Bitmap ? Bitmap->GetBitmap() : nullptr, FileName, Quality);
}
