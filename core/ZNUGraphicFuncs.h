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
#include "platform/vcl/Streams.h"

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

// ---- JPEG byte streams and the Motion-JPEG capture file ----
// Around the camera's frame pipeline: counting finished frames in a stream that arrives in chunks,
// walking the marker structure of one buffered frame to see whether it is complete, and appending
// frames to a capture file. A capture file is a plain sequence of parts, nothing before the first
// and nothing after the last; each part is the text "--myboundary\r\nContent-length: <n>\r\n
// Content-type: image/jpeg\r\n\r\n" (n in decimal, no leading zeros) followed by the n bytes of one
// JPEG, from its start-of-image to its end-of-image marker.

// The number of frame ends (FF D9 after an FF D8) in this chunk. The caller keeps LastByte, InFrame
// and WaitStart between the chunks of one stream, starting them as 0, False, True; a marker may
// straddle two chunks. Start markers inside a frame and end markers while waiting for a start are
// ignored.
int32_t CheckJPEG(const void* Buffer, int32_t Count, uint8_t& LastByte, bool& InFrame, bool& WaitStart);

// True when a complete frame (through its end-of-image marker) lies in the stream from its
// position. The walk starts at the first FF D8 from the position (StartPos), and leaves the
// position where it stopped; FrameSize is how many bytes it consumed from StartPos. znjiFast skips
// segment payloads by their lengths; znjiFull also refuses a payload holding FF followed by a
// non-zero byte (in pairs from the payload's start); znjiNone gives False at once and touches
// nothing. Two frames run together (a start of frame after a scan), a cut frame and broken
// lengths give False; nothing raises.
bool CheckJpegIntegrity(vcl::TMemoryStream* Stream, uint64_t& StartPos, uint64_t& FrameSize, TZNJpegIntegrity Mode);
// The same walk over Size bytes at Data from offset From; StartPos and FrameSize as above (offsets
// into Data).
bool CheckJpegIntegrity(const uint8_t* Data, uint64_t Size, uint64_t From, uint64_t& StartPos, uint64_t& FrameSize,
                        TZNJpegIntegrity Mode);

// Appends one part at the file stream's position: the frame encoded at quality 95 by an image
// wrapper's default coder. Raises what the encoder and the file raise, and EZNMediaError "Error
// writing JPEG to stream" when the encoder gives no JPEG (nothing is written then).
void SaveToStreamMJPEG_(vcl::TFileStream* FileStream, TZNXBitmap* Bitmap);
