/*
 * Records short test files through an encoder thread whose clock moves only when a test says so,
 * then reads them back with the ffprobe and ffmpeg tools. The recording side sets up the engine,
 * opens the output, and lets each tick release one step of the thread. The reading side parses
 * ffprobe's key=value lines or decodes to a headerless raw file next to the input, which is loaded
 * whole and split by computed sizes. Sound-only writing bypasses the thread and drives the engine
 * directly under its lock.
 */
#include "engines/FFmpegEncodeTestSupport.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "engines/FFmpegTestSupport.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/Streams.h"
#include "support/Pump.h"

namespace fftest {

// Start is read from Clock, so Clock has to stay declared before it in the class. The engine
// fields are filled in before VideoEncodeFile, which opens the output with them.
TManualEncoder::TManualEncoder(const std::string& File, int32_t AFps, int32_t Width, int32_t Height, bool Audio,
                               const std::string& Codec, int32_t PixelFormat)
    : Start(Clock.NowMs()), Fps(AFps), Thread(std::make_unique<TZNFFMpegEncode>(nullptr, File, AFps)) {
  TZNXFFMPEG* e = Thread->GetFFMpeg();
  e->UseAudio = Audio;
  e->OutVideoWidth = Width;
  e->OutVideoHeight = Height;
  e->OutVideoFramePerSec = AFps;
  e->VideoCodecName = Codec;
  e->OutVideoPixelFormat = PixelFormat;
  e->EncInAudioSampleFormat = AV_SAMPLE_FMT_S16;
  e->EncInAudioSampleRate = 44100;
  e->EncInAudioChannels = 1;
  // The output opens now; the thread starts with the first tick.
  e->VideoEncodeFile(File);
}

TManualEncoder::~TManualEncoder() {
  Thread->StopMedia();
  ZNXFreeThread(Thread);
}

// Ticks count from 0, so tick N is done once N + 1 have run. Returns false if the thread has
// ended, or if the tick has not run after 10000 waits of 2 ms.
bool TManualEncoder::Tick(int64_t N) {
  // Computed from N each time so that rounding does not add up: at 30 frames per second, ticks 1,
  // 2 and 3 fall at 33, 66 and 100 ms.
  Clock.Set(Start + static_cast<uint64_t>(N * 1000 / Fps));
  if (Thread->Suspended()) StartThread(Thread.get());
  Thread->Event->SetEvent();
  const auto done = [&] { return Thread->GetTicksRun() >= N + 1 || Thread->IsFinished(); };
  // The tick's end does not wake the main thread: look every few milliseconds.
  for (int i = 0; i < 10000 && !done(); ++i) PumpUntil(done, 2);
  return done() && !Thread->IsFinished();
}

void TManualEncoder::AddSound(const std::vector<int16_t>& Samples) {
  vcl::TMemoryStream stream;
  stream.Write(Samples.data(), static_cast<int64_t>(Samples.size() * 2));
  Thread->AddTrackData(&stream, static_cast<int32_t>(Samples.size() * 2));
}

namespace {
// The key must start the line and be followed by '=', so "width" does not match "coded_width=64".
// The first match wins; a missing key gives an empty string.
std::string Field(const std::string& Text, const std::string& Key) {
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Key + "=", 0) == 0) return line.substr(Key.size() + 1);
  return {};
}
int ToInt(const std::string& S) { return S.empty() ? 0 : std::atoi(S.c_str()); }
}  // namespace

// With -count_frames ffprobe decodes the stream to count its pictures instead of relying on the
// container's header. Duration is the container's, not the stream's.
TProbe Probe(const std::string& File) {
  std::string out;
  Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames,width,height,r_frame_rate:format=duration", "-of", "default=nw=1", File},
      &out);
  TProbe p;
  p.Frames = ToInt(Field(out, "nb_read_frames"));
  p.Width = ToInt(Field(out, "width"));
  p.Height = ToInt(Field(out, "height"));
  p.Rate = Field(out, "r_frame_rate");
  p.Duration = std::atof(Field(out, "duration").c_str());
  return p;
}

double ProbeDuration(const std::string& File) {
  std::string out;
  Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", File}, &out);
  return std::atof(out.c_str());
}

// "-vsync 0" keeps ffmpeg from repeating or dropping pictures to even out the rate. A failed
// decode gives an empty vector.
std::vector<uint8_t> DecodeBGRA(const std::string& File, int Width, int Height, int Count) {
  const std::string raw = File + ".bgra";
  if (!FFmpeg({"-i", File, "-frames:v", std::to_string(Count), "-vsync", "0", "-s",
               std::to_string(Width) + "x" + std::to_string(Height), "-pix_fmt", "bgra", "-f", "rawvideo", raw}))
    return {};
  return ReadFile(raw);
}

std::vector<double> DecodeGreyLevels(const std::string& File, int Count) {
  const std::string raw = File + ".grey";
  std::string out;
  Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
       "default=nw=1", File},
      &out);
  // Raw grey video has no header and one byte per pixel, so the picture size comes from ffprobe:
  // 64 x 48 gives 3072 bytes.
  const size_t size = static_cast<size_t>(ToInt(Field(out, "width")) * ToInt(Field(out, "height")));
  if (size == 0 || !FFmpeg({"-i", File, "-frames:v", std::to_string(Count), "-vsync", "0", "-pix_fmt", "gray", "-f",
                            "rawvideo", raw}))
    return {};
  const std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<double> levels;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    double sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[at + i];
    levels.push_back(sum / double(size));
  }
  return levels;
}

std::vector<int16_t> DecodeSound(const std::string& File, int Rate) {
  const std::string raw = File + ".s16";
  if (!FFmpeg({"-i", File, "-vn", "-ac", "1", "-ar", std::to_string(Rate), "-f", "s16le", raw})) return {};
  const std::vector<uint8_t> bytes = ReadFile(raw);
  // Halving the byte count drops an odd last byte.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<int16_t> Tone(int32_t Samples, int32_t Rate, double Hz, int32_t Channels) {
  std::vector<int16_t> pcm(static_cast<size_t>(Samples) * Channels);
  for (int32_t i = 0; i < Samples; ++i) {
    const auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * Hz * i / Rate));
    for (int32_t c = 0; c < Channels; ++c) pcm[static_cast<size_t>(i) * Channels + c] = v;
  }
  return pcm;
}

// Needs an engine whose audio encoder is already open, since the plane count and frame size are
// read once here.
void WriteSoundOnly(TZNXFFMPEG& Engine, const std::vector<int16_t>& Pcm, int32_t Channels, int32_t Rate) {
  const int32_t planes = Engine.AudioEncodeGetOutputBufferCount();
  const size_t frameBytes = static_cast<size_t>(Engine.OutAudioBufferSize);
  // Converted bytes wait here, one queue per plane, until a whole encoder frame is there. All
  // queues grow and shrink by the same amount, so pending[0] speaks for all.
  std::vector<std::vector<uint8_t>> pending(static_cast<size_t>(planes));
  const auto submit = [&](size_t Bytes) {
    uint8_t** out = Engine.AudioEncodeGetOutputBuffers();
    for (int32_t p = 0; p < planes; ++p) {
      std::memcpy(out[p], pending[p].data(), Bytes);
      pending[p].erase(pending[p].begin(), pending[p].begin() + static_cast<std::ptrdiff_t>(Bytes));
    }
    // 0 stands for a full buffer; only a shorter one passes its byte count.
    Engine.AudioEncodeFrame(Bytes == frameBytes ? 0 : static_cast<int32_t>(Bytes));
  };
  // Counted in 16-bit values, not bytes: two channels give 8820 per block, or 17640 bytes.
  const size_t block = 4410 * static_cast<size_t>(Channels);
  for (size_t at = 0; at < Pcm.size(); at += block) {
    const size_t n = std::min(block, Pcm.size() - at);
    uint8_t** converted = nullptr;
    int32_t size = 0;
    Engine.Lock();
    if (Engine.ConvertAudioStream(Pcm.data() + at, static_cast<int32_t>(n * 2), converted, size, AV_SAMPLE_FMT_S16,
                                  Channels, 0, Rate)) {
      for (int32_t p = 0; p < planes; ++p) pending[p].insert(pending[p].end(), converted[p], converted[p] + size);
      while (pending[0].size() >= frameBytes) submit(frameBytes);
    }
    Engine.Unlock();
  }
  Engine.Lock();
  // What is left is shorter than a frame and goes out last.
  if (!pending[0].empty()) submit(pending[0].size());
  Engine.Unlock();
}

}  // namespace fftest
