/*
 * Runs one camera job per thread: sending a settings request, or reading the configuration of a
 * make already known. Both jobs hand FTAbort to the camera code they call and test it again
 * afterwards, so an aborted job reports False even if its request succeeded. FTResult is stored
 * before IsState turns to zntsFinish, so the result is in place when the job counts as finished.
 */
#include "camera/ZNUSearchCamThreads.h"

#include "camera/ZNUIPCamAPI.h"

TZNBaseCamThread::TZNBaseCamThread(IZNCamera* AOwner) : TZNBaseThread(true), FOwner(AOwner) {}

void TZNBaseCamThread::Abort() {
  TZNBaseThread::Abort();
  FTAbort.store(true);
}

// ---------------------------------------------------------------------------------------------

TSetPropertyThread::TSetPropertyThread(IZNCamera* AOwner, const std::string& URL, TZNCamPropertyGroup Group)
    : TZNBaseCamThread(AOwner), CameraProperty(Group), CMDURL(URL) {}

// The wait belongs in this destructor: Execute uses CMDURL, which is destroyed before the base
// class destructor runs.
TSetPropertyThread::~TSetPropertyThread() { TerminateAndWait(); }

void TSetPropertyThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool ok = !FTAbort.load() && FOwner->ExecuteURL(CMDURL, &FTAbort);
  FTResult.store(ok && !FTAbort.load() && !Terminated());
  IsState = zntsFinish;
}

// ---------------------------------------------------------------------------------------------

TPrepareThread::TPrepareThread(IZNCamera* AOwner, TZNCameraTypes CameraTypes, TZNProtocolVersion ProtocolVersion)
    : TZNBaseCamThread(AOwner), FIPCameraTypes(CameraTypes), FProtocolVersion(ProtocolVersion) {}

TPrepareThread::~TPrepareThread() { TerminateAndWait(); }

void TPrepareThread::Execute() {
  IsState = zntsRun;
  SetName();
  bool chosen = true;
  // Just an initial value; it is not used while chosen is False.
  TZNIPCamAPIType type = zncatFoscam_ver1;
  if (FIPCameraTypes.Contains(znctFoscam))
    type = FProtocolVersion == znpvVer1_2 ? zncatFoscam_ver1_2 : zncatFoscam_ver1;
  else if (FIPCameraTypes.Contains(znctPanasonic))
    type = zncatPanasonic;
  else if (FIPCameraTypes.Contains(znctDLink))
    type = zncatDLink;
  else if (FIPCameraTypes.Contains(znctAxis))
    type = zncatAxis;
  else if (FIPCameraTypes.Contains(znctMobotix))
    type = zncatMobotix;
  else
    chosen = false;
  bool ok = false;
  if (chosen && !FTAbort.load() && !Terminated() && FOwner->GetUserAccess() != uaNone)
    ok = TZNIPCameraAPI::Prepare(FOwner, type, FTAbort);
  FTResult.store(ok && !FTAbort.load() && !Terminated());
  IsState = zntsFinish;
}
