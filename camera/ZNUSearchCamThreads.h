#pragma once
// One-shot camera threads: the base of every identification, preparation and settings worker, the
// worker that sends one settings request, and the worker that reads a camera's whole configuration
// once its make is known.
//
// Each worker lives for one job. The camera creates it suspended, keeps a reference, starts it,
// and either waits for it (WaitFinish, servicing the main thread) and frees it, or lets it free
// itself after its completion handler (OnTerminate, on the main thread) ran; which of the two is
// decided when it starts. Abort makes a request in progress give up and the result False.

#include <atomic>
#include <string>

#include "camera/ZNUCamera.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"

class TZNBaseCamThread : public TZNBaseThread {
 public:
  // Created suspended, both flags False.
  explicit TZNBaseCamThread(IZNCamera* AOwner);

  // Terminate, then the abort flag.
  void Abort() override;

  IZNCamera* GetOwnerCamera() const { return FOwner; }
  bool GetResult() const { return FTResult.load(); }
  bool IsAborted() const { return FTAbort.load(); }
  // The abort flag, handed to every request the worker makes.
  std::atomic<bool>* AbortFlag() { return &FTAbort; }

 protected:
  IZNCamera* const FOwner;  // not owned
  std::atomic<bool> FTAbort{false};
  std::atomic<bool> FTResult{false};
};

// Sends one settings request (the camera's ExecuteURL); the camera's completion handler reads its
// group and result.
class TSetPropertyThread : public TZNBaseCamThread {
 public:
  TSetPropertyThread(IZNCamera* AOwner, const std::string& URL, TZNCamPropertyGroup Group);
  ~TSetPropertyThread() override;

  TZNCamPropertyGroup CameraProperty;
  const std::string CMDURL;
  // Whether the camera reads the group back when the write succeeded (decided when it was asked).
  bool ReadBack = true;

 protected:
  void Execute() override;
};

// Reads the camera's configuration for one make, chosen from Types in the precedence Foscam (its
// protocol version by ProtocolVersion), Panasonic, D-Link, Axis, Mobotix, through the vendor
// interface's preparation. Does nothing when aborted, when the user's access level is uaNone, or
// when no make of Types has a preparation. Its result is True when a preparation ran to its end
// without being aborted and reported success.
class TPrepareThread : public TZNBaseCamThread {
 public:
  TPrepareThread(IZNCamera* AOwner, TZNCameraTypes CameraTypes, TZNProtocolVersion ProtocolVersion);
  ~TPrepareThread() override;

  TZNCameraTypes GetIPCameraTypes() const { return FIPCameraTypes; }
  TZNProtocolVersion GetProtocolVersion() const { return FProtocolVersion; }

 protected:
  void Execute() override;

 private:
  const TZNCameraTypes FIPCameraTypes;
  const TZNProtocolVersion FProtocolVersion;
};
