/*
 * Measures and charts the traffic of a sender, a receiver and a camera, each with its own label
 * and paint box. A hook installed in the source adds byte counts to an atomic counter and posts a
 * message; the handler drains the counter into ProcData, which fills two-second buckets, rewrites
 * the label and invalidates the chart when a bucket closes. Binding another source swaps the
 * counter, clears the figures and lays the control out again. Bindings are changed on the main
 * thread, and the hook shares just the counter with it.
 */
#include "views/ZNUTrafficMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "core/ZNUMessages.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/System.h"

namespace {

// ProcData divides by 2048, that is 2 seconds times 1024 bytes, so the two values must change
// together.
constexpr int64_t kBucketMs = 2000;

int32_t Nearest(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

}  // namespace

TZNTrafficMeter::TZNTrafficMeter(vcl::TComponent* AOwner) : vcl::TCustomControl(AOwner) {
  SetColor(vcl::clBtnFace);
  const bool run = !Designing();
  pnl = new vcl::TPanel(this);
  pnl->SetSubComponent(true);
  pnl->SetParent(this);
  pnl->SetHeight(40);
  pnl->SetCaption("");
  pnl->SetAlign(vcl::alTop);
  pnl->SetEnabled(run);
  // A successful timeBeginPeriod must be matched by timeEndPeriod with the same value, so
  // FPeriodHeld records whether the destructor owes that call.
  if (win::timeGetDevCaps(&TimeCaps, sizeof(TimeCaps)) == win::TIMERR_NOERROR)
    FPeriodHeld = win::timeBeginPeriod(TimeCaps.wPeriodMin) == win::TIMERR_NOERROR;
  // The handlers dereference the pending pointer when they run, not now. A message left over from
  // an earlier binding therefore finds the new counter, and if that is zero it does nothing.
  if (run && ZNMessages != nullptr) {
    ZNMessages->RegisterMessageHandler2(this, ZNM_TRAFFICCAMERA,
                                        [this](win::TMessage&) { TakePending(*FCamPending, CameraInfo); });
    ZNMessages->RegisterMessageHandler2(this, ZNM_TRAFFICSEND,
                                        [this](win::TMessage&) { TakePending(*FSendPending, SenderInfo); });
    ZNMessages->RegisterMessageHandler2(this, ZNM_TRAFFICRECV,
                                        [this](win::TMessage&) { TakePending(*FRecvPending, ReceivedInfo); });
    FMessagesRegistered = true;
  }
  const vcl::TColor colours[] = {vcl::clRed, vcl::clGreen, vcl::clBlue};
  // Paired by index with the colours: sender red, receiver green, camera blue.
  TZNTraficInfo* infos[] = {&SenderInfo, &ReceivedInfo, &CameraInfo};
  for (int i = 0; i < 3; ++i) {
    TZNTraficInfo& info = *infos[i];
    Clear(info);
    info.lblTotal = new vcl::TLabel(this);
    info.lblTotal->SetSubComponent(true);
    info.lblTotal->SetCaption("");
    info.lblTotal->SetLeft(5);
    info.lblTotal->SetParent(pnl);
    info.lblTotal->SetEnabled(run);
    info.pbGraphic = new vcl::TPaintBox(this);
    info.pbGraphic->SetSubComponent(true);
    info.pbGraphic->SetParent(this);
    info.pbGraphic->OnPaint = [this](vcl::TObject* Sender) { PaintChart(Sender); };
    info.pbGraphic->SetEnabled(run);
    info.pbGraphic->SetColor(vcl::clBlack);
    info.Color = colours[i];
  }
  UpdateCaptions();
  ResizePaintbox(true);
}

TZNTrafficMeter::~TZNTrafficMeter() {
  if (FPeriodHeld) win::timeEndPeriod(TimeCaps.wPeriodMin);
  // Going through the setters removes both the hook and the free notification, so no source keeps
  // a callback to this meter.
  SetSender(nullptr);
  SetReceiver(nullptr);
  SetCamera(nullptr);
  // From here on ResizePaintbox returns at once, so a late size message does not touch children
  // that are being torn down.
  FDestroying = true;
  if (FMessagesRegistered && ZNMessages != nullptr) ZNMessages->UnRegister2(this);
  // The labels, paint boxes and panel are owned components and go with the meter.
}

// A bound source that is being destroyed is unbound here, so its pointer does not dangle.
void TZNTrafficMeter::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TCustomControl::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  if (AComponent == FSender)
    SetSender(nullptr);
  else if (AComponent == FReceiver)
    SetReceiver(nullptr);
  else if (static_cast<vcl::TComponent*>(FCamera) == AComponent)
    SetCamera(nullptr);
}

// The hook owns a share of the counter, so a call still running after a rebind writes to live
// memory. The meter's address serves merely as the message target and is not dereferenced in the
// hook.
TZNDataReadDebugEvent TZNTrafficMeter::MakeHook(uint32_t Msg, std::shared_ptr<TPending> Pending) {
  const vcl::TObject* target = this;
  return [Msg, Pending = std::move(Pending), target](vcl::TObject*, int64_t Size, const std::string&) {
    if (Size <= 0) return;
    // fetch_add returns the value before the addition, so just the call that lifts the counter
    // from zero posts. Blocks of 1000, 500 and 700 bytes arriving before the handler runs cause
    // one message, which takes 2200.
    if (Pending->Bytes.fetch_add(Size) == 0 && ZNMessages != nullptr) ZNMessages->PostMessage2(target, Msg, 0, 0);
  };
}

void TZNTrafficMeter::TakePending(TPending& Pending, TZNTraficInfo& Info) {
  // Reading and zeroing are one atomic step: bytes added later see zero and post a new message, so
  // none are lost or counted twice.
  const int64_t bytes = Pending.Bytes.exchange(0);
  if (bytes > 0) ProcData(bytes, Info);
}

void TZNTrafficMeter::SetSender(TCustomZNSender* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FSender) return;
  if (FSender != nullptr) {
    FSender->RemoveFreeNotification(this);
    FSender->SetDebugDataSend(nullptr);
  }
  FSender = Value;
  // Bytes of the old binding that were not accounted yet belong to nobody now.
  FSendPending = std::make_shared<TPending>();
  if (Value != nullptr) {
    Value->FreeNotification(this);
    Value->SetDebugDataSend(MakeHook(ZNM_TRAFFICSEND, FSendPending));
  }
  Clear(SenderInfo);
  ResizePaintbox(true);
}

void TZNTrafficMeter::SetReceiver(TCustomZNReceiver* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FReceiver) return;
  if (FReceiver != nullptr) {
    FReceiver->RemoveFreeNotification(this);
    FReceiver->SetDebugDataRead(nullptr);
  }
  FReceiver = Value;
  FRecvPending = std::make_shared<TPending>();
  if (Value != nullptr) {
    Value->FreeNotification(this);
    // This hook gets the counter made just above; the old hook, should it still fire, adds to one
    // that the handler no longer reads.
    Value->SetDebugDataRead(MakeHook(ZNM_TRAFFICRECV, FRecvPending));
  }
  Clear(ReceivedInfo);
  ResizePaintbox(true);
}

void TZNTrafficMeter::SetCamera(TZNCamera* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FCamera) return;
  if (FCamera != nullptr) {
    FCamera->RemoveFreeNotification(this);
    FCamera->SetDebugDataRead(nullptr);
  }
  FCamera = Value;
  FCamPending = std::make_shared<TPending>();
  if (Value != nullptr) {
    Value->FreeNotification(this);
    Value->SetDebugDataRead(MakeHook(ZNM_TRAFFICCAMERA, FCamPending));
  }
  Clear(CameraInfo);
  ResizePaintbox(true);
}

void TZNTrafficMeter::SetLanguage(TZNXLanguage Value) {
  if (Value == FLanguage) return;
  FLanguage = Value;
  // Changes the stored prefixes; the label text itself is rebuilt at the next ProcData.
  UpdateCaptions();
  ResizePaintbox(true);
}

void TZNTrafficMeter::UpdateCaptions() {
  SenderInfo.Caption = ZNXGetMessage(FLanguage, znxmSenderSent) + " ";
  ReceivedInfo.Caption = ZNXGetMessage(FLanguage, znxmReceiverReceived) + " ";
  CameraInfo.Caption = ZNXGetMessage(FLanguage, znxmCameraReceived) + " ";
}

void TZNTrafficMeter::Clear(TZNTraficInfo& Info) {
  Info.DataSize.fill(0);
  Info.ChartSize = 0;
  Info.ChartIndex = 0;
  // The starting full scale of the chart. It must not be zero because PaintChart divides by it,
  // and it keeps light traffic from filling the whole height.
  Info.MaxDataSize = 60000;
  Info.BPS = 0;
  Info.TotalSize = 0;
}

void TZNTrafficMeter::ProcData(int64_t Size, TZNTraficInfo& Info) {
  const int64_t now = ZNXGetTickCount();
  bool closed = false;
  // There is no timer: a bucket closes when data arrives at least 2000 ms after the last close, so
  // an idle source adds no empty columns.
  if (now - Info.UpdateTime >= kBucketMs) {
    // A closed bucket of 409600 bytes shows as 200 Kb/sec.
    Info.BPS = Info.DataSize[Info.ChartIndex] / 2048;
    if (Info.ChartSize < TZNTraficInfo::kBuckets) ++Info.ChartSize;
    // The ring grows before it wraps. From a cleared state the size becomes 1 and the index
    // returns to 0, then 2 and 1, then 3 and 2; once kBuckets is reached, the index wraps to 0 and
    // overwrites the oldest bucket.
    if (++Info.ChartIndex == Info.ChartSize) Info.ChartIndex = 0;
    Info.DataSize[Info.ChartIndex] = 0;
    Info.UpdateTime = now;
    closed = true;
  }
  // A bucket saturates instead of turning negative.
  int32_t& bucket = Info.DataSize[Info.ChartIndex];
  bucket = static_cast<int32_t>(std::min<int64_t>(int64_t{bucket} + std::max<int64_t>(Size, 0),
                                                  std::numeric_limits<int32_t>::max()));
  // The scale grows with the largest bucket and falls back only in Clear, so no column rises above
  // the chart.
  if (bucket > Info.MaxDataSize) Info.MaxDataSize = bucket;
  Info.TotalSize += Size;
  std::string text = Info.Caption + std::to_string(Info.BPS) + " Kb/sec, " + ZNXGetMessage(FLanguage, znxmTotal) + ": ";
  // Exactly 1048576 bytes still reads 1024 Kb; 5000000 bytes reads 4 Mb, since the division
  // truncates.
  if (Info.TotalSize > 1048576)
    text += std::to_string(Info.TotalSize / 1048576) + " Mb";
  else
    text += std::to_string(Info.TotalSize / 1024) + " Kb";
  if (Info.lblTotal != nullptr) Info.lblTotal->SetCaption(text);
  // The label changes with each batch, but the columns move only when a bucket closes.
  if (closed && Info.pbGraphic != nullptr) Info.pbGraphic->Invalidate();
}

void TZNTrafficMeter::PaintChart(vcl::TObject* Sender) {
  TZNTraficInfo* info = Sender == SenderInfo.pbGraphic     ? &SenderInfo
                        : Sender == ReceivedInfo.pbGraphic ? &ReceivedInfo
                                                           : &CameraInfo;
  vcl::TPaintBox* box = info->pbGraphic;
  vcl::TCanvas* c = box->GetCanvas();
  const vcl::TRect r = box->GetClientRect();
  ZNXSetBrushStyle(c, znxbsSolid);
  ZNXSetBrushColor(c, box->GetColor());
  ZNXFillRect(c, r);
  ZNXSetPenStyle(c, znxpsSolid);
  ZNXSetPenColor(c, vcl::clWhite);
  ZNXSetPenThickness(c, 2);
  ZNXDrawLine(c, r.Left, r.Bottom - 3, r.Right, r.Bottom - 3);
  ZNXSetPenColor(c, info->Color);
  // The newest bucket goes at the right edge and older ones to its left, until the ring or the
  // width is used up.
  int32_t x = r.Right - r.Left - 1;
  int32_t i = info->ChartIndex;
  const double scale = r.Bottom - r.Top - 6;
  for (int32_t n = 0; n < info->ChartSize && x >= 0; ++n) {
    const int32_t v = info->DataSize[i];
    // In a box 106 pixels high the scale is 100, so 30000 bytes against a maximum of 60000 run
    // from 52 down to 102, just above the white base line. Multiplying by a double avoids integer
    // overflow.
    if (v != 0) ZNXDrawLine(c, x, Nearest(r.Bottom - 4 - v * scale / info->MaxDataSize), x, box->GetHeight() - 4);
    --x;
    // Stepping back from index 0 lands on the last used entry, which in a full ring is the next
    // older bucket.
    if (--i < 0) i = info->ChartSize - 1;
  }
}

void TZNTrafficMeter::ResizePaintbox(bool UpdateFont) {
  // The camera's paint box is created last, so a null there means that the constructor is still
  // building the children.
  if (FDestroying || ComponentState().Contains(vcl::csDestroying) || CameraInfo.pbGraphic == nullptr) return;
  TZNTraficInfo* infos[] = {&SenderInfo, &ReceivedInfo, &CameraInfo};
  const bool bound[] = {FSender != nullptr, FReceiver != nullptr, FCamera != nullptr};
  if (UpdateFont)
    for (TZNTraficInfo* info : infos) {
      // The font comes first, because replacing it afterwards would undo the colour and charset.
      info->lblTotal->SetFont(GetFont());
      info->lblTotal->GetFont()->SetColor(info->Color);
      ZNXSetCharset(info->lblTotal->GetFont(), ZNXGetCharset(FLanguage));
    }
  // Labels of bound sources stack with 3-pixel gaps, and the final value becomes the panel height:
  // two labels 13 high sit at 3 and 19 and give 35.
  int32_t top = 3;
  int visible = 0;
  for (int i = 0; i < 3; ++i) {
    infos[i]->pbGraphic->SetVisible(bound[i]);
    infos[i]->lblTotal->SetVisible(bound[i]);
    if (!bound[i]) {
      infos[i]->pbGraphic->SetBounds(1, 1, 1, 1);
      continue;
    }
    ++visible;
    infos[i]->lblTotal->SetTop(top);
    top += infos[i]->lblTotal->GetHeight() + 3;
  }
  pnl->SetWidth(GetWidth());
  pnl->SetHeight(top);
  const int32_t ph = pnl->GetHeight();
  const int32_t h = GetHeight();
  int32_t y = ph;
  int placed = 0;
  for (int i = 0; i < 3; ++i) {
    if (!bound[i]) continue;
    ++placed;
    int32_t height;
    if (visible == 1)
      height = h - (pnl->GetTop() + ph);
    else if (placed < visible)
      height = (h - ph) / visible;
    else
      height = h - y;
    infos[i]->pbGraphic->SetBounds(pnl->GetLeft(), y, pnl->GetWidth(), height);
    y += height;
  }
  for (TZNTraficInfo* info : infos) info->pbGraphic->Invalidate();
}

void TZNTrafficMeter::WMSize(win::TMessage& Message) {
  vcl::TCustomControl::WMSize(Message);
  ResizePaintbox(true);
}

void TZNTrafficMeter::Resize() {
  vcl::TCustomControl::Resize();
  // Geometry only; the fonts are left as they are.
  ResizePaintbox(false);
}
