#pragma once
// What the tests of the camera's frame pipeline and stream threads share: JPEG pictures whose
// colour tells their index, consumers that record what they get, and a camera stand-in that owns a
// real pipeline and implements what the stream threads use of a camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCamThreads.h"
#include "camera/ZNUThreads.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaSource.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"
#include "tests/support/Pump.h"

namespace pipeline_test {

// ---- Pictures -----------------------------------------------------------------------------------

// The colour of picture Index: each of B, G, R carries four bits of the index in the middle of a
// band of 16, so that JPEG's small errors never change the index read back.
inline uint32_t ColourOf(int Index) {
  const uint32_t r = 16u * (static_cast<uint32_t>(Index) % 16u) + 8u;
  const uint32_t g = 16u * ((static_cast<uint32_t>(Index) / 16u) % 16u) + 8u;
  const uint32_t b = 16u * ((static_cast<uint32_t>(Index) / 256u) % 16u) + 8u;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The index a pixel of such a picture stands for.
inline int IndexOf(uint32_t Pixel) {
  const int r = static_cast<int>((Pixel >> 16) & 0xFF) / 16;
  const int g = static_cast<int>((Pixel >> 8) & 0xFF) / 16;
  const int b = static_cast<int>(Pixel & 0xFF) / 16;
  return r + 16 * g + 256 * b;
}

inline int IndexOf(const TZNXBitmap* Frame) {
  if (Frame == nullptr || Frame->IsEmpty()) return -1;
  return IndexOf(Frame->ScanLine(Frame->GetHeight() / 2)[Frame->GetWidth() / 2]);
}

// A solid frame of picture Index.
inline std::unique_ptr<TZNXBitmap> FrameOf(int Index, int Width = 64, int Height = 48) {
  auto frame = std::make_unique<TZNXBitmap>(Width, Height);
  std::fill(frame->Data.begin(), frame->Data.end(), ColourOf(Index));
  return frame;
}

// Picture Index as a JPEG of the library's own encoder.
inline std::vector<uint8_t> JpegOf(int Index, int Width = 64, int Height = 48, int Quality = 90) {
  TZNImageWrapper wrapper;
  wrapper.GetBitmap()->AssignZNXBitmap(FrameOf(Index, Width, Height).get());
  vcl::TMemoryStream stream;
  if (!wrapper.SaveToStream(&stream, nullptr, Quality)) return {};
  const uint8_t* p = stream.Memory();
  return std::vector<uint8_t>(p, p + stream.GetSize());
}

// The JPEG with an EXIF block that embeds Thumbnail (a whole JPEG of its own) right after its
// start marker.
inline std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& Jpeg, const std::vector<uint8_t>& Thumbnail) {
  static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  const size_t length = sizeof kExif + Thumbnail.size() + 2;
  std::vector<uint8_t> out(4 + length + (Jpeg.size() - 2));
  uint8_t* p = out.data();
  *p++ = 0xFF;
  *p++ = 0xD8;
  *p++ = 0xFF;
  *p++ = 0xE1;
  *p++ = static_cast<uint8_t>(length >> 8);
  *p++ = static_cast<uint8_t>(length);
  std::memcpy(p, kExif, sizeof kExif);
  p += sizeof kExif;
  std::memcpy(p, Thumbnail.data(), Thumbnail.size());
  p += Thumbnail.size();
  std::memcpy(p, Jpeg.data() + 2, Jpeg.size() - 2);
  return out;
}

// ---- Consumers ----------------------------------------------------------------------------------

// The calls every consumer makes, in order, across all consumers of a test.
class TCallLog {
 public:
  void Add(const std::string& Who, int Index) {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.push_back(Who + ":" + std::to_string(Index));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FCalls;
};

// A consumer's record of the frames it got: index, size, the time of the call and its thread.
struct TFrameRecord {
  int Index;
  int Width;
  int Height;
  std::chrono::steady_clock::time_point At;
  std::thread::id Thread;
};

class TFrameRecorder {
 public:
  void Record(const TZNXBitmap* Frame) {
    std::lock_guard<std::mutex> lock(FLock);
    FFrames.push_back({IndexOf(Frame), Frame ? Frame->GetWidth() : 0, Frame ? Frame->GetHeight() : 0,
                       std::chrono::steady_clock::now(), std::this_thread::get_id()});
  }
  std::vector<TFrameRecord> Frames() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFrames;
  }
  std::vector<int> Indexes() const {
    std::vector<int> out;
    for (const TFrameRecord& f : Frames()) out.push_back(f.Index);
    return out;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFrames.size();
  }

 private:
  mutable std::mutex FLock;
  std::vector<TFrameRecord> FFrames;
};

class TFakeView : public vcl::TComponent, public IZNCamViewer, public TFrameRecorder {
 public:
  TFakeView(std::string Name, TCallLog* Log) : vcl::TComponent(nullptr), FName(std::move(Name)), FLog(Log) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Bmp, const vcl::TGUID&, uint16_t, bool FromCamera) override {
    if (FLog) FLog->Add(FName, IndexOf(Bmp));
    FromCameraSeen = FromCamera;
    Record(Bmp);
    if (OnFrame) OnFrame(Bmp);
  }
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return FullScreen.load(); }

  std::atomic<bool> FullScreen{false};
  std::atomic<bool> FromCameraSeen{false};
  std::function<void(TZNXBitmap*)> OnFrame;

 private:
  std::string FName;
  TCallLog* FLog;
};

// A sender that scribbles on the frame it is lent, as a converting sender may.
class TFakeSender : public TCustomZNSender, public TFrameRecorder {
 public:
  TFakeSender(std::string Name, TCallLog* Log) : TCustomZNSender(nullptr), FName(std::move(Name)), FLog(Log) {}
  void SenderGetImage(vcl::TObject*, TZNImageWrapper* Image, const vcl::TGUID&, uint16_t) override {
    TZNXBitmap* frame = Image->GetBitmap();
    if (FLog) FLog->Add(FName, IndexOf(frame));
    Record(frame);
    std::fill(frame->Data.begin(), frame->Data.end(), 0u);
  }
  void SenderGetAudio(vcl::TObject*, vcl::TMemoryStream*, int32_t, const vcl::TGUID&, uint16_t, int64_t, uint32_t,
                      int32_t, TZNBitsPerSample, int32_t) override {}
  int64_t GetTickCountSinceStart() override { return 0; }

 private:
  std::string FName;
  TCallLog* FLog;
};

class TFakeRecorder : public vcl::TComponent, public IZNCamRecorder, public TFrameRecorder {
 public:
  TFakeRecorder(std::string Name, TCallLog* Log) : vcl::TComponent(nullptr), FName(std::move(Name)), FLog(Log) {}
  void RecorderGetImage(vcl::TObject*, TZNXBitmap* Bitmap, const vcl::TGUID&, uint16_t) override {
    if (FLog) FLog->Add(FName, IndexOf(Bitmap));
    Record(Bitmap);
  }
  void RecorderGetAudio(vcl::TObject*, vcl::TMemoryStream*, int32_t, const vcl::TGUID&, uint16_t, int64_t, uint32_t,
                        int32_t, TZNBitsPerSample, int32_t) override {}

 private:
  std::string FName;
  TCallLog* FLog;
};

// ---- A camera stand-in ----------------------------------------------------------------------------

// Owns the consumer lists and a real pipeline; implements what the stream threads use of a camera,
// with what they report kept for the test.
class TFakeCamera : public vcl::TComponent, public IZNCameraOwner {
 public:
  TFakeCamera() : vcl::TComponent(nullptr), Proxy(nullptr) {
    Pipeline = new TZNGetData(this, &Views, &Senders, &Recorders, vcl::TGUID{}, 8912);
    // Set once: the stream threads' InitGetDataThread runs on their own thread while the decoder
    // may still be calling this on the main thread.
    Pipeline->Decode->OnStartVideoStream = [this](vcl::TObject*) { ++StartNotices; };
  }
  ~TFakeCamera() override {
    ZNXFreeThread(Pipeline);
  }

  // ---- IZNThreadErrorOwner
  TZNCamErrorEvent GetOnError() const override {
    return [this](vcl::TObject*, TZNCamErrorSource Source, int32_t Code, const std::string& Text, bool& Critical) {
      std::lock_guard<std::mutex> lock(FLock);
      FErrors.push_back({Source, Code, Text, Critical});
      if (MakeCritical) Critical = true;
    };
  }
  // ---- IZNCameraOwner
  TZNGetData* GetDataThread() override { return Pipeline; }
  void StartGetDataThread() override {
    if (!FStarted.exchange(true)) {
      InitGetDataThread();
      Pipeline->Run();
    }
  }
  void InitGetDataThread() override { Pipeline->Decode->isStartVideo = false; }
  void ResetAbort() override { ++ResetAborts; }
  const TZNProxyProperty* GetProxyProperty() override { return &Proxy; }
  TZNTimeOut GetMJPEGTimeOut() override { return TimeOut; }
  int32_t GetRTSPPort() override { return 554; }
  bool GetLoginPrompt() override { return LoginPrompt; }
  TZNOnLoginEvent GetOnLogin() override { return OnLogin; }
  TZNOnLoginFailedEvent GetOnLoginFailed() override {
    return [this](vcl::TObject*, const std::string& URL) {
      std::lock_guard<std::mutex> lock(FLock);
      FLoginFailed.push_back(URL);
    };
  }
  bool ShowLoginDialog(const std::string&, std::string&, std::string&) override { return false; }
  void DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName, std::string& APassword,
                  bool& Proceed) override {
    ++LoginPrompts;
    if (OnLogin) {
      Proceed = true;
      OnLogin(Sender, Realm, AUserName, APassword, Proceed);
    } else {
      Proceed = false;
    }
  }
  bool CanOutputFrames() override { return Pipeline->Decode->paint->CanOutput(); }
  void CamDrawImage(TZNXBitmap* Image, double Time) override {
    if (Pipeline->Decode->paint->Latency.load() != 0) {
      Pipeline->Decode->paint->AddToBuffer(Image, Time);
    } else {
      Pipeline->Decode->paint->OutputImageProtected(Image, Time);
    }
  }

  // A manual proxy on 127.0.0.1:Port with these credentials.
  void UseProxy(int32_t Port, const std::string& User, const std::string& Pass) {
    Proxy.SetProxyMode(znxManualSettings);
    Proxy.SetHost("127.0.0.1");
    Proxy.SetPort(Port);
    Proxy.SetUsername(User);
    Proxy.SetPassword(Pass);
  }

  // Registration as the camera does it: under the draw stage's display lock.
  void Register(TZNConsumerList& List, vcl::TComponent* Consumer) {
    Pipeline->Decode->paint->LockDisplay();
    List.Add(Consumer);
    Pipeline->Decode->paint->UnlockDisplay();
  }
  void Unregister(TZNConsumerList& List, vcl::TComponent* Consumer) {
    Pipeline->Decode->paint->LockDisplay();
    List.Remove(Consumer);
    Pipeline->Decode->paint->UnlockDisplay();
  }

  struct TError {
    TZNCamErrorSource Source;
    int32_t Code;
    std::string Text;
    bool Critical;
  };
  std::vector<TError> Errors() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FErrors;
  }
  std::vector<int32_t> ErrorCodes() const {
    std::vector<int32_t> out;
    for (const TError& e : Errors()) out.push_back(e.Code);
    return out;
  }
  size_t CountErrors(int32_t Code) const {
    size_t n = 0;
    for (const TError& e : Errors()) n += e.Code == Code ? 1 : 0;
    return n;
  }
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(FLock);
    FErrors.clear();
  }
  std::vector<std::string> LoginFailed() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLoginFailed;
  }

  TZNConsumerList Views;
  TZNConsumerList Senders;
  TZNConsumerList Recorders;
  TZNGetData* Pipeline = nullptr;
  TZNProxyProperty Proxy;
  TZNTimeOut TimeOut = zntShort;
  bool LoginPrompt = false;
  TZNOnLoginEvent OnLogin;
  std::atomic<bool> MakeCritical{false};
  std::atomic<int> StartNotices{0};
  std::atomic<int> ResetAborts{0};
  std::atomic<int> LoginPrompts{0};

 private:
  mutable std::mutex FLock;
  mutable std::vector<TError> FErrors;
  std::vector<std::string> FLoginFailed;
  std::atomic<bool> FStarted{false};
};

// A self-freeing stream thread, stopped at the end of the scope when it still runs. The thread's
// OnTerminate clears the variable (as the camera's completion handler does) and keeps its result.
template <class T>
class TThreadHolder {
 public:
  explicit TThreadHolder(T* Thread) : FThread(Thread) {
    FThread->OnTerminate = [this](vcl::TObject*) {
      Result = FThread->FTResult.load();
      ErrCode = FThread->GetErrCode();
      FThread = nullptr;
    };
  }
  ~TThreadHolder() { Stop(); }
  void Stop() {
    if (FThread) ZNXTerminateThreadAndWaitForFreeing(FThread, 50);
  }
  T* operator->() const { return FThread; }
  T* Get() const { return FThread; }
  bool Ended() const { return FThread == nullptr; }
  // Services the main thread until the thread has ended.
  bool WaitEnd(uint32_t TimeoutMs = 10000) {
    return PumpUntil([this] { return FThread == nullptr; }, TimeoutMs);
  }

  bool Result = false;
  int32_t ErrCode = 0;

 private:
  T* FThread;
};

}  // namespace pipeline_test
