#pragma once
// The posted-message thread. Components without a window of their own (camera, sender, receiver,
// media server) and controls that must not be touched from workers (views, meters) receive their
// workers' notifications as posted messages: any thread posts (target, message id, WParam,
// LParam); the one messaging thread of the process collects what has been posted and hands each
// batch to the main thread in one go, where the handler registered for (target, id) runs, in
// posting order.
//
// Targets are keys: the address of the target object (the operations whose names end in 2) or a
// hidden window's handle. Message parameters are pointer-sized.
//
// Payloads. LParam is either a plain value, or a payload owned by the message: posted with its
// deleter (PostMessage with a TZNPayloadDeleter, or PostMessageOwned2 with a std::unique_ptr).
// The messaging system frees an owned payload once the message is done with, whatever became of
// it: delivered (after its handler has returned, also when the handler raised), or dropped (no
// handler, target unregistered, the messaging thread stopped). A handler reads the payload
// through LParam for the duration of the call and never frees it; it may move its contents out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ZNUThreadBase.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/ThreadSafety.h"
#include "platform/win/Windows.h"

using TMessageHandler = std::function<void(win::TMessage& Message)>;

// Frees an owned payload, given the LParam it was posted with.
using TZNPayloadDeleter = void (*)(win::LPARAM LParam);

// One posted message: its target key and the message (Result is always 0), with the deleter of
// its payload when it owns one. Moving hands the payload on; destruction frees it.
class TMessagingObject {
 public:
  TMessagingObject(uintptr_t WindowHandle, const win::TMessage& Msg, TZNPayloadDeleter Deleter);
  TMessagingObject(TMessagingObject&& Other) noexcept;
  TMessagingObject& operator=(TMessagingObject&& Other) noexcept;
  TMessagingObject(const TMessagingObject&) = delete;
  TMessagingObject& operator=(const TMessagingObject&) = delete;
  ~TMessagingObject();

  uintptr_t WindowHandle;
  win::TMessage Msg;
  // The registration of the key the message was posted under (0: the key had none then). A
  // message reaches only that registration, so one posted to an object that has gone never
  // reaches another object registered later under the same address.
  uint64_t Registration = 0;

 private:
  void FreePayload() noexcept;
  TZNPayloadDeleter FDeleter;
};

class TMessagingSystem : public TZNBaseThread {
 public:
  // Created suspended; StartThread starts it.
  TMessagingSystem();
  // Stops the thread and frees the registry and the queue: messages still queued are dropped
  // undelivered (their payloads freed). Delete it on the main thread.
  ~TMessagingSystem() override;

  // Appends Handler for Msg to the key's handlers (also when the id has one already: the first
  // registered for an id receives its messages). Any thread. Returns True.
  bool RegisterMessageHandler(uintptr_t Handle, uint32_t Msg, TMessageHandler Handler);
  bool RegisterMessageHandler2(const vcl::TObject* Target, uint32_t Msg, TMessageHandler Handler);
  // Removes the key with all its handlers and drops its messages that are still queued. Any
  // thread; nothing when the key is absent.
  void UnRegister(uintptr_t Handle);
  void UnRegister2(const vcl::TObject* Target);

  // Queues a message for the key and wakes the messaging thread; any thread, never blocks on the
  // main thread, never fails for an unregistered key. Returns True. LParam is a plain value.
  bool PostMessage(uintptr_t Handle, uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam);
  // The same for an LParam that is a payload owned by the message: Deleter frees it once the
  // message is done with (see above). A null Deleter posts a plain value.
  bool PostMessage(uintptr_t Handle, uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam,
                   TZNPayloadDeleter Deleter);
  bool PostMessage2(const vcl::TObject* Target, uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam);
  // Posts Payload as the message's owned LParam (a T*). The handler reads it with
  // reinterpret_cast<T*>(Message.LParam).
  template <class T>
  bool PostMessageOwned2(const vcl::TObject* Target, uint32_t Msg, win::WPARAM WParam, std::unique_ptr<T> Payload) {
    const win::LPARAM lparam = reinterpret_cast<win::LPARAM>(Payload.release());
    return PostMessage(reinterpret_cast<uintptr_t>(Target), Msg, WParam, lparam,
                       [](win::LPARAM p) { delete reinterpret_cast<T*>(p); });
  }

  // Main thread: delivers one message to the first handler registered for its id on the key
  // (looked up under the lock, called outside it); drops it when there is none. What the
  // handler writes into the message (Result) goes nowhere.
  void HandleMessage(uintptr_t Handle, win::TMessage& Msg);
  // The same for a posted message: dropped when its key was registered at posting and that
  // registration has ended since (also when the key is registered again).
  void HandleMessage(TMessagingObject& Message);
  // Main thread: delivers the batch being handed over, first to last; nothing once the thread
  // has been told to stop. An exception raised by one handler goes to the application's
  // exception handling and the rest of the batch is still delivered.
  void CallHandleMessage();

  // How many batches have been handed to the main thread.
  uint64_t GetHandOverCount() const { return FHandOvers.load(); }

 protected:
  // Waits for posted messages; hands each batch to the main thread and waits until the main
  // thread has run it (or the thread is told to stop). It neither sets its state nor names
  // itself.
  void Execute() override;
  void TerminatedSet() override;

 private:
  friend void ZNUMessagesFinalization();

  struct TZNDictItem {
    uint32_t Msg;
    TMessageHandler Handler;
  };

  vcl::TMutex FCritSect;
  std::vector<TMessagingObject> FMessages ZN_GUARDED_BY(FCritSect);
  std::unordered_map<uintptr_t, std::vector<TZNDictItem>> FWindows ZN_GUARDED_BY(FCritSect);
  // Each registered key's registration number, from the first handler to UnRegister.
  std::unordered_map<uintptr_t, uint64_t> FRegistrations ZN_GUARDED_BY(FCritSect);
  uint64_t FLastRegistration ZN_GUARDED_BY(FCritSect) = 0;
  // The batch being delivered; touched by the main thread only while the messaging thread waits
  // for it.
  std::vector<TMessagingObject> Msgs;
  vcl::TEvent FBatchDone{false, false};
  std::atomic<uint64_t> FHandOvers{0};
  // Set at the end of the destructor, for an unload that lets the thread free itself.
  std::shared_ptr<vcl::TEvent> FDestroyed = std::make_shared<vcl::TEvent>(true, false);
};

// The process's messaging thread, from library load to unload; null outside that span.
extern TMessagingSystem* ZNMessages;

// ---------------------------------------------------------------------------------------------
// Posting routines
// ---------------------------------------------------------------------------------------------

// Message 1034, a debug notice: WParam = the low 32 bits of Size, LParam = a std::string* holding
// a copy of Text, owned by the message. Posts even when Target is null (the message is dropped).
void ZNPostMessageDebug(const vcl::TObject* Target, uint64_t Size, const std::string& Text);
// When Target is not null: ZNPostMessageDebug with the GUID's braced text of 38 characters.
void ZNDebug(const vcl::TObject* Target, uint64_t Size, const vcl::TGUID& GUID);
// When Target is not null: message 1027, WParam = DataType (the data-type bits), LParam = 0.
void ZNErrorConnectedEvent(const vcl::TObject* Target, uint16_t DataType);

// Start and end of the module, run when the library loads and unloads.
void ZNUMessagesInitialization();
void ZNUMessagesFinalization();
