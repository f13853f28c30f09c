// The make detectors and the camera-table probes with their pool.
#include <algorithm>

#include "camera/ZNUDLinkAPI.h"
#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "camera/ZNUSearchCamThreads.h"
#include "platform/vcl/SysUtils.h"

namespace {

// The match is case-sensitive. The detectors search replies that Request has put in lower case, so
// a needle with a capital letter would not match there.
bool Has(const std::string& Text, const char* Needle) { return Text.find(Needle) != std::string::npos; }
// rfind with start position 0 can match at the very beginning and nowhere else, so a long page is
// not scanned to its end.
bool Begins(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCamThread

TCamThread::TCamThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TZNBaseCamThread(AOwner), FIP(IP), FPort(Port) {}

std::string TCamThread::HostURL() const { return "http://" + GetHTTPHost(FIP, FPort); }

// Gives an empty string when there is no owner or the thread is stopped. An empty reply contains
// none of the markers, so the detectors treat it like a host of another make and need no separate
// error path.
std::string TCamThread::Request(const std::string& URL) {
  if (FOwner == nullptr || Stopped()) return {};
  return vcl::LowerCase(FOwner->ExecuteStr(URL, &FTAbort));
}

// ---------------------------------------------------------------------------------------------
// Foscam

TIsFoscamThread::TIsFoscamThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TCamThread(AOwner, IP, Port) {}

// The wait belongs in this destructor and not just in a base class: Execute uses members of this
// class, and those must outlive the worker.
TIsFoscamThread::~TIsFoscamThread() { TerminateAndWait(); }

// The 1.2 test runs only if the first one failed, since both write the same access and version
// fields. The result is stored before the state becomes zntsFinish, so whoever sees that state can
// read the final result.
void TIsFoscamThread::Execute() {
  IsState = zntsRun;
  SetName();
  bool found = IsFoscam_1();
  if (!found && !Stopped()) found = IsFoscam_1_2();
  // A stop turns a hit into False, because the access steps may have been cut short and the level
  // would be too low.
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// The return value tells whether the make matched; the access level is a by-product. Once
// "sys_ver=" has been seen, a refused step lowers nothing and the method still returns true.
bool TIsFoscamThread::IsFoscam_1() {
  FUserAccess.store(uaNone);
  if (FOwner == nullptr) return false;
  const TZNFoscamTarget target{FIP, FPort, FOwner->GetUserName(), FOwner->GetUserPassword()};
  if (!Has(Request(TZNFoscamAPI_Ver1::GetCGI(target, "get_status")), "sys_ver=")) return false;
  FProtocolVersion.store(znpvVer1);
  FUserAccess.store(uaPresent);
  // Each level answers its page; a user without the right gets an HTML error page.
  static constexpr std::pair<const char*, TZNUserAccess> kSteps[] = {
      {"get_camera_params", uaVisitor}, {"camera_control", uaOperator}, {"get_params", uaAdmin}};
  // The steps are ordered by rising right and the first refusal ends the climb. If
  // get_camera_params and camera_control answer but get_params returns a page starting with
  // "<html>", uaOperator stays.
  for (const auto& [cgi, access] : kSteps) {
    const std::string reply = Request(TZNFoscamAPI_Ver1::GetCGI(target, cgi));
    if (!CanStep(reply) || Begins(reply, "<html>")) break;
    FUserAccess.store(access);
  }
  return true;
}

// Recognises the second protocol by the title of the root page. It resets the access level first,
// and sets the protocol version only after a title has matched.
bool TIsFoscamThread::IsFoscam_1_2() {
  FUserAccess.store(uaNone);
  if (FOwner == nullptr) return false;
  const std::string root = Request(HostURL() + "/");
  if (!Has(root, "<title>ipcam client</title>") && !Has(root, "<title>foscam</title>")) return false;
  FProtocolVersion.store(znpvVer1_2);
  FUserAccess.store(uaPresent);
  const TZNFoscamTarget target{FIP, FPort, FOwner->GetUserName(), FOwner->GetUserPassword()};
  static constexpr struct {
    const char* Cmd;
    const char* Answer;
    TZNUserAccess Access;
  } kSteps[] = {{"getDevInfo", "devname", uaVisitor},
                {"getPTZSpeed", "speed", uaOperator},
                {"getIOAlarmConfig", "alarmlevel", uaAdmin}};
  // Here a step needs a given word in its reply, not just the absence of an HTML page. With
  // "devname" in the first reply but no "speed" in the second, the level stays at uaVisitor and
  // getIOAlarmConfig is not asked.
  for (const auto& step : kSteps) {
    const std::string reply = Request(TZNFoscamAPI_Ver1_2::GetCGI(target, step.Cmd));
    if (!CanStep(reply) || !Has(reply, step.Answer)) break;
    FUserAccess.store(step.Access);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Panasonic

TIsPanasonicThread::TIsPanasonicThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TCamThread(AOwner, IP, Port) {}

TIsPanasonicThread::~TIsPanasonicThread() { TerminateAndWait(); }

void TIsPanasonicThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool found = IsPanasonic();
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// One request serves for everything: the make and the levels are read from the same page.
// uaOperator is the highest level this test can give.
bool TIsPanasonicThread::IsPanasonic() {
  FUserAccess.store(uaNone);
  // The camera's credentials go with the request when the camera asks for them.
  const std::string page = Request(HostURL() + "/nphPanTiltControl?Mode=Disp");
  if (!Has(page, "<title>nphpantiltcontrol</title>") && !Has(page, "nphcontrolcamera")) return false;
  FUserAccess.store(uaPresent);
  // The operator test is nested in the visitor test. A page with the direction link and "panleft"
  // but without "resolution=" therefore stays at uaPresent.
  if (CanStep(page) && Has(page, "resolution=")) {
    FUserAccess.store(uaVisitor);
    if (CanStep(page) && Has(page, "nphcontrolcamera?direction") && Has(page, "panleft")) FUserAccess.store(uaOperator);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// D-Link

TIsDLinkThread::TIsDLinkThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TCamThread(AOwner, IP, Port) {}

TIsDLinkThread::~TIsDLinkThread() { TerminateAndWait(); }

void TIsDLinkThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool found = IsDLink();
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// Finds the make by either of two pages, then the model, then climbs the access levels. After the
// make is settled each early return gives true and leaves the level reached so far.
bool TIsDLinkThread::IsDLink() {
  FUserAccess.store(uaNone);
  FDLinkModelIndex.store(0);
  const std::string host = HostURL();
  std::string reply = Request(host + "/eng/admin/st_device.cgi");
  bool found = Has(reply, "product") && Has(reply, "cameraname");
  if (!found && !Stopped()) {
    // The second page replaces the first in reply, so the model name below is read from the page
    // that matched.
    reply = Request(host + "/cgi-bin/admin/getparam.cgi");
    found = Has(reply, "system.modelname") && Has(reply, "system.serialnumber");
  }
  if (!found) return false;
  FUserAccess.store(uaPresent);
  const int32_t index = TZNDLinkAPI::GetModelIndex(TZNDLinkAPI::GetModelName(reply));
  // Index 0 means that no model was matched. The camera still counts as found with uaPresent, but
  // the steps below need a model for the snapshot path.
  if (index == 0) return true;
  FDLinkModelIndex.store(index);
  const std::string snapshot = Request(host + "/" + TZNDLinkAPI::SnapshotPath(index));
  if (!CanStep(snapshot) || Has(snapshot, "<html>")) return true;
  FUserAccess.store(uaVisitor);
  // Both the opening and the closing tag are required before a settings page counts as answered.
  const auto named = [](const std::string& Page) { return Has(Page, "<cameraname>") && Has(Page, "</cameraname>"); };
  const std::string lan = Request(host + "/eng/admin/adv_lan.cgi");
  if (!CanStep(lan) || !named(lan)) return true;
  FUserAccess.store(uaOperator);
  const std::string admin = Request(host + "/eng/admin/tools_admin.cgi");
  if (!CanStep(admin) || !named(admin)) return true;
  FUserAccess.store(uaAdmin);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Axis

TIsAxisThread::TIsAxisThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TCamThread(AOwner, IP, Port) {}

TIsAxisThread::~TIsAxisThread() { TerminateAndWait(); }

void TIsAxisThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool found = IsAxis();
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// The presence, visitor and operator levels are all read from one parameter list; the
// administrator level alone needs a further request.
bool TIsAxisThread::IsAxis() {
  FUserAccess.store(uaNone);
  const std::string cgi = HostURL() + "/axis-cgi/";
  std::string list = Request(cgi + "view/param.cgi?action=list");
  // The second address is tried only if the first list has no "properties.", and its reply
  // replaces the first one for all the tests that follow.
  if (!Has(list, "properties.") && !Stopped()) list = Request(cgi + "param.cgi?action=list");
  if (!Has(list, "properties.")) return false;
  FUserAccess.store(uaPresent);
  if (!CanStep(list) || !Has(list, "image.")) return true;
  FUserAccess.store(uaVisitor);
  if (!CanStep(list) || !Has(list, "root.ptz")) return true;
  FUserAccess.store(uaOperator);
  const std::string groups = Request(cgi + "pwdgrp.cgi?action=get");
  if (CanStep(groups) && Has(groups, "admin=\"")) FUserAccess.store(uaAdmin);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Mobotix

TIsMobotixThread::TIsMobotixThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port)
    : TCamThread(AOwner, IP, Port) {}

TIsMobotixThread::~TIsMobotixThread() { TerminateAndWait(); }

void TIsMobotixThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool found = IsMobotix();
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// A command list with "moverel" proves the make and the operator level in one request. Otherwise a
// working MJPEG stream is enough for the make, but says no more about rights than uaPresent.
bool TIsMobotixThread::IsMobotix() {
  FUserAccess.store(uaNone);
  if (FOwner == nullptr) return false;
  const std::string host = HostURL();
  if (Has(Request(host + "/control/click.cgi?list"), "moverel")) {
    FUserAccess.store(uaOperator);
    return true;
  }
  if (Stopped() ||
      !FOwner->CheckConnectMJPEG(host + "/cgi-bin/faststream.jpg", FOwner->GetCameraSearchTimeOut(), &FTAbort))
    return false;
  FUserAccess.store(uaPresent);
  return true;
}

// ---------------------------------------------------------------------------------------------
// One table probe

TIsCamDeviceThread::TIsCamDeviceThread(IZNCamera* AOwner, const std::string& AURL)
    : TZNBaseCamThread(AOwner), URL(AURL) {}

TIsCamDeviceThread::~TIsCamDeviceThread() { TerminateAndWait(); }

void TIsCamDeviceThread::Execute() {
  IsState = zntsRun;
  SetName();
  bool ok = false;
  if (FOwner != nullptr && !FTAbort.load() && !Terminated()) {
    // The prepared address overwrites the one from the table, so FreeSlot hands the winner on in
    // the form that was really tested.
    URL = PrepareURL(FOwner->GetURLSettings(), URL);
    // The lower-case copy is for the scheme test alone. The checks get URL in its own spelling,
    // since paths and passwords can depend on case.
    const std::string lower = vcl::LowerCase(URL);
    if (Has(lower, "http://"))
      ok = FOwner->CheckConnectMJPEG(URL, FOwner->GetCameraSearchTimeOut(), &FTAbort);
    else if (Has(lower, "rtsp://"))
      ok = CheckRTSP_URL(FOwner->GetAgent(), URL, FOwner->GetUserName(), FOwner->GetUserPassword(),
                         FOwner->GetSearchRTSPTimeOut(), FOwner->GetRTSPPort(), &FTAbort);
  }
  FTResult.store(ok && !FTAbort.load() && !Terminated());
  IsState = zntsFinish;
}

// ---------------------------------------------------------------------------------------------
// The probe pool

TIsCamDevicesThread::TIsCamDevicesThread(IZNCamera* AOwner, TZNCameraTypes ACameraTypes, TZNVideoFormat AVideoFormat)
    : TZNBaseCamThread(AOwner), CameraTypes(ACameraTypes), VideoFormat(AVideoFormat) {}

TIsCamDevicesThread::~TIsCamDevicesThread() { TerminateAndWait(); }

// The flag is raised before the slots are visited. A probe put into a slot later is caught by the
// FTAbort test made under the same lock. A probe seen here is still alive, because FreeSlot
// empties the slot under this lock before it deletes.
void TIsCamDevicesThread::Abort() {
  TZNBaseCamThread::Abort();
  vcl::TMutexGuard lock(FPoolLock);
  for (TIsCamDeviceThread* probe : FSlots)
    if (probe != nullptr) probe->Abort();
}

void TIsCamDevicesThread::Execute() {
  IsState = zntsRun;
  SetName();
  std::string url, models;
  TZNCameraTypes devices;
  IsCamDevices(CameraTypes, devices, models, url);
  URL = url;
  Models = models;
  Devices = devices;
  FTResult.store(!URL.empty() && !FTAbort.load() && !Terminated());
  IsState = zntsFinish;
}

// The outputs are cleared before the first return, so a caller gets an empty URL and not an old
// one when nothing was probed.
void TIsCamDevicesThread::IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& ADevices, std::string& AModels,
                                       std::string& AURL) {
  AModels.clear();
  AURL.clear();
  ADevices = {};
  if (FOwner == nullptr) return;
  // The smaller of the two limits counts: 8 and 5 give 5 slots. A negative value becomes 0, and
  // then the walk does not start.
  const int32_t size =
      std::max<int32_t>(0, std::min<int32_t>(glZNInetMaxConnect, FOwner->GetMaxCameraSearchThreadCount()));
  {
    vcl::TMutexGuard lock(FPoolLock);
    FSlots.assign(static_cast<std::size_t>(size), nullptr);
  }
  const bool mjpeg = VideoFormat == znvfMJPEG;
  const TZNCamFormat* table = mjpeg ? CamAnyMJPEG : CamAnyH264;
  const int32_t rows = mjpeg ? CamAnyMJPEGCount : CamAnyH264Count;
  // znctUnknown among the types switches the row filter off. Without it a row is probed if it
  // shares at least one make with Types.
  const bool everyRow = Types.Contains(znctUnknown);

  // The walk. Without a slot nothing can be probed.
  for (int32_t r = 0; size > 0 && r < rows && AURL.empty() && !StopWalking(); ++r) {
    const TZNCamFormat& row = table[r];
    if (!everyRow && (row.Device * Types).Empty()) continue;
    // Repeats for the same row until a probe has been started for it. With 2 slots, rows 0 and 1
    // start at once; row 2 finds no slot, waits, frees the finished one and takes it on the next
    // pass. If the freed probe was a hit, AURL is set and row 2 is not started.
    while (AURL.empty() && !StopWalking()) {
      // Searching without the lock is allowed because this worker alone changes the slots. The
      // lock guards its changes against an Abort from another thread.
      auto free = std::find(FSlots.begin(), FSlots.end(), nullptr);
      if (free != FSlots.end()) {
        auto* probe = new TIsCamDeviceThread(FOwner, row.URL);
        probe->Models = row.Model;
        probe->Devices = row.Device;
        {
          vcl::TMutexGuard lock(FPoolLock);
          *free = probe;
          // An Abort that went over the slots before this one was filled.
          if (FTAbort.load()) probe->Abort();
        }
        StartThread(probe);
        break;
      }
      const int32_t done = WaitForSlot();
      if (done < 0) break;
      FreeSlot(static_cast<std::size_t>(done), true, ADevices, AModels, AURL);
    }
  }

  // The drain: a winner of the walk stops the probes left; otherwise each is waited for, and the
  // one in the highest slot that succeeded wins.
  const bool found = !AURL.empty();
  // FreeSlot overwrites the outputs on success, and found is fixed before the loop. If slots 1 and
  // 3 both succeed, the values of slot 3 remain.
  for (std::size_t s = 0; s < FSlots.size(); ++s) {
    TIsCamDeviceThread* probe = FSlots[s];
    if (probe == nullptr) continue;
    if (found) probe->Abort();
    probe->WaitFinish(FSlots[s], 1000, false);
    FreeSlot(s, !found, ADevices, AModels, AURL);
  }
  // Abort walks over this list from other threads, so it is emptied under the lock.
  vcl::TMutexGuard lock(FPoolLock);
  FSlots.clear();
}

// Gives the lowest slot with a finished probe, or -1 on a stop. Finished probes are looked for
// first, so one that is ready is still reported when a stop arrives.
int32_t TIsCamDevicesThread::WaitForSlot() {
  const auto finished = [this]() -> int32_t {
    for (std::size_t s = 0; s < FSlots.size(); ++s)
      if (FSlots[s] != nullptr && FSlots[s]->IsFinished()) return static_cast<int32_t>(s);
    return -1;
  };
  for (;;) {
    const int32_t slot = finished();
    if (slot >= 0) return slot;
    if (StopWalking()) return -1;
    // The end of a probe wakes this wait; it looks again at least every 100 ms.
    ZNUThreadBase::WaitUntil(1000, [&] { return finished() >= 0 || StopWalking(); });
  }
}

// The pointer leaves the slot under the lock, but the probe is deleted outside it. Its destructor
// waits for the thread, and an Abort must not be held up meanwhile.
void TIsCamDevicesThread::FreeSlot(std::size_t Slot, bool Take, TZNCameraTypes& ADevices, std::string& AModels,
                                   std::string& AURL) {
  TIsCamDeviceThread* probe = nullptr;
  {
    vcl::TMutexGuard lock(FPoolLock);
    probe = FSlots[Slot];
    FSlots[Slot] = nullptr;
  }
  if (probe == nullptr) return;
  // The results are copied before the delete. With Take false they are dropped, so a late success
  // cannot replace the winner of the walk.
  if (Take && probe->IsFinished() && probe->GetResult()) {
    AURL = probe->URL;
    AModels = probe->Models;
    ADevices = probe->Devices;
  }
  delete probe;
}
