#pragma once
// The HWL wavelet codec's kernels and file format.
//
// Kernels: a multi-level two-dimensional Haar transform (Mallat layout) with its inverse, the
// colour transform between R, G, B and Y, U, V planes, a per-band quantiser with its inverse and a
// small-coefficient threshold. They work on caller-owned planes of width × height values, row-major;
// `pfarray` planes hold 64-bit floats (pixels, coefficients), `piarray` planes 32-bit integers
// (quantised coefficients). Sums and products are formed in extended precision (long double) and
// rounded to double only when stored, so results are the same bit for bit on every build.
//
// Format: an HWL image is a 39-byte little-endian header, one or three quantisation tables of
// depth + 2 doubles, and for each plane a map of 2-bit classes followed by the packed values.

#include <cstdint>
#include <string>
#include <vector>

namespace vcl {
class TStream;
}

using pfarray = double*;
using piarray = int32_t*;

// ---------------------------------------------------------------------------------------------
// Transform and quantisation

// Forward transform of the width × height block of Source into Destination (which may be Source),
// depth + 1 levels. Stride is the arrays' row length, FullHeight their number of rows.
void WaveletGS(pfarray Source, pfarray Destination, uint32_t Width, uint32_t Height, uint32_t Stride,
               uint32_t FullHeight, uint32_t Depth);
// R, G, B to Y, U, V over Stride × FullHeight samples, then WaveletGS of each into Y, U, V.
void WaveletRGB(pfarray R, pfarray G, pfarray B, pfarray Y, pfarray U, pfarray V, uint32_t Width,
                uint32_t Height, uint32_t Stride, uint32_t FullHeight, uint32_t Depth);
// Inverse transform; the deeper levels are inverted in place in Source first.
void DeWaveletGS(pfarray Source, pfarray Destination, uint32_t Width, uint32_t Height, uint32_t Stride,
                 uint32_t FullHeight, int32_t Depth);
// DeWaveletGS of Y, U and V (into R, G, B), then Y, U, V back to R, G, B.
void DeWaveletRGB(pfarray Y, pfarray U, pfarray V, pfarray R, pfarray G, pfarray B, uint32_t Width,
                  uint32_t Height, uint32_t Stride, uint32_t FullHeight, int32_t Depth);

// Quantises a plane of coefficients to QuantBits-bit magnitudes, band by band, and stores each
// band's factor in Table (Depth + 2 entries: detail levels 0 .. Depth, then the approximation).
// Planes wider or taller than 3000 (or empty) are left as they are. Non-finite coefficients
// become 0.
void WaveletQuantGS(pfarray Coefficients, piarray Quantised, uint32_t Width, uint32_t Height,
                    uint32_t Depth, uint8_t QuantBits, pfarray Table);
void WaveletQuantRGB(pfarray Y, pfarray U, pfarray V, piarray QY, piarray QU, piarray QV, uint32_t Width,
                     uint32_t Height, uint32_t Depth, uint8_t QuantBitsY, uint8_t QuantBitsU,
                     uint8_t QuantBitsV, pfarray TableY, pfarray TableU, pfarray TableV);
// Coefficients := Quantised × (1 / factor) band by band; a factor of 0 gives 0.
void DeWaveletQuantGS(piarray Quantised, pfarray Coefficients, int32_t Width, int32_t Height, int32_t Depth,
                      pfarray Table);
void DeWaveletQuantRGB(piarray QY, piarray QU, piarray QV, pfarray Y, pfarray U, pfarray V, int32_t Width,
                       int32_t Height, int32_t Depth, pfarray TableY, pfarray TableU, pfarray TableV);
// In the rows of the final approximation band, from its right edge to the plane's: non-finite
// values and non-zero values with |v| <= Eps become 0. Returns how many non-zero values it cleared.
// Bits is not used.
uint32_t WaveletZeroOutGS(pfarray Coefficients, double Eps, uint8_t Bits, uint32_t Width, uint32_t Height,
                          uint32_t Depth);
// The number of zero entries among the first Width × Height. Depth is not used.
uint32_t WaveletCountZerosGS(piarray Quantised, uint32_t Width, uint32_t Height, uint32_t Depth);

// ---------------------------------------------------------------------------------------------
// HWL images

// The 39-byte header at the start of every HWL image (stored field by field, little-endian).
struct HWL_Header {
  char16_t ID[3] = {u'H', u'W', u'L'};
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bpp = 0;    // 8: one grey plane; 24: Y, U, V planes
  uint8_t depth = 0;  // depth + 1 transform levels; depth + 2 table entries
  uint32_t bitsr = 0, bitsg = 0, bitsb = 0;  // class-map entries of planes 1, 2, 3
  uint32_t datar = 0, datag = 0, datab = 0;  // values of planes 1, 2, 3
  uint8_t quantbitsy = 0, quantbitsu = 0, quantbitsv = 0;  // value bit widths of planes 1, 2, 3
};

constexpr uint32_t HWLHeaderSize = 39;
// The deepest transform a quantisation table (18 entries) can describe.
constexpr uint32_t HWLMaxDepth = 16;
constexpr uint32_t HWLTableEntries = HWLMaxDepth + 2;
// The largest picture (width × height, of any shape) that readers accept and writers write: the
// picture-size cap of the system, 8192 × 8192. (The quantiser codes no plane wider or taller than
// 3000; larger pictures are written, and read, with all-zero planes.)
constexpr uint64_t HWLMaxPixels = 8192ull * 8192ull;

// The header as its 39 bytes, and back.
void HWLHeaderToBytes(const HWL_Header& Header, uint8_t* Bytes);
HWL_Header HWLHeaderFromBytes(const uint8_t* Bytes);
// Whether a reader can decode an image with this header: bpp 8 or 24, depth at most 16, the used
// planes' bit widths 1 .. 8, width × height at most HWLMaxPixels, and class and value counts that
// a plane of width × height coefficients can have (values <= entries <= coefficients).
bool HWLHeaderValid(const HWL_Header& Header);

// Writes one HWL image at the stream's position and leaves the stream after its last byte.
// Plane 2 and 3, their tables and the U, V widths are used only with 24 bits per pixel. Nothing
// is written for a bpp other than 8 or 24, a depth over 16, a size over 65535, or a used plane
// whose bit width is not 1 .. 8. A picture of more than HWLMaxPixels, which no reader would take,
// raises EWriteError before anything is written.
void WriteHWLToStream(vcl::TStream* Stream, piarray Plane1, piarray Plane2, piarray Plane3, uint32_t Width,
                      uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
                      pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV);
// The same from 16-bit planes (the coder's own: its magnitudes never exceed 255).
void WriteHWLToStream(vcl::TStream* Stream, const int16_t* Plane1, const int16_t* Plane2, const int16_t* Plane3,
                      uint32_t Width, uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
                      pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV);
// The same into a file that is created or overwritten; raises EFCreateError when it cannot be.
void WriteHWL(const std::string& FileName, piarray Plane1, piarray Plane2, piarray Plane3, uint32_t Width,
              uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2, pfarray Table3,
              uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV);
void WriteHWL(const std::string& FileName, const int16_t* Plane1, const int16_t* Plane2, const int16_t* Plane3,
              uint32_t Width, uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
              pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV);

// Reads one HWL image from the stream's position into the caller's planes (width × height entries
// each, as the header says) and tables (room for depth + 2 entries). True when every plane was
// decoded; False when the stream ends before a part that is needed (planes decoded before that
// keep their data) or the header is not one a reader can decode (nothing after it is read).
bool ReadHWLFromStream(vcl::TStream* Stream, piarray Plane1, piarray Plane2, piarray Plane3, pfarray Table1,
                       pfarray Table2, pfarray Table3);
// The same for callers that sized the planes from a header read before: an image whose width,
// height, bpp or depth differ from Expected's is not read (False).
bool ReadHWLFromStream(vcl::TStream* Stream, const HWL_Header& Expected, piarray Plane1, piarray Plane2,
                       piarray Plane3, pfarray Table1, pfarray Table2, pfarray Table3);
// The same into 16-bit planes (every value an image holds fits: at most 255 in magnitude).
bool ReadHWLFromStream(vcl::TStream* Stream, const HWL_Header& Expected, int16_t* Plane1, int16_t* Plane2,
                       int16_t* Plane3, pfarray Table1, pfarray Table2, pfarray Table3);
// How many bytes an image with this (valid) header takes, and how many of them ReadHWLFromStream
// reads from a stream that holds only Available bytes from the image's start (it stops before the
// first part that is not all there).
uint64_t HWLImageBytes(const HWL_Header& Header);
uint64_t HWLBytesRead(const HWL_Header& Header, uint64_t Available);
// The same from a file. Raises EFOpenError when the file cannot be opened and EReadError when it
// is too short or its header is not one a reader can decode; returns without reading the planes
// when bpp is neither 8 nor 24.
void ReadHWL(const std::string& FileName, piarray Plane1, piarray Plane2, piarray Plane3, pfarray Table1,
             pfarray Table2, pfarray Table3);
// The first 39 bytes of the file as a header; raises EFOpenError or EReadError.
void ReadHeaderHWL(const std::string& FileName, HWL_Header& Header);

// Decodes an HWL file into pixels: one byte per pixel for 8 bits per pixel, or B, G, R, 0 for 24.
// With Resize the vector is sized to the header's picture; without, it must already have that
// size (EArgumentException otherwise, before anything is decoded). Raises the errors of ReadHWL.
void HWL2Mem(std::vector<uint8_t>& Pixels, HWL_Header& Header, const std::string& FileName, bool Resize);
