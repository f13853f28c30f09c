/*
 * Copies connection settings between objects and picks the timeout or blocking flag that belongs
 * to a data type code. The codes are 1 video, 2 audio, 4 data, 8 commands and 16 files, and both
 * lookups must use the same mapping. Other codes get fixed fallbacks.
 */
#include "network/ZNUConnectionProp.h"

TZNConnectionProperties::TZNConnectionProperties(vcl::TPersistent* Owner) : FOwner(Owner) {}

void TZNConnectionProperties::Assign(vcl::TPersistent* Source) {
  // Derived classes pass this cast too, so receiver settings can be assigned to plain ones; FOwner
  // is not copied.
  auto* s = dynamic_cast<TZNConnectionProperties*>(Source);
  if (!s) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  ConnectTimeout = s->ConnectTimeout;
  VideoTimeout = s->VideoTimeout;
  AudioTimeout = s->AudioTimeout;
  CmdTimeout = s->CmdTimeout;
  DataTimeout = s->DataTimeout;
  FileTimeout = s->FileTimeout;
  UseBlockingSocketsForConnect = s->UseBlockingSocketsForConnect;
  UseBlockingSocketsForVideo = s->UseBlockingSocketsForVideo;
  UseBlockingSocketsForAudio = s->UseBlockingSocketsForAudio;
  UseBlockingSocketsForCmd = s->UseBlockingSocketsForCmd;
  UseBlockingSocketsForData = s->UseBlockingSocketsForData;
  UseBlockingSocketsForFile = s->UseBlockingSocketsForFile;
}

TZNReceiverConnectionProperties::TZNReceiverConnectionProperties(vcl::TPersistent* Owner)
    : TZNConnectionProperties(Owner) {
  // Matches the fallback in GetTimeOut; ConnectTimeout keeps the base class's value.
  VideoTimeout = AudioTimeout = CmdTimeout = DataTimeout = FileTimeout = 15000;
}

void TZNCompressionOptions::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCompressionOptions*>(Source);
  if (!s) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  // Assigns just the per-type part of the object.
  static_cast<TZNPerDataType&>(*this) = *s;
}

// Codes are compared whole, not as bit masks: 3 gets 15000, not the video or audio timeout.
int32_t GetTimeOut(const TZNConnectionProperties& Props, uint16_t DataType) {
  switch (DataType) {
    case 1: return Props.VideoTimeout;
    case 2: return Props.AudioTimeout;
    case 4: return Props.DataTimeout;
    case 8: return Props.CmdTimeout;
    case 16: return Props.FileTimeout;
    default: return 15000;
  }
}

bool GetUseBlocking(const TZNConnectionProperties& Props, uint16_t DataType) {
  switch (DataType) {
    case 1: return Props.UseBlockingSocketsForVideo;
    case 2: return Props.UseBlockingSocketsForAudio;
    case 4: return Props.UseBlockingSocketsForData;
    case 8: return Props.UseBlockingSocketsForCmd;
    case 16: return Props.UseBlockingSocketsForFile;
    default: return true;
  }
}

uint32_t GetConnectTimeOut(const TZNConnectionProperties& Props) {
  // A negative timeout must stop here, since the cast would turn -1 into 4294967295. A configured
  // 0 gives the same result as non-blocking connects.
  if (!Props.UseBlockingSocketsForConnect || Props.ConnectTimeout < 0) return 0;
  return static_cast<uint32_t>(Props.ConnectTimeout);
}
