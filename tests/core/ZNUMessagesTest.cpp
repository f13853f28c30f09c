/*
 * Messages posted under an object's address and an id are queued, handed over in batches by a
 * messaging thread and delivered to handlers on the main thread, and these tests pin down the
 * order, the dropping and the freeing along that path. Handlers run while a test pumps the main
 * thread, so their logs and counters need no lock. The first fixture owns a system whose thread
 * starts on request, which lets a test fill the queue beforehand. The second uses the process-wide
 * ZNMessages and the routines that post to it, so it must take its handlers away again. Payloads
 * with a live count show that delivered and dropped messages alike release what they own.
 */
#include "core/ZNUMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "support/Pump.h"

namespace {

// A payload that counts the live instances, so a test sees that every one was freed.
struct TCountedPayload {
  // Atomic because producer threads create payloads while others are being freed elsewhere.
  static std::atomic<int> Live;
  explicit TCountedPayload(int v) : Value(v) { ++Live; }
  ~TCountedPayload() { --Live; }
  int Value;
};
std::atomic<int> TCountedPayload::Live{0};

struct TDelivery {
  uintptr_t Target;
  uint32_t Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  bool MainThread;
};

// A messaging system of the test's own, with a log of what its handlers received.
class ZNUMessagesSystem : public ::testing::Test {
 protected:
  // The system goes first, since deleting it frees whatever is still queued; the count is
  // meaningful only after that. A test that has already deleted it leaves null here, which delete
  // accepts.
  void TearDown() override {
    delete System;
    EXPECT_EQ(TCountedPayload::Live.load(), 0) << "every payload is freed";
  }

  // The target is captured as a plain number because the message itself does not say in the log
  // which object it was for.
  TMessageHandler Logger(uintptr_t Target) {
    return [this, Target](win::TMessage& M) {
      Log.push_back({Target, M.Msg, M.WParam, M.LParam, vcl::IsMainThread()});
    };
  }
  // Registers the logger of every target for ids 1024 to 1030.
  void RegisterAll(std::initializer_list<const vcl::TObject*> Targets) {
    for (const vcl::TObject* t : Targets)
      for (uint32_t id = 1024; id <= 1030; ++id) System->RegisterMessageHandler2(t, id, Logger(Key(t)));
  }
  static uintptr_t Key(const vcl::TObject* t) { return reinterpret_cast<uintptr_t>(t); }
  // Construction does not start the thread. Tests use the gap to queue messages that must travel
  // together in the first batch.
  void Start() { StartThread(System); }
  // Posts a marker to a target of its own and services the main thread until it arrives, so
  // that everything posted before has been delivered or dropped.
  void Settle() {
    bool seen = false;
    System->RegisterMessageHandler2(&Marker, 2000, [&](win::TMessage&) { seen = true; });
    System->PostMessage2(&Marker, 2000, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return seen; }));
    // The handler refers to the local seen, so it must not outlive this call. It would also stay
    // the first handler for id 2000 and take the marker of the next Settle, whose own flag would
    // then never be set.
    System->UnRegister2(&Marker);
  }

  TMessagingSystem* System = new TMessagingSystem();
  std::vector<TDelivery> Log;
  vcl::TObject A, B, C, Marker;
};

TEST_F(ZNUMessagesSystem, DeliversInPostingOrderAcrossTargetsInOneHandOver) {
  RegisterAll({&A, &B});
  System->PostMessage2(&A, 1024, 1, 10);
  System->PostMessage2(&B, 1025, 2, 20);
  System->PostMessage2(&A, 1026, 3, 30);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Log.size() == 3; }));
  // All three were queued before the thread started, so one hand-over carries them.
  EXPECT_EQ(System->GetHandOverCount(), 1u);
  const std::vector<std::tuple<uintptr_t, uint32_t, win::WPARAM, win::LPARAM>> expected = {
      {Key(&A), 1024, 1, 10}, {Key(&B), 1025, 2, 20}, {Key(&A), 1026, 3, 30}};
  for (size_t i = 0; i < Log.size(); ++i) {
    EXPECT_EQ(std::make_tuple(Log[i].Target, Log[i].Msg, Log[i].WParam, Log[i].LParam), expected[i]);
    EXPECT_TRUE(Log[i].MainThread);
  }
}

TEST_F(ZNUMessagesSystem, PointerSizedParametersAndKeys) {
  RegisterAll({&A});
  // The upper half is filled as well, so a parameter cut to 32 bits would arrive as 0x12345678 and
  // fail the comparison.
  const win::WPARAM wide = (win::WPARAM{0xDEADBEEF} << 32) | 0x12345678;
  System->PostMessage2(&A, 1024, wide, -2);
  // This overload takes the key as an integer. It equals the address that A was registered with,
  // so the same handlers receive the message.
  System->PostMessage(Key(&A), 1025, 1, reinterpret_cast<win::LPARAM>(&B));
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Log.size() == 2; }));
  EXPECT_EQ(Log[0].WParam, wide);
  EXPECT_EQ(Log[0].LParam, -2);
  EXPECT_EQ(Log[1].LParam, reinterpret_cast<win::LPARAM>(&B));
}

TEST_F(ZNUMessagesSystem, TheFirstHandlerOfAnIdReceivesItAndUnRegisterRemovesAll) {
  int first = 0, second = 0;
  System->RegisterMessageHandler2(&A, 1024, [&](win::TMessage&) { ++first; });
  System->RegisterMessageHandler2(&A, 1024, [&](win::TMessage&) { ++second; });
  Start();
  System->PostMessage2(&A, 1024, 0, 0);
  Settle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  // Both handlers must go. If just the first were removed, the second would move up and receive
  // the next post.
  System->UnRegister2(&A);
  System->PostMessage2(&A, 1024, 0, 0);
  Settle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(ZNUMessagesSystem, AMessageReachesATargetRegisteredBeforeDeliveryOnly) {
  // Posted before the target registered, registered before the batch is delivered: delivered.
  System->PostMessage2(&A, 1024, 1, 0);
  RegisterAll({&A});
  Start();
  Settle();
  ASSERT_EQ(Log.size(), 1u);

  // Posted to a target without handlers: dropped, and not delivered once it registers.
  System->PostMessage2(&B, 1024, 2, 0);
  // Settling before B registers makes sure the message has already been dropped; otherwise it
  // could still find the new handlers, as the first message did.
  Settle();
  RegisterAll({&B});
  Settle();
  EXPECT_EQ(Log.size(), 1u);
}

// An object that goes while a batch is delivered, and a new one registered under the same
// address: what was posted to the old one is never delivered to the new one, what is posted to the
// new one is.
TEST_F(ZNUMessagesSystem, MessagesToAnObjectThatWentNeverReachOneRegisteredAtItsAddress) {
  int oldGot = 0, newGot = 0;
  // The handler replaces its own registration while it runs and goes on using its captures after
  // UnRegister2, so the system has to keep a running handler alive until it returns.
  System->RegisterMessageHandler2(&A, 1024, [&](win::TMessage&) {
    ++oldGot;
    System->UnRegister2(&A);
    System->RegisterMessageHandler2(&A, 1025, [&](win::TMessage&) { ++newGot; });
  });
  System->RegisterMessageHandler2(&A, 1025, [&](win::TMessage&) { ++oldGot; });
  System->PostMessageOwned2(&A, 1024, 0, std::make_unique<TCountedPayload>(1));
  System->PostMessageOwned2(&A, 1025, 0, std::make_unique<TCountedPayload>(2));
  Start();  // both were posted before the thread started, so they go out in one batch
  Settle();
  EXPECT_EQ(oldGot, 1);
  // Payload 2 was posted for the old registration. Although a handler for 1025 exists again at the
  // same address when its turn comes, the message is dropped and neither handler counts it.
  EXPECT_EQ(newGot, 0);
  System->PostMessage2(&A, 1025, 0, 0);
  Settle();
  EXPECT_EQ(newGot, 1);
  System->UnRegister2(&A);
}

TEST_F(ZNUMessagesSystem, UnRegisterDropsTheTargetsQueuedMessagesAndFreesTheirPayloads) {
  RegisterAll({&A, &B});
  for (int i = 0; i < 5; ++i) {
    System->PostMessageOwned2(&A, 1024, i, std::make_unique<TCountedPayload>(i));
    System->PostMessageOwned2(&B, 1024, i, std::make_unique<TCountedPayload>(i));
  }
  // The thread is not running yet, so all ten payloads are still queued, five for each target.
  ASSERT_EQ(TCountedPayload::Live.load(), 10);
  System->UnRegister2(&A);
  EXPECT_EQ(TCountedPayload::Live.load(), 5) << "A's queued payloads are freed at once";
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Log.size() == 5; }));
  for (const TDelivery& d : Log) EXPECT_EQ(d.Target, Key(&B));
  // The fifth log entry is written inside the handler, before its payload is freed. Settling lets
  // that batch finish before the count is read.
  Settle();
  EXPECT_EQ(TCountedPayload::Live.load(), 0) << "B's payloads are freed after their handlers";
}

TEST_F(ZNUMessagesSystem, AHandlerReadsItsPayloadWhichIsFreedWhateverHappens) {
  std::vector<int> seen;
  System->RegisterMessageHandler2(&A, 1024, [&](win::TMessage& M) {
    auto* payload = reinterpret_cast<TCountedPayload*>(M.LParam);
    seen.push_back(payload->Value);
    // The throw comes after the value is noted, so 2 appears in seen as well as in reported, and 3
    // must still follow.
    if (payload->Value == 2) throw std::runtime_error("handler failed");
  });
  // A unregisters in its handler for 1025: its later messages in the same batch are dropped.
  System->RegisterMessageHandler2(&A, 1025, [&](win::TMessage&) { System->UnRegister2(&A); });

  std::vector<std::string> reported;
  // OnException belongs to the whole application and the replacement refers to the local reported,
  // so the saved handler is put back before the test ends.
  auto savedHandler = vcl::Application->OnException;
  vcl::Application->OnException = [&](vcl::TObject*, const std::exception& E) { reported.push_back(E.what()); };

  for (int i = 1; i <= 3; ++i) System->PostMessageOwned2(&A, 1024, 0, std::make_unique<TCountedPayload>(i));
  System->PostMessageOwned2(&B, 1024, 0, std::make_unique<TCountedPayload>(9));  // no handler
  System->PostMessage2(&A, 1025, 0, 0);
  System->PostMessageOwned2(&A, 1024, 0, std::make_unique<TCountedPayload>(4));  // unregistered by then
  Start();
  Settle();
  vcl::Application->OnException = savedHandler;

  // Payload 9 has no handler, and 4 comes behind the 1025 message whose handler unregisters A, so
  // neither is seen; both still have to be freed.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3})) << "the handler's exception loses nothing else";
  EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
  EXPECT_EQ(TCountedPayload::Live.load(), 0);
}

TEST_F(ZNUMessagesSystem, MessagesStillQueuedWhenItStopsAreNeverDelivered) {
  RegisterAll({&A});
  Start();
  Settle();
  // The main thread is not serviced: the batch waits for it, and the stop drops it.
  for (int i = 0; i < 100; ++i) System->PostMessageOwned2(&A, 1024, i, std::make_unique<TCountedPayload>(i));
  // This runs on the main thread, which the waiting batch needs, so stopping must not wait for
  // that batch to be delivered or the test would hang here.
  delete System;
  // Null keeps TearDown from deleting the system a second time.
  System = nullptr;
  // Gives a call left over from the deleted system the chance to run, which would show up in Log
  // or crash.
  PumpFor(20);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(TCountedPayload::Live.load(), 0);
}

TEST_F(ZNUMessagesSystem, PostingNeverWaitsForTheMainThread) {
  RegisterAll({&A});
  Start();
  std::atomic<bool> posted{false};
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) System->PostMessage2(&A, 1024, i, 0);
    posted = true;
  });
  // Joining blocks the main thread. If a post waited for delivery, the producer could never finish
  // and this line would hang.
  producer.join();  // the main thread services nothing meanwhile
  EXPECT_TRUE(posted.load());
  ASSERT_TRUE(PumpUntil([&] { return Log.size() == 1000; }));
}

TEST_F(ZNUMessagesSystem, ProducersArriveInOrderInFewHandOvers) {
  constexpr int kProducers = 8;
  constexpr int kPosts = 10000;
  vcl::TObject* targets[] = {&A, &B, &C};
  std::vector<std::vector<int>> received(kProducers);
  size_t total = 0;
  for (vcl::TObject* t : targets)
    System->RegisterMessageHandler2(t, 1024, [&](win::TMessage& M) {
      // WParam carries the producer in its upper 32 bits and the sequence number in the lower
      // ones: post 5 of producer 3 is 0x0000000300000005.
      const int producer = static_cast<int>(M.WParam >> 32);
      const int seq = static_cast<int>(M.WParam & 0xFFFFFFFF);
      // Posts without a payload pass 0, so a nonzero LParam is a payload whose value must match
      // the sequence number.
      if (M.LParam != 0) {
        EXPECT_EQ(reinterpret_cast<TCountedPayload*>(M.LParam)->Value, seq);
      }
      received[producer].push_back(seq);
      ++total;
    });
  Start();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        const win::WPARAM w = (static_cast<win::WPARAM>(p) << 32) | static_cast<uint32_t>(i);
        // Consecutive posts of one producer go to different targets, so the order checked at the
        // end must hold across targets, not just within one.
        vcl::TObject* target = targets[(i + p) % 3];
        if (i % 4 == 0)
          System->PostMessageOwned2(target, 1024, w, std::make_unique<TCountedPayload>(i));
        else
          System->PostMessage2(target, 1024, w, 0);
        // Marker has no handler for 1024, so these extra posts are dropped. They mix payloads to
        // be freed into the traffic but do not count in total.
        if (i % 1000 == 0) System->PostMessageOwned2(&Marker, 1024, w, std::make_unique<TCountedPayload>(i));
      }
    });
  const bool all = PumpUntil([&] { return total == static_cast<size_t>(kProducers * kPosts); }, 60000);
  // The threads are joined before the assertion, because leaving the test with a joinable
  // std::thread would end the process.
  for (std::thread& t : producers) t.join();
  ASSERT_TRUE(all) << total;
  Settle();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(received[p].size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(received[p][i], i) << "producer " << p;
  }
  RecordProperty("HandOvers", std::to_string(System->GetHandOverCount()));
  // The bound is 8000 hand-overs for 80000 delivered posts, so a hand-over must carry more than
  // ten messages on average.
  EXPECT_LT(System->GetHandOverCount(), static_cast<uint64_t>(kProducers * kPosts / 10));
  EXPECT_EQ(TCountedPayload::Live.load(), 0) << "delivered and dropped payloads are freed";
}

// ---- The process's messaging thread and the posting routines --------------------------------

class ZNUMessagesProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ZNMessages, nullptr); }
  void TearDown() override {
    if (ZNMessages) {
      // ZNMessages outlives the fixture while the handlers from Listen hold its this pointer. Both
      // keys that the tests listen on are cleared, the null one included.
      ZNMessages->UnRegister2(nullptr);
      ZNMessages->UnRegister2(&Target);
    }
  }
  // Registers a logger for ids 1027 and 1034 on the key, plus a marker id 1500.
  void Listen(const vcl::TObject* Key) {
    for (uint32_t id : {1027u, 1034u, 1500u})
      ZNMessages->RegisterMessageHandler2(Key, id, [this, id](win::TMessage& M) {
        // Only 1034 carries a pointer to a string. The text is copied because the payload is freed
        // once the handler returns.
        const std::string text = id == 1034 ? *reinterpret_cast<std::string*>(M.LParam) : std::string();
        Log.push_back({id, M.WParam, M.LParam, text});
      });
  }
  void SettleOn(const vcl::TObject* Key) {
    // The marker uses the same key, so messages posted earlier are logged ahead of it. The size is
    // compared first, as back() needs a non-empty log; afterwards the marker is removed so that
    // tests see just their own entries.
    const size_t before = Log.size();
    ZNMessages->PostMessage2(Key, 1500, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return Log.size() > before && Log.back().Id == 1500; }));
    Log.pop_back();
  }

  struct TEntry {
    uint32_t Id;
    win::WPARAM WParam;
    win::LPARAM LParam;
    std::string Text;
  };
  std::vector<TEntry> Log;
  vcl::TObject Target;
};

TEST_F(ZNUMessagesProcess, DebugNoticesCarryTheLowBitsOfTheSizeAndACopyOfTheText) {
  Listen(&Target);
  std::string text = "block of 5 bytes";
  // The size is 2^32 + 5; its low 32 bits, 5, are what arrives in WParam.
  ZNPostMessageDebug(&Target, 0x100000005ull, text);
  text = "changed after posting";
  const vcl::TGUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  ZNDebug(&Target, 7, guid);
  ZNErrorConnectedEvent(&Target, 16);
  SettleOn(&Target);
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Id, 1034u);
  EXPECT_EQ(Log[0].WParam, 5u);
  EXPECT_EQ(Log[0].Text, "block of 5 bytes");
  EXPECT_EQ(Log[1].Text, GUIDToStringA(guid));
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(Log[1].Text.size(), 38u);
  EXPECT_EQ(Log[1].WParam, 7u);
  EXPECT_EQ(Log[2].Id, 1027u);
  EXPECT_EQ(Log[2].WParam, 16u);
  EXPECT_EQ(Log[2].LParam, 0);
}

TEST_F(ZNUMessagesProcess, WithoutATargetOnlyTheDebugTextIsPosted) {
  // Null is a valid key for registration, so a notice posted without a target would reach this
  // logger. That makes the absence of the first two calls' messages visible.
  Listen(nullptr);
  ZNDebug(nullptr, 1, vcl::GUID_NULL);
  ZNErrorConnectedEvent(nullptr, 1);
  ZNPostMessageDebug(nullptr, 3, "to nobody");
  SettleOn(nullptr);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0].Id, 1034u);
  EXPECT_EQ(Log[0].Text, "to nobody");
}

TEST_F(ZNUMessagesProcess, UnloadDropsWhatIsQueuedAndLoadStartsAnewThread) {
  int delivered = 0;
  ZNMessages->RegisterMessageHandler2(&Target, 1024, [&](win::TMessage&) { ++delivered; });
  for (int i = 0; i < 50; ++i) ZNMessages->PostMessageOwned2(&Target, 1024, 0, std::make_unique<TCountedPayload>(i));
  ZNPostMessageDebug(&Target, 1, "dropped at unload");

  // The main thread has not been pumped since the posts, so none of the 50 was delivered and the
  // shutdown has to free them all.
  ZNUMessagesFinalization();
  EXPECT_EQ(ZNMessages, nullptr);
  EXPECT_EQ(TCountedPayload::Live.load(), 0) << "queued payloads are freed";
  ZNPostMessageDebug(&Target, 1, "nowhere to go");  // freed at once
  PumpFor(20);
  EXPECT_EQ(delivered, 0);

  ZNUMessagesInitialization();
  ASSERT_NE(ZNMessages, nullptr);
  // Unload and load again, many times, with and without a batch waiting for the main thread.
  for (int cycle = 0; cycle < 50; ++cycle) {
    // Each load creates a system without handlers, so the registration is repeated. The cycle then
    // posts 0, 1 or 2 messages before unloading.
    ZNMessages->RegisterMessageHandler2(&Target, 1024, [&](win::TMessage&) { ++delivered; });
    for (int i = 0; i < cycle % 3; ++i)
      ZNMessages->PostMessageOwned2(&Target, 1024, 0, std::make_unique<TCountedPayload>(i));
    ZNUMessagesFinalization();
    ZNUMessagesInitialization();
  }
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(TCountedPayload::Live.load(), 0);
  Listen(&Target);
  ZNPostMessageDebug(&Target, 2, "after reload");
  SettleOn(&Target);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0].Text, "after reload");
}

}  // namespace
