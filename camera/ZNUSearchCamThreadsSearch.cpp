// The camera search: host check, the make detectors in parallel, the table fallback and the
// preparation.
#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "camera/ZNUSearchCamThreads.h"
#include "platform/vcl/Thread.h"

namespace {

// Every make, for a search that names none.
TZNCameraTypes AllCameraTypes() {
  TZNCameraTypes all;
  // The bound is inclusive, so znctUnknown is in the set as well. That makes the table walk take
  // every row.
  for (int t = 0; t <= znctUnknown; ++t) all.Include(static_cast<TZNCameraType>(t));
  return all;
}

}  // namespace

TSearchCameraThread::TSearchCameraThread(IZNCamera* AOwner, TZNCameraTypes ACameraTypes,
                                         TZNProtocolVersion AProtocolVersion, TZNVideoFormat AVideoFormat)
    : TZNBaseCamThread(AOwner), VideoFormat(AVideoFormat), CameraTypes(ACameraTypes), FProtocolVersion(AProtocolVersion) {}

TSearchCameraThread::~TSearchCameraThread() {
  // The worker frees every sub-thread before it ends; a search that is destroyed while it runs is
  // stopped for good first.
  if (!Suspended() && !Finished()) StopThread();
  // The worker uses the fields of this object until Execute returns, so they may not go before it
  // has ended.
  TerminateAndWait();
}

// The flag is raised before the lock is taken. A sub-thread set earlier is reached here, and one
// set later is stopped by the test in StartSub.
void TSearchCameraThread::Abort() {
  TZNBaseCamThread::Abort();
  vcl::TMutexGuard lock(FSubLock);
  for (int32_t i = 0; i < 5; ++i)
    if (TCamThread* d = Detector(i)) d->Abort();
  if (FIsCamDevicesThread != nullptr) FIsCamDevicesThread->Abort();
}

// FStopping has to be set before the lock is taken, since StartSub tests it for the preparation in
// the same way as FTAbort for the others.
void TSearchCameraThread::StopThread() {
  FStopping.store(true);
  Abort();
  vcl::TMutexGuard lock(FSubLock);
  if (FPrepareThread != nullptr) FPrepareThread->Abort();
}

// Waits without a time limit and asks nothing to stop, so Abort or StopThread should come first.
// The lock is taken for every look, because FreeSub may be removing a sub-thread at that moment.
// An empty field counts as settled.
bool TSearchCameraThread::WaitStopCamera() {
  const auto settled = [this] {
    vcl::TMutexGuard lock(FSubLock);
    for (int32_t i = 0; i < 5; ++i)
      if (TCamThread* d = Detector(i); d != nullptr && !d->IsFinished()) return false;
    if (FIsCamDevicesThread != nullptr && !FIsCamDevicesThread->IsFinished()) return false;
    return FPrepareThread == nullptr || FPrepareThread->IsFinished();
  };
  while (!settled()) ZNUThreadBase::WaitUntil(1000, settled);
  return true;
}

// These come from the last search. The URL and the models are filled by a hit in the camera
// tables; a make found by its detector leaves both empty.
TZNCameraTypes TSearchCameraThread::GetFoundTypes() const { return FFound.Types; }
std::string TSearchCameraThread::GetFoundURL() const { return FFound.URL; }
std::string TSearchCameraThread::GetFoundModels() const { return FFound.Models; }

// The index order must agree with kMakes and with the switch in SearchCameraToIP. Otherwise the
// result of one make would be booked under another.
TCamThread* TSearchCameraThread::Detector(int32_t Index) const {
  switch (Index) {
    case 0: return FIsFoscamThread;
    case 1: return FIsPanasonicThread;
    case 2: return FIsDLinkThread;
    case 3: return FIsAxisThread;
    case 4: return FIsMobotixThread;
    default: return nullptr;
  }
}

// Synchronize returns after F has run on the main thread, which is why callers may capture their
// locals by reference. After an exception F may not have run, and the worker simply goes on.
void TSearchCameraThread::OnMainThread(const std::function<void()>& F) {
  try {
    vcl::TThread::Synchronize(this, F);
  } catch (...) {
    // The library unloads: nobody reads the camera any more.
  }
}

// The field is set before the thread starts, so there is no running sub-thread that Abort cannot
// find. AbortIf names the flag that counts: FTAbort for the detectors and the pool, FStopping for
// the preparation.
template <class T>
void TSearchCameraThread::StartSub(T*& Field, T* Thread, const std::atomic<bool>& AbortIf) {
  {
    vcl::TMutexGuard lock(FSubLock);
    Field = Thread;
    // An Abort (or StopThread) that went over the fields before this one was set.
    if (AbortIf.load()) Thread->Abort();
  }
  StartThread(Thread);
}

// Empties the field under the lock, so no other thread can pick up the pointer, and deletes
// outside it, where waiting for the thread blocks nobody. An empty field is allowed, as deleting a
// null pointer does nothing.
template <class T>
void TSearchCameraThread::FreeSub(T*& Field) {
  T* thread = nullptr;
  {
    vcl::TMutexGuard lock(FSubLock);
    thread = Field;
    Field = nullptr;
  }
  delete thread;
}

// ---------------------------------------------------------------------------------------------
// The worker

void TSearchCameraThread::Execute() {
  IsState = zntsRun;
  SetName();
  const bool found = SearchCamera(CameraTypes);
  FTResult.store(found && !Stopped());
  IsState = zntsFinish;
}

// Runs the search, hands the results to the camera and then prepares it. Prepare must come last,
// because it reads the camera types back from the owner.
bool TSearchCameraThread::SearchCamera(TZNCameraTypes Types) {
  if (FOwner == nullptr) return false;
  // The search works on a copy. The field and the camera get the new version only if a make was
  // found and no stop came.
  TZNProtocolVersion version = FProtocolVersion.load();
  const TZNCameraTypes makes = SearchCameraToIP(Types, FOwner->GetCameraHost(), FOwner->GetCameraPort(), version);
  const bool prepare = !makes.Empty() && !Stopped();
  if (prepare) FProtocolVersion.store(version);
  // Everything found goes into the camera at once, on the main thread, where the camera's fields
  // and its settings model are read.
  const TFound found = FFound;
  OnMainThread([&] {
    FOwner->DoSetIPCameraTypes(makes);
    FOwner->DoSetUserAccess(found.Access);
    if (found.DLinkRan) FOwner->DoSetDLinkModelIndex(found.DLinkModelIndex);
    // A hit in the tables is kept as a complete URL, so host and port are emptied. Prepare starts
    // nothing while the camera host is empty.
    if (!found.URL.empty()) {
      FOwner->DoSetURL(found.URL);
      if (TZNCameraParameters* parameters = FOwner->GetParameters()) parameters->SetAliasFromAPI(found.Models);
      FOwner->DoSetCameraHost("");
      FOwner->DoSetCameraPort(0);
    }
    if (prepare) FOwner->DoSetProtocolVersion(version);
  });
  if (makes.Empty()) return false;
  if (!prepare) return true;  // aborted: no preparation; the result is False all the same
  Prepare();
  return true;
}

// Checks the host, runs the detectors, collects their results and falls back on the tables if none
// matched. An empty set means that nothing was found or the search was stopped early.
TZNCameraTypes TSearchCameraThread::SearchCameraToIP(TZNCameraTypes Types, const std::string& IP, uint16_t Port,
                                                     TZNProtocolVersion& ProtocolVersion) {
  // Clears the last search first, so an early return cannot pass on an old URL or model index.
  FFound = TFound{};
  if (FOwner == nullptr) return {};
  OnMainThread([&] { FOwner->DoSetUserAccess(uaNone); });

  // Does anything answer there at all?
  if (IP.empty() || Stopped() ||
      !CheckConnect(FOwner->GetAgent(), "http://" + GetHTTPHost(IP, Port) + "/", FOwner->GetUserName(),
                    FOwner->GetUserPassword(), FOwner->GetSearchHTTPTimeOut(), Port, &FTAbort))
    return {};
  // No make named means all of them, and the same widened set goes on to the table search.
  if (Types.Empty()) Types = AllCameraTypes();

  // The detectors of the makes wanted, in parallel.
  TZNProtocolVersion unused = ProtocolVersion;
  // With Wait false these calls just start the threads. The False they return says nothing about
  // the camera, and the version passed in is not changed.
  if (Types.Contains(znctFoscam)) IsFoscam(IP, Port, unused, false);
  if (Types.Contains(znctPanasonic)) IsPanasonic(IP, Port, unused, false);
  if (Types.Contains(znctDLink)) IsDLink(IP, Port, unused, false);
  if (Types.Contains(znctAxis)) IsAxis(IP, Port, unused, false);
  if (Types.Contains(znctMobotix)) IsMobotix(IP, Port, unused, false);
  // Reads the fields without the lock, which is fine on this thread, as it alone sets and empties
  // them.
  const auto allFinished = [this] {
    for (int32_t i = 0; i < 5; ++i)
      if (TCamThread* d = Detector(i); d != nullptr && !d->IsFinished()) return false;
    return true;
  };
  while (!allFinished()) {
    if (Stopped()) {
      vcl::TMutexGuard lock(FSubLock);
      for (int32_t i = 0; i < 5; ++i)
        if (TCamThread* d = Detector(i)) d->Abort();
      break;
    }
    // The end of a detector wakes this wait; it looks again at least every 100 ms.
    ZNUThreadBase::WaitUntil(1000, [&] { return allFinished() || Stopped(); });
  }

  // Collect in the dispatcher's order of makes: the first make found gives the access level and
  // the protocol version.
  static constexpr TZNCameraType kMakes[5] = {znctFoscam, znctPanasonic, znctDLink, znctAxis, znctMobotix};
  TZNCameraTypes found;
  // If Panasonic and Axis both match, found holds both, but the access level and the version come
  // from Panasonic, which has the lower index.
  bool first = true;
  for (int32_t i = 0; i < 5; ++i) {
    TCamThread* d = Detector(i);
    if (d == nullptr) continue;
    // Wait for the detector's end as well (an aborted one ends at once).
    d->Terminate();
    switch (i) {
      case 0: FIsFoscamThread->WaitFinish(FIsFoscamThread, 1000, false); break;
      case 1: FIsPanasonicThread->WaitFinish(FIsPanasonicThread, 1000, false); break;
      case 2: FIsDLinkThread->WaitFinish(FIsDLinkThread, 1000, false); break;
      case 3: FIsAxisThread->WaitFinish(FIsAxisThread, 1000, false); break;
      case 4: FIsMobotixThread->WaitFinish(FIsMobotixThread, 1000, false); break;
    }
    // Taken before the result is tested, so the camera's model index is also renewed when D-Link
    // was tried and did not match; IsDLink starts by storing 0.
    if (i == 2) {
      FFound.DLinkRan = true;
      FFound.DLinkModelIndex = FIsDLinkThread->GetDLinkModelIndex();
    }
    if (!d->GetResult()) continue;
    found.Include(kMakes[i]);
    if (first) {
      first = false;
      FFound.Access = d->GetUserAccess();
      ProtocolVersion = d->GetProtocolVersion();
    }
  }
  // The detectors are freed after all results have been read, since d points into them until then.
  FreeSub(FIsFoscamThread);
  FreeSub(FIsPanasonicThread);
  FreeSub(FIsDLinkThread);
  FreeSub(FIsAxisThread);
  FreeSub(FIsMobotixThread);

  // No make answered: the camera tables.
  if (found.Empty() && !Stopped()) {
    std::string models, url;
    // found is passed as the output for the devices, so the makes of the winning table row become
    // the result of the search.
    IsCamDevices(Types, found, models, url);
    if (!url.empty()) {
      FFound.URL = url;
      FFound.Models = models;
    }
  }
  FFound.Types = found;
  return found;
}

// With Wait true the result and version are read before the detector is freed. With Wait false the
// thread stays in its field, and the caller has to collect and free it.
template <class T>
bool TSearchCameraThread::RunDetector(T*& Field, const std::string& IP, uint16_t Port,
                                      TZNProtocolVersion& ProtocolVersion, bool Wait) {
  if (Field != nullptr) return false;  // one detector of a make at a time
  StartSub(Field, new T(FOwner, IP, Port), FTAbort);
  if (!Wait) return false;
  Field->WaitFinish(Field, 1000, false);
  const bool result = Field->GetResult();
  ProtocolVersion = Field->GetProtocolVersion();
  FreeSub(Field);
  return result;
}

// This and the four methods below differ in the field they pass; its type decides which detector
// RunDetector creates.
bool TSearchCameraThread::IsFoscam(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion,
                                   bool Wait) {
  return RunDetector(FIsFoscamThread, IP, Port, ProtocolVersion, Wait);
}
bool TSearchCameraThread::IsPanasonic(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion,
                                      bool Wait) {
  return RunDetector(FIsPanasonicThread, IP, Port, ProtocolVersion, Wait);
}
bool TSearchCameraThread::IsDLink(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion,
                                  bool Wait) {
  return RunDetector(FIsDLinkThread, IP, Port, ProtocolVersion, Wait);
}
bool TSearchCameraThread::IsAxis(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion,
                                 bool Wait) {
  return RunDetector(FIsAxisThread, IP, Port, ProtocolVersion, Wait);
}
bool TSearchCameraThread::IsMobotix(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion,
                                    bool Wait) {
  return RunDetector(FIsMobotixThread, IP, Port, ProtocolVersion, Wait);
}

// Devices is written on success alone, so the caller's set stays as it was when no row of the
// tables fits.
void TSearchCameraThread::IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& Devices, std::string& Models,
                                       std::string& URL) {
  Models.clear();
  URL.clear();
  if (FIsCamDevicesThread != nullptr) return;
  StartSub(FIsCamDevicesThread, new TIsCamDevicesThread(FOwner, Types, VideoFormat), FTAbort);
  FIsCamDevicesThread->WaitFinish(FIsCamDevicesThread, 1000, false);
  if (FIsCamDevicesThread->GetResult()) {
    URL = FIsCamDevicesThread->URL;
    Models = FIsCamDevicesThread->Models;
    Devices = FIsCamDevicesThread->Devices;
  }
  FreeSub(FIsCamDevicesThread);
}

void TSearchCameraThread::Prepare() {
  if (FOwner == nullptr || FOwner->GetCameraHost().empty() || FPrepareThread != nullptr) return;
  // Abort leaves a running preparation alone; only StopThread reaches it.
  StartSub(FPrepareThread, new TPrepareThread(FOwner, FOwner->GetIPCameraTypes(), FProtocolVersion.load()),
           FStopping);
  // The search does not finish before its preparation has, so the sub-thread is freed by the
  // worker that started it.
  FPrepareThread->WaitFinish(FPrepareThread, 1000, false);
  FreeSub(FPrepareThread);
}
