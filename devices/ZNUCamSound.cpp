/*
 * Feeds a camera's decoded sound into the audio source chain: a block arriving in DoGetAudio is
 * metered, then handed to OutputSound. The GUID with audio index 0 names the stream at the output,
 * so playing, DoAborted and GetPosition must all use the same pair. Taking away a camera or an
 * output first stops the camera's play and waits for its threads, which call in here without a
 * lock.
 */
#include "devices/ZNUCamSound.h"

#include <algorithm>

#include "core/ZNUGUIDFuncs.h"
#include "devices/ZNUAudioFuncs.h"
#include "devices/ZNUAudioPlayer.h"
#include "platform/vcl/System.h"

TZNCamSound::TZNCamSound(vcl::TComponent* AOwner)
    : TZNAudioSourceWithOutput(AOwner), FGUIDValue(vcl::CreateGUID()), FGUID(GUIDToStringA(FGUIDValue)) {}

TZNCamSound::~TZNCamSound() { SetCamera(nullptr); }

void TZNCamSound::SetGUID(const std::string& Value) {
  const vcl::TGUID value = StringToGUIDA(Value);
  FGUIDValue = value;
  FGUID = Value;
}

void TZNCamSound::StopCamera() {
  if (FCamera == nullptr) return;
  FCamera->Abort();
  FCamera->WaitForVideoStream();
}

void TZNCamSound::SetCamera(IZNCamSoundHost* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FCamera) return;
  if (IZNCamSoundHost* old = FCamera) {
    FCameraComponent->RemoveFreeNotification(this);
    StopCamera();
    // Cleared before the old camera is told, so a nested SetCamera(nullptr) finds nothing left to
    // do.
    FCamera = nullptr;
    FCameraComponent = nullptr;
    old->SetCamSound(nullptr);
  }
  SetLevelNoSound();
  if (Value != nullptr) {
    // Comes first: if the camera refuses by raising, neither field is set and no free notification
    // is left behind.
    Value->SetCamSound(this);
    FCamera = Value;
    FCameraComponent = Value->SoundHostComponent();
    FCameraComponent->FreeNotification(this);
  }
}

void TZNCamSound::SetAudioOutput(TCustomZNAudioOutput* Value) {
  // A first output can be attached while the camera plays; only replacing or removing one stops
  // it.
  if (GetAudioOutput() != nullptr) StopCamera();
  TZNAudioSourceWithOutput::SetAudioOutput(Value);
}

bool TZNCamSound::AllowDropTracks() { return false; }

void TZNCamSound::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TZNAudioSourceWithOutput::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent != nullptr && AComponent == FCameraComponent)
    SetCamera(nullptr);
}

int64_t TZNCamSound::GetPosition() {
  auto* player = dynamic_cast<TZNAudioPlayer*>(GetAudioOutput());
  return player ? player->GetPosition(FGUIDValue, 0) : -1;
}

void TZNCamSound::DoGetPosition(vcl::TObject*, int64_t& Position) { Position = GetPosition(); }

void TZNCamSound::DoAborted(vcl::TObject*) {
  if (TCustomZNAudioOutput* output = GetAudioOutput()) output->DeleteGUID(FGUIDValue, 0);
}

void TZNCamSound::DoGetAudio(vcl::TObject*, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t, int64_t&, uint32_t&,
                             int32_t& SamplesPerSec, TZNBitsPerSample& Bits, int32_t& Channels) {
  if (Stream == nullptr) return;
  if (GetAudioViewers().Count() > 0) {
    // Capped at what the stream holds, so metering does not read past its memory.
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(Size, Stream->GetSize()));
    uint16_t level = 0;
    if (Bits == znbps8)
      level = GetSoundLevel_U8(Stream->Memory(), size);
    else
      level = GetSoundLevel_S16(reinterpret_cast<const int16_t*>(Stream->Memory()), size / 2);
    // Levels are reported above a midpoint of 128: a measured 20 goes out as 148.
    SetLevel(level + 128);
  }
  OutputSound(Stream, Size, FGUIDValue, SamplesPerSec, Bits, Channels);
}
