/*
 * Forwards count, name and volume requests to the wave backend, with the stored device type
 * choosing the input or output side. That type is set at construction, so GetVolume and SetVolume
 * keep addressing the same side, while the four methods with Input or Output in their names ignore
 * it.
 */
#include "devices/ZNUWinAudioDevice.h"

#include "platform/wave/Wave.h"

namespace {
wave::TDirection Direction(uint32_t DeviceType) {
  return DeviceType == 1 ? wave::TDirection::Input : wave::TDirection::Output;
}
}  // namespace

// A type other than 1 is stored as 0: a collection made with 7 lists output devices and reports
// type 0.
TZNAudioDeviceCollection::TZNAudioDeviceCollection(uint32_t DeviceType)
    : FDeviceType(DeviceType == 1 ? 1 : 0) {}

int32_t TZNAudioDeviceCollection::GetAudioDeviceCount() const {
  return wave::Backend().Count(Direction(FDeviceType));
}

std::string TZNAudioDeviceCollection::GetAudioDeviceList(int32_t Index) const {
  // Index −1 gives an empty name here, whereas the volume methods pass it on unchecked.
  if (Index < 0 || Index >= GetAudioDeviceCount()) return "";
  return wave::Backend().Name(Direction(FDeviceType), Index);
}

bool TZNAudioDeviceCollection::GetInputVolume(int32_t Index, uint16_t& Value) const {
  return wave::Backend().GetVolume(wave::TDirection::Input, Index, Value);
}

bool TZNAudioDeviceCollection::SetInputVolume(int32_t Index, uint16_t Value) const {
  return wave::Backend().SetVolume(wave::TDirection::Input, Index, Value);
}

bool TZNAudioDeviceCollection::GetOutputVolume(int32_t Index, uint16_t& Value) const {
  return wave::Backend().GetVolume(wave::TDirection::Output, Index, Value);
}

bool TZNAudioDeviceCollection::SetOutputVolume(int32_t Index, uint16_t Value) const {
  return wave::Backend().SetVolume(wave::TDirection::Output, Index, Value);
}

bool TZNAudioDeviceCollection::GetVolume(int32_t Index, uint16_t& Value) const {
  return FDeviceType == 1 ? GetInputVolume(Index, Value) : GetOutputVolume(Index, Value);
}

bool TZNAudioDeviceCollection::SetVolume(int32_t Index, uint16_t Value) const {
  return FDeviceType == 1 ? SetInputVolume(Index, Value) : SetOutputVolume(Index, Value);
}
