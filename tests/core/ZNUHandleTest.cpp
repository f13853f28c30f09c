/*
 * Exercises TZNHandle through its window, its message key and its timer. The fixture installs a
 * window procedure that appends what it receives to one vector; tests post a message or advance a
 * manual clock, then pump until that vector or a handler shows the effect. The two tests outside
 * the fixture build their own handle to cover the cases in which no window comes into being.
 */
#include "core/ZNUHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

class ZNUHandleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Handle.SetOnWndProc([this](win::TMessage& M) { Received.push_back(M); });
  }
  bool ReceivedTimer(win::WPARAM Id) {
    for (const win::TMessage& m : Received)
      if (m.Msg == win::WM_TIMER && m.WParam == Id) return true;
    return false;
  }
  // Ticks are counted whatever their id, so a test that changes the id must clear Received or also
  // ask ReceivedTimer.
  int TimerTicks() {
    int n = 0;
    for (const win::TMessage& m : Received) n += m.Msg == win::WM_TIMER;
    return n;
  }

  TZNHandle Handle{nullptr};
  std::vector<win::TMessage> Received;
};

TEST_F(ZNUHandleWindow, TheWindowIsCreatedOnFirstUseAndReceivesItsMessages) {
  win::HWND wnd = Handle.GetHandle();
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(Handle.GetHandle(), wnd);
  ASSERT_TRUE(win::PostMessage(wnd, win::WM_USER + 5, 1, 2));
  ASSERT_TRUE(PumpUntil([&] { return !Received.empty(); }));
  EXPECT_EQ(Received[0].Msg, win::WM_USER + 5);
  EXPECT_EQ(Received[0].LParam, 2);
}

TEST_F(ZNUHandleWindow, MessagesPostedToItsKeyReachTheRegisteredHandlerUntilDestroyed) {
  std::vector<win::WPARAM> handled;
  ASSERT_TRUE(Handle.RegMsg(1025, [&](win::TMessage& M) { handled.push_back(M.WParam); }));
  const uintptr_t key = Handle.GetHandleKey();
  ZNMessages->PostMessage(key, 1025, 42, 0);
  ASSERT_TRUE(PumpUntil([&] { return handled.size() == 1; }));
  EXPECT_EQ(handled[0], 42u);

  win::HWND wnd = Handle.GetHandle();
  Handle.DestroyHandle();
  EXPECT_FALSE(win::PostMessage(wnd, win::WM_USER, 0, 0)) << "the window is gone";
  ZNMessages->PostMessage(key, 1025, 43, 0);
  bool settled = false;
  vcl::TObject marker;
  ZNMessages->RegisterMessageHandler2(&marker, 1024, [&](win::TMessage&) { settled = true; });
  // Posted after message 43, so by the time the marker arrives 43 has had its turn; this rests on
  // delivery in posting order.
  ZNMessages->PostMessage2(&marker, 1024, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return settled; }));
  // The handler captures locals by reference and its key is a local object, so it has to go before
  // the test returns.
  ZNMessages->UnRegister2(&marker);
  EXPECT_EQ(handled.size(), 1u) << "the key was unregistered";
}

TEST_F(ZNUHandleWindow, TheTimerTicksWithItsIdAndInterval) {
  ManualClock clock;
  Handle.SetMsgTimer(7);
  Handle.SetTimerInterval(50);
  Handle.SetTimerEnabled(true);
  EXPECT_TRUE(Handle.GetTimerEnabled());
  clock.Advance(50);
  ASSERT_TRUE(PumpUntil([&] { return ReceivedTimer(7); }));

  // A new interval restarts the running timer.
  Handle.SetTimerInterval(200);
  const int ticks = TimerTicks();
  // Half of the new 200 interval: the old interval of 50 would already have ticked here.
  clock.Advance(100);
  PumpFor(20);
  EXPECT_EQ(TimerTicks(), ticks);
  clock.Advance(100);
  ASSERT_TRUE(PumpUntil([&] { return TimerTicks() == ticks + 1; }));

  // A new id restarts it under that id; the old id ticks no more.
  Handle.SetMsgTimer(8);
  // Drops the earlier ticks of id 7, so the checks below see what arrived under id 8.
  Received.clear();
  clock.Advance(200);
  ASSERT_TRUE(PumpUntil([&] { return ReceivedTimer(8); }));
  clock.Advance(200);
  ASSERT_TRUE(PumpUntil([&] { return TimerTicks() == 2; }));
  EXPECT_FALSE(ReceivedTimer(7));

  Handle.SetTimerEnabled(false);
  const int stopped = TimerTicks();
  clock.Advance(1000);
  PumpFor(20);
  EXPECT_EQ(TimerTicks(), stopped);
}

TEST(ZNUHandleTimer, WithoutAWindowTheTimerCannotBeCreated) {
  TZNHandle handle(nullptr);
  EXPECT_EQ(handle.GetHandle(), nullptr) << "no window procedure, no window";
  try {
    handle.SetTimerEnabled(true);
    FAIL() << "expected EOutOfResources";
  } catch (const vcl::EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Timer creation failed");
  }
  // The enabled flag stays set although the exception left no timer running.
  EXPECT_TRUE(handle.GetTimerEnabled());
}

TEST(ZNUHandleTimer, NoWindowWhileTheApplicationTerminates) {
  vcl::TApplication* running = vcl::Application;
  vcl::TApplication terminating;
  terminating.Terminate();
  // The swapped global points at a local, so the checks up to the restore are EXPECTs, which do
  // not leave the test early.
  vcl::Application = &terminating;
  bool called = false;
  {
    TZNHandle handle(nullptr);
    handle.SetOnWndProc([&](win::TMessage&) { called = true; });
    EXPECT_EQ(handle.GetHandle(), nullptr);
  }
  vcl::Application = running;
  EXPECT_FALSE(called);
}

}  // namespace
