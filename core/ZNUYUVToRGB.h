#pragma once
// Raw YUV pictures, as capture devices deliver them, into 32-bit frame-buffer pixels
// (B | G << 8 | R << 16 | 0xFF << 24), one routine per layout. Source rows are top-down without
// padding; W = Width, H = Height. Every layout shares one colour formula with full-range Y: with
// D = U - 128 and E = V - 128,
//   R = Round(Y + 1.4075 E), G = Round(Y - 0.3455 D - 0.7169 E), B = Round(Y + 1.779 D),
// each rounded half to even in extended precision and clamped into 0..255.
//
// Layouts (chroma of pixel (x, y)):
//   I420  planar 4:2:0: U plane at W*H, V plane at W*H + W*H/4, sample (y/2)*(W/2) + x/2 in each
//   YV12  as I420 with V first: V at W*H, U at W*H + W*H/4
//   YV16  planar 4:2:2 with V first: V plane at W*H, U plane at W*H + W*H/2, sample (W*y)/2 + x/2
//   NV12  semi-planar 4:2:0: pairs U, V from W*H, pair at W*H + (y/2)*W + 2*(x/2)
//   NV21  as NV12 with pairs V, U
//   NV16  semi-planar 4:2:2: pair U, V at W*H + y*W + 2*(x/2)
//   NV61  as NV16 with pairs V, U
//   YUY2, UYVY, YVYU, VYUY  packed 4:2:2, rows of 2*W bytes, groups Y0 U Y1 V / U Y0 V Y1 /
//         Y0 V Y1 U / V Y0 U Y1 for pixels 2k and 2k + 1; an odd last column stays unwritten.
//
// Src holds SrcSize bytes; Dst has DstHigh + 1 pixels. A routine converts nothing and returns false
// when the source is shorter than its layout needs for the size, when the destination has fewer than
// W*H pixels, or when a size is not positive; otherwise it writes each pixel once and returns true.

#include <cstddef>
#include <cstdint>

bool I420ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool YV12ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool YV16ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool NV12ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool NV21ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool NV16ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool NV61ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool YUY2ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool UYVYToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool YVYUToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
bool VYUYToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height);
