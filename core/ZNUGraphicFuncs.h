#pragma once
// Operations on whole pictures: quarter turns and brightness/contrast of frame buffers, an affine
// transform and a radial lens correction of frame buffers, and rotation, pixel-format changes and
// copies of bitmaps. Frame-buffer operations change B, G and R only and leave every alpha byte
// where it lies in memory (TransformBitmap and CorrectDistortion move whole pixels). Nothing here
// raises on its own; positions outside a picture are skipped. The caller holds the picture
// exclusively while an operation runs.

#include <cstdint>

#include "core/ZNUBitmap.h"
#include "core/ZNUType.h"
#include "platform/gdi/XForm.h"
#include "platform/vcl/Graphics.h"

// znr90: Rotate90A, znr180: Rotate180A, znr270: Rotate270A, znrNone: nothing.
void RotateImg(TZNXBitmap* Img, TZNRotation Rotation);
// Clockwise quarter turn: the buffer becomes H wide and W high; new (x, y) := old (y, H - 1 - x).
void Rotate90A(TZNXBitmap* Img);
// Half turn: new (x, y) := old (W - 1 - x, H - 1 - y).
void Rotate180A(TZNXBitmap* Img);
// Counter-clockwise quarter turn: H wide and W high; new (x, y) := old (W - 1 - y, x).
void Rotate270A(TZNXBitmap* Img);

// B, G and R through one 256-entry table: contrast about 128 (128 unchanged, 0 flat grey, 256 and
// more a threshold at 128), then brightness (Brightness - 128) * 255 / 128 added, saturated.
void BrightnessContrast(TZNXBitmap* Img, int32_t Brightness, int32_t Contrast);

// Every pixel (x, y) moves to the rounded image of (x, y) under Transform; positions no pixel
// reaches become 0. The result is taken with Assign (so smoothing applies to it).
void TransformBitmap(TZNXBitmap* Img, const gdi::XFORM& Transform);

// Radial lens correction in place (rows from the top, each from the left): pixel (x, y) takes the
// pixel at its position scaled by |r / s| about the centre, with r its distance from the centre in
// units of min(W, H) / 2 and s = (A r^3 + B r^2 + C r + D - A + B + C) * r. The centre pixel stays.
void CorrectDistortion(TZNXBitmap* Img, double A, double B, double C, double D);

// Turns the bitmap (made pf24bit) by Angle degrees clockwise: multiples of 90 exactly, other angles
// about the top-left corner onto a bitmap of the same size filled with BackColor.
void RotateBitmap(vcl::TBitmap* Bitmap, double Angle, vcl::TColor BackColor);
void ConvertBitmapTo24Bit(vcl::TBitmap* Bitmap);
void ConvertBitmapTo32Bit(vcl::TBitmap* Bitmap);
// Dest takes Source's size (and with CopyFormat its pixel format), then Source is copied onto it at
// (0, 0). Errors are dropped.
void AssignImageToImage(vcl::TBitmap* Source, vcl::TBitmap* Dest, bool CopyFormat);
