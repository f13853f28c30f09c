// The sound-level meter and its viewer base: bar geometry and colours for every style and
// orientation by pixel probes, the level worked out from generated sine blocks delivered by a
// provider on its own thread, repaint posting, the watchdog on a hand-moved clock, binding and
// unbinding (also while levels flow), the update lock and the full-screen flags.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUMessages.h"
#include "devices/ZNUAudioFuncs.h"
#include "devices/ZNUAudioOutput.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/Forms.h"
#include "support/ManualClock.h"
#include "support/Pump.h"
#include "views/DrainMessages.h"
#include "views/ZNUMicrophoneViewer.h"

using namespace vcl;

namespace {

// An audio source that hands the level of generated 16-bit sine blocks to its viewers.
class TSineSource : public TZNAudioSource {
 public:
  TSineSource() : TZNAudioSource(nullptr) {}
  // One block of 480 samples of a 1 kHz sine at 48 kHz with peak Amplitude; the level is 128
  // plus the block's largest amplitude in 8-bit units, as capture devices report it.
  void Feed(int32_t Amplitude) {
    // 480 samples at 48 kHz are 10 ms, ten whole cycles of 48 samples. Sample 12 falls on a
    // quarter cycle, so the block really contains the peak value and the level does not depend on
    // the phase.
    std::vector<int16_t> block(480);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<int16_t>(std::lround(Amplitude * std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0)));
    // An amplitude of 16384 is 64 in 8-bit units and gives 192; 32767 gives 127 and so 255.
    SetLevel(128 + GetSoundLevel_S16(block.data(), static_cast<int32_t>(block.size())));
  }
};

// An output that exists only to be bound to; it answers every request for a device id with 0 and
// success.
class TTestOutput : public TCustomZNAudioOutput {
 public:
  TTestOutput() : TCustomZNAudioOutput(nullptr) {}
  bool GetAudioDeviceId(int32_t& Id) override {
    Id = 0;
    return true;
  }
};

// A receiver with no connection or thread of its own, so Abort has nothing to stop and levels come
// only from Deliver.
class TTestReceiver : public TCustomZNReceiver {
 public:
  TTestReceiver() : TCustomZNReceiver(nullptr) {}
  void Abort() override {}
  // One level to every registered viewer, on the calling thread.
  void Deliver(uint16_t Level) {
    GetAudioViewers().Deliver<IZNAudioViewer>([&](IZNAudioViewer* V) { V->GetViewerAudio(this, Level); });
  }
};

// The view with its watchdog tick reachable.
class TProbeView : public TZNMicrophoneView {
 public:
  using TZNMicrophoneView::TZNMicrophoneView;
  using TZNAudioViewer::DoOnTimer;
  using TZNAudioViewer::StartTimer;
  using TZNAudioViewer::StopTimer;
};

// A shown form holding one meter of W x H at (0, 0).
struct TMeterForm {
  TForm Form{nullptr};
  TProbeView* View;
  // Counts OnRepainting, which reports requests to repaint; the painting itself is checked through
  // pixels.
  int Repaints = 0;
  TMeterForm(int32_t W = 10, int32_t H = 200) {
    Form.SetBounds(0, 0, 300, 300);
    View = new TProbeView(&Form);
    View->SetParent(&Form);
    View->SetBounds(0, 0, W, H);
    View->OnRepainting = [this](TObject*) { ++Repaints; };
    Form.Show();
    // The first paint is finished here. The tests count on Repaints still being 0 afterwards, so
    // showing the form must not raise OnRepainting.
    Form.PaintPending();
  }
  // Levels set on another thread only post their repaint. Call this after joining that thread and
  // before reading Repaints or the form's pixels.
  void Drain() { viewstest::DrainMessages(); }
};

// Red is in the lowest byte: Rgb(0, 192, 255) is 0xFFC000.
TColor Rgb(int R, int G, int B) { return static_cast<TColor>(R | (G << 8) | (B << 16)); }

struct TProbe {
  int32_t X, Y;
  TColor Colour;  // clNone: the background
};

// One drawing to check: Level is the raw reading, where 128 is silence and 0 means no data, and
// LevelPix is the expected bar length along the meter's orientation. Probes are in the view's own
// coordinates, with y = 0 at the top.
struct TBarCase {
  const char* Name;
  TZNMicrophoneStyle Style;
  TZNMicrophoneOrientation Orientation;
  int32_t W, H, Level, LevelPix;
  std::vector<TProbe> Probes;
};

class MicrophoneBars : public ::testing::TestWithParam<TBarCase> {};

TEST_P(MicrophoneBars, DrawsTheBarOfTheLevel) {
  const TBarCase& c = GetParam();
  TMeterForm f(c.W, c.H);
  // Style and orientation are in place before the level arrives, so that the bar length is taken
  // along the right side.
  f.View->SetStyle(c.Style);
  f.View->SetOrientation(c.Orientation);
  f.View->SetLevel(c.Level);
  EXPECT_EQ(f.View->GetLevelPix(), c.LevelPix);
  // The bitmap starts without a size; drawing has to give it the size of the view, which the two
  // assertions check before any pixel is read.
  TZNXBitmap img;
  f.View->DrawAudioViewerImg(&img);
  ASSERT_EQ(img.GetWidth(), c.W);
  ASSERT_EQ(img.GetHeight(), c.H);
  TCanvas* canvas = img.GetBitmap()->Canvas();
  // clWindow names a system colour, so it is resolved to a plain RGB value before it is compared
  // with pixels.
  const TColor bg = ColorToRGB(clWindow);
  for (const TProbe& p : c.Probes)
    EXPECT_EQ(canvas->GetPixels(p.X, p.Y), p.Colour == clNone ? bg : p.Colour) << p.X << "," << p.Y;
}

// Bar i on a 200 px side has red 8 * i, green 192 and blue 255 - 8 * i. Bar 1 is therefore (8,
// 192, 247), and bar 28, the last, is (224, 192, 31).
const TColor kBar0 = Rgb(0, 192, 255);
const TColor kBar28 = Rgb(224, 192, 31);  // Step 8 on 29 possible bars

// The expected length is |Level - 128| * side >> 7: level 192 on 200 px gives 64 * 200 >> 7 = 100,
// and levels 1 and 255 both give 198. Level 0 is the exception: the formula would give 200, but no
// data draws no bar. Vertical bars grow up from the bottom: bar 0 covers y 193 to 197, bar 1 y 186
// to 190. The case names become part of the test names, so they hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Styles, MicrophoneBars,
    ::testing::Values(
        TBarCase{"NoDataDrawsOnlyTheBackground", znmpsSimple, znmpoVertical, 10, 200, 0, 0,
                 {{5, 199, clNone}, {5, 0, clNone}}},
        TBarCase{"SilenceDrawsNoHistogramBar", znmpsHistogram, znmpoVertical, 10, 200, 128, 0,
                 {{5, 199, clNone}, {5, 195, clNone}}},
        // 127 * 200 >> 7 = 198: 29 bars; the last one starts 3 px above the meter and is cut at 0.
        TBarCase{"FullScaleHistogramVertical", znmpsHistogram, znmpoVertical, 10, 200, 255, 198,
                 {{0, 197, kBar0}, {9, 193, kBar0}, {5, 198, clNone}, {5, 192, clNone},
                  {5, 186, Rgb(8, 192, 247)}, {5, 0, kBar28}, {5, 1, kBar28}, {5, 2, clNone}}},
        TBarCase{"LevelOneIsFullScaleToo", znmpsHistogram, znmpoVertical, 10, 200, 1, 198, {{5, 0, kBar28}}},
        TBarCase{"Level256FillsTheSide", znmpsSimple, znmpoVertical, 10, 200, 256, 200,
                 {{0, 0, clRed}, {9, 199, clRed}}},
        TBarCase{"SimpleVertical", znmpsSimple, znmpoVertical, 10, 200, 192, 100,
                 {{0, 100, clRed}, {9, 199, clRed}, {5, 99, clNone}}},
        TBarCase{"SimpleHorizontal", znmpsSimple, znmpoHorizontal, 200, 10, 192, 100,
                 {{0, 0, clRed}, {99, 9, clRed}, {100, 5, clNone}}},
        // Bars of 5 px every 7 px, one row short of the bottom.
        TBarCase{"HistogramHorizontal", znmpsHistogram, znmpoHorizontal, 200, 10, 255, 198,
                 {{0, 0, kBar0}, {4, 8, kBar0}, {4, 9, clNone}, {5, 0, clNone}, {7, 0, Rgb(8, 192, 247)},
                  {196, 0, kBar28}, {199, 8, kBar28}}},
        // Silence: only the first column, one black pixel at the bottom-left corner.
        TBarCase{"GradientHorizontalSilence", znmpsGradient, znmpoHorizontal, 200, 10, 128, 0,
                 {{0, 9, Rgb(0, 0, 0)}, {0, 8, clNone}, {1, 9, clNone}}},
        // Column 100: red nearest(127.5) = 128 (halves to even), 5 px tall.
        TBarCase{"GradientHorizontal", znmpsGradient, znmpoHorizontal, 200, 10, 255, 198,
                 {{100, 9, Rgb(128, 0, 0)}, {100, 6, Rgb(128, 0, 0)}, {100, 5, clNone}, {199, 9, clNone},
                  {198, 9, Rgb(252, 0, 0)}, {1, 8, clNone}}},
        TBarCase{"GradientVertical", znmpsGradient, znmpoVertical, 10, 200, 255, 198,
                 {{0, 100, Rgb(128, 0, 0)}, {4, 100, Rgb(128, 0, 0)}, {5, 100, clNone}, {0, 1, clNone},
                  {0, 199, Rgb(1, 0, 0)}, {2, 199, clNone}}},
        TBarCase{"OwnerDrawPaintsNothingItself", znmpsOwnerDraw, znmpoVertical, 10, 200, 255, 198,
                 {{5, 199, Rgb(0, 0, 0)}, {5, 0, Rgb(0, 0, 0)}}}),
    [](const ::testing::TestParamInfo<TBarCase>& I) { return std::string(I.param.Name); });

// Draw gets a canvas larger than the 10 x 200 meter, placed at (10, 20). The last bar would begin
// at y = 20 - 3 = 17 if it were not cut, so rows 17 and 19 must keep the black filled in
// beforehand. No style is set: the test relies on the vertical histogram being the default.
TEST(MicrophoneView, TheLastHistogramBarStaysInsideTheMeterOnALargerCanvas) {
  TMeterForm f;
  f.View->SetLevel(255);
  TBitmap canvasBmp;
  canvasBmp.SetSize(30, 230);
  TCanvas* c = canvasBmp.Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect({0, 0, 30, 230});
  f.View->Draw(c, 10, 20);
  EXPECT_EQ(c->GetPixels(15, 20), kBar28);
  EXPECT_EQ(c->GetPixels(15, 19), Rgb(0, 0, 0));
  EXPECT_EQ(c->GetPixels(15, 17), Rgb(0, 0, 0));
}

TEST(MicrophoneView, SineBlocksOfKnownAmplitudeGiveTheirLevel) {
  TMeterForm f;
  TSineSource source;
  f.View->SetAudioSource(&source);
  const std::pair<int32_t, int32_t> cases[] = {{16384, 192}, {32767, 255}, {8192, 160}, {0, 128}};
  for (auto [amplitude, level] : cases) {
    // The level is delivered within Feed, so after the join it can be read without a drain. The
    // amplitude is captured through an initialiser because a plain capture of a structured binding
    // is not allowed before C++20.
    std::thread([&, amplitude = amplitude] { source.Feed(amplitude); }).join();
    EXPECT_EQ(f.View->GetLevel(), level) << amplitude;
    // Amplitude 8192 gives level 160 and 32 * 200 >> 7 = 50 px.
    EXPECT_EQ(f.View->GetLevelPix(), std::abs(level - 128) * 200 >> 7) << amplitude;
  }
  // The posted repaints reach the screen: the last level (silence) leaves the background.
  f.Drain();
  // Draining only handles the posted requests; the pixels change when the form paints what is
  // pending. Row 197 is the lowest row of bar 0, so it tells silence from the smallest histogram.
  f.Form.PaintPending();
  EXPECT_EQ(f.Form.GetSurface()->Canvas()->GetPixels(5, 197), ColorToRGB(clWindow));
  std::thread([&] { source.Feed(16384); }).join();
  f.Drain();
  f.Form.PaintPending();
  EXPECT_EQ(f.Form.GetSurface()->Canvas()->GetPixels(5, 197), kBar0);
  f.View->SetAudioSource(nullptr);
}

// Of the three levels the second 200 is dropped as unchanged. The other two must give one repaint
// each, even though both are queued before the main thread handles either.
TEST(MicrophoneView, ARepeatedLevelPostsNoSecondRepaint) {
  TMeterForm f;
  TSineSource source;
  f.View->SetAudioSource(&source);
  std::thread([&] {
    source.SetLevel(200);
    source.SetLevel(200);
    source.SetLevel(201);
  }).join();
  f.Drain();
  EXPECT_EQ(f.Repaints, 2);
  f.View->SetAudioSource(nullptr);
}

TEST(MicrophoneView, OwnPaintWithOnPaintCallsOnlyTheHandler) {
  TMeterForm f;
  f.Form.SetColor(clBlack);
  std::vector<int32_t> levels;
  f.View->OnPaint = [&](TObject*, int32_t Level) { levels.push_back(Level); };
  f.View->SetLevel(255);
  f.View->Invalidate();
  f.Form.PaintPending();
  // Painting may call the handler more than once, so only the last level is compared.
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back(), 255);
  EXPECT_NE(f.Form.GetSurface()->Canvas()->GetPixels(5, 0), kBar28);
  // An owner drawing the meter fills the background and calls OnPaint only in owner-draw style.
  levels.clear();
  // The same view drawn into a bitmap takes the other path: in the histogram style it draws its
  // bar itself and leaves OnPaint alone.
  TZNXBitmap img;
  f.View->DrawAudioViewerImg(&img);
  EXPECT_TRUE(levels.empty());
  EXPECT_EQ(img.GetBitmap()->Canvas()->GetPixels(5, 0), kBar28);
}

// Without a parent the level is stored but no length is worked out, so the length stays at its
// initial 0.
TEST(MicrophoneView, ALevelWithoutAParentKeepsThePreviousLength) {
  TProbeView view(nullptr);
  view.SetLevel(255);
  EXPECT_EQ(view.GetLevel(), 255);
  EXPECT_EQ(view.GetLevelPix(), 0);
}

// Level 130 alone would give 2 * 200 >> 7 = 3 px at the bottom. A red pixel in row 0 thus shows
// that design mode, not the level, decided the length.
TEST(MicrophoneView, InTheDesignerAnyLevelShowsAFullBar) {
  TMeterForm f;
  f.View->SetStyle(znmpsSimple);
  f.View->SetLevel(130);
  f.View->SetDesignMode(true);
  TZNXBitmap img;
  f.View->DrawAudioViewerImg(&img);
  EXPECT_EQ(img.GetBitmap()->Canvas()->GetPixels(5, 0), clRed);
  f.View->SetDesignMode(false);
}

// ---- The viewer base ----------------------------------------------------------------------------

TEST(AudioViewer, WatchdogClearsAStaleLevelAfterMoreThanOneSecond) {
  // The clock is replaced before any level is fed, so the level's time stamp and the watchdog's
  // reading come from the same time base.
  ManualClock clock(100000);
  TMeterForm f;
  TSineSource source;
  f.View->SetAudioSource(&source);
  std::thread([&] { source.SetLevel(200); }).join();
  f.Drain();
  const int before = f.Repaints;
  // An age of exactly 1000 ms is still fresh; the 1 ms added below makes it 1001 and stale.
  clock.Advance(1000);
  f.View->DoOnTimer();
  EXPECT_EQ(f.View->GetLevel(), 200);
  EXPECT_EQ(f.Repaints, before);
  clock.Advance(1);
  f.View->DoOnTimer();
  EXPECT_EQ(f.View->GetLevel(), 0);
  EXPECT_EQ(f.Repaints, before + 1);
  clock.Advance(5000);
  f.View->DoOnTimer();  // already 0: no repaint
  EXPECT_EQ(f.Repaints, before + 1);
  // A time stamp in the future (negative age) never counts as stale.
  std::thread([&] { source.SetLevel(150); }).join();
  // The level was stamped at 106001, so its age is now -56001. An unsigned difference would turn
  // that into a huge age and clear the level.
  clock.Set(50000);
  f.View->DoOnTimer();
  EXPECT_EQ(f.View->GetLevel(), 150);
  f.View->SetAudioSource(nullptr);
}

TEST(AudioViewer, WatchdogTimerRunsBetweenStartAndStop) {
  TMeterForm f;
  EXPECT_FALSE(f.View->IsTimerRunning());
  f.View->StartTimer(500);
  EXPECT_TRUE(f.View->IsTimerRunning());
  f.View->StopTimer();
  EXPECT_FALSE(f.View->IsTimerRunning());
}

// Binding to a provider of another kind takes the view off the former provider's list and clears
// the pointer to it. The counts also show that binding twice to the same output does not register
// the view twice.
TEST(AudioViewer, BindsOneProviderAtATime) {
  TMeterForm f;
  TSineSource source;
  TTestOutput output;
  f.View->SetAudioSource(&source);
  EXPECT_TRUE(source.GetAudioViewers().Contains(f.View));
  f.View->SetAudioOutput(&output);
  EXPECT_FALSE(source.GetAudioViewers().Contains(f.View));
  EXPECT_TRUE(output.AudioViewers().Contains(f.View));
  EXPECT_EQ(f.View->GetAudioSource(), nullptr);
  f.View->SetAudioOutput(&output);  // already bound: nothing
  EXPECT_EQ(output.AudioViewers().Count(), 1);
  f.View->SetAudioSource(&source);
  EXPECT_EQ(output.AudioViewers().Count(), 0);
  EXPECT_EQ(source.GetAudioViewers().Count(), 1);
  f.View->SetAudioSource(nullptr);
  EXPECT_EQ(source.GetAudioViewers().Count(), 0);
}

// Only the receiver starts the watchdog timer: it runs from the binding until the view moves to
// another provider or the receiver is freed. The source, bound before and after, leaves it
// stopped.
TEST(AudioViewer, AReceiverRunsTheWatchdogWhileBound) {
  TMeterForm f;
  TSineSource source;
  TTestReceiver receiver;
  f.View->SetAudioSource(&source);
  EXPECT_FALSE(f.View->IsTimerRunning());
  f.View->SetReceiverSource(&receiver);
  EXPECT_FALSE(source.GetAudioViewers().Contains(f.View));
  EXPECT_TRUE(receiver.GetAudioViewers().Contains(f.View));
  EXPECT_TRUE(f.View->IsTimerRunning());
  std::thread([&] { receiver.Deliver(200); }).join();
  EXPECT_EQ(f.View->GetLevel(), 200);
  f.View->SetAudioSource(&source);
  EXPECT_FALSE(f.View->IsTimerRunning());
  EXPECT_EQ(f.View->GetReceiverSource(), nullptr);
  EXPECT_FALSE(receiver.GetAudioViewers().Contains(f.View));
  f.View->SetAudioSource(nullptr);
  auto gone = std::make_unique<TTestReceiver>();
  f.View->SetReceiverSource(gone.get());
  gone.reset();
  EXPECT_EQ(f.View->GetReceiverSource(), nullptr) << "a freed receiver unbinds the viewer";
  EXPECT_FALSE(f.View->IsTimerRunning());
}

// The provider goes first here, so its destruction has to clear the view's pointer; the view would
// otherwise keep the address of a freed object.
TEST(AudioViewer, FreeingTheProviderUnbindsTheViewer) {
  TMeterForm f;
  auto source = std::make_unique<TSineSource>();
  f.View->SetAudioSource(source.get());
  source.reset();
  EXPECT_EQ(f.View->GetAudioSource(), nullptr);
  auto output = std::make_unique<TTestOutput>();
  f.View->SetAudioOutput(output.get());
  output.reset();
  EXPECT_EQ(f.View->GetAudioOutput(), nullptr);
}

TEST(AudioViewer, DeletingTheViewWhileLevelsFlowWaitsForTheDelivery) {
  TSineSource source;
  // Repeated so that the deletion meets the feeder at different points of a delivery. The source
  // outlives the rounds, while form and view are new in each.
  for (int round = 0; round < 20; ++round) {
    auto f = std::make_unique<TMeterForm>();
    f->View->SetAudioSource(&source);
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread feeder([&] {
      for (int i = 0; !stop.load(); ++i) {
        // Amplitudes step from 0 to 32256 and wrap, so successive levels differ and are not
        // dropped as repeats.
        source.Feed((i % 64) * 512);
        ++fed;
      }
    });
    // Deletion starts only once deliveries are well under way; pumping meanwhile lets the main
    // thread handle the repaints they post.
    ASSERT_TRUE(PumpUntil([&] { return fed.load() > 50; }));
    delete f->View;  // unbinds first and waits for the level in flight
    EXPECT_EQ(source.GetAudioViewers().Count(), 0);
    stop = true;
    feeder.join();
    // Repaints posted for the deleted view may still be queued. They are handled here, with the
    // view gone and the form still alive, and must not reach the freed view.
    f->Drain();
  }
}

// Locks are counted, so the redraw asked for at the inner unlock is not carried out. The surplus
// unlock must leave the count at 0: at -1 the next LockUpdates would not lock.
TEST(AudioViewer, UpdateLockRepaintsOnlyWhenItOpensWithRedraw) {
  TMeterForm f;
  f.View->LockUpdates();
  f.View->LockUpdates();
  f.View->UnlockUpdates(true);  // 2 -> 1
  EXPECT_EQ(f.Repaints, 0);
  EXPECT_TRUE(f.View->IsUpdateLocked());
  f.View->UnlockUpdates(true);  // 1 -> 0
  EXPECT_EQ(f.Repaints, 1);
  f.View->UnlockUpdates(true);  // at 0: nothing
  EXPECT_EQ(f.Repaints, 1);
  EXPECT_FALSE(f.View->IsUpdateLocked());
}

// SetFullScreen repaints on entering but not on leaving, whereas ModifyFullScreen repaints on both
// changes, hence 1 + 2 = 3. Setting the value it already has adds nothing.
TEST(AudioViewer, FullScreenFlags) {
  TMeterForm f;
  f.View->SetFullScreen(true);
  EXPECT_EQ(f.Repaints, 1);
  f.View->SetFullScreen(false);
  EXPECT_EQ(f.Repaints, 1);
  EXPECT_FALSE(f.View->GetFullScreen());
  f.View->ModifyFullScreen(true);
  f.View->ModifyFullScreen(false);
  EXPECT_EQ(f.Repaints, 3);
  f.View->ModifyFullScreen(false);
  EXPECT_EQ(f.Repaints, 3);
}

// RepaintControl still raises OnRepainting, so whoever holds the item can draw it, but the form's
// own paint leaves the meter's area without a bar. Level 255 would otherwise colour row 199 red,
// as the bar is 198 px long from the bottom.
TEST(AudioViewer, AMultiViewItemNeverPaintsItself) {
  TMeterForm f;
  f.Form.SetColor(clBlack);
  f.View->IsMultiView = true;
  f.View->SetStyle(znmpsSimple);
  f.View->SetLevel(255);
  const int before = f.Repaints;
  f.View->RepaintControl();
  EXPECT_EQ(f.Repaints, before + 1);
  f.Form.Invalidate();
  f.Form.PaintPending();
  EXPECT_NE(f.Form.GetSurface()->Canvas()->GetPixels(5, 199), clRed);
}

}  // namespace
