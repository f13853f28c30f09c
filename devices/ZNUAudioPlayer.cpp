/*
 * Plays the PCM blocks that producers push in and can record them through an encoder. A block
 * passes the handler, the mute test, noise reduction, pitch and gain, then goes to the recorder
 * and the sound object. Activation creates that object and deactivation drops it; producers share
 * it through a pointer guarded by FPlayLock, while the encoder is guarded by FRecordLock. Device
 * settings take effect by reopening the device, and changed encoding settings end a recording.
 */
#include "devices/ZNUAudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "devices/ZNUAudioFuncs.h"
#include "platform/vcl/System.h"

// ---------------------------------------------------------------------------------------------
// TCustomZNAudioPlayer
// ---------------------------------------------------------------------------------------------

TCustomZNAudioPlayer::TCustomZNAudioPlayer(vcl::TComponent* AOwner) : TCustomZNAudioOutput(AOwner) {}

TCustomZNAudioPlayer::~TCustomZNAudioPlayer() = default;

void TCustomZNAudioPlayer::SetActive(bool Value) {
  // While designing or loading only the flag is stored; Loaded opens the device later. Otherwise
  // the device is opened before the flag turns true.
  const auto& state = ComponentState();
  if (!state.Contains(vcl::csDesigning) && !state.Contains(vcl::csLoading) && Value != GetActive())
    DoSetActive(Value);
  TCustomZNAudioOutput::SetActive(Value);
}

void TCustomZNAudioPlayer::DoSetActive(bool Value) {
  if (ComponentState().Contains(vcl::csDesigning)) return;
  if (Value) {
    InitDevice();
  } else {
    // The flag drops first, so GetActive already reports false while the device is being closed.
    TCustomZNAudioOutput::SetActive(false);
    DeinitDevice();
  }
}

void TCustomZNAudioPlayer::Loaded() {
  TCustomZNAudioOutput::Loaded();
  // DoSetActive is called directly because SetActive(true) would find the flag already set and
  // open nothing.
  if (GetActive()) DoSetActive(true);
}

void TCustomZNAudioPlayer::Reset() {
  // An inactive player needs no restart: the new settings are read at the next InitDevice.
  if (!GetActive()) return;
  SetActive(false);
  SetActive(true);
}

bool TCustomZNAudioPlayer::GetAudioDeviceId(int32_t& Id) {
  Id = DoGetAudioDeviceId(GetAudioOutputDeviceIndex());
  return true;
}

void TCustomZNAudioPlayer::InitDevice() {}

void TCustomZNAudioPlayer::DeinitDevice() {}

int32_t TCustomZNAudioPlayer::GetAudioOutputDeviceIndex() { return FAudioOutputDeviceIndex.load(); }

void TCustomZNAudioPlayer::SetAudioOutputDeviceIndex(int32_t Value) {
  const int32_t count = GetAudioOutputDeviceCount();
  // With 3 devices the range is -1 to 2. The inner max keeps the upper bound at -1 when there are
  // none, as std::clamp needs bounds in order.
  FAudioOutputDeviceIndex.store(std::clamp(Value, -1, std::max(count - 1, -1)));
  Reset();
}

int32_t TCustomZNAudioPlayer::GetAudioOutputDeviceCount() { return 0; }

std::string TCustomZNAudioPlayer::GetAudioOutputDeviceList(int32_t) { return ""; }

void TCustomZNAudioPlayer::SetBufferDuration(uint16_t Value) {
  if (Value == FBufferDuration.load()) return;
  FBufferDuration.store(Value == 0 ? 1 : Value);
  Reset();
}

void TCustomZNAudioPlayer::SetVolumeMultiplier(double Value) {
  // NaN would pass through std::clamp unchanged, since its comparisons are all false.
  if (std::isnan(Value)) Value = 1.0;
  FVolumeMultiplier.store(std::clamp(Value, 0.001, 9999.0));
}

void TCustomZNAudioPlayer::SetLevel(int32_t Level) {
  const uint16_t level = static_cast<uint16_t>(Level);
  FAudioViewers.Deliver<IZNAudioViewer>([&](IZNAudioViewer* viewer) {
    // Viewers in full screen are left out; the others get the low 16 bits of the level.
    if (!viewer->GetFullScreen()) viewer->GetViewerAudio(this, level);
  });
}

// ---------------------------------------------------------------------------------------------
// TZNAudioPlayer
// ---------------------------------------------------------------------------------------------

TZNAudioPlayer::TZNAudioPlayer(vcl::TComponent* AOwner) : TCustomZNAudioPlayer(AOwner) {}

TZNAudioPlayer::~TZNAudioPlayer() {
  // This must happen here: once the base destructor runs, virtual calls no longer reach this
  // class's DeinitDevice.
  SetActive(false);
  DeinitAudioEncoding();
}

void TZNAudioPlayer::InitDevice() {
  // The object is fully set up before it is published under the lock, so producers cannot pick it
  // up half configured.
  auto sound = std::make_shared<TZNPlaySound>();
  sound->SetBufferDuration(GetBufferDuration());
  sound->Items.SetAudioDeviceId(DoGetAudioDeviceId(GetAudioOutputDeviceIndex()));
  sound->SetAudioLatency(100);
  vcl::TCriticalSectionGuard g(FPlayLock);
  FAudioPlayer = std::move(sound);
}

void TZNAudioPlayer::DeinitDevice() {
  std::shared_ptr<TZNPlaySound> old;
  {
    vcl::TCriticalSectionGuard g(FPlayLock);
    old.swap(FAudioPlayer);
  }
  // Freed here unless a producer is still queuing into it; then that producer frees it.
}

std::shared_ptr<TZNPlaySound> TZNAudioPlayer::GetPlaySound() {
  vcl::TCriticalSectionGuard g(FPlayLock);
  // The returned copy keeps the object alive for the caller's whole call, even if DeinitDevice
  // drops it meanwhile.
  return FAudioPlayer;
}

int32_t TZNAudioPlayer::DoGetAudioDeviceId(int32_t Index) { return FAudioDeviceCollection.GetAudioDeviceIdForAPI(Index); }

int32_t TZNAudioPlayer::GetAudioOutputDeviceCount() { return FAudioDeviceCollection.GetAudioDeviceCount(); }

std::string TZNAudioPlayer::GetAudioOutputDeviceList(int32_t Index) {
  return FAudioDeviceCollection.GetAudioDeviceList(Index);
}

bool TZNAudioPlayer::SetOutputVolume(uint16_t Value) {
  return FAudioDeviceCollection.SetVolume(GetAudioOutputDeviceIndex(), Value);
}

bool TZNAudioPlayer::GetOutputVolume(uint16_t& Value) {
  return FAudioDeviceCollection.GetVolume(GetAudioOutputDeviceIndex(), Value);
}

void TZNAudioPlayer::PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                               int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                               int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) {
  // The handler runs before everything else, so its changes to the block, Size or format apply to
  // all the steps below.
  TCustomZNAudioOutput::PlayAudio(Stream, Size, GUID, AudioIndex, StartTime, Duration, SamplesPerSec, Bits, Channels,
                                  AllowUpdateTime, AllowDrop);
  // Muting returns ahead of the recorder too, so muted blocks are not written to the file.
  if (GetMute() || Stream == nullptr || Size <= 0) return;
  if (GetNoiseReduction())
    NoiseReduction(*Stream, Bits, Channels, SamplesPerSec, GetNoiseReductionLevel(), Size);
  if (const int8_t pitch = GetPitch(); pitch != 0) VoiceChange(*Stream, pitch, Bits, Channels, Size);
  if (const double gain = GetVolumeMultiplier(); gain > 1.0) MulAmplitude(*Stream, gain, Bits, Channels, Size);
  // Recording comes after the effects, so the file holds the sound as processed. The atomic flag
  // spares producers the lock when nothing is recorded.
  if (FRecordingOn.load()) Record(Stream, Size, SamplesPerSec, Bits, Channels);
  if (std::shared_ptr<TZNPlaySound> sound = GetPlaySound())
    sound->PlayAudio(GUID, AudioIndex, Stream, Size, StartTime, Duration, SamplesPerSec, Bits, Channels, false,
                     AllowDrop);
}

void TZNAudioPlayer::ClearBuffer(const vcl::TGUID& GUID) {
  if (std::shared_ptr<TZNPlaySound> sound = GetPlaySound()) sound->ClearBuffer(GUID);
}

void TZNAudioPlayer::DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  if (std::shared_ptr<TZNPlaySound> sound = GetPlaySound()) sound->Items.DeleteGUID(GUID, AudioIndex);
}

int64_t TZNAudioPlayer::GetPosition(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  std::shared_ptr<TZNPlaySound> sound = GetPlaySound();
  return sound ? sound->GetPosition(GUID, AudioIndex) : -1;
}

// ---- Recording --------------------------------------------------------------------------------

void TZNAudioPlayer::Record(vcl::TMemoryStream* Stream, int32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits,
                            int32_t Channels) {
  // Size may exceed the stream's content, so the encoder is given no more bytes than exist.
  const int32_t size = static_cast<int32_t>(std::min<int64_t>(Size, Stream->GetSize()));
  vcl::TCriticalSectionGuard g(FRecordLock);
  // The encoder is tested again under the lock because it may have been taken away after the flag
  // was read.
  if (FEncoder && !FEncoder->Failed()) FEncoder->Write(Stream->Memory(), size, SamplesPerSec, Bits, Channels);
}

bool TZNAudioPlayer::IsRecording() {
  if (!FRecording) return false;
  vcl::TCriticalSectionGuard g(FRecordLock);
  return FEncoder && !FEncoder->Failed();
}

void TZNAudioPlayer::SetRecording(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FRecording) return;
  // Set before UpdateFileInfo, which reads it to decide whether to open an encoder.
  FRecording = Value;
  UpdateFileInfo();
  // If no working encoder came up, the request is taken back. The nested call ends there, as
  // FRecording is then false.
  if (FRecording && !IsRecording()) SetRecording(false);
}

void TZNAudioPlayer::UpdateFileInfo() {
  if (ComponentState().Contains(vcl::csDesigning)) return;
  // The running encoder is closed first, so calling this during a recording starts a fresh one
  // with the current settings.
  DeinitAudioEncoding();
  if (FRecording) InitAudioEncoding();
}

void TZNAudioPlayer::InitAudioEncoding() {
  if (!FUseFFMpeg) return;
  std::unique_ptr<IZNAudioEncoder> encoder = ZNCreateAudioEncoder(this, OnError);
  if (!encoder) return;
  // The cap is written back to the setting: 6 channels with an encoder limited to 2 leave
  // FEncodeChannels at 2.
  FEncodeChannels = std::min(FEncodeChannels, encoder->MaxChannels());
  encoder->Open(FOutputFileName, FEncodeBitrate, FEncodeSampleRate, FEncodeChannels, FEncodeSampleFormat,
                FEncodeAudioCodec, FEncodeAudioCodecName);
  {
    vcl::TCriticalSectionGuard g(FRecordLock);
    FEncoder = std::move(encoder);
  }
  // Raised last, when the opened encoder is already in place for producers to find.
  FRecordingOn.store(true);
}

void TZNAudioPlayer::DeinitAudioEncoding() {
  FRecordingOn.store(false);
  // Declared before the guard, so the encoder is destroyed after the lock has been released.
  std::unique_ptr<IZNAudioEncoder> encoder;
  vcl::TCriticalSectionGuard g(FRecordLock);
  encoder.swap(FEncoder);
  // Closed under the lock: a block being recorded finishes first, none follows.
  if (encoder) encoder->Close();
}

void TZNAudioPlayer::Stop() {
  if (ComponentState().Contains(vcl::csDesigning)) return;
  DeinitAudioEncoding();
  if (FRecording) {
    // Cleared before the event, so the handler already sees the recording as ended.
    // SetRecording(false) does not fire this event.
    FRecording = false;
    if (OnStopRecording) OnStopRecording(this);
  }
}

void TZNAudioPlayer::GetSampleRateList(vcl::TStrings* List) {
  if (List == nullptr) return;
  // A temporary encoder is created just to answer the query; a running recording is not touched.
  if (std::unique_ptr<IZNAudioEncoder> encoder = ZNCreateAudioEncoder(this, nullptr))
    encoder->GetSampleRates(FEncodeAudioCodec, FEncodeSampleFormat, List);
}

namespace {
template <class T>
bool Changes(T& Field, const T& Value) {
  // Assigning the value already held returns false, so the setters below leave a running recording
  // alone.
  if (Field == Value) return false;
  Field = Value;
  return true;
}
}  // namespace

void TZNAudioPlayer::SetOutputFileName(const std::string& Value) {
  // A new name ends the recording instead of moving it; the next SetRecording(true) opens the new
  // file.
  if (Changes(FOutputFileName, Value)) Stop();
}

void TZNAudioPlayer::SetUseFFMpeg(bool Value) {
  if (Changes(FUseFFMpeg, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeBitrate(int32_t Value) {
  if (Changes(FEncodeBitrate, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeSampleRate(int32_t Value) {
  if (Changes(FEncodeSampleRate, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeChannels(int32_t Value) {
  // The comparison uses the capped value: after 6 was cut to 2, assigning 6 again counts as a
  // change and stops the recording.
  if (Changes(FEncodeChannels, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeAudioCodec(TZNAudioCodec Value) {
  if (Changes(FEncodeAudioCodec, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeAudioCodecName(const std::string& Value) {
  if (Changes(FEncodeAudioCodecName, Value)) Stop();
}

void TZNAudioPlayer::SetEncodeSampleFormat(TZNSampleFormat Value) {
  // The encoder receives the format once, in Open, so a new one can apply only to the next
  // recording.
  if (Changes(FEncodeSampleFormat, Value)) Stop();
}
