#pragma once
// The Intel JPEG Library's coders on frame buffers: each hands the frame buffer's mirror (GetBitmap)
// to the bitmap coder of ZNUIJpegVcl with the other arguments unchanged. A decoded mirror is not
// taken into the pixels here: the caller calls the frame buffer's UpdateData.

#include <cstdint>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUIJpegVcl.h"

// The library is loaded with the entry points the coders call.
bool IsIJL();

bool LoadBmpFromJpegInMemory(TZNXBitmap* Bitmap, const void* Data, int32_t Size, bool AdjustFormat, TIJLScale Scale);
bool LoadBmpFromJpegFile(TZNXBitmap* Bitmap, const std::string& FileName, bool AdjustFormat, TIJLScale Scale,
                         bool ExtraOption, const vcl::TRect* Rect);
bool SaveBmpToJpegStream(TZNXBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality);
bool SaveBmpToJpegFile(TZNXBitmap* Bitmap, const std::string& FileName, int32_t Quality);
