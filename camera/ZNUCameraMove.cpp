// The camera's pan/tilt movement, its camera methods, and the sets of methods and properties it
// offers.
//
// Per direction (zndHPatrol .. zndDown; a diagonal is held as its horizontal and vertical parts)
// the camera keeps four flags: moving (the move timer repeats it), a move command in flight, a
// stop sent (cleared when the command completes), and a stop pending (asked while the move
// command was in flight; sent when it completes). Everything here runs on the main thread.

#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "devices/ZNUCustomWebCam.h"

namespace {

bool IsDiagonal(TZNCamMovementEx Direction) { return Direction >= zndUpLeft && Direction <= zndDownRight; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Directions and commands
// ---------------------------------------------------------------------------------------------

TZNCamCommand TZNCamera::MovementToCommand(TZNCamMovementEx Direction) {
  switch (Direction) {
    case zndHPatrol: return zncmdMoveHPatrol;
    case zndVPatrol: return zncmdMoveVPatrol;
    case zndLeft: return zncmdMoveLeft;
    case zndUp: return zncmdMoveUp;
    case zndRight: return zncmdMoveRight;
    case zndDown: return zncmdMoveDown;
    case zndUpLeft: return zncmdMoveLeftUp;
    case zndUpRight: return zncmdMoveRightUp;
    case zndDownLeft: return zncmdMoveLeftDown;
    case zndDownRight: return zncmdMoveRightDown;
    default: return zncmdNone;
  }
}

TZNCamMovementEx TZNCamera::CommandToMovement(TZNCamCommand Command) {
  switch (Command) {
    case zncmdMoveLeft: return zndLeft;
    case zncmdMoveRight: return zndRight;
    case zncmdMoveUp: return zndUp;
    case zncmdMoveDown: return zndDown;
    case zncmdMoveLeftUp: return zndUpLeft;
    case zncmdMoveLeftDown: return zndDownLeft;
    case zncmdMoveRightUp: return zndUpRight;
    case zncmdMoveRightDown: return zndDownRight;
    case zncmdMoveHPatrol: return zndHPatrol;
    case zncmdMoveVPatrol: return zndVPatrol;
    default: return zndLeft;
  }
}

void TZNCamera::SplitDiagonal(TZNCamMovementEx Direction, TZNCamMovementEx& Horizontal,
                              TZNCamMovementEx& Vertical) {
  Horizontal = zndLeft;
  Vertical = zndUp;
  switch (Direction) {
    case zndUpLeft: Horizontal = zndLeft; Vertical = zndUp; break;
    case zndUpRight: Horizontal = zndRight; Vertical = zndUp; break;
    case zndDownLeft: Horizontal = zndLeft; Vertical = zndDown; break;
    case zndDownRight: Horizontal = zndRight; Vertical = zndDown; break;
    case zndLeft:
    case zndRight: Horizontal = Direction; break;
    case zndUp:
    case zndDown: Vertical = Direction; break;
    default: break;
  }
}

TZNCamMovementEx TZNCamera::GetRealDirection(TZNCamMovementEx Direction) const {
  TZNCamMovementEx d = Direction;
  if (GetFlipHorizontally()) {
    switch (d) {
      case zndLeft: d = zndRight; break;
      case zndRight: d = zndLeft; break;
      case zndUpLeft: d = zndUpRight; break;
      case zndUpRight: d = zndUpLeft; break;
      case zndDownLeft: d = zndDownRight; break;
      case zndDownRight: d = zndDownLeft; break;
      default: break;
    }
  }
  if (GetFlipVertically()) {
    switch (d) {
      case zndUp: d = zndDown; break;
      case zndDown: d = zndUp; break;
      case zndUpLeft: d = zndDownLeft; break;
      case zndDownLeft: d = zndUpLeft; break;
      case zndUpRight: d = zndDownRight; break;
      case zndDownRight: d = zndUpRight; break;
      default: break;
    }
  }
  return d;
}

namespace {

// The flag slots a direction stands for: itself, a diagonal's two parts, none for home.
std::vector<TZNCamMovementEx> Parts(TZNCamMovementEx Direction) {
  if (TZNDirectionArray<bool>::Has(Direction)) return {Direction};
  if (IsDiagonal(Direction)) {
    TZNCamMovementEx h, v;
    TZNCamera::SplitDiagonal(Direction, h, v);
    return {h, v};
  }
  return {};
}

// The directions a completed command books: its one direction, a diagonal's horizontal then
// vertical part, nothing for other commands.
std::vector<TZNCamMovementEx> CommandParts(TZNCamCommand Command) {
  if (Command >= zncmdMoveLeft && Command <= zncmdMoveVPatrol) return Parts(TZNCamera::CommandToMovement(Command));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bookkeeping
// ---------------------------------------------------------------------------------------------

bool TZNCamera::InitMovement(TZNCamMovementEx Direction, bool IsIPCamera) {
  const std::vector<TZNCamMovementEx> parts = Parts(Direction);
  for (TZNCamMovementEx p : parts)
    if ((IsIPCamera && FIsCamMoveCmdExecuting[p]) || FIsNeedCameraStop[p]) return false;
  for (TZNCamMovementEx p : parts) {
    FIsCamMoveCmdExecuting[p] = IsIPCamera;
    FIsNeedCameraStop[p] = false;
    FIsCamMoving[p] = true;
  }
  return true;
}

bool TZNCamera::InitStopMovement1(TZNCamMovementEx Direction) const {
  const std::vector<TZNCamMovementEx> parts = Parts(Direction);
  if (parts.empty()) return false;
  for (TZNCamMovementEx p : parts)
    if (FIsCameraStop[p] || FIsNeedCameraStop[p]) return false;
  return true;
}

bool TZNCamera::InitStopMovement2(TZNCamMovementEx Direction) {
  const std::vector<TZNCamMovementEx> parts = Parts(Direction);
  if (parts.empty()) return false;
  for (TZNCamMovementEx p : parts)
    if (!FIsCamMoving[p]) return false;
  for (TZNCamMovementEx p : parts) {
    FIsNeedCameraStop[p] = false;
    FIsCameraStop[p] = true;
    FIsCamMoving[p] = false;
  }
  return true;
}

bool TZNCamera::GetMoveDirection(TZNCamMovementEx& Direction) const {
  const bool up = FIsCamMoving[zndUp], down = FIsCamMoving[zndDown];
  const bool left = FIsCamMoving[zndLeft], right = FIsCamMoving[zndRight];
  if (up && left) Direction = zndUpLeft;
  else if (up && right) Direction = zndUpRight;
  else if (down && left) Direction = zndDownLeft;
  else if (down && right) Direction = zndDownRight;
  else if (up) Direction = zndUp;
  else if (down) Direction = zndDown;
  else if (left) Direction = zndLeft;
  else if (right) Direction = zndRight;
  else return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The move timer
// ---------------------------------------------------------------------------------------------

void TZNCamera::EnableTimerMove() {
  const TZNDeviceType type = GetDeviceType();
  if (FTimerMove != nullptr && !FTimerMove->GetEnabled() && (type == zndtIPCamera || type == zndtWebCamera))
    FTimerMove->SetEnabled(true);
}

void TZNCamera::DisableTimerMove() {
  if (FTimerMove != nullptr) FTimerMove->SetEnabled(false);
  FIsCamMoveCmdExecuting.Fill(false);
  FIsNeedCameraStop.Fill(false);
  FIsCameraStop.Fill(true);
  FIsCamMoving.Fill(false);
}

bool TZNCamera::IsTimerMoveEnabled() const { return FTimerMove != nullptr && FTimerMove->GetEnabled(); }

void TZNCamera::DoTimerMove(vcl::TObject*) {
  const TZNDeviceType type = GetDeviceType();
  if (FTimerMoveRunning || AreCommandsLocked() || (type != zndtIPCamera && type != zndtWebCamera)) return;
  TZNCamMovementEx direction;
  if (!GetMoveDirection(direction)) return;
  struct TRunning {
    bool& Flag;
    explicit TRunning(bool& F) : Flag(F) { Flag = true; }
    ~TRunning() { Flag = false; }
  } running(FTimerMoveRunning);
  Move(direction);
}

// ---------------------------------------------------------------------------------------------
// Move and stop
// ---------------------------------------------------------------------------------------------

bool TZNCamera::Move(TZNCamMovementEx Direction) {
  switch (GetDeviceType()) {
    case zndtIPCamera: return MoveIPCamera(Direction);
    // A web camera steps its pan and tilt controls through its worker.
    case zndtWebCamera: return FWebCam != nullptr && !AreCommandsLocked() && FWebCam->Move(Direction);
    default: return false;
  }
}

bool TZNCamera::MoveIPCamera(TZNCamMovementEx Direction) {
  if (AreCommandsLocked() || GetDeviceType() != zndtIPCamera) return false;
  // A user whose access level identification found to be below Operator may not move the camera.
  const TZNUserAccess access = GetUserAccess();
  if (access != uaNone && access < uaOperator) return false;
  if (!InitMovement(Direction, true)) return false;
  std::string url1, url2;
  TZNIPCameraAPI::GetMoveURLs(this, GetRealDirection(Direction), url1, url2);
  // Asked before the command starts: the make is not answered while the command holds the lock.
  const bool needsTimer = TZNIPCameraAPI::NeedsMoveTimer(this, Direction);
  const TZNCamCommand command = MovementToCommand(Direction);
  const vcl::TNotifyEvent done = [this](vcl::TObject* Sender) { ThreadCallMoveDone(Sender); };
  bool result = false;
  bool sent = false;
  if (!url2.empty()) {
    sent = true;
    result = MultiExecute2(url1, url2, command, done);
  } else if (!url1.empty()) {
    sent = true;
    result = MultiExecute(url1, command, done);
  }
  // No command is in flight when none was sent or it was refused (a refused one has no
  // completion): the direction may be moved again.
  if (!sent || !result) {
    for (TZNCamMovementEx p : Parts(Direction)) FIsCamMoveCmdExecuting[p] = false;
  }
  // The timer repeats a direction that is still held (a completion in znsmWait may have
  // stopped it already).
  if (needsTimer) {
    for (TZNCamMovementEx p : Parts(Direction)) {
      if (FIsCamMoving[p]) {
        EnableTimerMove();
        break;
      }
    }
  }
  return result;
}

bool TZNCamera::MoveStop(TZNCamMovementEx Direction) {
  switch (GetDeviceType()) {
    case zndtIPCamera: return StopMoveIPCamera(Direction);
    case zndtWebCamera:
      // The web camera moves only while the timer repeats the move.
      if (InitStopMovement1(Direction) || InitStopMovement2(Direction)) DisableTimerMove();
      return false;
    default: return false;
  }
}

bool TZNCamera::StopMoveIPCamera(TZNCamMovementEx Direction) {
  if (!InitStopMovement1(Direction) || GetDeviceType() != zndtIPCamera) return false;
  const std::vector<TZNCamMovementEx> parts = Parts(Direction);
  bool inFlight = false;
  for (TZNCamMovementEx p : parts) inFlight = inFlight || FIsCamMoveCmdExecuting[p];
  if (inFlight) {
    // The stop goes out when the move command completes (ThreadCallMoveDone).
    for (TZNCamMovementEx p : parts) FIsNeedCameraStop[p] = true;
    if (GetCommandMode() != znsmWait) return true;
    WaitThreadExecute();
    return GetResult();
  }
  if (AreCommandsLocked() || !InitStopMovement2(Direction)) return false;
  const std::string url = TZNIPCameraAPI::GetStopURL(this, GetRealDirection(Direction));
  const bool needsTimer = TZNIPCameraAPI::NeedsMoveTimer(this, Direction);
  bool result = false;
  if (!url.empty())
    result = MultiExecute(url, MovementToCommand(Direction), [this](vcl::TObject* Sender) { ThreadCallMoveDone(Sender); });
  if (needsTimer) {
    result = true;
    DisableTimerMove();
  }
  return result;
}

bool TZNCamera::MoveStop() {
  if (AreCommandsLocked()) return false;
  for (TZNCamMovementEx d : {zndLeft, zndUp, zndRight, zndDown}) FIsCamMoving[d] = true;
  FIsCamMoving[zndHPatrol] = false;
  FIsCamMoving[zndVPatrol] = false;
  for (TZNCamMovementEx d : {zndLeft, zndUp, zndRight, zndDown}) MoveStop(d);
  return true;
}

void TZNCamera::ThreadCallMoveDone(vcl::TObject* Sender) {
  if (IsDestroying()) return;
  ThreadExecuteDone(Sender);
  const bool ok = GetResult();
  auto* thread = dynamic_cast<TZNCamCommandThread*>(Sender);
  const std::vector<TZNCamMovementEx> parts = CommandParts(thread != nullptr ? thread->GetCMD() : zncmdNone);
  // No command is in flight for its directions any more, so that a handler below may send a
  // direction that is still held again.
  for (TZNCamMovementEx p : parts) FIsCamMoveCmdExecuting[p] = false;

  const int32_t status = ok ? 0 : 1;
  if (OnMoved) OnMoved(this, status);
  if (CtrlDoneControlEvent) CtrlDoneControlEvent(this, status);
  FCamViews.Deliver<IZNCamViewer>([this, status](IZNCamViewer* View) { View->ViewerDoneControl(this, status); });
  FCamSenders.Deliver<TCustomZNSender>(
      [this, status](TCustomZNSender* Sender) { Sender->SenderDoneControl(this, status); });
  if (IsDestroying()) return;

  for (TZNCamMovementEx p : parts) {
    // A handler above sent this direction again: that command's completion books it.
    if (FIsCamMoveCmdExecuting[p]) continue;
    if (FIsNeedCameraStop[p]) {
      // The pending stop is settled whatever the result, so the direction is never left refusing
      // moves and stops: sent after a success; after a failure nothing moves.
      FIsNeedCameraStop[p] = false;
      if (ok)
        MoveStop(p);
      else
        FIsCamMoving[p] = false;
    } else if (!ok) {
      FIsCamMoving[p] = false;
    }
    FIsCameraStop[p] = false;
  }
  // A timer with nothing left to repeat stops.
  if (!ok && FTimerMove != nullptr && FTimerMove->GetEnabled()) {
    bool busy = false;
    for (TZNCamMovementEx d : {zndHPatrol, zndVPatrol, zndLeft, zndUp, zndRight, zndDown})
      busy = busy || FIsCamMoving[d] || FIsCamMoveCmdExecuting[d];
    if (!busy) FTimerMove->SetEnabled(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Camera methods and the offered sets
// ---------------------------------------------------------------------------------------------

bool TZNCamera::CanMove(TZNCamMovementEx Direction) {
  if (!IsVideoPlaying() || !GetAccessibleCamMethods().Contains(zncm_Move)) return false;
  // A web camera asks its device whether the step is possible.
  if (GetDeviceType() == zndtWebCamera) return FWebCam != nullptr && FWebCam->CanMove(Direction);
  return true;
}

bool TZNCamera::CallIPCameraMethod(TZNCamMethod Method, const std::string& Param) {
  if (GetDeviceType() != zndtIPCamera) return false;
  std::string response;
  return TZNIPCameraAPI::CallMethod(this, Method, Param, response);
}

namespace {

constexpr TZNCamPropertyGroup kCameraGroups[] = {zncpNone, zncpUsers, zncpImageSettings};

TZNCamProperties FrameSourceProperties() {
  return {zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution, zncp_Brightness, zncp_Contrast};
}

}  // namespace

TZNCamMethods TZNCamera::GetAvailableCammethods() {
  TZNCamMethods result = FParameters != nullptr ? FParameters->GetAvailableCamMethods() : TZNCamMethods{};
  if (GetDeviceType() == zndtIPCamera) {
    for (TZNCamPropertyGroup g : kCameraGroups) result += TZNIPCameraAPI::GetAvailableMethods(this, g);
  } else {
    // (A web camera whose device pans or tilts would add zncm_Move.)
    result.Include(zncm_VideoStream).Include(zncm_SnapShot);
  }
  return result;
}

TZNCamMethods TZNCamera::GetAccessibleCamMethods() {
  TZNCamMethods result = FParameters != nullptr ? FParameters->GetAccessibleCamMethods() : TZNCamMethods{};
  if (GetDeviceType() == zndtIPCamera) {
    for (TZNCamPropertyGroup g : kCameraGroups) result += TZNIPCameraAPI::GetAccessibleMethods(this, g);
  } else {
    result.Include(zncm_VideoStream).Include(zncm_SnapShot);
  }
  return result;
}

TZNCamProperties TZNCamera::GetAvailableCamProperties() {
  TZNCamProperties result = FParameters != nullptr ? FParameters->GetAvailableCamProperties() : TZNCamProperties{};
  switch (GetDeviceType()) {
    case zndtIPCamera:
      for (TZNCamPropertyGroup g : kCameraGroups) result += TZNIPCameraAPI::GetAvailableProperties(this, g);
      break;
    case zndtDesktop:
    case zndtFile: result += FrameSourceProperties(); break;
    // (A web camera adds the colour controls its device reports.)
    default: break;
  }
  return result;
}

TZNCamProperties TZNCamera::GetAccessibleCamProperties() {
  switch (GetDeviceType()) {
    case zndtIPCamera: {
      TZNCamProperties result =
          FParameters != nullptr ? FParameters->GetAccessibleCamProperties() : TZNCamProperties{};
      for (TZNCamPropertyGroup g : kCameraGroups) result += TZNIPCameraAPI::GetAccessibleProperties(this, g);
      return result;
    }
    case zndtWebCamera: return GetAvailableCamProperties();
    case zndtDesktop:
    case zndtFile: {
      TZNCamProperties result =
          FParameters != nullptr ? FParameters->GetAccessibleCamProperties() : TZNCamProperties{};
      return result + FrameSourceProperties();
    }
    default: return FParameters != nullptr ? FParameters->GetAccessibleCamProperties() : TZNCamProperties{};
  }
}
