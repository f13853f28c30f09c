#pragma once
// One-shot camera threads: the base of every identification, preparation and settings worker, the
// worker that sends one settings request, the worker that reads a camera's whole configuration
// once its make is known, the make detectors, the camera-table probes with their pool, and the
// search that combines them.
//
// Each worker lives for one job. The camera creates it suspended, keeps a reference, starts it,
// and either waits for it (WaitFinish, servicing the main thread) and frees it, or lets it free
// itself after its completion handler (OnTerminate, on the main thread) ran; which of the two is
// decided when it starts. Abort makes a request in progress give up and the result False.
//
// The detectors and probes write nothing into the camera: each keeps what it found (make, access
// level, protocol version, D-Link model group, the URL that answered) for whoever started it to
// read once it has finished. The search applies its results to the camera on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCamera.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/ThreadSafety.h"

class TZNBaseCamThread : public TZNBaseThread {
 public:
  // Created suspended, both flags False.
  explicit TZNBaseCamThread(IZNCamera* AOwner);

  // Terminate, then the abort flag.
  void Abort() override;

  IZNCamera* GetOwnerCamera() const { return FOwner; }
  bool GetResult() const { return FTResult.load(); }
  bool IsAborted() const { return FTAbort.load(); }
  // The abort flag, handed to every request the worker makes.
  std::atomic<bool>* AbortFlag() { return &FTAbort; }

 protected:
  const TZNNotOwned<IZNCamera> FOwner;
  std::atomic<bool> FTAbort{false};
  std::atomic<bool> FTResult{false};
};

// Sends one settings request (the camera's ExecuteURL); the camera's completion handler reads its
// group and result.
class TSetPropertyThread : public TZNBaseCamThread {
 public:
  TSetPropertyThread(IZNCamera* AOwner, const std::string& URL, TZNCamPropertyGroup Group);
  ~TSetPropertyThread() override;

  TZNCamPropertyGroup CameraProperty;
  const std::string CMDURL;
  // Whether the camera reads the group back when the write succeeded (decided when it was asked).
  bool ReadBack = true;

 protected:
  void Execute() override;
};

// Reads the camera's configuration for one make, chosen from Types in the precedence Foscam (its
// protocol version by ProtocolVersion), Panasonic, D-Link, Axis, Mobotix, through the vendor
// interface's preparation. Does nothing when aborted, when the user's access level is uaNone, or
// when no make of Types has a preparation. Its result is True when a preparation ran to its end
// without being aborted and reported success.
class TPrepareThread : public TZNBaseCamThread {
 public:
  TPrepareThread(IZNCamera* AOwner, TZNCameraTypes CameraTypes, TZNProtocolVersion ProtocolVersion);
  ~TPrepareThread() override;

  TZNCameraTypes GetIPCameraTypes() const { return FIPCameraTypes; }
  TZNProtocolVersion GetProtocolVersion() const { return FProtocolVersion; }

 protected:
  void Execute() override;

 private:
  const TZNCameraTypes FIPCameraTypes;
  const TZNProtocolVersion FProtocolVersion;
};

// ---------------------------------------------------------------------------------------------
// Make detectors
// ---------------------------------------------------------------------------------------------

// The base of the make detectors: the address they ask (IP and Port; Port 0 or 80 puts no port in
// the URLs, and a URL without one goes to the camera's CameraPort) and what they found. Every
// request goes through the camera's ExecuteStr (or its Motion-JPEG probe) with the camera's
// credentials and connection settings and this worker's abort flag; replies are compared in lower
// case. The result is whether the make was found (and the worker neither aborted nor terminated).
// The access level climbs from uaNone step by step while the camera keeps answering; a step is
// taken only while the worker is not aborted and the reply it tests is not empty.
class TCamThread : public TZNBaseCamThread {
 public:
  TCamThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);

  const std::string& GetIP() const { return FIP; }
  uint16_t GetPort() const { return FPort; }
  // The protocol version the make speaks: znpvVer1 unless the detector knows better.
  virtual TZNProtocolVersion GetProtocolVersion() const { return znpvVer1; }
  // The access level the configured user was graded (uaNone when the make was not found).
  TZNUserAccess GetUserAccess() const { return FUserAccess.load(); }

 protected:
  // "http://" host[":" port].
  std::string HostURL() const;
  // The lower-cased body of a GET (empty when refused, unanswered or aborted).
  std::string Request(const std::string& URL);
  // Whether the next step may be taken on Reply.
  bool CanStep(const std::string& Reply) const { return !Reply.empty() && !FTAbort.load(); }
  bool Stopped() const { return FTAbort.load() || Terminated(); }

  const std::string FIP;
  const uint16_t FPort;
  std::atomic<TZNUserAccess> FUserAccess{uaNone};
};

// Foscam: protocol 1 (get_status answers "sys_ver="), else protocol 1.2 (the root page's title
// "IPCam Client" or "Foscam").
class TIsFoscamThread : public TCamThread {
 public:
  TIsFoscamThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);
  ~TIsFoscamThread() override;
  TZNProtocolVersion GetProtocolVersion() const override { return FProtocolVersion.load(); }

 protected:
  void Execute() override;
  bool IsFoscam_1();
  bool IsFoscam_1_2();

 private:
  std::atomic<TZNProtocolVersion> FProtocolVersion{znpvVer1};
};

// Panasonic: the pan/tilt page; visitors see its resolution links, operators its direction links.
class TIsPanasonicThread : public TCamThread {
 public:
  TIsPanasonicThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);
  ~TIsPanasonicThread() override;

 protected:
  void Execute() override;
  bool IsPanasonic();
};

// D-Link: the device page (or the parameter list) names the product; its model group (1 to 6, 0
// for a model in none) decides the snapshot path that grades a visitor.
class TIsDLinkThread : public TCamThread {
 public:
  TIsDLinkThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);
  ~TIsDLinkThread() override;
  // The model group found; 0 until then, and for a model in none of the groups.
  int32_t GetDLinkModelIndex() const { return FDLinkModelIndex.load(); }

 protected:
  void Execute() override;
  bool IsDLink();

 private:
  std::atomic<int32_t> FDLinkModelIndex{0};
};

// Axis: the parameter list ("view/param", else "param") holds "properties.".
class TIsAxisThread : public TCamThread {
 public:
  TIsAxisThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);
  ~TIsAxisThread() override;

 protected:
  void Execute() override;
  bool IsAxis();
};

// Mobotix: the click control lists "moverel" (uaOperator), else the make's Motion-JPEG URL
// answers with a picture (uaPresent).
class TIsMobotixThread : public TCamThread {
 public:
  TIsMobotixThread(IZNCamera* AOwner, const std::string& IP, uint16_t Port);
  ~TIsMobotixThread() override;

 protected:
  void Execute() override;
  bool IsMobotix();
};

// ---------------------------------------------------------------------------------------------
// Camera-table probes
// ---------------------------------------------------------------------------------------------

// Probes one camera-table URL: URL (a template when created) is filled in from the camera's
// settings (PrepareURL); an "http://" URL must serve JPEG or Motion-JPEG (the camera's probe), an
// "rtsp://" one must answer OPTIONS and DESCRIBE with 200 or 401; anything else fails without a
// request. Models and Devices are set by the creator before the start and handed back with the
// result; URL holds the filled-in URL once the probe has finished.
class TIsCamDeviceThread : public TZNBaseCamThread {
 public:
  TIsCamDeviceThread(IZNCamera* AOwner, const std::string& URL);
  ~TIsCamDeviceThread() override;

  std::string URL;
  std::string Models;
  TZNCameraTypes Devices;

 protected:
  void Execute() override;
};

// Walks one camera table (the Motion-JPEG table for znvfMJPEG, else the H.264 table) in order,
// probing the rows whose makes meet CameraTypes (every row when it holds znctUnknown) with a pool
// of min(glZNInetMaxConnect, the camera's MaxCameraSearchThreadCount) probe threads. The first
// probe found to succeed while the walk goes on wins and the probes still running are aborted;
// when the walk ended without a winner, the probes left are waited for and the one in the highest
// slot that succeeded wins. A pool of size 0 probes nothing. The result is whether a URL was found.
class TIsCamDevicesThread : public TZNBaseCamThread {
 public:
  TIsCamDevicesThread(IZNCamera* AOwner, TZNCameraTypes CameraTypes, TZNVideoFormat VideoFormat);
  ~TIsCamDevicesThread() override;

  // Also aborts every probe of the pool.
  void Abort() override;

  const TZNCameraTypes CameraTypes;
  const TZNVideoFormat VideoFormat;
  // The result once finished: the filled-in URL that answered, its row's models text and makes
  // (all empty when none answered).
  std::string URL;
  std::string Models;
  TZNCameraTypes Devices;

 protected:
  void Execute() override;
  void IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& ADevices, std::string& AModels, std::string& AURL);

 private:
  bool StopWalking() const { return FTAbort.load() || Terminated(); }
  // The slot of a finished probe, searched from slot 0 on, waiting up to 1000 ms at a time for
  // one to finish; -1 when the walk is to stop.
  int32_t WaitForSlot();
  // Frees the probe in Slot; when it succeeded and Take is set, its URL, models and makes become
  // the result.
  void FreeSlot(std::size_t Slot, bool Take, TZNCameraTypes& ADevices, std::string& AModels, std::string& AURL);

  // Guards the slots against Abort from another thread: this thread changes them only under it
  // and reads them without it.
  vcl::TMutex FPoolLock;
  std::vector<TIsCamDeviceThread*> FSlots;
};

// ---------------------------------------------------------------------------------------------
// The camera search
// ---------------------------------------------------------------------------------------------

// Identifies the camera that its owner points at with CameraHost and CameraPort: checks that the
// host answers (a HEAD request), runs the make detectors of the makes wanted in parallel, probes
// the camera tables when no make answered, and, when a make was found, reads the camera's
// configuration with a preparation thread. Its sub-threads are its own: it creates, starts, waits
// for and frees each itself, and never runs the table pool beside the detectors.
//
// What it found goes into the camera on the main thread (through Synchronize): the user's access
// level uaNone when the search begins; at its end the makes found (also when none was), the
// access level, protocol version and (when the D-Link detector ran) the model group of the first
// make found in the order Foscam, Panasonic, D-Link, Axis, Mobotix, and after a table hit the URL
// that answered with CameraHost empty, CameraPort 0 and the row's models as the alias (when the
// settings model takes aliases from the camera). The protocol version is stored only when the
// search was not aborted. The result: a make was found and the search was neither aborted nor
// terminated.
class TSearchCameraThread : public TZNBaseCamThread {
 public:
  // CameraTypes: the makes wanted (empty: all); ProtocolVersion: the camera's, replaced by the
  // detectors' answer; VideoFormat: the table of the fallback (znvfMJPEG: the Motion-JPEG table,
  // anything else the H.264 table).
  TSearchCameraThread(IZNCamera* AOwner, TZNCameraTypes CameraTypes, TZNProtocolVersion ProtocolVersion,
                      TZNVideoFormat VideoFormat);
  ~TSearchCameraThread() override;

  // Terminate and the abort flag, then Abort of every running detector and of the table pool. A
  // preparation that runs goes on: the search ends after it. Any thread.
  void Abort() override;
  // For stopping the search for good (the camera going away): also aborts a running preparation.
  // WaitFinish with DoAbort and ZNXFreeThread call it before Abort. Any thread.
  void StopThread() override;
  // Waits (servicing the main thread when called there) until every sub-thread still referenced
  // has finished; True. Any thread.
  bool WaitStopCamera();

  const TZNVideoFormat VideoFormat;
  const TZNCameraTypes CameraTypes;
  TZNProtocolVersion GetProtocolVersion() const { return FProtocolVersion.load(); }
  // What the search found, once finished: the makes, and after a table hit its URL and models.
  TZNCameraTypes GetFoundTypes() const;
  std::string GetFoundURL() const;
  std::string GetFoundModels() const;

 protected:
  void Execute() override;
  bool SearchCamera(TZNCameraTypes Types);
  TZNCameraTypes SearchCameraToIP(TZNCameraTypes Types, const std::string& IP, uint16_t Port,
                                  TZNProtocolVersion& ProtocolVersion);
  // Each creates the make's detector for (IP, Port) and starts it. Without Wait: False at once
  // (the detector runs on). With Wait: waits for it, takes its result and protocol version, frees
  // it and returns the result.
  bool IsFoscam(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  bool IsPanasonic(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  bool IsDLink(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  bool IsAxis(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  bool IsMobotix(const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  // The table pool for Types and VideoFormat; Devices is left as it is when nothing answered.
  void IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& Devices, std::string& Models, std::string& URL);
  // Reads the identified camera's configuration (only while CameraHost is not empty).
  void Prepare();

 private:
  struct TFound {
    TZNCameraTypes Types;
    TZNUserAccess Access = uaNone;
    bool DLinkRan = false;
    int32_t DLinkModelIndex = 0;
    std::string URL;
    std::string Models;
  };
  template <class T>
  bool RunDetector(T*& Field, const std::string& IP, uint16_t Port, TZNProtocolVersion& ProtocolVersion, bool Wait);
  // Stores a new sub-thread into its field (aborting it at once when AbortIf is already set) and
  // starts it.
  template <class T>
  void StartSub(T*& Field, T* Thread, const std::atomic<bool>& AbortIf);
  // Clears the field under the lock, then frees the thread.
  template <class T>
  void FreeSub(T*& Field);
  TCamThread* Detector(int32_t Index) const;
  bool Stopped() const { return FTAbort.load() || Terminated(); }
  // Runs F on the main thread; nothing when that is no longer possible (the library unloads).
  void OnMainThread(const std::function<void()>& F);

  std::atomic<TZNProtocolVersion> FProtocolVersion;
  std::atomic<bool> FStopping{false};  // set by StopThread
  // Guards the sub-thread fields: the worker changes them only under it, Abort, StopThread and
  // WaitStopCamera reach the sub-threads only under it.
  mutable vcl::TMutex FSubLock;
  TPrepareThread* FPrepareThread = nullptr;
  TIsFoscamThread* FIsFoscamThread = nullptr;
  TIsPanasonicThread* FIsPanasonicThread = nullptr;
  TIsDLinkThread* FIsDLinkThread = nullptr;
  TIsAxisThread* FIsAxisThread = nullptr;
  TIsMobotixThread* FIsMobotixThread = nullptr;
  TIsCamDevicesThread* FIsCamDevicesThread = nullptr;
  TFound FFound;  // written by the worker; read by others once it has finished
};
