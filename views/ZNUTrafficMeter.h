#pragma once
// TZNTrafficMeter: shows how many bytes flow through a sender (what it sends), a network receiver
// (what it receives) and a camera (what it receives from its host). For each bound component a text line gives the rate of the last
// closed two-second interval and the total, and a bar chart shows the byte counts of the
// successive intervals, newest on the right.
//
// The meter installs its own data-debug hook on each component it binds. Hooks may be called on
// any thread: each direction keeps an atomic count of bytes not yet accounted; a hook adds its
// chunk and posts a notice only when the count was 0, and the notice's handler on the main thread
// takes the whole count and resets it. So no byte is counted twice or lost, however the notices
// coalesce. Accounting, the text lines, layout and drawing run on the main thread.
//
// While the meter exists the multimedia timer period is held at its minimum.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNULocalize.h"
#include "core/ZNUType.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/MMSystem.h"

class TZNCamera;
class TCustomZNReceiver;

// The notices the meter posts to itself: a camera chunk, a sent chunk, a received chunk.
inline constexpr uint32_t ZNM_TRAFFICCAMERA = 1024;
inline constexpr uint32_t ZNM_TRAFFICSEND = 1025;
inline constexpr uint32_t ZNM_TRAFFICRECV = 1026;

// One direction's accounting.
struct TZNTraficInfo {
  static constexpr int32_t kBuckets = 1000;
  std::array<int32_t, kBuckets> DataSize{};  // bytes of each two-second interval (saturating)
  int32_t ChartSize = 0;                     // buckets in use
  int32_t ChartIndex = 0;                    // the current bucket
  int32_t MaxDataSize = 60000;               // chart scale: the largest bucket, at least 60000
  int32_t BPS = 0;                           // the last closed bucket div 2048
  int64_t UpdateTime = 0;                    // when the current bucket was opened (ms)
  int64_t TotalSize = 0;                     // bytes since the last clear
  vcl::TLabel* lblTotal = nullptr;           // owned by the meter
  vcl::TPaintBox* pbGraphic = nullptr;       // owned by the meter
  vcl::TColor Color = vcl::clBlack;
  std::string Caption;
};

class TZNTrafficMeter : public vcl::TCustomControl {
 public:
  explicit TZNTrafficMeter(vcl::TComponent* AOwner);
  ~TZNTrafficMeter() override;

  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // Binding: the old component's hook is removed, the new one gets the meter's hook, and the
  // direction starts again from empty. Main thread.
  void SetSender(TCustomZNSender* Value);
  void SetReceiver(TCustomZNReceiver* Value);
  void SetCamera(TZNCamera* Value);
  TCustomZNSender* GetSender() const { return FSender; }
  TCustomZNReceiver* GetReceiver() const { return FReceiver; }
  TZNCamera* GetCamera() const { return FCamera; }

  TZNXLanguage GetLanguage() const { return FLanguage; }
  void SetLanguage(TZNXLanguage Value);

  int32_t GetSendBPS() const { return SenderInfo.BPS; }
  int32_t GetRecvBPS() const { return ReceivedInfo.BPS; }
  int32_t GetCameraBPS() const { return CameraInfo.BPS; }
  int64_t GetSendTotalSize() const { return SenderInfo.TotalSize; }
  int64_t GetRecvTotalSize() const { return ReceivedInfo.TotalSize; }
  int64_t GetCameraTotalSize() const { return CameraInfo.TotalSize; }

  // The records, their controls and the panel, for owners and checks.
  const TZNTraficInfo& GetSenderInfo() const { return SenderInfo; }
  const TZNTraficInfo& GetReceivedInfo() const { return ReceivedInfo; }
  const TZNTraficInfo& GetCameraInfo() const { return CameraInfo; }
  vcl::TPanel* GetPanel() const { return pnl; }

  // Accounts one chunk of Size bytes into Info (main thread): closes the current bucket when it
  // was opened 2000 ms ago or more, adds the chunk and writes the text line.
  void ProcData(int64_t Size, TZNTraficInfo& Info);
  // Empties Info's chart and counts.
  static void Clear(TZNTraficInfo& Info);

 protected:
  void Resize() override;
  void WMSize(win::TMessage& Message) override;

 private:
  // Bytes a direction's hook has counted and the main thread has not taken yet. Shared with the
  // installed hooks, so that a hook still running on another thread never touches a freed meter.
  struct TPending {
    std::atomic<int64_t> Bytes{0};
  };

  TZNDataReadDebugEvent MakeHook(uint32_t Msg, std::shared_ptr<TPending> Pending);
  void TakePending(TPending& Pending, TZNTraficInfo& Info);
  void UpdateCaptions();
  void ResizePaintbox(bool UpdateFont);
  void PaintChart(vcl::TObject* Sender);
  bool Designing() const { return ComponentState().Contains(vcl::csDesigning); }

  TZNXLanguage FLanguage = znxlEnglish;
  win::TIMECAPS TimeCaps{};
  bool FPeriodHeld = false;
  TZNTraficInfo SenderInfo;
  TZNTraficInfo ReceivedInfo;
  TZNTraficInfo CameraInfo;
  std::shared_ptr<TPending> FSendPending = std::make_shared<TPending>();
  std::shared_ptr<TPending> FRecvPending = std::make_shared<TPending>();
  std::shared_ptr<TPending> FCamPending = std::make_shared<TPending>();
  vcl::TPanel* pnl = nullptr;            // owned by the meter
  TCustomZNSender* FSender = nullptr;    // not owned
  TCustomZNReceiver* FReceiver = nullptr;  // not owned
  TZNCamera* FCamera = nullptr;          // not owned
  bool FMessagesRegistered = false;
  bool FDestroying = false;
};
