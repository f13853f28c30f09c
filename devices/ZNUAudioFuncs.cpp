/*
 * Measures and transforms blocks of PCM samples in place. A byte count taken from the caller is
 * first cut to what the stream holds; the samples are then walked directly or, for the spectral
 * routines, loaded as complex doubles, sent through FFT, changed point by point, transformed back
 * and stored rounded and limited. Working memory comes from numbered per-thread arrays, so a
 * routine must use a different number for each array it needs at the same time.
 */
#include "devices/ZNUAudioFuncs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/ZNUFormatInfo.h"

namespace {

// The bytes of the block that the stream really holds.
int32_t BlockSize(vcl::TMemoryStream& Stream, int32_t Size) {
  // A stream without memory counts as empty, so the callers' loops run zero times and the null
  // pointer is not read.
  if (Size <= 0 || !Stream.Memory()) return 0;
  return int32_t(std::min<int64_t>(Size, Stream.GetSize()));
}

int16_t* Words(vcl::TMemoryStream& Stream) { return reinterpret_cast<int16_t*>(Stream.Memory()); }

// The limit comes before the cast because converting an out-of-range double to an integer is
// undefined: 255.6 rounds to 256 and is stored as 255.
uint8_t ToU8(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }
int16_t ToS16(double v) { return int16_t(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); }

// Per-thread work arrays: they grow to the largest block and are then reused.
std::vector<double>& Work(int Which, size_t Count) {
  // The contents are whatever the last use left, so callers must fill what they read. A pointer
  // into an array holds only until a larger Count is asked for under the same number on this
  // thread.
  thread_local std::vector<double> arrays[5];
  std::vector<double>& a = arrays[Which];
  if (a.size() < Count) a.resize(Count);
  return a;
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4.
bool IsPower2(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Loads Count samples (at Data + Offset + i × Step) into the real parts of n complex points,
// normalised to −1..1; the points past Count are silence.
void Load(double* c, int32_t n, const vcl::TMemoryStream& S, TZNBitsPerSample Bits, int32_t Offset,
          int32_t Count, int32_t Step) {
  const uint8_t* b = S.Memory();
  const int16_t* w = reinterpret_cast<const int16_t*>(b);
  for (int32_t i = 0; i < n; ++i) {
    double v = 0;
    if (i < Count) {
      // With Offset 1 and Step 2 this reads words 1, 3, 5 and so on, the second channel of a
      // stereo block.
      const int32_t at = Offset + i * Step;
      v = Bits == znbps16 ? w[at] / 32768.0 : (b[at] - 128) / 128.0;
    }
    c[2 * i] = v;
    c[2 * i + 1] = 0;
  }
}

void Store(const double* c, vcl::TMemoryStream& S, TZNBitsPerSample Bits, int32_t Offset,
           int32_t Count, int32_t Step) {
  uint8_t* b = S.Memory();
  int16_t* w = reinterpret_cast<int16_t*>(b);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t at = Offset + i * Step;
    if (Bits == znbps16)
      w[at] = ToS16(c[2 * i] * 32768);
    else
      b[at] = ToU8(c[2 * i] * 128 + 128);
  }
}

}  // namespace

namespace znaudio_detail {

bool FFT(double* Data, int32_t n, bool Inverse) {
  if (!IsPower2(n)) return false;
  // Bit-reversal permutation of the points.
  for (int32_t i = 0, j = 0; i < n; ++i) {
    // j is i with its bits reversed. Swapping only when i < j handles each pair once; a second
    // swap would undo the first. For n = 8, point 1 changes places with point 4.
    if (i < j) {
      std::swap(Data[2 * i], Data[2 * j]);
      std::swap(Data[2 * i + 1], Data[2 * j + 1]);
    }
    // Adds one to j from the top bit down: leading ones are cleared and the next zero is set. For
    // n = 8, j goes 0, 4, 2, 6 and so on.
    int32_t m = n >> 1;
    while (m >= 1 && (j & m)) {
      j ^= m;
      m >>= 1;
    }
    j |= m;
  }
  // Butterflies over spans 2, 4, … n; the twiddle factor by the trigonometric recurrence.
  for (int32_t span = 2; span <= n; span <<= 1) {
    const double theta = (Inverse ? -2.0 : 2.0) * M_PI / span;
    // wpr is cos(theta) - 1 written as -2 sin²(theta/2), which keeps its precision when theta is
    // small on long spans.
    const double s = std::sin(theta / 2);
    const double wpr = -2.0 * s * s, wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    const int32_t half = span >> 1;
    for (int32_t k = 0; k < half; ++k) {
      for (int32_t i = k; i < n; i += span) {
        const int32_t j = i + half;
        const double tr = wr * Data[2 * j] - wi * Data[2 * j + 1];
        const double ti = wr * Data[2 * j + 1] + wi * Data[2 * j];
        // The upper half must be written first, since it needs the lower point's value before tr
        // and ti are added to it.
        Data[2 * j] = Data[2 * i] - tr;
        Data[2 * j + 1] = Data[2 * i + 1] - ti;
        Data[2 * i] += tr;
        Data[2 * i + 1] += ti;
      }
      // The old wr is kept because the update of wi needs it after wr has changed.
      const double t = wr;
      wr += wr * wpr - wi * wpi;
      wi += wi * wpr + t * wpi;
    }
  }
  if (Inverse)
    for (int32_t i = 0; i < 2 * n; ++i) Data[i] /= n;
  return true;
}

}  // namespace znaudio_detail

using znaudio_detail::FFT;

int64_t GetTrackMSec(uint32_t Size, int32_t SamplesPerSec, TZNSampleFormat Format, int32_t Channels) {
  return GetTrackMSecOfBits(Size, SamplesPerSec, GetBitsPerSample(Format), Channels);
}

int32_t GetMaxPower2(int32_t Value, bool RoundDown) {
  // Without this exit the doubling below would run past the range of int32_t.
  if (Value > (1 << 30)) return 1 << 30;  // the largest power of two of the type
  int32_t p = 1;
  while (p < Value) p <<= 1;
  // p is now the power at or above Value: 1000 gives 1024, halved to 512 when rounding down, while
  // 1024 itself stays.
  if (RoundDown) {
    if (Value < 1) return 0;
    return p != Value ? p / 2 : p;
  }
  return p;
}

uint16_t GetSoundLevel_U8(const uint8_t* Data, int32_t Count) {
  int level = 0;
  // The scan ends at the first amplitude of 127 or more. A byte of 0 has amplitude 128, so 128 is
  // returned if it comes before a 127.
  for (int32_t i = 0; i < Count && level < 127; ++i) level = std::max(level, std::abs(Data[i] - 128));
  return uint16_t(level);
}

uint16_t GetSoundLevel_S8(const int8_t* Data, int32_t Count) {
  int level = 0;
  for (int32_t i = 0; i < Count && level < 127; ++i) level = std::max(level, std::abs(int(Data[i])));
  return uint16_t(level);
}

uint16_t GetSoundLevel_U16(const uint16_t* Data, int32_t Count) {
  int level = 0;
  for (int32_t i = 0; i < Count; ++i) level = std::max(level, std::abs(int(Data[i]) - 32768));
  // The shift brings words to the 8-bit scale: a peak of 32768 gives 128, and peaks below 256 give
  // 0.
  return uint16_t(level >> 8);
}

uint16_t GetSoundLevel_S16(const int16_t* Data, int32_t Count) {
  int level = 0;
  for (int32_t i = 0; i < Count; ++i) level = std::max(level, std::abs(int(Data[i])));
  return uint16_t(level >> 8);
}

bool Silence(vcl::TMemoryStream& Stream, uint8_t MinLevel, uint8_t Delta, TZNBitsPerSample Bits,
             int32_t /*Channels*/, int32_t Size) {
  Size = BlockSize(Stream, Size);
  const bool wide = Bits == znbps16;
  const int32_t count = wide ? Size / 2 : Size;
  // This also covers a single byte taken as 16-bit, which holds no whole sample, and keeps the
  // division below from dividing by zero.
  if (count == 0) return false;
  const int64_t minLevel = wide ? MinLevel * 256 : MinLevel;
  const int64_t delta = wide ? Delta * 256 : Delta;
  auto amp = [&](int32_t i) -> int64_t {
    return wide ? std::abs(int(Words(Stream)[i])) : std::abs(Stream.Memory()[i] - 128);
  };
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += amp(i);
  const int64_t avg = sum / count;
  // With MinLevel 0 loudness is not tested, so a block of constant high amplitude still counts as
  // silent. For 16 bits, MinLevel 2 and Delta 1 become 512 and 256: a mean of 100 passes here, and
  // amplitudes up to 356 pass below.
  if (MinLevel > 0 && avg >= minLevel) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t a = amp(i);
    if (a < avg - delta || a > avg + delta) return false;
  }
  return true;
}

TZNSampleFormat BitsPerSampleToSampleFormat(TZNBitsPerSample Bits) {
  return Bits == znbps16 ? znsf16 : znsf8;
}

TZNBitsPerSample SampleFormatToBitsPerSample(TZNSampleFormat Format) {
  // Every format other than znsf16 maps to 8 bits, so only znsf8 and znsf16 survive a round trip.
  return Format == znsf16 ? znbps16 : znbps8;
}

void ConvertSignedUnsignedSamples(vcl::TMemoryStream& Stream, int32_t Size, TZNBitsPerSample Bits) {
  Size = BlockSize(Stream, Size);
  if (Bits == znbps16) {
    uint8_t* b = Stream.Memory();
    // Flipping bit 15 shifts the value by 32768, so 0x8000 becomes 0x0000, and a second call
    // restores it. An odd last byte is left alone.
    for (int32_t i = 0; i + 1 < Size; i += 2) b[i + 1] ^= 0x80;  // the high byte of each word
  } else {
    for (int32_t i = 0; i < Size; ++i) Stream.Memory()[i] ^= 0x80;
  }
}

void ConvertS16ToFloat_S16Range(const int16_t* Src, float* Dst, int32_t Offset, int32_t Count, int32_t Step) {
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Src[Offset + i * Step];
}

void ConvertU8ToFloat_S16Range(const uint8_t* Src, float* Dst, int32_t Offset, int32_t Count, int32_t Step) {
  // Byte 0 gives -32767, 128 gives 0 and 255 gives about 32511.
  for (int32_t i = 0; i < Count; ++i) Dst[i] = float((Src[Offset + i * Step] - 128) / 128.0 * 32767);
}

void ConvertFloatToS16_S16Range(const float* Src, int16_t* Dst, int32_t Offset, int32_t Count, int32_t Step) {
  for (int32_t i = 0; i < Count; ++i) Dst[Offset + i * Step] = ToS16(Src[i]);
}

void ConvertFloatToU8_S16Range(const float* Src, uint8_t* Dst, int32_t Offset, int32_t Count, int32_t Step) {
  // 32767 scales to 256 and is limited to 255; -32767 gives 0.
  for (int32_t i = 0; i < Count; ++i) Dst[Offset + i * Step] = ToU8(Src[i] * 128.0 / 32767 + 128);
}

void MulAmplitude(vcl::TMemoryStream& Stream, double Factor, TZNBitsPerSample Bits, int32_t /*Channels*/,
                  int32_t Size) {
  Size = BlockSize(Stream, Size);
  if (Bits == znbps16) {
    int16_t* w = Words(Stream);
    for (int32_t i = 0; i < Size / 2; ++i) w[i] = ToS16(w[i] * Factor);
  } else {
    uint8_t* b = Stream.Memory();
    // The gain acts on the distance from 128: byte 200 at Factor 2 becomes 144 + 128 = 272, stored
    // as 255.
    for (int32_t i = 0; i < Size; ++i) b[i] = ToU8(std::nearbyint((b[i] - 128) * Factor) + 128);
  }
}

void NoiseReduction(vcl::TMemoryStream& Stream, TZNBitsPerSample Bits, int32_t Channels,
                    int32_t SamplesPerSec, int32_t Level, int32_t Size) {
  Size = BlockSize(Stream, Size);
  if (Size == 0 || Channels < 1) return;
  // Samples per channel; a remainder that does not fill a whole frame is neither read nor written.
  const int32_t m = (Bits == znbps16 ? Size / 2 : Size) / Channels;
  if (m == 0) return;
  // Level 100 at 8000 samples per second gives a limit of 1. It is squared to compare with squared
  // magnitudes, which saves a root per point.
  const double limit = double(Level) * SamplesPerSec / 800000.0;
  const double threshold = limit * limit;
  const int32_t n = GetMaxPower2(m, false);
  double* c = Work(0, size_t(2) * n).data();
  for (int32_t ch = 0; ch < Channels; ++ch) {
    Load(c, n, Stream, Bits, ch, m, Channels);
    FFT(c, n, false);
    // The forward transform is not scaled, so a steady tone's magnitude grows with n and the same
    // Level gates less on longer blocks. A point and its mirror have equal power for real input,
    // so they are cleared together and the inverse stays real.
    for (int32_t k = 0; k < n; ++k)
      if (c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1] < threshold) c[2 * k] = c[2 * k + 1] = 0;
    FFT(c, n, true);
    Store(c, Stream, Bits, ch, m, Channels);
  }
}

void VoiceChange(vcl::TMemoryStream& Stream, int32_t Pitch, TZNBitsPerSample Bits, int32_t /*Channels*/,
                 int32_t Size) {
  Size = BlockSize(Stream, Size);
  if (Pitch == 0 || Size == 0) return;
  const int32_t count = Bits == znbps16 ? Size / 2 : Size;
  if (count == 0) return;
  const int32_t n = GetMaxPower2(count, false);
  double* c = Work(0, size_t(2) * n).data();
  double* re = Work(1, size_t(n)).data();
  double* im = Work(2, size_t(n)).data();
  double* nc = Work(3, size_t(2) * n).data();  // the new spectrum, complex points
  // Lowering: the power of what was moved onto each point so far (-1: nothing yet).
  double* moved = Work(4, size_t(n)).data();
  std::fill(moved, moved + n, -1.0);
  Load(c, n, Stream, Bits, 0, count, 1);
  FFT(c, n, false);
  for (int32_t k = 0; k < n; ++k) {
    re[k] = c[2 * k];
    im[k] = c[2 * k + 1];
    // Raising starts from an empty spectrum, lowering from a tenth of the original, which remains
    // wherever no point is moved.
    nc[2 * k] = Pitch > 0 ? 0 : re[k] / 10;
    nc[2 * k + 1] = Pitch > 0 ? 0 : im[k] / 10;
  }
  const double half = n / 2.0;
  const double shift = half / 100 * std::abs(Pitch);
  if (Pitch > 0) {
    nc[0] = re[0];
    nc[1] = im[0];
  }
  // Point k and its mirror n − k; a mirror of point 0 is point 0 itself.
  auto mirror = [n](int32_t k) { return k == 0 ? 0 : n - k; };
  for (int32_t k = 1; k <= n / 2; ++k) {
    // For n = 1024 and Pitch 50, half is 512 and shift 256, so k = 300 gives j = 200: raising
    // fills point 300 from 200, and lowering by 50 moves 300 onto 200. j cannot exceed k, so it
    // stays in range.
    const int32_t j = int32_t(std::nearbyint(k * half / (half + shift)));
    if (Pitch > 0) {
      nc[2 * k] = re[j];
      nc[2 * k + 1] = im[j];
      // The mirror is moved along with its point to keep the symmetry of a real signal; Store
      // discards the imaginary part.
      nc[2 * mirror(k)] = re[mirror(j)];
      nc[2 * mirror(k) + 1] = im[mirror(j)];
    } else if (j > 0) {  // the constant component is not written over
      // Lowering maps neighbouring points onto one: the strongest of them is kept, so a tone is
      // never written over by an empty neighbour.
      const double power = re[k] * re[k] + im[k] * im[k];
      // moved starts at -1, so the first arrival is accepted even with zero power; on equal power
      // the later point wins.
      if (power < moved[j]) continue;
      moved[j] = power;
      nc[2 * j] = re[k];
      nc[2 * j + 1] = im[k];
      nc[2 * mirror(j)] = re[mirror(k)];
      nc[2 * mirror(j) + 1] = im[mirror(k)];
    }
  }
  FFT(nc, n, true);
  Store(nc, Stream, Bits, 0, count, 1);
}

void MovingArerage(vcl::TMemoryStream& Stream, vcl::TMemoryStream* Previous, int32_t Window,
                   TZNBitsPerSample Bits, int32_t /*Size*/) {
  // The whole stream is processed, whatever Size says.
  const int64_t bytes = Stream.GetSize();
  if (Window < 2 || bytes <= 0 || !Stream.Memory()) return;
  const bool wide = Bits == znbps16;
  const int32_t count = int32_t(wide ? bytes / 2 : bytes);
  if (count == 0) return;
  const uint8_t* b = Stream.Memory();
  const int16_t* w = reinterpret_cast<const int16_t*>(b);
  const bool hasPrev = Previous && Previous->GetSize() > 0 && Previous->Memory();
  const int32_t prevCount =
      hasPrev ? int32_t(wide ? Previous->GetSize() / 2 : Previous->GetSize()) : 0;
  auto value = [&](int32_t i) -> int32_t {  // the signed amplitude of sample i
    if (i >= 0) return wide ? w[i] : b[i] - 128;
    // Negative indexes count back from the end of Previous: with 100 samples there, i = -3 reads
    // sample 97.
    const int32_t at = prevCount + i;
    if (at >= 0) {
      const uint8_t* pb = Previous->Memory();
      return wide ? reinterpret_cast<const int16_t*>(pb)[at] : pb[at] - 128;
    }
    // Before the previous block (or without one): the block's first sample.
    return wide ? w[0] : b[0] - 128;
  };
  // Results are collected apart from the stream because value(i - Window) still needs the original
  // samples.
  std::vector<double>& out = Work(0, size_t(count));
  int64_t sum = 0;
  for (int32_t k = -Window + 1; k <= 0; ++k) sum += std::abs(value(k));
  int64_t prev = sum / Window;
  out[0] = double(prev);
  for (int32_t i = 1; i < count; ++i) {
    // The window's sum is rebuilt from the last mean, whose sign is stripped first. With Window 4,
    // mean 10, 30 entering and 6 leaving, v is 40 + 30 - 6 = 64 and the new mean 16.
    int64_t v = std::llabs(prev) * Window + std::abs(value(i)) - std::abs(value(i - Window));
    if (wide && value(i) < 0) v = -v;
    prev = v / Window;
    out[size_t(i)] = double(prev);
  }
  uint8_t* ob = Stream.Memory();
  int16_t* ow = reinterpret_cast<int16_t*>(ob);
  // A mean of 20 is stored as 20 in 16 bits and as 148 in 8 bits.
  for (int32_t i = 0; i < count; ++i) {
    if (wide)
      ow[i] = int16_t(std::clamp<double>(out[size_t(i)], 0, 32767));
    else
      ob[i] = uint8_t(std::clamp<double>(out[size_t(i)] + 128, 0, 255));
  }
}
