/*
 * Checks how audio and video sources keep their lists of consumers and hand sound blocks and
 * levels to them. The fakes stand in for senders, recorders and viewers. With a shared Log they
 * note each call, so a test can push a block through OutputSound and then compare both the order
 * of the calls and the values that arrived. Two tests deliver from a second thread and use atomics
 * instead of the log to follow it. Consumers are taken off the lists before they are destroyed,
 * since the lists hold plain pointers.
 */
#include "core/ZNUMediaSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Thread.h"

namespace {

// What a consumer was handed, in the order of the calls.
struct Call {
  std::string Who;
  vcl::TObject* Sender = nullptr;
  vcl::TMemoryStream* Stream = nullptr;
  // The -1 here and the 0xFFFF of AudioIndex differ from the 0 that the tests expect, so a field
  // that was never filled in fails its check.
  int64_t PositionOnEntry = -1;
  std::string Content;
  int32_t DataSize = 0;
  vcl::TGUID GUID{};
  uint16_t AudioIndex = 0xFFFF;
  int64_t StartTime = 0;
  uint32_t Duration = 0;
  int32_t SamplesPerSec = 0;
  TZNBitsPerSample Bits = znbps8;
  int32_t Channels = 0;
};

// Order holds the names of all noted steps, clocks and events included, while Calls holds only the
// deliveries with their arguments. The lock covers both lists while they are written. The tests
// read them without it, after OutputSound has returned.
struct Log {
  std::mutex Lock;
  std::vector<std::string> Order;
  std::vector<Call> Calls;
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(Lock);
    Order.push_back(what);
  }
  void Add(Call call) {
    std::lock_guard<std::mutex> lock(Lock);
    // The name is copied before the call is moved into the list, because the move may leave Who
    // empty.
    Order.push_back(call.Who);
    Calls.push_back(std::move(call));
  }
};

// Reads the whole block (so the position moves) and notes what it saw.
Call Received(const std::string& who, vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize,
              const vcl::TGUID& AGUID, uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration,
              int32_t ASamplesPerSec, TZNBitsPerSample ABitsPerSample, int32_t AChannels) {
  Call c;
  c.Who = who;
  c.Sender = Sender;
  c.Stream = AStream;
  // The position must be taken before the Read below, which moves it to the end. The next consumer
  // therefore finds position 0 only if the source rewinds the stream for it.
  c.PositionOnEntry = AStream->GetPosition();
  // The content is sized by the stream and not by ADataSize, so a handler that changes only the
  // size still leaves the full block visible here. It is copied because the stream is shared and
  // belongs to the test.
  c.Content.resize(static_cast<size_t>(AStream->GetSize()));
  AStream->Read(c.Content.data(), AStream->GetSize());
  c.DataSize = ADataSize;
  c.GUID = AGUID;
  c.AudioIndex = AAudioIndex;
  c.StartTime = AStartTime;
  c.Duration = ADuration;
  c.SamplesPerSec = ASamplesPerSec;
  c.Bits = ABitsPerSample;
  c.Channels = AChannels;
  return c;
}

// A sender whose clock and deliveries can be made to fail. The log may be null, which the threaded
// tests use: then only the Blocks counter and the OnAudio hook show that a block came.
class FakeSender : public TCustomZNSender {
 public:
  FakeSender(Log* log, std::string name, int64_t clock) : TCustomZNSender(nullptr), FLog(log), FName(std::move(name)), FClock(clock) {}

  void SenderGetImage(vcl::TObject*, TZNImageWrapper*, const vcl::TGUID&, uint16_t) override {}
  void SenderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID& AGUID,
                      uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration, int32_t ASamplesPerSec,
                      TZNBitsPerSample ABitsPerSample, int32_t AChannels) override {
    // Counted on entry, so a block is included while its delivery is still running.
    Blocks.fetch_add(1);
    if (FLog)
      FLog->Add(Received(FName, Sender, AStream, ADataSize, AGUID, AAudioIndex, AStartTime, ADuration, ASamplesPerSec,
                         ABitsPerSample, AChannels));
    // The hook runs on the thread that delivers, after the log entry and before the optional
    // throw, so it can hold a delivery open.
    if (OnAudio) OnAudio();
    if (Throws) throw std::runtime_error("sender failed");
  }
  int64_t GetTickCountSinceStart() override {
    // Noted before the throw, so that a clock that fails still shows in the order of calls.
    if (FLog) FLog->Note("clock " + FName);
    if (ClockThrows) throw std::runtime_error("clock failed");
    return FClock;
  }

  bool Throws = false;
  bool ClockThrows = false;
  std::function<void()> OnAudio;
  // Atomic because the producer thread raises it while the test thread polls it.
  std::atomic<int> Blocks{0};

 private:
  Log* FLog;
  std::string FName;
  int64_t FClock;
};

// Records each sound block and then throws if told to, so the log also shows the calls that
// failed. Unlike the sender it needs a log, as FLog is used without a null check.
class FakeRecorder : public vcl::TComponent, public IZNCamRecorder {
 public:
  FakeRecorder(Log* log, std::string name) : vcl::TComponent(nullptr), FLog(log), FName(std::move(name)) {}
  void RecorderGetImage(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t) override {}
  void RecorderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID& AGUID,
                        uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration, int32_t ASamplesPerSec,
                        TZNBitsPerSample ABitsPerSample, int32_t AChannels) override {
    FLog->Add(Received(FName, Sender, AStream, ADataSize, AGUID, AAudioIndex, AStartTime, ADuration, ASamplesPerSec,
                       ABitsPerSample, AChannels));
    if (Throws) throw std::runtime_error("recorder failed");
  }
  bool Throws = false;

 private:
  Log* FLog;
  std::string FName;
};

class FakeAudioViewer : public vcl::TComponent, public IZNAudioViewer {
 public:
  FakeAudioViewer() : vcl::TComponent(nullptr) {}
  void GetViewerAudio(vcl::TObject* Sender, uint16_t ALevel) override {
    // Sender and level are stored before the throw, so a viewer that raises still shows which
    // levels reached it.
    Senders.push_back(Sender);
    Levels.push_back(ALevel);
    if (Throws) throw std::runtime_error("viewer failed");
  }
  bool GetFullScreen() const override { return FullScreen; }
  bool FullScreen = false;
  bool Throws = false;
  std::vector<vcl::TObject*> Senders;
  std::vector<uint16_t> Levels;
};

// Gives Abort an empty body and leaves the rest to TZNVideoSource, so the tests see the base
// class's own answers.
class TestVideoSource : public TZNVideoSource {
 public:
  TestVideoSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
};

// Waits on this thread (servicing nothing) until cond() holds or timeoutMs passes.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
  // The steady clock is not moved by changes of the system time. After the deadline the result is
  // false, so the caller's assertion fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Each part has a different value, so a field that is lost or swapped on the way shows in the
// comparison.
vcl::TGUID SourceGUID() { return vcl::TGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}; }

// Writing leaves the position at the end of the bytes. A consumer that then sees position 0 proves
// that the source rewound the stream. The caller owns the stream.
std::unique_ptr<vcl::TMemoryStream> Block(const std::string& bytes) {
  auto stream = std::make_unique<vcl::TMemoryStream>();
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

// ---------------------------------------------------------------------------------------------
// OutputSound

TEST(ZNUMediaSourceOutputSound, ClocksFirstThenTheEventThenSendersThenRecordersWithTheEventsValues) {
  Log log;
  auto source = std::make_unique<TZNAudioSource>(nullptr);
  // The two clocks differ from each other and from the handler's 5555, so each stamp tells where
  // it came from.
  FakeSender s1(&log, "S1", 111), s2(&log, "S2", 222);
  FakeRecorder r1(&log, "R1"), r2(&log, "R2");
  source->RegisterCamSender(&s1);
  source->RegisterCamSender(&s2);
  source->RegisterCamRecorder(&r1);
  source->RegisterCamRecorder(&r2);

  int64_t eventStart = -1;
  uint32_t eventDuration = 0;
  uint16_t eventIndex = 0xFFFF;
  source->OnGetAudio = [&](vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t& ADataSize, uint16_t AAudioIndex,
                           int64_t& AStartTime, uint32_t& ADuration, int32_t& ASamplesPerSec,
                           TZNBitsPerSample& ABitsPerSample, int32_t& AChannels) {
    log.Note("event");
    EXPECT_EQ(Sender, source.get());
    // The block was handed over with its position at the end, so 0 here means that it was rewound
    // before the event as well.
    EXPECT_EQ(AStream->GetPosition(), 0);
    eventStart = AStartTime;
    eventDuration = ADuration;
    eventIndex = AAudioIndex;
    // The handler rewrites the block and its description; the position stays at the end.
    AStream->SetSize(0);
    AStream->Write("NEWDATA!", 8);
    ADataSize = 8;
    AStartTime = 5555;
    ADuration = 77;
    ASamplesPerSec = 8000;
    ABitsPerSample = znbps8;
    AChannels = 1;
  };

  // 100 ms of 44.1 kHz 16-bit stereo.
  auto stream = Block(std::string(17640, 'x'));
  int32_t size = 17640, rate = 44100, channels = 2;
  TZNBitsPerSample bits = znbps16;
  // The start time cannot be known in advance, so the clock is read before and after the call and
  // the event's value must lie between the two.
  const int64_t before = ZNXGetTickCountSinceStart();
  source->OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels);
  const int64_t after = ZNXGetTickCountSinceStart();

  EXPECT_EQ(log.Order, (std::vector<std::string>{"clock S1", "clock S2", "event", "S1", "S2", "R1", "R2"}));
  // 44100 samples of 2 bytes on 2 channels make 176400 bytes a second, so 17640 bytes last 0.1 s.
  // The handler's 77 comes later and does not reach this copy.
  EXPECT_EQ(eventDuration, 100u);
  EXPECT_EQ(eventIndex, 0);
  EXPECT_GE(eventStart, before);
  EXPECT_LE(eventStart, after);
  // The caller's variables carry the handler's values too.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(bits, znbps8);
  EXPECT_EQ(channels, 1);

  ASSERT_EQ(log.Calls.size(), 4u);
  // The entries follow the order S1, S2, R1, R2. The senders' clocks were read before the event,
  // so the handler's 5555 changes only what the recorders get.
  const int64_t expectedTime[] = {111, 222, 5555, 5555};
  for (size_t i = 0; i < log.Calls.size(); ++i) {
    const Call& c = log.Calls[i];
    SCOPED_TRACE(c.Who);
    EXPECT_EQ(c.Sender, source.get());
    EXPECT_EQ(c.Stream, stream.get()) << "one shared stream, never a copy";
    EXPECT_EQ(c.PositionOnEntry, 0) << "rewound for every consumer";
    EXPECT_EQ(c.Content, "NEWDATA!");
    EXPECT_EQ(c.DataSize, 8);
    EXPECT_EQ(c.GUID, SourceGUID());
    EXPECT_EQ(c.AudioIndex, 0);
    EXPECT_EQ(c.StartTime, expectedTime[i]) << "senders get their own clocks, recorders the start time";
    EXPECT_EQ(c.Duration, 77u);
    EXPECT_EQ(c.SamplesPerSec, 8000);
    EXPECT_EQ(c.Bits, znbps8);
    EXPECT_EQ(c.Channels, 1);
  }
  // The fakes are declared after the source and so are destroyed before it. They leave the lists
  // first, so that the source holds no pointer to an object that is gone.
  source->UnRegisterCamSender(&s1);
  source->UnRegisterCamSender(&s2);
  source->UnRegisterCamRecorder(&r1);
  source->UnRegisterCamRecorder(&r2);
}

TEST(ZNUMediaSourceOutputSound, AConsumerOrHandlerThatRaisesDoesNotStopTheOthers) {
  Log log;
  TZNAudioSource source(nullptr);
  FakeSender s1(&log, "S1", 1), s2(&log, "S2", 2), s3(&log, "S3", 3);
  FakeRecorder r1(&log, "R1"), r2(&log, "R2");
  // Each failing consumer has another one behind it, so a loop that ended at the first exception
  // would lose an entry from the log.
  s1.Throws = true;
  s2.ClockThrows = true;
  r1.Throws = true;
  for (FakeSender* s : {&s1, &s2, &s3}) source.RegisterCamSender(s);
  source.RegisterCamRecorder(&r1);
  source.RegisterCamRecorder(&r2);
  source.OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t& ADataSize, uint16_t, int64_t&, uint32_t&,
                          int32_t&, TZNBitsPerSample&, int32_t&) {
    log.Note("event");
    // The size is passed by reference, so the 3 written before the throw stays in force and every
    // consumer gets it.
    ADataSize = 3;
    throw std::runtime_error("handler failed");
  };

  auto stream = Block("abcd");
  int32_t size = 4, rate = 8000, channels = 1;
  TZNBitsPerSample bits = znbps8;
  EXPECT_NO_THROW(source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels));
  // S2 still receives the block although its clock raised: a failed clock costs a sender its time
  // stamp, not its delivery.
  EXPECT_EQ(log.Order, (std::vector<std::string>{"clock S1", "clock S2", "clock S3", "event", "S1", "S2", "S3",
                                                 "R1", "R2"}));
  for (const Call& c : log.Calls) {
    EXPECT_EQ(c.PositionOnEntry, 0) << c.Who;
    EXPECT_EQ(c.DataSize, 3) << c.Who << " gets the size the handler set before it raised";
  }
  EXPECT_EQ(log.Calls[1].StartTime, 0) << "a sender whose clock raised is stamped 0";
  for (FakeSender* s : {&s1, &s2, &s3}) source.UnRegisterCamSender(s);
  source.UnRegisterCamRecorder(&r1);
  source.UnRegisterCamRecorder(&r2);
}

TEST(ZNUMediaSourceOutputSound, WithoutConsumersOnlyTheDurationIsComputedAndSizeZeroStillReachesConsumers) {
  TZNAudioSource source(nullptr);
  auto stream = Block("abcd");
  int32_t size = 4, rate = 8000, channels = 1;
  TZNBitsPerSample bits = znbps8;
  EXPECT_NO_THROW(source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels));
  EXPECT_EQ(size, 4);
  // Block left the position at 4, the end of "abcd", and without consumers it stays there.
  EXPECT_EQ(stream->GetPosition(), 4) << "nothing was rewound without a consumer";

  Log log;
  FakeSender sender(&log, "S", 9);
  FakeRecorder recorder(&log, "R");
  source.RegisterCamSender(&sender);
  source.RegisterCamRecorder(&recorder);
  // A size of 0 set by the handler does not cancel the delivery. The consumers are called with it.
  source.OnGetAudio = [](vcl::TObject*, vcl::TMemoryStream*, int32_t& ADataSize, uint16_t, int64_t&, uint32_t&,
                         int32_t&, TZNBitsPerSample&, int32_t&) { ADataSize = 0; };
  auto twelve = Block("abcdefghijkl");
  size = 12;
  source.OutputSound(twelve.get(), size, SourceGUID(), rate, bits, channels);
  ASSERT_EQ(log.Calls.size(), 2u);
  EXPECT_EQ(log.Calls[0].DataSize, 0);
  EXPECT_EQ(log.Calls[1].DataSize, 0);
  // 12 bytes at 8000 bytes a second last 1.5 ms, which rounds to the even 2. Computed after the
  // handler had set the size to 0, it would be 0.
  EXPECT_EQ(log.Calls[0].Duration, 2u) << "the duration is taken before the handler runs (12 bytes at 8 kHz: 1.5 ms)";
  source.UnRegisterCamSender(&sender);
  source.UnRegisterCamRecorder(&recorder);
}

TEST(ZNUMediaSourceOutputSound, ARecorderRegisteredTwiceGetsEachBlockTwiceUntilUnregisteredOnce) {
  Log log;
  TZNAudioSource source(nullptr);
  FakeRecorder recorder(&log, "R");
  // The list keeps duplicates, so each registration needs its own unregistration. The first block
  // gives 2 calls; after one removal the next block adds 1, which makes 3.
  source.RegisterCamRecorder(&recorder);
  source.RegisterCamRecorder(&recorder);
  auto stream = Block("ab");
  int32_t size = 2, rate = 8000, channels = 1;
  TZNBitsPerSample bits = znbps8;
  source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels);
  EXPECT_EQ(log.Calls.size(), 2u);
  source.UnRegisterCamRecorder(&recorder);
  EXPECT_EQ(source.GetCamRecorders().Count(), 1);
  source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels);
  EXPECT_EQ(log.Calls.size(), 3u);
  source.UnRegisterCamRecorder(&recorder);
}

// ---------------------------------------------------------------------------------------------
// Registration

TEST(ZNUMediaSourceLists, UnregisteringAnAbsentConsumerRaisesTheAssertionAndKeepsTheList) {
  TestVideoSource video;
  TZNAudioSource audio(nullptr);
  Log log;
  FakeSender a(&log, "A", 0), b(&log, "B", 0), absent(&log, "X", 0);
  FakeAudioViewer viewer;

  // One row for each list, so that the same checks run over all six. The functions and the List
  // pointer refer to the sources above, which outlive the table.
  struct Case {
    const char* Name;
    std::function<void(vcl::TComponent*)> Register, UnRegister;
    TZNConsumerList* List;
  };
  const std::vector<Case> cases = {
      {"video views", [&](vcl::TComponent* c) { video.RegisterCamView(c); },
       [&](vcl::TComponent* c) { video.UnRegisterCamView(c); }, &video.GetCamViews()},
      {"video senders", [&](vcl::TComponent* c) { video.RegisterCamSender(c); },
       [&](vcl::TComponent* c) { video.UnRegisterCamSender(c); }, &video.GetCamSenders()},
      {"video recorders", [&](vcl::TComponent* c) { video.RegisterCamRecorder(c); },
       [&](vcl::TComponent* c) { video.UnRegisterCamRecorder(c); }, &video.GetCamRecorders()},
      {"audio senders", [&](vcl::TComponent* c) { audio.RegisterCamSender(c); },
       [&](vcl::TComponent* c) { audio.UnRegisterCamSender(c); }, &audio.GetCamSenders()},
      {"audio viewers", [&](vcl::TComponent* c) { audio.RegisterAudioViewer(c); },
       [&](vcl::TComponent* c) { audio.UnRegisterAudioViewer(c); }, &audio.GetAudioViewers()},
      {"audio recorders", [&](vcl::TComponent* c) { audio.RegisterCamRecorder(c); },
       [&](vcl::TComponent* c) { audio.UnRegisterCamRecorder(c); }, &audio.GetCamRecorders()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Register(&a);
    c.Register(&b);
    // Registering the first sender again gives the list a, b, a. Only with a duplicate on both
    // sides of b can the checks tell which of the two entries a removal takes.
    c.Register(&a);
    try {
      c.UnRegister(&absent);
      ADD_FAILURE() << "no assertion";
    } catch (const vcl::EAssertionFailed& e) {
      const std::string text = e.Message();
      // Searching backwards from position 0 can match only at the start of the text. The line
      // number after it is left open, so code may move within the source file without breaking the
      // test.
      EXPECT_EQ(text.rfind("Assertion failure (ZNUMediaSource.cpp, line ", 0), 0u) << text;
      EXPECT_EQ(text.back(), ')');
    }
    EXPECT_EQ(c.List->Snapshot(), (std::vector<vcl::TComponent*>{&a, &b, &a}));
    c.UnRegister(&a);  // the first registration goes
    EXPECT_EQ(c.List->Snapshot(), (std::vector<vcl::TComponent*>{&b, &a}));
    c.UnRegister(&a);
    c.UnRegister(&b);
    EXPECT_EQ(c.List->Count(), 0);
    // Removing from a list that has become empty raises in the same way as removing a stranger
    // from a filled one.
    EXPECT_THROW(c.UnRegister(&a), vcl::EAssertionFailed);
  }
}

TEST(ZNUMediaSourceLists, AConsumerUnregisteredDuringDeliveryIsCalledNoMoreAndMayBeFreed) {
  // A producer thread hands blocks out without pause while the main thread registers senders,
  // waits for each to get blocks, unregisters and frees it. A call after the free would show under
  // AddressSanitizer; a missing lock under ThreadSanitizer.
  TZNAudioSource source(nullptr);
  // Stays registered through all rounds. Its counter shows that blocks keep flowing after the
  // other sender has left, without which an unchanged count would prove nothing.
  FakeSender witness(nullptr, "W", 0);
  source.RegisterCamSender(&witness);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    auto stream = Block("abcdefgh");
    while (!stop.load()) {
      // OutputSound takes these by reference and a handler may change them, so each block starts
      // with fresh values.
      int32_t size = 8, rate = 8000, channels = 1;
      TZNBitsPerSample bits = znbps8;
      source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels);
    }
  });
  for (int round = 0; round < 50; ++round) {
    auto sender = std::make_unique<FakeSender>(nullptr, "S", round);
    FakeSender* s = sender.get();
    source.RegisterCamSender(s);
    // Two blocks show that the producer is really calling this sender, so the removal below
    // competes with running deliveries.
    ASSERT_TRUE(WaitUntil([s] { return s->Blocks.load() >= 2; }));
    source.UnRegisterCamSender(s);
    // Read only after the removal has returned. From then on no call may reach the sender, so this
    // count has to be final.
    const int seen = s->Blocks.load();
    const int witnessed = witness.Blocks.load();
    // A delivery already under way can account for one of the three blocks. The other two belong
    // to later ones, so at least one full delivery has ended since the removal when the count is
    // compared.
    ASSERT_TRUE(WaitUntil([&] { return witness.Blocks.load() >= witnessed + 3; }));
    EXPECT_EQ(s->Blocks.load(), seen) << "called after it unregistered";
    sender.reset();
  }
  stop.store(true);
  producer.join();
  source.UnRegisterCamSender(&witness);
}

TEST(ZNUMediaSourceLists, UnregisteringOnTheMainThreadServicesAConsumerThatSynchronises) {
  TZNAudioSource source(nullptr);
  FakeSender sender(nullptr, "S", 0);
  std::atomic<bool> inCall{false}, release{false};
  std::atomic<int> synchronised{0};
  sender.OnAudio = [&] {
    // Later blocks pass straight through, so the hook synchronises only once.
    if (synchronised.load() > 0) return;
    inCall.store(true);
    while (!release.load()) std::this_thread::yield();
    // Synchronize hands the function to the main thread and waits until it has run there, so the
    // delivery cannot end unless the main thread serves such requests.
    vcl::TThread::Synchronize(nullptr, [&] { synchronised.fetch_add(1); });
  };
  source.RegisterCamSender(&sender);
  std::thread producer([&] {
    auto stream = Block("ab");
    int32_t size = 2, rate = 8000, channels = 1;
    TZNBitsPerSample bits = znbps8;
    source.OutputSound(stream.get(), size, SourceGUID(), rate, bits, channels);
  });
  // Unregistering starts only once the delivery is inside the hook, so the two are sure to
  // overlap.
  ASSERT_TRUE(WaitUntil([&] { return inCall.load(); }));
  // Set before unregistering, because this thread is then held inside that call and could not let
  // the hook go on.
  release.store(true);
  // The delivery now waits for the main thread, which waits for the delivery to end.
  source.UnRegisterCamSender(&sender);
  // Checked before the join: the function must have run while this thread was unregistering the
  // sender, since nothing else here serves the main thread's requests.
  EXPECT_EQ(synchronised.load(), 1);
  producer.join();
}

// ---------------------------------------------------------------------------------------------
// Levels

TEST(ZNUMediaSourceLevels, SetLevelSkipsFullScreenViewersAndKeepsGoingPastOneThatRaises) {
  TZNAudioSource source(nullptr);
  FakeAudioViewer first, fullScreen, last;
  // The full screen viewer sits between the other two, and the first one raises on each call. The
  // last viewer gets its levels only if the loop goes on past both.
  fullScreen.FullScreen = true;
  first.Throws = true;
  source.RegisterAudioViewer(&first);
  source.RegisterAudioViewer(&fullScreen);
  source.RegisterAudioViewer(&last);

  source.SetLevel(200);
  source.SetLevelNoSound();
  source.SetLevel(0x10005);  // travels as 16 bits
  // SetLevelNoSound arrives as 128. 0x10005 is 65541, of which the low 16 bits leave 5.
  EXPECT_EQ(first.Levels, (std::vector<uint16_t>{200, 128, 5}));
  EXPECT_EQ(last.Levels, (std::vector<uint16_t>{200, 128, 5}));
  EXPECT_TRUE(fullScreen.Levels.empty());
  EXPECT_EQ(last.Senders.front(), &source);

  source.UnRegisterAudioViewer(&first);
  source.UnRegisterAudioViewer(&fullScreen);
  source.UnRegisterAudioViewer(&last);
}

// ---------------------------------------------------------------------------------------------
// Video source and audio source defaults

TEST(ZNUMediaSourceVideo, TheFrameRateHasAFloorAndRoundsHalvesToEven) {
  TestVideoSource video;
  EXPECT_EQ(video.GetFramePerSec(), 25.0);
  EXPECT_EQ(video.GetFramePerSecInt(), 25);
  EXPECT_FALSE(video.IsFramePerSecStored());

  // Stored is the rate expected back, Int its whole number form, and KeptInForm the expected
  // answer of IsFramePerSecStored, which is false for a rate that counts as the default 25.
  struct Case {
    double Value, Stored;
    int32_t Int;
    bool KeptInForm;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero, negative and NaN rates become 0.0001. The whole number is at least 1, so 0.4 gives 1,
  // and halves go to the even side: 2.5 gives 2 and 3.5 gives 4. A difference of 0.000005 from 25
  // still counts as the default, one of 0.001 does not. 1e12 is held at the largest 32-bit
  // integer.
  for (const Case& c : {Case{0, 0.0001, 1, true}, Case{-3, 0.0001, 1, true}, Case{nan, 0.0001, 1, true},
                        Case{0.0001, 0.0001, 1, true}, Case{0.4, 0.4, 1, true}, Case{2.5, 2.5, 2, true},
                        Case{3.5, 3.5, 4, true}, Case{25.0, 25.0, 25, false}, Case{25.000005, 25.000005, 25, false},
                        Case{25.001, 25.001, 25, true}, Case{1e12, 1e12, 2147483647, true}}) {
    SCOPED_TRACE(c.Value);
    video.SetFramePerSec(c.Value);
    EXPECT_EQ(video.GetFramePerSec(), c.Stored);
    EXPECT_EQ(video.GetFramePerSecInt(), c.Int);
    EXPECT_EQ(video.IsFramePerSecStored(), c.KeptInForm);
  }
}

TEST(ZNUMediaSourceVideo, BaseAnswersAndTheResolutionOfAFrameSize) {
  TestVideoSource video;
  EXPECT_EQ(video.GetCameraControl(), nullptr);
  EXPECT_EQ(video.GetFrameIndex(), 0);
  EXPECT_EQ(video.GetLastFrameTickCount(), 0);
  EXPECT_EQ(video.GetOptimalVideoResolution(1280, 720), zn1024_768);
  EXPECT_EQ(video.GetOptimalVideoResolution(640, 480), zn640_480);

  TZNAudioSource audio(nullptr);
  EXPECT_FALSE(audio.GetActive());
  // The base class remembers the active flag, but it refuses a volume by returning false and goes
  // on reporting 0.
  audio.SetActive(true);
  EXPECT_TRUE(audio.GetActive());
  EXPECT_FALSE(audio.SetVolume(10));
  EXPECT_EQ(audio.GetVolume(), 0);
  // A start value other than 0 shows that the argument is left untouched when the answer is false.
  int32_t id = 42;
  EXPECT_FALSE(audio.GetAudioDeviceId(id));
  EXPECT_EQ(id, 42);
}

TEST(ZNUMediaSourceVideo, OwnedConsumersGoWhileTheListsStillExist) {
  // A consumer owned by its source that unregisters itself when it goes.
  class OwnedView : public vcl::TComponent {
   public:
    OwnedView(TestVideoSource* source) : vcl::TComponent(source), FSource(source) { FSource->RegisterCamView(this); }
    // This calls back into the source while the source is being destroyed. It works only if the
    // source frees the components it owns before its lists are gone.
    ~OwnedView() override { FSource->UnRegisterCamView(this); }

   private:
    TestVideoSource* FSource;
  };
  auto* source = new TestVideoSource();
  // The pointer is not kept, because the source is the owner and frees the view when it is deleted
  // below.
  new OwnedView(source);
  EXPECT_EQ(source->GetCamViews().Count(), 1);
  delete source;
}

TEST(ZNUMediaSourceSound, TrackDurationRoundsHalvesToEvenAndAZeroDivisorGivesZero) {
  struct Case {
    uint32_t Size;
    int32_t Rate;
    TZNBitsPerSample Bits;
    int32_t Channels;
    int64_t Ms;
  };
  // The duration is the size times 1000 over the bytes per second. 176400 bytes at 44100 * 2 * 2 a
  // second give 1000 ms. For 0xFFFFFFFF at 8000 the exact value is 536870911.875, which rounds up;
  // the product with 1000 does not fit in 32 bits. A rate or channel count of zero or below gives
  // 0.
  for (const Case& c : {Case{176400, 44100, znbps16, 2, 1000}, Case{17640, 44100, znbps16, 2, 100},
                        Case{4, 8000, znbps8, 1, 0},     // 0.5 -> 0
                        Case{12, 8000, znbps8, 1, 2},    // 1.5 -> 2
                        Case{20, 8000, znbps8, 1, 2},    // 2.5 -> 2
                        Case{28, 8000, znbps8, 1, 4},    // 3.5 -> 4
                        Case{13, 8000, znbps8, 1, 2},    // 1.625 -> 2
                        Case{0xFFFFFFFFu, 8000, znbps8, 1, 536870912},  // no overflow
                        Case{100, 0, znbps16, 2, 0}, Case{100, 44100, znbps16, 0, 0},
                        Case{100, -8000, znbps8, 1, 0}, Case{100, 8000, znbps8, -1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.Size << " " << c.Rate << " " << c.Channels);
    EXPECT_EQ(GetTrackMSec(c.Size, c.Rate, c.Bits, c.Channels), c.Ms);
  }
}

TEST(ZNUMediaSourceSender, TheBaseStoresTheDebugHookAndIgnoresTheNotices) {
  FakeSender sender(nullptr, "S", 0);
  EXPECT_FALSE(sender.GetDebugDataSend());
  int64_t seen = 0;
  sender.SetDebugDataSend([&](vcl::TObject*, int64_t TotalSize, const std::string&) { seen = TotalSize; });
  ASSERT_TRUE(sender.GetDebugDataSend());
  // The hook is called through the getter, which shows that the stored function is the one that
  // was set.
  sender.GetDebugDataSend()(&sender, 1234, "x");
  EXPECT_EQ(seen, 1234);
  // FakeSender overrides none of these five notices, so the base versions run. They have to accept
  // a null sender and return quietly.
  sender.SenderBeginVideoStream(nullptr);
  sender.SenderDoneVideoStream(nullptr, 1);
  sender.SenderDoneControl(nullptr, 0);
  sender.SenderSearchCamera(nullptr);
  sender.SenderDoneSearchCamera(nullptr, 0);
  // Setting nullptr empties the hook again, so the getter's result tests false as it did at the
  // start.
  sender.SetDebugDataSend(nullptr);
  EXPECT_FALSE(sender.GetDebugDataSend());
}

}  // namespace
