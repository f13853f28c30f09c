// Fuzzes the WAV header reader with bytes from outside: it either refuses them with the library's
// exception or reports a layout it takes and leaves the stream at whole samples inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/ZNUType.h"
#include "devices/ZNUWavFile.h"
#include "platform/vcl/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcl::TMemoryStream s;
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  int32_t count = -1, rate = 0;
  int16_t bits = 0, channels = 0;
  try {
    ReadWaveHeader(s, count, rate, bits, channels);
  } catch (const EZNMediaError&) {
    return 0;
  }
  const int64_t bytes = int64_t(count) * (bits / 8) * channels;
  if (count < 0 || rate < 1 || channels < 1 || channels > 2 || bits % 8 || bits < 8 || bits > 32 ||
      s.GetPosition() + bytes > s.GetSize())
    abort();
  return 0;
}
