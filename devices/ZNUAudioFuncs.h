#pragma once
// Stateless routines that measure and transform blocks of interleaved PCM sound: levels, silence,
// gain, a spectral noise gate, a pitch change, the envelope and sample conversions.
//
// 8-bit samples are unsigned bytes (silence at 128), 16-bit samples signed little-endian words
// (silence at 0). The transforms work in place on a memory stream's content and take the block's
// size in bytes from the caller; a size beyond the stream's content is cut to it, and a size of 0
// leaves the block untouched. The routines are reentrant; their work arrays are kept per thread and
// grow to the largest block seen, so a steady stream of blocks allocates nothing after the first.

#include <cstdint>

#include "core/ZNUMediaSource.h"  // GetTrackMSec
#include "core/ZNUType.h"
#include "platform/vcl/Streams.h"

// Duration in milliseconds of Size bytes in a sample format of 8, 16, 32, 32 or 64 bits (rounded,
// halves to even; 0 for a divisor that is not above 0).
int64_t GetTrackMSec(uint32_t Size, int32_t SamplesPerSec, TZNSampleFormat Format, int32_t Channels);

// The smallest power of two not below Value (1 for Value below 2); with RoundDown the largest power
// of two not above Value (0 for Value below 1). Values above 2^30 give 2^30.
int32_t GetMaxPower2(int32_t Value, bool RoundDown);

// The largest amplitude of Count samples, 0..128: |x − 128| of unsigned bytes, |x| of signed bytes
// (both stop at 127), |x − 32768| of unsigned words and |x| of signed words shifted right by 8.
uint16_t GetSoundLevel_U8(const uint8_t* Data, int32_t Count);
uint16_t GetSoundLevel_S8(const int8_t* Data, int32_t Count);
uint16_t GetSoundLevel_U16(const uint16_t* Data, int32_t Count);
uint16_t GetSoundLevel_S16(const int16_t* Data, int32_t Count);

// Whether Size bytes of the block are silent: not when MinLevel > 0 and the mean amplitude reaches
// MinLevel; otherwise when every amplitude lies within the mean ± Delta. The thresholds are in
// 8-bit units (scaled by 256 for 16 bits). False for Size 0. Channels is not used.
bool Silence(vcl::TMemoryStream& Stream, uint8_t MinLevel, uint8_t Delta, TZNBitsPerSample Bits,
             int32_t Channels, int32_t Size);

TZNSampleFormat BitsPerSampleToSampleFormat(TZNBitsPerSample Bits);
TZNBitsPerSample SampleFormatToBitsPerSample(TZNSampleFormat Format);

// Toggles the top bit of every sample: signed into unsigned samples and back.
void ConvertSignedUnsignedSamples(vcl::TMemoryStream& Stream, int32_t Size, TZNBitsPerSample Bits);

// One channel of an interleaved block to floats in the 16-bit range and back: Src/Dst index
// Offset + i × Step on the interleaved side, i on the float side, for i < Count.
void ConvertS16ToFloat_S16Range(const int16_t* Src, float* Dst, int32_t Offset, int32_t Count, int32_t Step);
void ConvertU8ToFloat_S16Range(const uint8_t* Src, float* Dst, int32_t Offset, int32_t Count, int32_t Step);
void ConvertFloatToS16_S16Range(const float* Src, int16_t* Dst, int32_t Offset, int32_t Count, int32_t Step);
void ConvertFloatToU8_S16Range(const float* Src, uint8_t* Dst, int32_t Offset, int32_t Count, int32_t Step);

// Gain: every sample's amplitude times Factor, rounded and limited to the sample range.
void MulAmplitude(vcl::TMemoryStream& Stream, double Factor, TZNBitsPerSample Bits, int32_t Channels,
                  int32_t Size);

// Spectral gate per channel: over a power-of-two frame of each channel's samples (the block padded
// with silence), every spectral point whose squared magnitude is below
// (Level × SamplesPerSec / 800 000)² is cleared. The block keeps its size.
void NoiseReduction(vcl::TMemoryStream& Stream, TZNBitsPerSample Bits, int32_t Channels,
                    int32_t SamplesPerSec, int32_t Level, int32_t Size);

// Pitch change by scaling the spectrum of the whole block (all channels as one sequence): Pitch 100
// moves spectral point p to 2p (an octave up), negative values move it down. A block whose sample
// count is not a power of two is transformed padded with silence and cut back. Channels is not
// used. Any Pitch is taken; beyond ±100 the lowest points fold onto the constant component, which
// itself stays.
void VoiceChange(vcl::TMemoryStream& Stream, int32_t Pitch, TZNBitsPerSample Bits, int32_t Channels,
                 int32_t Size);

// Amplitude envelope: the running mean of |sample| over Window samples; the window's start reaches
// into Previous (the block before) when it is given and long enough, else it repeats the block's
// first sample. 16-bit results are limited to 0..32767 and take the sign of the sample (negative
// ones give 0); 8-bit results are stored around 128. Nothing for Window < 2 or an empty stream.
void MovingArerage(vcl::TMemoryStream& Stream, vcl::TMemoryStream* Previous, int32_t Window,
                   TZNBitsPerSample Bits, int32_t Size);

namespace znaudio_detail {
// In-place radix-2 transform of n complex points (2n doubles, real and imaginary alternating), n a
// power of two: the forward transform has the positive exponent, the inverse divides by n. False
// (nothing done) when n is not a power of two.
bool FFT(double* Data, int32_t n, bool Inverse);
}  // namespace znaudio_detail
