#pragma once
// Capture formats for the tests' virtual devices: 100 frames per second by default, so that
// tests are short.

#include "platform/dshow/Capture.h"

inline dshow::TCaptureFormat TestFormat(const dshow::TGUID& Sub, int32_t W, int32_t H,
                                        const dshow::TGUID& FormatType = dshow::FORMAT_VideoInfo) {
  dshow::TCaptureFormat f;
  f.SubType = Sub;
  f.FormatType = FormatType;
  f.Width = W;
  f.Height = H;
  f.BitCount = dshow::SubTypeBitCount(Sub);
  f.DefaultInterval = f.MinInterval = 100000;
  f.MaxInterval = 20000000;
  return f;
}
