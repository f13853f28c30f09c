#pragma once
// Settings objects the network components publish: per data type a read time-out and a
// blocking-read flag plus the connect time-out (TZNConnectionProperties, and its receiver variant
// with longer read time-outs), and per data type the compression kind (TZNCompressionOptions).
// The socket threads read them through GetTimeOut, GetUseBlocking and GetConnectTimeOut.

#include <cstdint>

#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"

class TZNConnectionProperties : public vcl::TPersistent {
 public:
  explicit TZNConnectionProperties(vcl::TPersistent* Owner);

  // From another TZNConnectionProperties (either class): the six time-outs and the six flags.
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetOwner() const override { return FOwner; }

  int32_t ConnectTimeout = 3000;  // ms; used only when UseBlockingSocketsForConnect is set
  int32_t VideoTimeout = 3000;
  int32_t AudioTimeout = 3000;
  int32_t CmdTimeout = 15000;
  int32_t DataTimeout = 10000;
  int32_t FileTimeout = 10000;
  bool UseBlockingSocketsForConnect = false;
  bool UseBlockingSocketsForVideo = false;
  bool UseBlockingSocketsForAudio = false;
  bool UseBlockingSocketsForCmd = true;
  bool UseBlockingSocketsForData = false;
  bool UseBlockingSocketsForFile = true;

 private:
  vcl::TPersistent* FOwner;  // not owned
};

// The same settings with read time-outs of 15000 ms for every data type.
class TZNReceiverConnectionProperties : public TZNConnectionProperties {
 public:
  explicit TZNReceiverConnectionProperties(vcl::TPersistent* Owner);
};

// One value per data type (1 video, 2 audio, 4 user data, 8 commands, 16 files), Default for any
// other data type.
template <class T, T Default>
struct TZNPerDataType {
  T Get(uint16_t DataType) const {
    switch (DataType) {
      case 1: return Video;
      case 2: return Audio;
      case 4: return UserData;
      case 8: return Cmd;
      case 16: return FileData;
      default: return Default;
    }
  }

  T Video = Default;
  T Audio = Default;
  T UserData = Default;
  T Cmd = Default;
  T FileData = Default;
};

class TZNCompressionOptions : public vcl::TPersistent, public TZNPerDataType<TZNCompressionType, zntcNone> {
 public:
  explicit TZNCompressionOptions(vcl::TPersistent* Owner) : FOwner(Owner) {}

  // From another TZNCompressionOptions: the five kinds.
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetOwner() const override { return FOwner; }

  // The kind of data type 1, 2, 4, 8 or 16; zntcNone for any other value.
  TZNCompressionType GetCompression(uint16_t DataType) const { return Get(DataType); }

 private:
  vcl::TPersistent* FOwner;  // not owned
};

// The read time-out of a data type (1, 2, 4, 8, 16); 15000 ms for any other value.
int32_t GetTimeOut(const TZNConnectionProperties& Props, uint16_t DataType);
// The blocking-read flag of a data type; True for any other value.
bool GetUseBlocking(const TZNConnectionProperties& Props, uint16_t DataType);
// ConnectTimeout when UseBlockingSocketsForConnect is set, else 0 (one plain blocking connect).
uint32_t GetConnectTimeOut(const TZNConnectionProperties& Props);
