#include "devices/ZNUWavFile.h"

#include <bit>
#include <cstring>
#include <limits>

#include "core/ZNUStr.h"
#include "core/ZNUType.h"

static_assert(std::endian::native == std::endian::little,
              "the WAV records are read and written in the host's byte order");

namespace {

[[noreturn]] void Fail(const TZNResString& Message) {
  throw EZNMediaError(LoadResString(Message));
}

bool SameId(const char* Id, const char* Expected) { return std::memcmp(Id, Expected, 4) == 0; }

// Bytes of one sample frame (all channels) for a layout that the reader takes, else 0.
uint32_t FrameBytes(uint16_t Bits, uint16_t Channels) {
  if (Channels < 1 || Channels > 2) return 0;
  if (Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32) return 0;
  return uint32_t(Bits) / 8 * Channels;
}

}  // namespace

void CreateWaveHeader(int32_t SampleCount, int32_t SamplesPerSec, int16_t Bits, int16_t Channels,
                      TWaveHeader& WaveHeader, TDataHeader& DataHeader) {
  if (SampleCount < 0 || SamplesPerSec < 1 || (Bits != 8 && Bits != 16) ||
      (Channels != 1 && Channels != 2))
    Fail(_znumsgErrorWrongParameters);
  const uint64_t dataLen = uint64_t(Bits) * uint64_t(SampleCount) / 8 * uint64_t(Channels);
  const uint64_t bytesPerSec = uint64_t(Bits) * uint64_t(SamplesPerSec) / 8 * uint64_t(Channels);
  // The RIFF length holds the data and 36 header bytes in 32 bits.
  if (dataLen + 36 > std::numeric_limits<uint32_t>::max() ||
      bytesPerSec > std::numeric_limits<uint32_t>::max())
    Fail(_znumsgErrorWrongParameters);

  std::memcpy(WaveHeader.idRiff, "RIFF", 4);
  WaveHeader.RiffLen = uint32_t(dataLen + 36);
  std::memcpy(WaveHeader.idWave, "WAVE", 4);
  std::memcpy(WaveHeader.idFmt, "fmt ", 4);
  WaveHeader.InfoLen = 16;
  WaveHeader.WaveType = 1;
  WaveHeader.Channels = uint16_t(Channels);
  WaveHeader.Freq = uint32_t(SamplesPerSec);
  WaveHeader.BytesPerSec = uint32_t(bytesPerSec);
  WaveHeader.align = uint16_t(Channels * Bits / 8);
  WaveHeader.Bits = uint16_t(Bits);

  std::memcpy(DataHeader.idData, "data", 4);
  DataHeader.DataLen = uint32_t(dataLen);
}

void ReadWaveHeader(vcl::TStream& Stream, int32_t& SampleCount, int32_t& SamplesPerSec,
                    int16_t& Bits, int16_t& Channels) {
  const int64_t size = Stream.GetSize();
  TWaveHeader h{};
  // A stream too short for the RIFF head and format chunk has no RIFF header.
  if (Stream.Read(&h, sizeof h) != int64_t(sizeof h)) Fail(_znumsgErrorWrongIdRIFF);
  if (!SameId(h.idRiff, "RIFF")) Fail(_znumsgErrorWrongIdRIFF);
  if (!SameId(h.idWave, "WAVE")) Fail(_znumsgErrorWrongIdWAVE);
  if (!SameId(h.idFmt, "fmt ")) Fail(_znumsgErrorWrongIdFmt);
  // The 16 bytes of the PCM format are there even when the chunk says it is shorter.
  if (h.InfoLen < 16) Fail(_znumsgErrorWrongIdFmt);
  if (h.WaveType > 1) Fail(_znumsgErrorUnknownWAVFormat);
  const uint32_t frame = FrameBytes(h.Bits, h.Channels);
  if (frame == 0 || h.Freq < 1 || h.Freq > uint32_t(std::numeric_limits<int32_t>::max()))
    Fail(_znumsgErrorUnknownWAVFormat);

  // The format chunk's extra bytes, then the chunks up to "data". Every skip stays inside the
  // stream; a chunk of odd length is followed by its pad byte when the writer put one there (a
  // chunk id never starts with a zero byte).
  int64_t pos = Stream.GetPosition() + (int64_t(h.InfoLen) - 16);
  if (pos > size) Fail(_znumsgErrorWrongIdData);
  TDataHeader chunk{};
  bool found = false;
  while (pos + int64_t(sizeof chunk) <= size) {
    Stream.SetPosition(pos);
    if (Stream.Read(&chunk, sizeof chunk) != int64_t(sizeof chunk)) break;
    pos += int64_t(sizeof chunk);
    if (SameId(chunk.idData, "data")) {
      found = true;
      break;
    }
    pos += chunk.DataLen;
    if (pos > size) break;
    if ((chunk.DataLen & 1) && pos < size) {
      uint8_t pad = 0xFF;
      Stream.SetPosition(pos);
      if (Stream.Read(&pad, 1) == 1 && pad == 0) ++pos;
    }
  }
  if (!found) Fail(_znumsgErrorWrongIdData);

  Stream.SetPosition(pos);
  const uint64_t available = uint64_t(size - pos);
  const uint64_t dataLen = chunk.DataLen < available ? chunk.DataLen : available;
  const uint64_t count = dataLen / frame;
  const uint64_t maxCount = uint64_t(std::numeric_limits<int32_t>::max());
  SampleCount = int32_t(count < maxCount ? count : maxCount);
  SamplesPerSec = int32_t(h.Freq);
  Bits = int16_t(h.Bits);
  Channels = int16_t(h.Channels);
}

void SaveSound(vcl::TStream& Stream, int32_t SampleCount, int32_t SamplesPerSec, int16_t Bits,
               int16_t Channels, const TZNGetSample& GetSample) {
  TWaveHeader wave{};
  TDataHeader data{};
  CreateWaveHeader(SampleCount, SamplesPerSec, Bits, Channels, wave, data);
  Stream.WriteBuffer(&wave, sizeof wave);
  Stream.WriteBuffer(&data, sizeof data);

  const int bytes = Bits / 8;
  uint8_t block[4096];
  int fill = 0;
  for (int32_t i = 0; i < SampleCount; ++i) {
    for (int16_t ch = 0; ch < Channels; ++ch) {
      // The callback may fill more than the sample's bytes of a wider value: give it room.
      uint8_t value[8] = {};
      GetSample(ch, i, value);
      std::memcpy(block + fill, value, size_t(bytes));
      fill += bytes;
    }
    if (fill > int(sizeof block) - 8) {
      Stream.WriteBuffer(block, fill);
      fill = 0;
    }
  }
  if (fill) Stream.WriteBuffer(block, fill);
}
