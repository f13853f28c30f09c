#pragma once
// How the two Foscam interfaces meet a camera (not for use outside them): the records of the text
// routines taken from the camera's settings model and stored back into it, and the requests made
// through the camera.
//
// Threads. The model belongs to the main thread: a reading made on another thread (the
// preparation) fetches its replies there and parses and stores them on the main thread
// (StoreOnMainThread), all of them in one call. Storing holds the camera's command lock, so that
// no stored value is written back to the camera, and only uses the store-only operations of the
// model (Init, the Do-twins, list updates inside BeginUpdate/EndUpdate).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/ZNUCamera.h"
#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUVendorAPIPrivate.h"
#include "camera/ZNUVendorCamera.h"

namespace znfoscam {

// Where the camera's requests go and with which credentials.
TZNFoscamTarget Target(IZNCamera* Camera);

// The properties First to Last, in their order.
using znvendor::PropertyRange;

// One reading or writing through a camera. Abort, when given, is the caller's abort flag (the
// preparation's); the camera's own abort flag counts too.
struct TCall {
  IZNCamera* Camera;
  std::atomic<bool>* Abort = nullptr;

  bool Aborted() const;
  // ExecuteStr; "" without a URL.
  std::string Get(const std::string& URL, bool Force = false, uint32_t MaxSize = 4294967295u) const;
  // A request whose reply only says that it was taken: True when the camera answered.
  bool Send(const std::string& URL) const;
};

// The settings model as the records, and back. The To... operations store only.
TZNFoscamNetwork FromModel(TZNCamNetworkProperties* M);
void ToModel(const TZNFoscamNetwork& R, TZNCamNetworkProperties* M);
// NowPCSec is the PC's clock (seconds since 1970, local time).
TZNFoscamDateTime FromModel(TZNDateTimeParameter* M);
void ToModel(const TZNFoscamDateTime& R, TZNDateTimeParameter* M);
TZNFoscamWirelessLan FromModel(TZNWirelessLan* M);
void ToModel(const TZNFoscamWirelessLan& R, TZNWirelessLan* M);
TZNFoscamADSL FromModel(TZNADSL* M);
void ToModel(const TZNFoscamADSL& R, TZNADSL* M);
TZNFoscamMailService FromModel(TZNMailService* M);
void ToModel(const TZNFoscamMailService& R, TZNMailService* M);
TZNFoscamFtpService FromModel(TZNFtpService* M);
void ToModel(const TZNFoscamFtpService& R, TZNFtpService* M);
TZNFoscamAlarmService FromModel(TZNAlarmService* M);
void ToModel(const TZNFoscamAlarmService& R, TZNAlarmService* M);
TZNFoscamPTZSettings FromModel(TZNPTZSettings* M);
void MovementToModel(const TZNFoscamPTZSettings& R, TZNPTZSettings* M);
void LedToModel(const TZNFoscamPTZSettings& R, TZNPTZSettings* M);
TZNFoscamDecoder FromModel(TZNDecoder* M);
void ToModel(const TZNFoscamDecoder& R, TZNDecoder* M);
TZNFoscamParameters FromModel(TZNCameraParameters* M);
void ToModel(const TZNFoscamParameters& R, TZNCameraParameters* M);
// What the camera holds beyond IZNCamera (its IZNVendorCamera), or the component's defaults
// (resolution znDefault, 25 frames per second, MJPEG, no users) when it has none.
using znvendor::FramePerSecInt;
using znvendor::VideoResolution;
TZNVideoFormat VideoFormat(IZNCamera* Camera);
// The camera's store-only image twins and user count; null when it has none (nothing is stored).
IZNVendorCamera* VendorCamera(IZNCamera* Camera);
// The user list with MaxUsers; users whose account is still to be created (no password yet)
// are left out. RecordSkip: the position in the record of the user at SkipIndex, -1 when none.
TZNFoscamUsers UsersFromCamera(IZNCamera* Camera, int32_t SkipIndex, int32_t& RecordSkip);
// Replaces the list (no hook fires) and MaxUsers.
void UsersToCamera(const TZNFoscamUsers& R, IZNCamera* Camera);
// The user at Index as the camera knows it (the old values) and as it is now.
bool UserAt(IZNCamera* Camera, int32_t Index, TZNFoscamUser& Old, TZNFoscamUser& New, bool& AddPending);

// The storing of replies into the model, made on the main thread with commands locked; True when
// the replies held the group.
using TStoreStep = std::function<bool()>;
// Runs the steps (empty ones are skipped) on the main thread in one call, with commands locked;
// True when every step stored.
bool StoreOnMainThread(IZNCamera* Camera, const std::vector<TStoreStep>& Steps);

// The step that lets Parse fill the model's record of a group and, when it succeeds, stores it.
// Parse is kept until the step runs (it holds its replies by value).
template <class TModel, class TParse>
TStoreStep GroupStep(IZNCamera* Camera, TModel* (TZNCameraParameters::*Group)() const, TParse Parse) {
  return [Camera, Group, Parse]() mutable {
    TModel* m = (Camera->GetParameters()->*Group)();
    auto record = FromModel(m);
    if (!Parse(record)) return false;
    ToModel(record, m);
    return true;
  };
}

// The dispatcher's routines that only hand over to a protocol's text routines (TProtocol is
// TZNFoscamAPI_Ver1 or TZNFoscamAPI_Ver1_2).
template <class TProtocol>
struct TForward {
  static bool GetColorControlPropertyRange(IZNCamera*, TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                           int32_t& Default, int32_t& Step) {
    return TProtocol::GetColorControlPropertyRange(Prop, Min, Max, Default, Step);
  }
  static void GetMoveURLs(IZNCamera* C, TZNCamMovementEx Movement, std::string& URL1, std::string&) {
    URL1 = TProtocol::GetMoveURL(Target(C), Movement);
  }
  static std::string GetStopURL(IZNCamera* C, TZNCamMovementEx Movement) {
    return TProtocol::GetStopURL(Target(C), Movement);
  }
};

// The URL that writes a group in one request: Build given the group's record from the model; ""
// for every index past the first.
template <auto Group, auto Build>
std::string OneRequestURL(IZNCamera* C, int32_t Index) {
  return Index != 0 ? std::string() : Build(Target(C), FromModel((C->GetParameters()->*Group)()));
}

}  // namespace znfoscam
