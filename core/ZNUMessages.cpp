/*
 * Carries messages from any thread to handlers on the main thread, in batches. A post appends to
 * FMessages under FCritSect and wakes the thread; Execute swaps the queue into Msgs, queues a call
 * of CallHandleMessage for the main thread and waits on FBatchDone until the batch has run or a
 * stop comes. The registry and the queue share one lock, which is released before a handler runs,
 * so a handler may itself post, register or unregister. The posting routines at the end do nothing
 * before ZNUMessagesInitialization or after ZNUMessagesFinalization.
 */
#include "core/ZNUMessages.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/ZNUGUIDFuncs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"

TMessagingSystem* ZNMessages = nullptr;

namespace {
constexpr uint32_t kMsgDebug = 1034;
constexpr uint32_t kMsgErrorConnected = 1027;

uintptr_t KeyOf(const vcl::TObject* Target) { return reinterpret_cast<uintptr_t>(Target); }

// An exception that escaped a handler goes where the main loop's exceptions go.
void ReportHandlerException() {
  // Must be called from inside a catch block, as std::current_exception is null elsewhere. Without
  // an Application the exception ends here.
  if (vcl::Application)
    vcl::Application->HandleException(std::current_exception());
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TMessagingObject

TMessagingObject::TMessagingObject(uintptr_t AWindowHandle, const win::TMessage& AMsg, TZNPayloadDeleter Deleter)
    : WindowHandle(AWindowHandle), Msg(AMsg), FDeleter(Deleter) {
  Msg.Result = 0;
}

// The source keeps its LParam but loses its deleter, so just one of the two objects frees the
// payload.
TMessagingObject::TMessagingObject(TMessagingObject&& Other) noexcept
    : WindowHandle(Other.WindowHandle),
      Msg(Other.Msg),
      Registration(Other.Registration),
      FDeleter(std::exchange(Other.FDeleter, nullptr)) {}

TMessagingObject& TMessagingObject::operator=(TMessagingObject&& Other) noexcept {
  if (this != &Other) {
    // Must come before Msg is overwritten, because the deleter needs the old LParam.
    FreePayload();
    WindowHandle = Other.WindowHandle;
    Msg = Other.Msg;
    Registration = Other.Registration;
    FDeleter = std::exchange(Other.FDeleter, nullptr);
  }
  return *this;
}

TMessagingObject::~TMessagingObject() { FreePayload(); }

void TMessagingObject::FreePayload() noexcept {
  if (FDeleter == nullptr) return;
  // Cleared before the call, so the payload is freed at most once.
  TZNPayloadDeleter deleter = std::exchange(FDeleter, nullptr);
  try {
    deleter(Msg.LParam);
  } catch (...) {
    // A payload's destructor that raises loses nothing else.
  }
}

// ---------------------------------------------------------------------------------------------
// TMessagingSystem

TMessagingSystem::TMessagingSystem() : TZNBaseThread(true) { CreateEvent(false, false); }

TMessagingSystem::~TMessagingSystem() {
  // The thread has to end first, since Execute works on the queue and Msgs that are freed below.
  TerminateAndWait();
  // A batch still waiting for the main thread is never delivered.
  RemoveQueuedEvents(this);
  // Filled by swapping under the lock and emptied after it, so payload deleters and handler
  // destructors run without FCritSect held.
  std::vector<TMessagingObject> queued;
  std::unordered_map<uintptr_t, std::vector<TZNDictItem>> windows;
  {
    vcl::TMutexGuard lock(FCritSect);
    queued.swap(FMessages);
    windows.swap(FWindows);
    FRegistrations.clear();
  }
  queued.clear();
  windows.clear();
  Msgs.clear();
  // ZNUMessagesFinalization may be waiting for this; it holds its own reference, so the event
  // outlives the object.
  FDestroyed->SetEvent();
}

void TMessagingSystem::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  // Execute may be waiting for a batch rather than for a post; this ends that wait without the
  // main thread's help.
  FBatchDone.SetEvent();
}

bool TMessagingSystem::RegisterMessageHandler(uintptr_t Handle, uint32_t Msg, TMessageHandler Handler) {
  vcl::TMutexGuard lock(FCritSect);
  FWindows[Handle].push_back(TZNDictItem{Msg, std::move(Handler)});
  // Numbers start at 1, because 0 marks a message whose key had no registration. Further handlers
  // for the key keep its number; registering again after UnRegister gives a new one, which older
  // messages don't match.
  if (FRegistrations.find(Handle) == FRegistrations.end()) FRegistrations[Handle] = ++FLastRegistration;
  return true;
}

bool TMessagingSystem::RegisterMessageHandler2(const vcl::TObject* Target, uint32_t Msg, TMessageHandler Handler) {
  return RegisterMessageHandler(KeyOf(Target), Msg, std::move(Handler));
}

void TMessagingSystem::UnRegister(uintptr_t Handle) {
  std::vector<TZNDictItem> handlers;
  std::vector<TMessagingObject> dropped;
  {
    vcl::TMutexGuard lock(FCritSect);
    auto it = FWindows.find(Handle);
    if (it != FWindows.end()) {
      handlers = std::move(it->second);
      FWindows.erase(it);
    }
    FRegistrations.erase(Handle);
    // The stable form keeps the remaining messages in posting order: with A, B, A queued and A
    // unregistered, B stays and both A messages go to dropped. Messages already in Msgs are not
    // touched here; the registration check in HandleMessage drops them.
    auto keep = std::stable_partition(FMessages.begin(), FMessages.end(),
                                      [&](const TMessagingObject& m) { return m.WindowHandle != Handle; });
    dropped.insert(dropped.end(), std::make_move_iterator(keep), std::make_move_iterator(FMessages.end()));
    FMessages.erase(keep, FMessages.end());
  }
  // Handlers and payloads are freed outside the lock.
}

void TMessagingSystem::UnRegister2(const vcl::TObject* Target) { UnRegister(KeyOf(Target)); }

bool TMessagingSystem::PostMessage(uintptr_t Handle, uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam) {
  return PostMessage(Handle, Msg, WParam, LParam, nullptr);
}

bool TMessagingSystem::PostMessage(uintptr_t Handle, uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam,
                                   TZNPayloadDeleter Deleter) {
  // Owns the payload from here on, so it is freed even if the push below raises.
  TMessagingObject message(Handle, win::TMessage{Msg, WParam, LParam, 0}, Deleter);
  {
    vcl::TMutexGuard lock(FCritSect);
    auto registration = FRegistrations.find(Handle);
    // Read under the same lock as the push, so UnRegister can't come between the two.
    if (registration != FRegistrations.end()) message.Registration = registration->second;
    FMessages.push_back(std::move(message));
  }
  SetWakeEvent();
  return true;
}

bool TMessagingSystem::PostMessage2(const vcl::TObject* Target, uint32_t Msg, win::WPARAM WParam,
                                    win::LPARAM LParam) {
  return PostMessage(KeyOf(Target), Msg, WParam, LParam, nullptr);
}

void TMessagingSystem::HandleMessage(uintptr_t Handle, win::TMessage& Msg) {
  // The handler works on a copy, so it can't change the LParam that the deleter gets later.
  win::TMessage copy = Msg;
  TMessageHandler handler;
  {
    vcl::TMutexGuard lock(FCritSect);
    auto it = FWindows.find(Handle);
    if (it != FWindows.end()) {
      auto item = std::find_if(it->second.begin(), it->second.end(),
                               [&](const TZNDictItem& d) { return d.Msg == copy.Msg; });
      // Copied, so the handler stays alive while it runs even if it unregisters its own key.
      if (item != it->second.end()) handler = item->Handler;
    }
  }
  if (handler) handler(copy);
}

void TMessagingSystem::HandleMessage(TMessagingObject& Message) {
  // A message stamped 0 skips the check and goes to whatever handler its key has at delivery.
  if (Message.Registration != 0) {
    vcl::TMutexGuard lock(FCritSect);
    auto registration = FRegistrations.find(Message.WindowHandle);
    if (registration == FRegistrations.end() || registration->second != Message.Registration) return;
  }
  HandleMessage(Message.WindowHandle, Message.Msg);
}

void TMessagingSystem::CallHandleMessage() {
  // Checked once per batch: a stop that comes later does not cut the loop short.
  if (Terminated()) return;
  for (TMessagingObject& message : Msgs) {
    try {
      HandleMessage(message);
    } catch (...) {
      ReportHandlerException();
    }
  }
}

void TMessagingSystem::Execute() {
  for (;;) {
    if (Event->WaitFor(win::INFINITE) != vcl::wrSignaled || Terminated()) return;
    try {
      {
        vcl::TMutexGuard lock(FCritSect);
        // Reset under the lock that posts push under: a message pushed earlier is in this swap,
        // and one pushed later sets the event again after the reset.
        Event->ResetEvent();
        Msgs.swap(FMessages);
      }
      // Happens when a post pushed before the swap but set the event after the reset.
      if (Msgs.empty()) continue;
      // Reset before the check: a stop that comes after it sets the event again, so the wait
      // below can't miss it.
      FBatchDone.ResetEvent();
      if (Terminated()) {
        Msgs.clear();  // the batch is dropped
        return;
      }
      FHandOvers.fetch_add(1);
      // Queued rather than synchronised, so that a stop (which sets FBatchDone) never has to wait
      // for the main thread; a batch still queued then is removed undelivered.
      Queue(this, [this] {
        CallHandleMessage();
        Msgs.clear();
        FBatchDone.SetEvent();
      });
      // Until this returns, Msgs belongs to the main thread.
      FBatchDone.WaitFor(win::INFINITE);
      if (Terminated()) return;
    } catch (...) {
      // The main thread is gone (the library unloads): drop the batch and wait for the stop.
      RemoveQueuedEvents(this);
      // Comes after the removal, because a call still queued would read Msgs.
      Msgs.clear();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Posting routines

void ZNPostMessageDebug(const vcl::TObject* Target, uint64_t Size, const std::string& Text) {
  auto text = std::make_unique<std::string>(Text);
  // With no messaging system the unique_ptr frees the copy on return. The cast keeps the low 32
  // bits of Size: 4294967301 arrives as 5.
  if (TMessagingSystem* messages = ZNMessages)
    messages->PostMessageOwned2(Target, kMsgDebug, static_cast<win::WPARAM>(static_cast<uint32_t>(Size)),
                                std::move(text));
}

void ZNDebug(const vcl::TObject* Target, uint64_t Size, const vcl::TGUID& GUID) {
  if (Target == nullptr) return;
  ZNPostMessageDebug(Target, Size, GUIDToStringA(GUID));
}

void ZNErrorConnectedEvent(const vcl::TObject* Target, uint16_t DataType) {
  if (Target == nullptr) return;
  if (TMessagingSystem* messages = ZNMessages) messages->PostMessage2(Target, kMsgErrorConnected, DataType, 0);
}

// ---------------------------------------------------------------------------------------------
// Module start and end

void ZNUMessagesInitialization() {
  if (ZNMessages) return;
  ZNMessages = new TMessagingSystem();
  StartThread(ZNMessages);
}

void ZNUMessagesFinalization() {
  TMessagingSystem* messages = ZNMessages;
  // Cleared before the stop, so routines that read the pointer from now on post nothing.
  ZNMessages = nullptr;
  if (messages == nullptr) return;
  // A thread that was never started can't free itself, so it is deleted here.
  if (messages->Suspended()) {
    delete messages;
    return;
  }
  // The thread stops and frees itself, so that unload waits for nothing the main thread would
  // have to service: whatever else is waiting for the main thread is left for the platform's end.
  std::shared_ptr<vcl::TEvent> destroyed = messages->FDestroyed;
  // Set before the stop, after which the thread may delete the object at any moment; that is also
  // why the event was fetched first.
  messages->SetFreeOnTerminate(true);
  messages->StopAndAbortHoldingIt();
  destroyed->WaitFor(win::INFINITE);
}
