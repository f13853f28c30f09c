// The camera's search, preparation and identification threads and its search animation.

#include <functional>
#include <mutex>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUCameraSearchAnimation.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUInet.h"
#include "camera/ZNUSearchCamThreads.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"

namespace {

// Every make (znctUnknown included, so that a table walk takes every row).
TZNCameraTypes AllCameraTypes() {
  TZNCameraTypes all;
  for (int t = 0; t <= znctUnknown; ++t) all.Include(static_cast<TZNCameraType>(t));
  return all;
}

// Runs a one-shot thread that the camera keeps in Field from its start to its completion, which
// Done handles on the main thread. Without Wait the thread frees itself after Done and False is
// returned at once. With Wait the thread is waited for (Done has run by then), Take reads what it
// found, and it is freed; its result is returned.
template <class T>
bool RunOneShot(T*& Field, T* Thread, std::function<void(vcl::TObject*)> Done, bool Wait,
                const std::function<void(T*)>& Take = {}) {
  // Field and OnTerminate are set before the thread starts. A quick thread may finish at once, and
  // its completion compares the sender with Field.
  Field = Thread;
  Thread->OnTerminate = std::move(Done);
  if (!Wait) {
    // Has to be set before the start. Once started, the thread may finish and free itself, so
    // Thread is not touched again on this path. The false returned here means that the result is
    // not known yet; it arrives through the completion's event.
    Thread->SetFreeOnTerminate(true);
    StartThread(Thread);
    return false;
  }
  StartThread(Thread);
  T* held = Thread;
  // The wait gets a copy of the pointer, as Thread is still needed below for the result, for Take
  // and for the delete.
  Thread->WaitFinish(held, 500, false);
  // Done normally clears Field through Completed. The comparison matters because an event handler
  // may have started another thread by now, and that one must stay registered.
  if (Field == Thread) Field = nullptr;
  const bool result = Thread->GetResult();
  // Take has to run before the delete, since it reads the thread's own fields.
  if (Take) Take(Thread);
  delete Thread;
  return result;
}

// The thread of a completion, with its field cleared when the field holds it; nullptr for a
// sender of another kind.
template <class T>
T* Completed(T*& Field, vcl::TObject* Sender) {
  // The cast checks the sender's real type. A thread that is not the one in Field is still
  // returned, but Field is left alone.
  T* thread = dynamic_cast<T*>(Sender);
  if (thread != nullptr && Field == thread) Field = nullptr;
  return thread;
}

// Stops a one-shot thread for the camera's destruction. One that frees itself is aborted (a
// search also stops its preparation) and waited for until its completion let go of it; one that a
// caller further up waits for is aborted, and that caller frees it.
template <class T>
void StopOneShot(T*& Field) {
  if (Field == nullptr) return;
  if (Field->GetFreeOnTerminate()) {
    ZNXTerminateThreadAndWaitForFreeing(Field, 100);
    return;
  }
  // Only asks the thread to stop. Deleting it here would free it twice, because RunOneShot deletes
  // it after its wait.
  Field->StopThread();
  Field->Abort();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The Do-twins

void TZNCamera::DoSetIPCameraTypes(TZNCameraTypes Value) {
  // These setters only store the value under FSettingsLock. They send no request and raise no
  // event, which lets ThreadDoneIsCamDevices change several settings in a row.
  vcl::TMutexGuard lock(FSettingsLock);
  FIPCameraTypes = Value;
}

void TZNCamera::DoSetURL(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FURL = Value;
}

void TZNCamera::DoSetCameraHost(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FCameraHost = Value;
}

void TZNCamera::DoSetAxisParamScriptName(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FAxisParamScriptName = Value;
}

// ---------------------------------------------------------------------------------------------
// Identification

namespace {

// Whether the camera takes an identification or search call now.
bool CanIdentify(const TZNCamera& Camera) {
  // The guard of every identification and search call. SearchCamera asks it again after waiting,
  // because the state may have changed by then.
  return !Camera.IsDestroying() && !Camera.CommandsStopped() && !Camera.AreCommandsLocked() &&
         Camera.GetDeviceType() == zndtIPCamera;
}

}  // namespace

bool TZNCamera::IsFoscam(const std::string& IP, uint16_t Port) {
  // One Foscam check at a time: while IsFoscamThread is set, a second call returns false and
  // starts nothing.
  if (!CanIdentify(*this) || IsFoscamThread != nullptr) return false;
  // Clears what an earlier abort left behind, before the new thread starts.
  ResetAbort();
  // In znsmWait mode the return value is the thread's answer. In other modes it is false at once,
  // and the answer comes later as the status of OnCommandStart.
  return RunOneShot(IsFoscamThread, new TIsFoscamThread(this, IP, Port),
                    [this](vcl::TObject* Sender) { ThreadDoneIsFoscam(Sender); }, GetCommandMode() == znsmWait);
}

bool TZNCamera::IsPanasonic(const std::string& IP, uint16_t Port) {
  // Each make has a thread field of its own, so a running Foscam check does not block this one.
  if (!CanIdentify(*this) || IsPanasonicThread != nullptr) return false;
  ResetAbort();
  return RunOneShot(IsPanasonicThread, new TIsPanasonicThread(this, IP, Port),
                    [this](vcl::TObject* Sender) { ThreadDoneIsPanasonic(Sender); }, GetCommandMode() == znsmWait);
}

bool TZNCamera::IsDLink(const std::string& IP, uint16_t Port) {
  if (!CanIdentify(*this) || IsDLinkThread != nullptr) return false;
  ResetAbort();
  return RunOneShot(IsDLinkThread, new TIsDLinkThread(this, IP, Port),
                    [this](vcl::TObject* Sender) { ThreadDoneIsDLink(Sender); }, GetCommandMode() == znsmWait);
}

bool TZNCamera::IsAxis(const std::string& IP, uint16_t Port) {
  if (!CanIdentify(*this) || IsAxisThread != nullptr) return false;
  ResetAbort();
  return RunOneShot(IsAxisThread, new TIsAxisThread(this, IP, Port),
                    [this](vcl::TObject* Sender) { ThreadDoneIsAxis(Sender); }, GetCommandMode() == znsmWait);
}

bool TZNCamera::IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& Devices, std::string& URL, std::string& Models) {
  // URL and Models are emptied even when the call is refused. Devices is written on success only,
  // so after false it still holds what the caller put there.
  URL.clear();
  Models.clear();
  if (!CanIdentify(*this) || IsCamDevicesThread != nullptr) return false;
  ResetAbort();
  // An empty set stands for every make.
  if (Types.Empty()) Types = AllCameraTypes();
  return RunOneShot<TIsCamDevicesThread>(
      IsCamDevicesThread, new TIsCamDevicesThread(this, Types, GetVideoFormat()),
      [this](vcl::TObject* Sender) { ThreadDoneIsCamDevices(Sender); }, GetCommandMode() == znsmWait,
      [&](TIsCamDevicesThread* Thread) {
        // Runs in wait mode only, while RunOneShot is still on the stack, so the references to the
        // caller's variables are valid.
        if (!Thread->GetResult()) return;
        URL = Thread->URL;
        Models = Thread->Models;
        Devices = Thread->Devices;
      });
}

void TZNCamera::ThreadDoneIsFoscam(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  // Completed comes before the IsDestroying test, so the field is cleared even while the camera is
  // being destroyed. The event and the settings are then skipped.
  TIsFoscamThread* thread = Completed(IsFoscamThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  DoSetUserAccess(thread->GetUserAccess());
  ResetAbort();
  // The status is the result turned round: 0 for a camera that was recognised, 1 otherwise.
  if (OnCommandStart) OnCommandStart(this, FResult.load() ? 0 : 1);
}

void TZNCamera::ThreadDoneIsPanasonic(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  TIsPanasonicThread* thread = Completed(IsPanasonicThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  DoSetUserAccess(thread->GetUserAccess());
  ResetAbort();
  if (OnCommandStart) OnCommandStart(this, FResult.load() ? 0 : 1);
}

void TZNCamera::ThreadDoneIsDLink(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  TIsDLinkThread* thread = Completed(IsDLinkThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  DoSetUserAccess(thread->GetUserAccess());
  // The one step the other makes do not have: the model index the thread found is stored before
  // the event is raised.
  DoSetDLinkModelIndex(thread->GetDLinkModelIndex());
  ResetAbort();
  if (OnCommandStart) OnCommandStart(this, FResult.load() ? 0 : 1);
}

void TZNCamera::ThreadDoneIsAxis(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  TIsAxisThread* thread = Completed(IsAxisThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  DoSetUserAccess(thread->GetUserAccess());
  ResetAbort();
  if (OnCommandStart) OnCommandStart(this, FResult.load() ? 0 : 1);
}

void TZNCamera::ThreadDoneIsCamDevices(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  TIsCamDevicesThread* thread = Completed(IsCamDevicesThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  if (FResult.load()) {
    // From now on the camera plays the URL that answered directly.
    DoSetIPCameraTypes(thread->Devices);
    DoSetURL(thread->URL);
    // Writes the alias without sending a request, and only while the alias is updated
    // automatically.
    if (FParameters != nullptr) FParameters->SetAliasFromAPI(thread->Models);
    DoSetCameraHost(std::string());
    DoSetCameraPort(0);
  }
  ResetAbort();
  // Raised last, so a handler already sees the new URL, makes, host and port.
  if (OnCommandStart) OnCommandStart(this, FResult.load() ? 0 : 1);
}

TZNCameraTypes TZNCamera::SearchCameraToIP(const std::string& IP, uint16_t Port, TZNCameraTypes Types) {
  if (!CanIdentify(*this)) return {};
  // The checks run in a fixed order and the first hit ends the search. Types narrows only the
  // table check at the end. A hit can be seen here in znsmWait mode only, because otherwise the
  // calls return false before their threads have answered.
  if (IsFoscam(IP, Port)) return {znctFoscam};
  if (IsPanasonic(IP, Port)) return {znctPanasonic};
  if (IsDLink(IP, Port)) return {znctDLink};
  if (IsAxis(IP, Port)) return {znctAxis};
  TZNCameraTypes devices;
  std::string url, models;
  // A table hit has already made the camera play the URL that answered (ThreadDoneIsCamDevices).
  if (IsCamDevices(Types, devices, url, models) && !url.empty()) return devices;
  return {};
}

// ---------------------------------------------------------------------------------------------
// The search

bool TZNCamera::SearchCamera(TZNCameraTypes Types) {
  if (!CanIdentify(*this)) return false;
  if (SearchCameraThread != nullptr) {
    // A new search replaces the running one: it is aborted, waited for, and only then is the next
    // one started.
    Abort();
    // The camera's Abort does nothing while its abort flag is already set.
    if (SearchCameraThread != nullptr) SearchCameraThread->Abort();
    WaitForSearch();
    // Asked again because the old search's completion ran during the wait, and its handlers may
    // have begun another search or the destruction of the camera.
    if (!CanIdentify(*this) || SearchCameraThread != nullptr) return false;
  }
  ResetAbort();
  // Set before the views and senders are told, and cleared again in ThreadDoneSearchCamera.
  FSearching = true;
  FCamViews.Deliver<IZNCamViewer>([this](IZNCamViewer* View) { View->ViewerSearchCamera(this); });
  FCamSenders.Deliver<TCustomZNSender>([this](TCustomZNSender* Sender) { Sender->SenderSearchCamera(this); });
  StartAniSearch();
  // The earlier URL is dropped, so it cannot be taken for a result of this search.
  DoSetURL(std::string());
  return RunOneShot(SearchCameraThread, new TSearchCameraThread(this, Types, GetProtocolVersion(), GetVideoFormat()),
                    [this](vcl::TObject* Sender) { ThreadDoneSearchCamera(Sender); }, GetCommandMode() == znsmWait);
}

// Waits in rounds and has no limit of its own: it ends only when ThreadDoneSearchCamera or
// RunOneShot has cleared the field.
void TZNCamera::WaitForSearch() {
  const auto done = [this] { return SearchCameraThread == nullptr; };
  while (!done()) ZNUThreadBase::WaitUntil(1000, done);
}

void TZNCamera::ThreadDoneSearchCamera(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  // Stricter than the identification completions: a search that is no longer the one in the field
  // is ignored, so it cannot end the animation of its successor.
  if (Sender == nullptr || Sender != static_cast<vcl::TObject*>(SearchCameraThread)) return;
  TSearchCameraThread* thread = Completed(SearchCameraThread, Sender);
  if (thread == nullptr || IsDestroying()) return;
  FResult = thread->GetResult();
  // The animation and FSearching are finished before OnSearchComplete, so a handler finds the
  // camera no longer searching.
  FinishAniSearch();
  FSearching = false;
  // Taken once into a local, so the event, the views and the senders get the same status even if a
  // handler changes FResult.
  const int32_t status = FResult.load() ? 0 : 1;
  if (OnSearchComplete) OnSearchComplete(this, status);
  FCamViews.Deliver<IZNCamViewer>([this, status](IZNCamViewer* View) { View->ViewerDoneSearchCamera(this, status); });
  FCamSenders.Deliver<TCustomZNSender>(
      [this, status](TCustomZNSender* Sender) { Sender->SenderDoneSearchCamera(this, status); });
}

// ---------------------------------------------------------------------------------------------
// Table probes on the calling thread

void TZNCamera::FillCamURLs(vcl::TStrings* List, std::span<const TZNCamFormat> Table, int32_t High,
                            TZNCameraTypes Types) {
  if (List == nullptr || Table.empty()) return;
  // High is an inclusive row index, cut to the table. With 10 rows and High 99 the last row is 9;
  // a negative High adds nothing.
  const int32_t last = std::min<int32_t>(High, static_cast<int32_t>(Table.size()) - 1);
  // Read once before the loop, so all the URLs are built from the same settings.
  const TZNCamURLSettings settings = GetURLSettings();
  // A row is taken when Types is empty or shares at least one make with the row's Device set.
  for (int32_t r = 0; r <= last; ++r)
    if (Types.Empty() || !(Table[static_cast<std::size_t>(r)].Device * Types).Empty())
      List->Add(PrepareURL(settings, Table[static_cast<std::size_t>(r)].URL));
}

std::string TZNCamera::CheckURLs(vcl::TStringList* List, TZNCameraTypes Types, TZNVideoFormat VideoFormat) {
  vcl::TStringList own;
  // A caller's list is cleared and filled with all the candidates, including those after the one
  // that answered. Without a list a local one is used.
  vcl::TStringList* list = List != nullptr ? List : &own;
  list->Clear();
  if (VideoFormat == znvfMJPEG)
    FillCamURLs(list, std::span<const TZNCamFormat>(CamAnyMJPEG, CamAnyMJPEGCount), CamAnyMJPEGCount - 1, Types);
  else
    FillCamURLs(list, std::span<const TZNCamFormat>(CamAnyH264, CamAnyH264Count), CamAnyH264Count - 1, Types);
  // Probes in table order on the calling thread, which is blocked meanwhile, and returns the first
  // URL that answers. An empty string means that none did or that the loop was stopped.
  for (int i = 0; i < list->Count(); ++i) {
    if (FAbort.load() || IsDestroying()) break;
    const std::string url = list->Get(i);
    // The URL itself picks the probe: one containing the HTTP scheme in upper or lower case is
    // tried as MJPEG, any other as RTSP. Only the RTSP probe is given FAbort directly.
    const bool answered = vcl::LowerCase(url).find("http://") != std::string::npos
                              ? CheckConnectMJPEG(url)
                              : CheckRTSP_URL(GetAgent(), url, GetUserName(), GetUserPassword(), GetSearchRTSPTimeOut(),
                                              FRTSPPort.load(), &FAbort);
    if (answered) return url;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Stopping

// The identifications of Foscam and Panasonic and the search; the preparation goes with the
// commands (AbortCommands). The D-Link, Axis and table identifications run to their end.
bool TZNCamera::AbortSearchThreads() {
  // Only requests the abort and does not wait; the fields stay set until the completions clear
  // them. The result tells whether there was a thread to abort.
  bool found = false;
  if (IsFoscamThread != nullptr) {
    IsFoscamThread->Abort();
    found = true;
  }
  if (IsPanasonicThread != nullptr) {
    IsPanasonicThread->Abort();
    found = true;
  }
  if (SearchCameraThread != nullptr) {
    SearchCameraThread->Abort();
    found = true;
  }
  return found;
}

void TZNCamera::StopSearchThreads() {
  // Null fields are skipped, so this may be called with none, some or all of the threads running.
  StopOneShot(SearchCameraThread);
  StopOneShot(IsFoscamThread);
  StopOneShot(IsPanasonicThread);
  StopOneShot(IsDLinkThread);
  StopOneShot(IsAxisThread);
  StopOneShot(IsCamDevicesThread);
}

// ---------------------------------------------------------------------------------------------
// The search animation

void TZNCamera::StartAniSearch() {
  if (FTimerSearchAnimation == nullptr) return;
  IZNCameraSearchAnimation* animation = ZNCameraSearchAnimation();
  // Counters left from a search that did not finish are set back to 0 and used again, so whoever
  // shares them keeps a valid object.
  if (FAniSearchCounter1)
    FAniSearchCounter1->Reset();
  else
    FAniSearchCounter1 = animation->CreateCounter(false);
  if (FAniSearchCounter2)
    FAniSearchCounter2->Reset();
  else
    FAniSearchCounter2 = animation->CreateCounter(true);
  // Enabled last, so the first tick finds both counters.
  FTimerSearchAnimation->SetEnabled(true);
}

void TZNCamera::DoTimerSearchAnimation(vcl::TObject*) {
  // Fetched on each tick, so an animation registered during a search takes over at the next one.
  IZNCameraSearchAnimation* animation = ZNCameraSearchAnimation();
  animation->Next(false, FAniSearchCounter1.get());
  animation->Next(true, FAniSearchCounter2.get());
  FCamViews.Deliver<IZNCamViewer>([this](IZNCamViewer* View) { View->ViewerSearchAnimationTimer(this); });
}

void TZNCamera::FinishAniSearch() {
  ResetAbort();
  // The timer stops before the counters are released. They are shared pointers, so the camera
  // gives up only its own reference.
  if (FTimerSearchAnimation != nullptr) FTimerSearchAnimation->SetEnabled(false);
  FAniSearchCounter1.reset();
  FAniSearchCounter2.reset();
}
