#pragma once
// The sound devices of one direction: their count, display names and volumes, addressed by the
// device index that the wave devices open (−1: the system's default device). Volumes are
// 0 … 65 535. Failures read as "not found": an empty name or a false result; nothing raises.

#include <cstdint>
#include <string>

class TZNAudioDeviceCollection {
 public:
  // DeviceType 0: output devices, 1: input devices.
  explicit TZNAudioDeviceCollection(uint32_t DeviceType);

  uint32_t DeviceType() const { return FDeviceType; }

  int32_t GetAudioDeviceCount() const;
  // The name of device Index; empty outside 0 … count − 1.
  std::string GetAudioDeviceList(int32_t Index) const;
  // The id the wave devices are opened with.
  int32_t GetAudioDeviceIdForAPI(int32_t Index) const { return Index; }

  bool GetInputVolume(int32_t Index, uint16_t& Value) const;
  bool SetInputVolume(int32_t Index, uint16_t Value) const;
  bool GetOutputVolume(int32_t Index, uint16_t& Value) const;
  bool SetOutputVolume(int32_t Index, uint16_t Value) const;
  // The input or output variant by DeviceType.
  bool GetVolume(int32_t Index, uint16_t& Value) const;
  bool SetVolume(int32_t Index, uint16_t Value) const;

 private:
  uint32_t FDeviceType;
};
