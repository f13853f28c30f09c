#pragma once
// The header of PCM WAV files: writing the 44-byte header and whole files, and reading the header
// of a file made by any writer (a format chunk, then any other chunks, then "data").
//
// Reading checks what it takes from outside: the ids, the format tag (0 or 1), the sample layout
// (1 to 2 channels of 8, 16, 24 or 32 bits, a rate of at least 1), every chunk length against the
// end of the stream, and the data length, which is clamped to the bytes the stream holds (a writer
// that streamed its output leaves a placeholder length there). Failures raise EZNMediaError.

#include <cstdint>
#include <functional>

#include "platform/vcl/Streams.h"

#pragma pack(push, 1)
// The RIFF head and the format chunk of a PCM WAV file, little-endian.
struct TWaveHeader {
  char idRiff[4];        // "RIFF"
  uint32_t RiffLen;      // data bytes + 36
  char idWave[4];        // "WAVE"
  char idFmt[4];         // "fmt "
  uint32_t InfoLen;      // 16
  uint16_t WaveType;     // 1: PCM
  uint16_t Channels;
  uint32_t Freq;         // samples per second
  uint32_t BytesPerSec;  // (bits × rate div 8) × channels
  uint16_t align;        // channels × bits div 8
  uint16_t Bits;         // bits per sample
};

// The head of the data chunk; the samples follow it.
struct TDataHeader {
  char idData[4];    // "data"
  uint32_t DataLen;  // (bits × sample count div 8) × channels
};
#pragma pack(pop)

static_assert(sizeof(TWaveHeader) == 36 && sizeof(TDataHeader) == 8);

// Fills both records for SampleCount samples per channel. EZNMediaError "Wrong parameters" when
// SampleCount < 0, SamplesPerSec < 1, Bits is not 8 or 16, Channels is not 1 or 2, or the data
// would not fit the 32-bit lengths of the format.
void CreateWaveHeader(int32_t SampleCount, int32_t SamplesPerSec, int16_t Bits, int16_t Channels,
                      TWaveHeader& WaveHeader, TDataHeader& DataHeader);

// Reads and checks a header from the stream's position and leaves the stream at the first sample.
// SampleCount is the number of whole samples per channel that the data chunk holds within the
// stream. EZNMediaError "Wrong idRIFF", "Wrong idWAVE", "Wrong idFmt" (also for a format chunk
// shorter than 16 bytes), "Unknown WAV format" (a tag above 1, or a sample layout this reader
// does not take) or "Wrong idData" (no data chunk inside the stream).
void ReadWaveHeader(vcl::TStream& Stream, int32_t& SampleCount, int32_t& SamplesPerSec,
                    int16_t& Bits, int16_t& Channels);

// Fills Value (Bits div 8 bytes) with the sample of Channel at Index.
using TZNGetSample = std::function<void(int16_t Channel, int32_t Index, void* Value)>;

// Writes a complete WAV file to Stream: the header for these values (as CreateWaveHeader, whose
// errors it raises before anything is written), then for each sample index 0 … SampleCount − 1
// the samples of channel 0 and, with two channels, channel 1.
void SaveSound(vcl::TStream& Stream, int32_t SampleCount, int32_t SamplesPerSec, int16_t Bits,
               int16_t Channels, const TZNGetSample& GetSample);
