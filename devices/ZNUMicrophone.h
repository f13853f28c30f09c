#pragma once
// The microphone component: sound from a capture device or a WAV file played as if it were one.
// See TCustomZNMicrophone for its settings and TCustomZNMicrophonePlatform for the device.

#include "devices/ZNUWinMicrophone.h"

class TZNMicrophone : public TCustomZNMicrophonePlatform {
 public:
  using TCustomZNMicrophonePlatform::TCustomZNMicrophonePlatform;
  // Stops the device and the deliveries before the classes below are destroyed.
  ~TZNMicrophone() override { Shutdown(); }
};
