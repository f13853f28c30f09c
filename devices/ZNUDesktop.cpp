/*
 * Captures a rectangle of the X11 root window into a frame and hands it to the owning camera, and
 * also lists monitors, windows and display modes. Update turns the mode, source rectangle, window
 * handle and device index into VideoRect; NextFrame repeats that for each frame, sizes the frame
 * by the zoom, captures, adjusts brightness and contrast and delivers. X calls share one
 * connection guarded by its own lock, while FAreaLock guards the area settings. The two locks are
 * taken one after the other, never nested. Helpers ending in Locked expect the display lock to be
 * held already.
 */
#include "devices/ZNUDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "core/ZNUBitmap.h"
#include "core/ZNUGraphicFuncs.h"
#include "platform/gdi/Raster.h"

namespace {

// Serves as the worker's alias whatever source name was asked for, and as the label passed to
// DebugDataRead.
constexpr const char* kDesktopAlias = "Desktop";
constexpr int32_t kMaxSide = 16384;  // a zoomed frame side never exceeds this

// Xlib's handler is process-wide, so this also covers other connections in the process. With
// errors swallowed, callers have to rely on the return values of their X calls.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// One connection to the display of $DISPLAY, shared by the module's calls; all X calls on it
// take its lock.
struct TDisplay {
  // Not recursive: a function that takes this lock must not be called while it is held, which is
  // why the helpers ending in Locked exist.
  std::mutex Lock;
  Display* Dpy = nullptr;
  // Stays true after a failed open, so a missing display is not retried on every call, only once
  // $DISPLAY changes.
  bool Tried = false;
  std::string Name;  // the $DISPLAY it was opened for
};

TDisplay& SharedDisplay() {
  // A function-local static is built on first use, so it is ready even for calls made during
  // static initialisation.
  static TDisplay d;
  return d;
}

// The display of $DISPLAY, opened on first use and again when $DISPLAY changes (nullptr without
// one). Call with the display's lock held.
Display* OpenLocked(TDisplay& D) {
  const char* env = std::getenv("DISPLAY");
  // An unset and an empty variable are treated alike.
  const std::string name = env != nullptr ? env : "";
  if (D.Tried && name != D.Name) {
    // Closing invalidates every Display pointer handed out before. Callers therefore fetch the
    // pointer anew under the lock instead of keeping it, and TShmImage compares its stored one
    // with the current one.
    if (D.Dpy != nullptr) XCloseDisplay(D.Dpy);
    D.Dpy = nullptr;
    D.Tried = false;
  }
  if (!D.Tried) {
    D.Tried = true;
    D.Name = name;
    D.Dpy = XOpenDisplay(nullptr);
    // A window that vanished between listing and reading must not end the process.
    if (D.Dpy != nullptr) XSetErrorHandler(IgnoreXError);
  }
  return D.Dpy;
}

// Without a display the rectangle is empty, which later makes the frame size 0 and so suppresses
// capture.
vcl::TRect RootRectLocked(Display* Dpy) {
  if (Dpy == nullptr) return {};
  const Screen* s = DefaultScreenOfDisplay(Dpy);
  return {0, 0, WidthOfScreen(s), HeightOfScreen(s)};
}

// Tries XRandR monitors, then Xinerama, then the whole root as a single primary monitor. With a
// display the result therefore has at least one entry; without one it is empty.
std::vector<TZNDesktopMonitor> MonitorsLocked(Display* Dpy) {
  std::vector<TZNDesktopMonitor> out;
  if (Dpy == nullptr) return out;
  int n = 0;
  int event = 0, error = 0, major = 0, minor = 0;
  // XRRGetMonitors belongs to RandR 1.5, so an older server has to be sent to the Xinerama branch.
  // The True argument asks for active monitors only.
  if (XRRQueryExtension(Dpy, &event, &error) && XRRQueryVersion(Dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    if (XRRMonitorInfo* info = XRRGetMonitors(Dpy, DefaultRootWindow(Dpy), True, &n)) {
      for (int i = 0; i < n; ++i)
        out.push_back({i + 1, vcl::Bounds(info[i].x, info[i].y, info[i].width, info[i].height), info[i].primary != 0});
      XRRFreeMonitors(info);
    }
  }
  // Xinerama does not report a primary monitor, so the first screen listed is taken as such.
  if (out.empty() && XineramaIsActive(Dpy)) {
    if (XineramaScreenInfo* info = XineramaQueryScreens(Dpy, &n)) {
      for (int i = 0; i < n; ++i)
        out.push_back({info[i].screen_number + 1,
                       vcl::Bounds(info[i].x_org, info[i].y_org, info[i].width, info[i].height), i == 0});
      XFree(info);
    }
  }
  if (out.empty()) out.push_back({1, RootRectLocked(Dpy), true});
  return out;
}

// Window rectangle in root coordinates, the frame the window manager draws included.
bool WindowRectLocked(Display* Dpy, ::Window W, vcl::TRect& R) {
  XWindowAttributes a;
  if (Dpy == nullptr || W == 0 || XGetWindowAttributes(Dpy, W, &a) == 0) return false;
  int x = 0, y = 0;
  ::Window child = 0;
  // The position in the attributes is relative to the parent, which may be a window manager's
  // frame. Translating the window's own origin gives root coordinates instead.
  if (!XTranslateCoordinates(Dpy, W, DefaultRootWindow(Dpy), 0, 0, &x, &y, &child)) return false;
  long left = 0, right = 0, top = 0, bottom = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // With True the atom is only looked up, not created. None means that no client has ever used the
  // property, so there are no extents to read.
  const Atom extents = XInternAtom(Dpy, "_NET_FRAME_EXTENTS", True);
  if (extents != None &&
      XGetWindowProperty(Dpy, W, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32 && count == 4) {
      // Xlib returns format 32 properties as an array of long, even where long has 64 bits, so
      // reading them as 32-bit integers would be wrong.
      const long* v = reinterpret_cast<const long*>(data);
      left = v[0], right = v[1], top = v[2], bottom = v[3];
    }
    XFree(data);
  }
  // Grows the client area by the extents. A client at (100, 130), 800 x 600, with extents 4, 4,
  // 26, 4 gives left 96, top 104, right 904, bottom 734.
  R = {static_cast<int32_t>(x - left), static_cast<int32_t>(y - top), static_cast<int32_t>(x + a.width + right),
       static_cast<int32_t>(y + a.height + bottom)};
  return true;
}

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is missing or empty. The
// result is empty when neither exists.
std::string TitleLocked(Display* Dpy, ::Window W) {
  if (Dpy == nullptr || W == 0) return {};
  const Atom netName = XInternAtom(Dpy, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(Dpy, "UTF8_STRING", True);
  if (netName != None && utf8 != None) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(Dpy, W, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      std::string s(reinterpret_cast<const char*>(data), count);
      XFree(data);
      if (!s.empty()) return s;
    }
  }
  char* name = nullptr;
  if (XFetchName(Dpy, W, &name) && name != nullptr) {
    std::string s(name);
    XFree(name);
    return s;
  }
  return {};
}

// The display modes of the X display: the screen sizes XRandR offers, at the pixmap depth (32).
class TXRandRModes final : public IZNDesktopDisplayModes {
 public:
  std::vector<TZNDesktopVideoMode> List() override {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    std::vector<TZNDesktopVideoMode> out;
    Display* dpy = OpenLocked(d);
    if (dpy == nullptr) return out;
    int n = 0;
    // XRRSizes returns memory that belongs to the library, so it is not freed here or in Switch.
    if (XRRScreenSize* sizes = XRRSizes(dpy, DefaultScreen(dpy), &n))
      for (int i = 0; i < n; ++i) out.push_back({sizes[i].width, sizes[i].height, 32});
    return out;
  }
  // Takes the size of the whole root, which with several monitors may span all of them. Without a
  // display it is 0 x 0.
  TZNDesktopVideoMode Current() override {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    const vcl::TRect r = RootRectLocked(OpenLocked(d));
    return {r.Width(), r.Height(), 32};
  }
  // The mode is matched by size against a fresh list, and the first match decides the result. A
  // depth other than 32 is refused, because List offers no other.
  bool Switch(const TZNDesktopVideoMode& Mode) override {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    Display* dpy = OpenLocked(d);
    if (dpy == nullptr || Mode.ColorDepth != 32) return false;
    int n = 0;
    XRRScreenSize* sizes = XRRSizes(dpy, DefaultScreen(dpy), &n);
    for (int i = 0; sizes != nullptr && i < n; ++i) {
      if (sizes[i].width != Mode.Width || sizes[i].height != Mode.Height) continue;
      XRRScreenConfiguration* conf = XRRGetScreenInfo(dpy, DefaultRootWindow(dpy));
      if (conf == nullptr) return false;
      // The current rotation is read and passed back, so that changing the size does not also turn
      // the screen.
      Rotation rotation = 0;
      XRRConfigCurrentConfiguration(conf, &rotation);
      const Status s = XRRSetScreenConfig(dpy, conf, DefaultRootWindow(dpy), i, rotation, CurrentTime);
      XRRFreeScreenConfigInfo(conf);
      XSync(dpy, False);
      // The server may refuse the change even though the request was sent, so only its reported
      // status counts as success.
      return s == RRSetConfigSuccess;
    }
    return false;
  }
};

std::mutex gModesLock;
std::shared_ptr<IZNDesktopDisplayModes> gModes;

// Hands out a shared reference, so a provider replaced by ZNSetDesktopDisplayModes stays alive
// until calls already using it have finished.
std::shared_ptr<IZNDesktopDisplayModes> DisplayModes() {
  std::lock_guard<std::mutex> lock(gModesLock);
  if (!gModes) gModes = std::make_shared<TXRandRModes>();
  return gModes;
}

// The worker is created suspended, and no pointer to it is kept here.
TZNCustomBase* MakeDesktop(const std::string& SourceFileName, vcl::TObject* Camera) {
  return new TZNDesktop(true, SourceFileName, Camera);
}

// The camera's desktop device type captures through this worker.
const bool gRegistered = [] {
  if (ZNGetCamFrameClockWorker(zndtDesktop) == nullptr) ZNRegisterCamFrameClockWorker(zndtDesktop, MakeDesktop);
  return true;
}();

std::string SizeText(const vcl::TRect& R) { return std::to_string(R.Width()) + "x" + std::to_string(R.Height()); }

}  // namespace

// Returns the previous provider so that the caller can put it back; it is null if none was set or
// used yet. Passing null makes the next use create the XRandR provider again.
std::shared_ptr<IZNDesktopDisplayModes> ZNSetDesktopDisplayModes(std::shared_ptr<IZNDesktopDisplayModes> Modes) {
  std::lock_guard<std::mutex> lock(gModesLock);
  return std::exchange(gModes, std::move(Modes));
}

// Lists the direct children of the root in stacking order, bottom first. The list is simply empty
// when there is no display or the query fails.
void GetVisibleWindowsHandles(std::vector<uintptr_t>& Handles) {
  Handles.clear();
  TDisplay& d = SharedDisplay();
  std::lock_guard<std::mutex> lock(d.Lock);
  Display* dpy = OpenLocked(d);
  if (dpy == nullptr) return;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    // Skips windows that vanished since the query, those not shown, and override-redirect windows
    // such as menus and tooltips, which bypass the window manager.
    if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable || a.override_redirect) continue;
    ::Window owner = 0;
    // A window that is transient for another, typically a dialog, is left out in favour of its
    // owner.
    if (XGetTransientForHint(dpy, children[i], &owner) && owner != 0) continue;
    Handles.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
}

std::string GetWindowTitleByHandle(uintptr_t Handle) {
  TDisplay& d = SharedDisplay();
  std::lock_guard<std::mutex> lock(d.Lock);
  return TitleLocked(OpenLocked(d), static_cast<::Window>(Handle));
}

// A shared-memory image the server copies the root's pixels into (XShm): no copy through the
// connection. Made and freed with the display's lock held.
struct TZNDesktop::TShmImage {
  Display* Dpy = nullptr;
  XShmSegmentInfo Info{};
  XImage* Image = nullptr;
  bool Failed = false;  // the server refused: captures go through XGetImage

  // The server detaches first, then the image header goes, then the local mapping. It needs the
  // connection the segment was attached on, so callers compare Dpy with the current display before
  // calling it.
  void Release() {
    if (Image != nullptr) {
      XShmDetach(Dpy, &Info);
      XDestroyImage(Image);
      shmdt(Info.shmaddr);
      Image = nullptr;
    }
  }
  // An image of W x H on Dpy; nullptr when shared memory is not available.
  XImage* For(Display* D, int32_t W, int32_t H) {
    // Failure is remembered for the life of the object, so each later frame goes straight to
    // XGetImage without another attempt.
    if (Failed) return nullptr;
    // The image is reused while connection and size stay the same, which spares creating a segment
    // for every frame.
    if (Image != nullptr && Dpy == D && Image->width == W && Image->height == H) return Image;
    // On another connection the old image is only forgotten, since its Display has been closed and
    // must not be used again.
    if (Dpy == D) Release();
    Image = nullptr;
    Dpy = D;
    if (!XShmQueryExtension(D)) {
      Failed = true;
      return nullptr;
    }
    Image = XShmCreateImage(D, DefaultVisual(D, DefaultScreen(D)), static_cast<unsigned>(DefaultDepth(D, DefaultScreen(D))),
                            ZPixmap, nullptr, &Info, static_cast<unsigned>(W), static_cast<unsigned>(H));
    if (Image == nullptr) {
      Failed = true;
      return nullptr;
    }
    // The size comes from bytes_per_line, which includes the row padding chosen for the image.
    // Mode 0600 limits the segment to the same user.
    Info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(Image->bytes_per_line) * static_cast<size_t>(H), IPC_CREAT | 0600);
    if (Info.shmid < 0) {
      XDestroyImage(Image);
      Image = nullptr;
      Failed = true;
      return nullptr;
    }
    Info.shmaddr = Image->data = static_cast<char*>(shmat(Info.shmid, nullptr, 0));
    Info.readOnly = False;
    const bool attached = Info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(D, &Info);
    // Waits until the server has processed the attach request. Marking the segment for removal
    // earlier could leave the server unable to attach to it.
    XSync(D, False);
    shmctl(Info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (!attached) {
      if (Info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(Info.shmaddr);
      // The mapping is already gone, so the image must not be destroyed while it still refers to
      // that memory.
      Image->data = nullptr;
      XDestroyImage(Image);
      Image = nullptr;
      Failed = true;
    }
    return Image;
  }
};

TZNDesktop::TZNDesktop(bool CreateSuspended, const std::string& /*Name*/, vcl::TObject* Owner)
    : TZNCustomBase(CreateSuspended, kDesktopAlias, Owner) {
  (void)gRegistered;
  FAlias = kDesktopAlias;
  // 128 is the neutral value for both settings; NextFrame skips the adjustment while both have it.
  FBrightness.store(128);
  FContrast.store(128);
  // The source rectangle starts as the whole root, so switching to zndmRect before any SetRect
  // call captures the full desktop.
  FSourceRect = VirtualDesktop();
  VideoRect = FSourceRect;
}

TZNDesktop::~TZNDesktop() {
  // The worker has to stop first, because a frame still in progress would use the image released
  // below.
  TerminateAndWait();
  if (FShm) {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    if (FShm->Dpy == d.Dpy) FShm->Release();  // a display closed since took the segment with it
  }
}

std::vector<TZNDesktopMonitor> TZNDesktop::Monitors() {
  TDisplay& d = SharedDisplay();
  std::lock_guard<std::mutex> lock(d.Lock);
  return MonitorsLocked(OpenLocked(d));
}

vcl::TRect TZNDesktop::VirtualDesktop() {
  TDisplay& d = SharedDisplay();
  std::lock_guard<std::mutex> lock(d.Lock);
  return RootRectLocked(OpenLocked(d));
}

// Entry 0 is the whole desktop and the monitors follow, so two monitors give 3. Without a display
// the count is still 1.
int32_t TZNDesktop::GetVideoDeviceCount() { return static_cast<int32_t>(Monitors().size()) + 1; }

// An index out of range gives an empty text. Index 2 is the second monitor in the list, while the
// number shown is the one stored with that monitor.
std::string TZNDesktop::GetVideoDeviceList(int32_t Index) {
  if (Index == 0) return "Desktop " + SizeText(VirtualDesktop());
  const std::vector<TZNDesktopMonitor> monitors = Monitors();
  if (Index < 1 || Index > static_cast<int32_t>(monitors.size())) return {};
  const TZNDesktopMonitor& m = monitors[static_cast<size_t>(Index - 1)];
  return "Monitor " + std::to_string(m.Number) + " " + SizeText(m.Bounds);
}

// An index out of range is ignored and the current choice kept. The index matters in the other
// modes too, as Update falls back to it when it finds no window area.
void TZNDesktop::SetVideoDeviceIndex(int32_t Index) {
  if (Index < 0 || Index >= GetVideoDeviceCount()) return;
  FVideoDeviceIndex.store(Index);
  Update();
}

void TZNDesktop::SetVideoDevice(int32_t Index) { SetVideoDeviceIndex(Index); }

void TZNDesktop::SetVideoResolution(TZNVideoResolution) {}

// Builds a snapshot: monitors connected or removed later do not show until it is called again.
void TZNDesktop::CreateVideoDeviceList() {
  if (!FVideoDeviceList) FVideoDeviceList = std::make_unique<vcl::TStringList>();
  FVideoDeviceList->Clear();
  const int32_t n = GetVideoDeviceCount();
  for (int32_t i = 0; i < n; ++i) FVideoDeviceList->Add(GetVideoDeviceList(i));
}

// Copies the snapshot of CreateVideoDeviceList; if that has not run yet, List just ends up empty.
void TZNDesktop::FillVideoDeviceList(vcl::TStrings* List) {
  if (List == nullptr) return;
  List->Clear();
  if (FVideoDeviceList) List->AddStrings(FVideoDeviceList.get());
}

void TZNDesktop::SetMode(TZNDesktopMode Mode) {
  {
    std::lock_guard<std::mutex> lock(FAreaLock);
    FMode = Mode;
  }
  // Update takes FAreaLock itself, so the lock has to be released before this call or the thread
  // would wait for itself. SetRect and SetWindowHandle follow the same rule.
  Update();
}

TZNDesktopMode TZNDesktop::GetMode() {
  std::lock_guard<std::mutex> lock(FAreaLock);
  return FMode;
}

vcl::TRect TZNDesktop::GetRect() {
  std::lock_guard<std::mutex> lock(FAreaLock);
  return FSourceRect;
}

void TZNDesktop::SetRect(const vcl::TRect& Rect) {
  bool update = false;
  {
    std::lock_guard<std::mutex> lock(FAreaLock);
    FSourceRect = Rect;
    // The rectangle is stored in any mode but recomputes the area only where it is used; otherwise
    // it waits for a change to zndmRect.
    update = FMode == zndmRect;
  }
  if (update) Update();
}

// The area as resolved by the last Update, whereas GetRect returns the rectangle that was set.
vcl::TRect TZNDesktop::GetVideoRect() {
  std::lock_guard<std::mutex> lock(FAreaLock);
  return VideoRect;
}

uintptr_t TZNDesktop::GetWindowHandle() {
  std::lock_guard<std::mutex> lock(FAreaLock);
  return FWindowHandle;
}

void TZNDesktop::SetWindowHandle(uintptr_t Handle) {
  bool update = false;
  {
    std::lock_guard<std::mutex> lock(FAreaLock);
    FWindowHandle = Handle;
    update = FMode == zndmWindow;
  }
  if (update) Update();
}

// Works on a copy of the settings, so that FAreaLock is not held during X calls. A setting changed
// meanwhile is picked up by the next Update.
void TZNDesktop::Update() {
  TZNDesktopMode mode;
  vcl::TRect source;
  uintptr_t window;
  {
    std::lock_guard<std::mutex> lock(FAreaLock);
    mode = FMode;
    source = FSourceRect;
    window = FWindowHandle;
  }
  vcl::TRect area;
  bool haveArea = false;
  if (mode == zndmRect) {
    area = source;
    haveArea = true;
  } else if (mode == zndmWindow && window != 0) {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    haveArea = WindowRectLocked(OpenLocked(d), static_cast<::Window>(window), area);
  }
  // Reached for the remaining modes, and for window mode when no handle is set or the window is
  // gone. A monitor index that no longer exists ends up as the whole desktop.
  if (!haveArea) {
    const int32_t index = FVideoDeviceIndex.load();
    const std::vector<TZNDesktopMonitor> monitors = Monitors();
    if (index > 0 && index <= static_cast<int32_t>(monitors.size()))
      area = monitors[static_cast<size_t>(index - 1)].Bounds;
    else
      area = VirtualDesktop();
  }
  std::lock_guard<std::mutex> lock(FAreaLock);
  VideoRect = area;
}

// A 1920 x 1080 area at zoom 50 gives 960 x 540. Each side is limited on its own, so a very large
// area can lose its proportions at the limit.
void TZNDesktop::FrameSize(const vcl::TRect& Area, int32_t& Width, int32_t& Height) const {
  const double zoom = FZoomPercent.load();
  Width = std::clamp(static_cast<int32_t>(std::lround(Area.Width() / 100.0 * zoom)), 0, kMaxSide);
  Height = std::clamp(static_cast<int32_t>(std::lround(Area.Height() / 100.0 * zoom)), 0, kMaxSide);
}

void TZNDesktop::NextFrame() {
  if (NeedDirectX) {
    NeedDirectX = false;
    UseDirectX.store(false);  // no DirectDraw here: capture goes through X11
  }
  if (FAborting.load()) {
    StopVideo();
    return;
  }
  // Resolving the area again for each frame lets the capture follow a window that is moved or
  // resized, and monitors that change.
  Update();
  const vcl::TRect area = GetVideoRect();
  int32_t w = 0, h = 0;
  FrameSize(area, w, h);
  if (w <= 0 || h <= 0) return;  // nothing to capture: no empty frames
  // The size must be set before Capture, which compares it with the area to decide whether to
  // scale.
  Frame->SetSize(w, h);
  Capture(area);
  const int32_t brightness = FBrightness.load(), contrast = FContrast.load();
  if (brightness != 128 || contrast != 128) BrightnessContrast(Frame.get(), brightness, contrast);
  auto* cam = dynamic_cast<IZNFrameClockOwner*>(ZNCamera);
  // An owner without the frame clock interface gets no frames. Termination is checked here and
  // again after the draw, since the stop request can arrive during either step.
  if (cam == nullptr || Terminated()) return;
  cam->CamDrawImage(Frame.get(), 0);
  if (DebugDataRead && !Terminated()) DebugDataRead(ZNCamera, Frame->GetSize(), kDesktopAlias);
}

// Copies the area of the root into the frame: the part inside the root through XGetImage, the
// rest black; scaled by area mean when the frame's size differs from the area's.
void TZNDesktop::Capture(const vcl::TRect& Area) {
  const int32_t aw = Area.Width(), ah = Area.Height();
  const bool scaled = aw != Frame->GetWidth() || ah != Frame->GetHeight();
  const size_t pixels = static_cast<size_t>(aw) * static_cast<size_t>(ah);
  // Scaling needs the unscaled pixels in a buffer of their own. At equal size the pixels go
  // straight into the frame and no second copy is made.
  if (scaled) FScratch.resize(pixels);
  // Either way dst is treated as one top-down block of aw pixels per row, 4 bytes each.
  uint32_t* dst = scaled ? FScratch.data() : Frame->ScanLine(0);
  {
    TDisplay& d = SharedDisplay();
    std::lock_guard<std::mutex> lock(d.Lock);
    Display* dpy = OpenLocked(d);
    vcl::TRect part;
    // Only the part on the root may be requested, because the X server rejects an image request
    // that reaches beyond it.
    const bool onRoot = dpy != nullptr && vcl::IntersectRect(part, Area, RootRectLocked(dpy));
    // Black where the root does not reach (all of it when the area lies off the root).
    if (!onRoot || part != Area) std::fill(dst, dst + pixels, 0xFF000000u);
    if (onRoot) {
      if (!FShm) FShm = std::make_unique<TShmImage>();
      XImage* img = FShm->For(dpy, part.Width(), part.Height());
      if (img != nullptr && !XShmGetImage(dpy, DefaultRootWindow(dpy), img, part.Left, part.Top, AllPlanes))
        img = nullptr;
      // Records where the image came from: the shared one is kept for the next frame, while one
      // from XGetImage belongs to this call and is destroyed below.
      const bool shared = img != nullptr;
      if (!shared)
        img = XGetImage(dpy, DefaultRootWindow(dpy), part.Left, part.Top, static_cast<unsigned>(part.Width()),
                        static_cast<unsigned>(part.Height()), AllPlanes, ZPixmap);
      if (img != nullptr) {
        // True when the image already has the frame's layout of blue, green, red and a spare byte,
        // so that rows can be copied as whole 32-bit values.
        const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                            img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
        for (int32_t y = 0; y < part.Height(); ++y) {
          // Shifts the visible part to its place in the area. With Area.Left -100 and part.Left 0,
          // each row starts at pixel 100 and the pixels before it stay black.
          uint32_t* row = dst + static_cast<size_t>(part.Top - Area.Top + y) * static_cast<size_t>(aw) +
                          (part.Left - Area.Left);
          if (direct) {
            const auto* src = reinterpret_cast<const uint32_t*>(img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line);
            // The top byte of such a pixel carries no colour and may hold anything, so it is set
            // to opaque.
            for (int32_t x = 0; x < part.Width(); ++x) row[x] = src[x] | 0xFF000000u;
          } else {
            for (int32_t x = 0; x < part.Width(); ++x) {
              const unsigned long p = XGetPixel(img, x, y);
              // Scales a channel of any width to 0..255. For a 5-bit red with mask 0xF800 the
              // shift is 11 and max 31, so 31 becomes 255 and 16 becomes 131. A zero mask is
              // handled first, as the shift loop would find no set bit in it.
              const auto channel = [&](unsigned long mask) -> uint32_t {
                if (mask == 0) return 0;
                int shift = 0;
                while (((mask >> shift) & 1) == 0) ++shift;
                const unsigned long max = mask >> shift;
                return static_cast<uint32_t>(((p & mask) >> shift) * 255 / max);
              };
              row[x] = 0xFF000000u | (channel(img->red_mask) << 16) | (channel(img->green_mask) << 8) |
                       channel(img->blue_mask);
            }
          }
        }
        if (!shared) XDestroyImage(img);
      }
    }
  }
  // Scaling runs after the display lock is released, so other X calls need not wait for it.
  if (!scaled) return;
  gdi::TSurface src;
  src.Bits = reinterpret_cast<uint8_t*>(FScratch.data());
  src.Width = aw;
  src.Height = ah;
  src.Stride = static_cast<ptrdiff_t>(aw) * 4;
  gdi::TTarget target;
  target.Surface.Bits = Frame->Bytes();
  target.Surface.Width = Frame->GetWidth();
  target.Surface.Height = Frame->GetHeight();
  target.Surface.Stride = Frame->GetBytesPerLine();
  target.Clip = {Frame->ClientRect()};
  gdi::StretchCopy(target, Frame->ClientRect(), src, src.Bounds(), gdi::TStretchFilter::Area, gdi::SRCCOPY);
}

// ---- Display modes ----

int32_t TZNDesktop::GetDesktopVideoModeCount() { return static_cast<int32_t>(DisplayModes()->List().size()); }

// Mode is left unchanged when the index is out of range. The list is read anew each time, so an
// index is only meaningful while the provider's list stays the same.
bool TZNDesktop::GetDesktopVideoMode(int32_t Index, TZNDesktopVideoMode& Mode) {
  const std::vector<TZNDesktopVideoMode> modes = DisplayModes()->List();
  if (Index < 0 || Index >= static_cast<int32_t>(modes.size())) return false;
  Mode = modes[static_cast<size_t>(Index)];
  return true;
}

// Looks for the primary monitor's size at the current colour depth and returns the first match, or
// -1 when the list has none. The monitor is used because the root may span several.
int32_t TZNDesktop::GetDesktopVideoModeIndex() {
  if (FVideoDeviceIndex.load() == -1) return -1;
  const TZNDesktopVideoMode current = DisplayModes()->Current();
  const std::vector<TZNDesktopMonitor> monitors = Monitors();
  // The first monitor stands in when none is marked primary.
  vcl::TRect primary = monitors.empty() ? vcl::TRect{} : monitors.front().Bounds;
  for (const TZNDesktopMonitor& m : monitors)
    if (m.Primary) {
      primary = m.Bounds;
      break;
    }
  const std::vector<TZNDesktopVideoMode> modes = DisplayModes()->List();
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i].Width == primary.Width() && modes[i].Height == primary.Height() &&
        modes[i].ColorDepth == current.ColorDepth)
      return static_cast<int32_t>(i);
  return -1;
}

bool TZNDesktop::GetDesktopCurrentVideoMode(TZNDesktopVideoMode& Mode) {
  const int32_t index = GetDesktopVideoModeIndex();
  if (index >= 0) return GetDesktopVideoMode(index, Mode);
  // No listed mode matches, so the provider's own report is used; its size may then be that of the
  // whole root.
  Mode = DisplayModes()->Current();
  return true;
}

// Index refers to the list of GetDesktopVideoMode. The mode itself is passed on, so the provider
// looks it up again by its values.
bool TZNDesktop::SetDesktopVideoMode(int32_t Index) {
  TZNDesktopVideoMode mode;
  if (!GetDesktopVideoMode(Index, mode)) return false;
  return DisplayModes()->Switch(mode);
}
