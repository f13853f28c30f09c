// The sound routines: measuring, converting, gain, the transform against a direct DFT, the noise
// gate's effect on a noisy sine, the pitch change (one octave, extreme settings, odd block sizes),
// the envelope, and the RNNoise binding on the tests' stand-in library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "devices/AllocCounter.h"
#include "devices/ZNUAudioFuncs.h"
#include "devices/ZNURNNoise.h"
#include "platform/vcl/Streams.h"

namespace {

using znaudio_detail::FFT;

void Fill(vcl::TMemoryStream& s, const void* data, size_t bytes) {
  s.SetSize(0);
  s.WriteBuffer(data, int64_t(bytes));
  s.SetPosition(0);
}

std::vector<int16_t> Words(vcl::TMemoryStream& s) {
  std::vector<int16_t> w(size_t(s.GetSize()) / 2);
  std::memcpy(w.data(), s.Memory(), w.size() * 2);
  return w;
}

TEST(AudioMeasure, PowersAndDurations) {
  EXPECT_EQ(GetMaxPower2(1000, true), 512);
  EXPECT_EQ(GetMaxPower2(1024, true), 1024);
  EXPECT_EQ(GetMaxPower2(1000, false), 1024);
  EXPECT_EQ(GetMaxPower2(0, true), 0);
  EXPECT_EQ(GetMaxPower2(-3, true), 0);
  EXPECT_EQ(GetMaxPower2(1, false), 1);
  EXPECT_EQ(GetMaxPower2(0, false), 1);
  EXPECT_EQ(GetMaxPower2(3, true), 2);

  EXPECT_EQ(GetTrackMSec(2 * 44100, 44100, znbps16, 1), 1000);
  EXPECT_EQ(GetTrackMSec(4410, 44100, znbps16, 2), 25);
  EXPECT_EQ(GetTrackMSec(4410, 44100, znsf16, 2), 25);
  EXPECT_EQ(GetTrackMSec(8 * 4410, 44100, znsfDouble, 2), 50);
  EXPECT_EQ(GetTrackMSec(4 * 8000, 8000, znsfFloat, 1), 1000);
  // Beyond the 32-bit product Size × 1000: still exact.
  EXPECT_EQ(GetTrackMSec(16000000u, 8000, znsf16, 1), 1000000);
  EXPECT_EQ(GetTrackMSec(100, 0, znsf16, 1), 0);
  EXPECT_EQ(BitsPerSampleToSampleFormat(znbps16), znsf16);
  EXPECT_EQ(BitsPerSampleToSampleFormat(znbps8), znsf8);
  EXPECT_EQ(SampleFormatToBitsPerSample(znsf16), znbps16);
  EXPECT_EQ(SampleFormatToBitsPerSample(znsfFloat), znbps8);
}

TEST(AudioMeasure, Levels) {
  const uint8_t u8[] = {128, 100, 200, 130};
  EXPECT_EQ(GetSoundLevel_U8(u8, 4), 72);
  EXPECT_EQ(GetSoundLevel_U8(u8, 1), 0);
  EXPECT_EQ(GetSoundLevel_U8(u8, 0), 0);
  const uint8_t full[] = {0, 255};
  EXPECT_EQ(GetSoundLevel_U8(full, 2), 128);  // stops after the first sample reaches 127
  const int8_t s8[] = {-5, 60, -90};
  EXPECT_EQ(GetSoundLevel_S8(s8, 3), 90);
  const uint16_t u16[] = {32768, 0, 40000};
  EXPECT_EQ(GetSoundLevel_U16(u16, 3), 128);
  EXPECT_EQ(GetSoundLevel_U16(u16 + 2, 1), (40000 - 32768) >> 8);
  const int16_t s16[] = {-32768, 100, 5000};
  EXPECT_EQ(GetSoundLevel_S16(s16, 3), 128);
  EXPECT_EQ(GetSoundLevel_S16(s16 + 1, 2), 5000 >> 8);
  EXPECT_EQ(GetSoundLevel_S16(s16, -1), 0);
}

TEST(AudioMeasure, Silence) {
  vcl::TMemoryStream s;
  std::vector<int16_t> loud(64, 2560);
  Fill(s, loud.data(), 128);
  EXPECT_FALSE(Silence(s, 10, 255, znbps16, 1, 128));  // mean 2560 reaches 10 × 256
  EXPECT_TRUE(Silence(s, 0, 0, znbps16, 1, 128));      // constant amplitude
  EXPECT_TRUE(Silence(s, 11, 0, znbps16, 1, 128));
  loud[3] = -2560 - 300;  // amplitude 2860: outside the mean ± 1 × 256
  Fill(s, loud.data(), 128);
  EXPECT_FALSE(Silence(s, 0, 1, znbps16, 1, 128));
  EXPECT_TRUE(Silence(s, 0, 2, znbps16, 1, 128));
  EXPECT_FALSE(Silence(s, 0, 2, znbps16, 1, 0));
  const uint8_t quiet[] = {128, 129, 127, 128};
  Fill(s, quiet, 4);
  EXPECT_TRUE(Silence(s, 5, 1, znbps8, 1, 4));
  EXPECT_FALSE(Silence(s, 5, 0, znbps8, 1, 4));
  EXPECT_TRUE(Silence(s, 5, 1, znbps8, 1, 4000));  // a size beyond the block is cut to it
}

TEST(AudioConvert, GainAndSamples) {
  vcl::TMemoryStream s;
  const int16_t w[] = {-20000, 30000, 7, -1};
  Fill(s, w, sizeof w);
  MulAmplitude(s, 1.5, znbps16, 1, sizeof w);
  EXPECT_EQ((std::vector<int16_t>{-30000, 32767, 10, -2}), Words(s));  // 10.5 → 10, −1.5 → −2
  const uint8_t b[] = {0, 200, 128, 255};
  Fill(s, b, sizeof b);
  MulAmplitude(s, 1.5, znbps8, 1, sizeof b);
  EXPECT_EQ(0, s.Memory()[0]);
  EXPECT_EQ(236, s.Memory()[1]);
  EXPECT_EQ(128, s.Memory()[2]);
  EXPECT_EQ(255, s.Memory()[3]);

  Fill(s, w, sizeof w);
  ConvertSignedUnsignedSamples(s, sizeof w, znbps16);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(s.Memory())[0], uint16_t(-20000 + 32768));
  ConvertSignedUnsignedSamples(s, sizeof w, znbps16);
  EXPECT_EQ((std::vector<int16_t>(w, w + 4)), Words(s));
  Fill(s, b, sizeof b);
  ConvertSignedUnsignedSamples(s, 2, znbps8);
  EXPECT_EQ(128, s.Memory()[0]);
  EXPECT_EQ(200 ^ 128, s.Memory()[1]);
  EXPECT_EQ(128, s.Memory()[2]);

  // One channel of a stereo block out to floats and back.
  const int16_t stereo[] = {1, -1, 2, -2, 3, -3};
  float f[3];
  ConvertS16ToFloat_S16Range(stereo, f, 1, 3, 2);
  EXPECT_EQ(f[2], -3.0f);
  int16_t back[6] = {};
  f[0] = 40000.f;
  ConvertFloatToS16_S16Range(f, back, 1, 3, 2);
  EXPECT_EQ(back[1], 32767);
  EXPECT_EQ(back[3], -2);
  EXPECT_EQ(back[0], 0);
  const uint8_t u[] = {0, 128, 255};
  ConvertU8ToFloat_S16Range(u, f, 0, 3, 1);
  EXPECT_FLOAT_EQ(f[0], -32767.f);
  EXPECT_FLOAT_EQ(f[1], 0.f);
  uint8_t ub[3] = {};
  ConvertFloatToU8_S16Range(f, ub, 0, 3, 1);
  EXPECT_EQ(ub[0], 0);
  EXPECT_EQ(ub[1], 128);
  EXPECT_EQ(ub[2], 255);
}

TEST(AudioTransform, MatchesDirectDft) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int32_t n : {1, 2, 4, 8, 64, 512, 2048}) {
    std::vector<double> x(2 * size_t(n));
    for (double& v : x) v = d(rng);
    std::vector<double> y = x;
    ASSERT_TRUE(FFT(y.data(), n, false));
    double err = 0;
    for (int32_t k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (int32_t t = 0; t < n; ++t)  // the positive exponent
        sum += std::complex<double>(x[2 * t], x[2 * t + 1]) *
               std::polar(1.0, 2 * M_PI * double(int64_t(k) * t % n) / n);
      err = std::max(err, std::abs(sum - std::complex<double>(y[2 * k], y[2 * k + 1])));
    }
    EXPECT_LT(err, 1e-9) << n;
    ASSERT_TRUE(FFT(y.data(), n, true));
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-12) << n;
  }
  std::vector<double> odd(2 * 6, 1.0);
  EXPECT_FALSE(FFT(odd.data(), 6, false));
  EXPECT_FALSE(FFT(odd.data(), 0, false));
  EXPECT_EQ(odd[0], 1.0);
}

double Snr(const std::vector<int16_t>& Clean, const std::vector<int16_t>& Got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < Clean.size(); ++i) {
    sig += double(Clean[i]) * Clean[i];
    err += double(Got[i] - Clean[i]) * (Got[i] - Clean[i]);
  }
  return 10 * std::log10(sig / err);
}

TEST(AudioTransform, NoiseReductionRaisesSnr) {
  // A 500 Hz sine (amplitude 0.5) with white noise (uniform, ±0.05) at 8000 Hz, 4096 samples.
  const int n = 4096, rate = 8000;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<int16_t> clean(n), noisy(n);
  for (int i = 0; i < n; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * 500 * i / rate);
    clean[i] = int16_t(std::lround(v * 32768));
    noisy[i] = int16_t(std::lround((v + noise(rng)) * 32768));
  }
  vcl::TMemoryStream s;
  const double before = Snr(clean, noisy);
  double best = before;
  for (int level : {20, 400, 800}) {
    Fill(s, noisy.data(), n * 2);
    NoiseReduction(s, znbps16, 1, rate, level, n * 2);
    const double after = Snr(clean, Words(s));
    std::printf("noise reduction, level %d: SNR %.1f dB -> %.1f dB\n", level, before, after);
    if (level >= 400) {
      EXPECT_GT(after, before + 6) << level;
    }
    best = std::max(best, after);
  }
  EXPECT_GT(best, before + 10);
}

TEST(AudioTransform, NoiseReductionKeepsTheBlock) {
  // 300 frames of stereo 8-bit (not a power of two) and bytes after the block that stay.
  std::vector<uint8_t> b(600 + 10, 128);
  for (int i = 0; i < 600; ++i) b[size_t(i)] = uint8_t(128 + 60 * std::sin(i * 0.3));
  for (int i = 600; i < 610; ++i) b[size_t(i)] = 0xAB;
  vcl::TMemoryStream s;
  Fill(s, b.data(), b.size());
  NoiseReduction(s, znbps8, 2, 8000, 20, 600);
  EXPECT_EQ(s.GetSize(), 610);
  for (int i = 600; i < 610; ++i) EXPECT_EQ(s.Memory()[i], 0xAB);
  // A level that gates nothing gives the block back (to rounding).
  Fill(s, b.data(), b.size());
  NoiseReduction(s, znbps8, 2, 8000, 0, 600);
  for (int i = 0; i < 600; ++i) EXPECT_NEAR(s.Memory()[i], b[size_t(i)], 1) << i;
  // Zero sizes, no channels, and a size beyond the stream: untouched or cut to the stream.
  Fill(s, b.data(), b.size());
  NoiseReduction(s, znbps16, 0, 8000, 20, 600);
  NoiseReduction(s, znbps16, 1, 8000, 20, 0);
  EXPECT_EQ(0, std::memcmp(s.Memory(), b.data(), b.size()));
  NoiseReduction(s, znbps16, 3, 8000, 20, 1 << 20);
  EXPECT_EQ(s.GetSize(), 610);
}

// The magnitudes of the spectral points 0 … n/2 of a 16-bit block.
std::vector<double> Spectrum(const std::vector<int16_t>& W) {
  const int32_t n = int32_t(W.size());
  std::vector<double> c(2 * W.size());
  for (int32_t i = 0; i < n; ++i) c[2 * size_t(i)] = W[size_t(i)];
  FFT(c.data(), n, false);
  std::vector<double> m(size_t(n) / 2 + 1);
  for (size_t k = 0; k < m.size(); ++k) m[k] = std::hypot(c[2 * k], c[2 * k + 1]);
  return m;
}

double Largest(const std::vector<double>& M) { return *std::max_element(M.begin() + 1, M.end()); }

TEST(AudioTransform, VoiceChange) {
  const int n = 1024, p = 42;
  std::vector<int16_t> w(n);
  for (int i = 0; i < n; ++i) w[size_t(i)] = int16_t(std::lround(12000 * std::cos(2 * M_PI * p * i / n)));
  vcl::TMemoryStream s;
  Fill(s, w.data(), n * 2);
  VoiceChange(s, 0, znbps16, 1, n * 2);
  EXPECT_EQ(w, Words(s));
  // Up an octave: point p lands on 2p (and on its rounding neighbours 2p ± 1); nothing stays at p.
  VoiceChange(s, 100, znbps16, 1, n * 2);
  std::vector<double> up = Spectrum(Words(s));
  EXPECT_GT(up[2 * p], 0.99 * Largest(up));
  EXPECT_LT(up[p], 0.01 * Largest(up));
  // Down an octave: point p lands on p / 2, and an odd point (whose neighbour rounds onto the same
  // point) on (p + 1) / 2 rather than being written over.
  Fill(s, w.data(), n * 2);
  VoiceChange(s, -100, znbps16, 1, n * 2);
  std::vector<double> down = Spectrum(Words(s));
  EXPECT_EQ(down[p / 2], Largest(down));
  const int odd = p + 1;
  std::vector<int16_t> wo(n);
  for (int i = 0; i < n; ++i) wo[size_t(i)] = int16_t(std::lround(12000 * std::cos(2 * M_PI * odd * i / n)));
  Fill(s, wo.data(), n * 2);
  VoiceChange(s, -100, znbps16, 1, n * 2);
  std::vector<double> downOdd = Spectrum(Words(s));
  EXPECT_EQ(downOdd[(odd + 1) / 2], Largest(downOdd));
  EXPECT_GT(Largest(downOdd), 0.5 * Largest(down));

  // Extreme settings and block sizes, both widths: every index stays inside the arrays (the
  // sanitizer builds check), the block keeps its size, and the bytes after it stay.
  std::mt19937 rng(5);
  for (int32_t pitch : {-128, -127, -101, 101, 127, 1, -1}) {
    for (int32_t samples : {1, 2, 3, 5, 64, 300, 1024}) {
      for (TZNBitsPerSample bits : {znbps8, znbps16}) {
        const int32_t size = samples * (bits == znbps16 ? 2 : 1);
        std::vector<uint8_t> b(size_t(size) + 4);
        for (uint8_t& v : b) v = uint8_t(rng());
        b[size_t(size)] = 0x5A;
        Fill(s, b.data(), b.size());
        VoiceChange(s, pitch, bits, 2, size);
        EXPECT_EQ(s.GetSize(), int64_t(b.size()));
        EXPECT_EQ(s.Memory()[size], 0x5A) << pitch << " " << samples;
      }
    }
  }
}

TEST(AudioTransform, Envelope) {
  vcl::TMemoryStream s, prev;
  const int16_t w[] = {1000, -1000, 1000, -1000, 2000, 2000};
  Fill(s, w, sizeof w);
  MovingArerage(s, nullptr, 2, znbps16, sizeof w);
  // Without a previous block the window starts with the first sample.
  EXPECT_EQ((std::vector<int16_t>{1000, 0, 1000, 0, 1500, 2000}), Words(s));
  // A previous block shorter than the window: the start repeats the first sample.
  const int16_t p[] = {3000};
  Fill(prev, p, sizeof p);
  Fill(s, w, sizeof w);
  MovingArerage(s, &prev, 4, znbps16, sizeof w);
  EXPECT_EQ(Words(s)[0], 1500);  // (3000 + 1000 + 1000 + 1000) / 4
  const uint8_t b[] = {138, 118, 138};
  Fill(s, b, sizeof b);
  MovingArerage(s, nullptr, 1, znbps8, 3);
  EXPECT_EQ(s.Memory()[1], 118);  // Window < 2: nothing
  MovingArerage(s, nullptr, 2, znbps8, 3);
  EXPECT_EQ(s.Memory()[0], 138);
  EXPECT_EQ(s.Memory()[2], 138);
}

TEST(AudioTransform, NoAllocationPerBlockAfterWarmUp) {
  std::vector<int16_t> w(2048, 100);
  vcl::TMemoryStream s;
  Fill(s, w.data(), w.size() * 2);
  auto block = [&] {
    NoiseReduction(s, znbps16, 2, 8000, 20, 4096);
    VoiceChange(s, 30, znbps16, 2, 4096);
    MulAmplitude(s, 1.2, znbps16, 2, 4096);
    (void)Silence(s, 1, 1, znbps16, 2, 4096);
  };
  block();
  const long before = AllocationsOnThisThread();
  for (int i = 0; i < 20; ++i) block();
  EXPECT_EQ(AllocationsOnThisThread(), before);
}

#ifdef ZENTRIO_RNNOISE_STAND_IN
TEST(RNNoiseBinding, LoadsBindsAndReloads) {
  namespace fs = std::filesystem;
  const fs::path lib(ZENTRIO_RNNOISE_STAND_IN);
  UnloadRNNoise();
  EXPECT_FALSE(LoadRNNoise("/nonexistent-folder", "librnnoise.so"));
  EXPECT_FALSE(IsRNNoiseLoaded());
  // A library lacking a required entry is refused and unloaded.
  const fs::path partial(ZENTRIO_RNNOISE_PARTIAL);
  EXPECT_FALSE(LoadRNNoise(partial.parent_path().string(), partial.filename().string()));
  EXPECT_FALSE(IsRNNoiseLoaded());
  EXPECT_EQ(rnnoise_create, nullptr);

  ASSERT_TRUE(LoadRNNoise(lib.parent_path().string(), lib.filename().string()));
  EXPECT_TRUE(IsRNNoiseLoaded());
  ASSERT_NE(rnnoise_get_frame_size, nullptr);
  EXPECT_EQ(rnnoise_get_frame_size(), 480);
  EXPECT_EQ(rnnoise_model_from_filename, nullptr);  // optional, and the stand-in lacks it
  const auto create = rnnoise_create;
  EXPECT_TRUE(LoadRNNoise("", ""));  // loaded: no reload
  EXPECT_EQ(rnnoise_create, create);

  PDenoiseState st = RnnoiseCreate();
  ASSERT_NE(st, nullptr);
  std::vector<float> in(480, 1000.f), out(480);
  in[7] = -16384.f;
  EXPECT_FLOAT_EQ(rnnoise_process_frame(st, out.data(), in.data()), 0.5f);
  EXPECT_FLOAT_EQ(out[0], 500.f);
  rnnoise_destroy(st);

  // With a folder it reloads.
  EXPECT_TRUE(LoadRNNoise(lib.parent_path().string() + "/", lib.filename().string()));
  EXPECT_TRUE(IsRNNoiseLoaded());
  UnloadRNNoise();
  EXPECT_FALSE(IsRNNoiseLoaded());
  EXPECT_EQ(rnnoise_process_frame, nullptr);
  EXPECT_EQ(RnnoiseCreate(), nullptr);
}
#endif

}  // namespace
