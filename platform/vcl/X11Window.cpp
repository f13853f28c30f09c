// The X11 window back end: a window per shown form, its surface copied in with XPutImage, and the
// window's events turned into the form's Dispatch calls on the main thread.
//
// Xlib is used from the main thread only. A watcher thread only polls the connection's socket;
// when data arrives it queues one drain of the event queue for the main thread and waits until it
// ran, so the main thread's loop wakes for X events like for any queued call.


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GL.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/vcl/WindowSystem.h"
#include "platform/win/MainLoop.h"

// Xlib's headers come last: their macros (None, Status, Bool, ...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

namespace vcl {

namespace {

// Translates both ways between forms and an X server. Calls from the forms become Xlib requests;
// events come back through ProcessEvents, where Handle finds the window in FWindows and calls its
// form. The watcher thread and AfterCall both lead to QueueDrain, which posts ProcessEvents to the
// main loop, and FDrainQueued keeps that to one pending drain. Control windows sit in a separate
// list, and Present fills the parts of them that were not drawn directly. UseX11WindowBackend
// keeps the one instance in gX11, and CloseX11WindowBackend hides its forms before destroying it.
struct TX11Window final : TWindow {
  ::Window Handle = 0;
  GC Gc = nullptr;
  // Follows the server's MapNotify and UnmapNotify, whereas Visible holds what was last asked for.
  // Present draws only while this is true.
  bool Mapped = false;
};

// A control's own window: a child of its form's window with the OpenGL visual and a colormap of
// that visual. It takes only exposures; pointer events pass through to the form's window.
struct TX11ControlWindow final : gdi::TNativeWindow {
  TX11Window* Parent = nullptr;
  GC Gc = nullptr;
  // Created for this window alone and freed with it in DestroyControlWindow.
  Colormap Colours = 0;
  Visual* Vis = nullptr;
  // Compared with the screen's default depth in Present, because an image can be put only into a
  // window of its own depth.
  int Depth = 0;
};

// Returns the VK_ code, or 0 for a keysym without one, which Handle takes as no key event. Both
// letter cases give the upper-case code: XK_c is XK_a + 2, so it becomes 'A' + 2 = 'C', the same
// as XK_C.
uint16_t KeyFromSym(KeySym Sym) {
  if (Sym >= XK_a && Sym <= XK_z) return static_cast<uint16_t>('A' + (Sym - XK_a));
  if (Sym >= XK_A && Sym <= XK_Z) return static_cast<uint16_t>('A' + (Sym - XK_A));
  if (Sym >= XK_0 && Sym <= XK_9) return static_cast<uint16_t>('0' + (Sym - XK_0));
  if (Sym >= XK_F1 && Sym <= XK_F12) return static_cast<uint16_t>(VK_F1 + (Sym - XK_F1));
  switch (Sym) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_End: return VK_END;
    case XK_Home: return VK_HOME;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Delete: return VK_DELETE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
    default: return 0;
  }
}

// Each mask bit is tested on its own, so combinations add up: a state of 5 is ShiftMask (1) plus
// ControlMask (4) and gives ssShift and ssCtrl. Mod1 is taken as Alt.
TShiftState ShiftFromState(unsigned State) {
  TShiftState s;
  if (State & ShiftMask) s.Include(ssShift);
  if (State & ControlMask) s.Include(ssCtrl);
  if (State & Mod1Mask) s.Include(ssAlt);
  if (State & Button1Mask) s.Include(ssLeft);
  if (State & Button2Mask) s.Include(ssMiddle);
  if (State & Button3Mask) s.Include(ssRight);
  return s;
}

// Picks a glyph of the standard X cursor font for ids that have no image in Screen. Both diagonal
// sizing cursors share the four-way arrow, and an unlisted id gets the normal pointer.
unsigned FontCursorFor(TCursor Cursor) {
  switch (Cursor) {
    case crCross: return XC_crosshair;
    case crIBeam: return XC_xterm;
    case crSizeNS: return XC_sb_v_double_arrow;
    case crSizeWE: return XC_sb_h_double_arrow;
    case crSizeNESW: case crSizeNWSE: return XC_fleur;
    case crHourGlass: return XC_watch;
    case crNo: return XC_pirate;
    case crHandPoint: return XC_hand2;
    default: return XC_left_ptr;
  }
}

// Xlib's default error handler ends the process; a window that went away between a request and
// its reply must not.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Owns the connection and the window records. Everything here belongs to the main thread except
// Watch and QueueDrain, which the watcher also runs; the two flags those share are guarded by
// FLock.
class TX11Backend final : public TWindowBackend {
 public:
  // Takes over Dpy, which the destructor closes. The visual and depth of the default screen are
  // read once here and describe the images that Present builds.
  explicit TX11Backend(Display* Dpy, std::string Name) : FDisplay(Dpy), FName(std::move(Name)) {
    FDeleteWindow = XInternAtom(FDisplay, "WM_DELETE_WINDOW", False);
    FProtocols = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
    FNetWmName = XInternAtom(FDisplay, "_NET_WM_NAME", False);
    FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    const int screen = DefaultScreen(FDisplay);
    FVisual = DefaultVisual(FDisplay, screen);
    FDepth = DefaultDepth(FDisplay, screen);
    // Started last, since Watch uses the connection, the lock and the flags as soon as it runs.
    FWatcher = std::thread([this] { Watch(); });
  }

  // The order matters: the watcher is stopped and joined first, then the posted drain is removed,
  // then the X resources go. A watcher sitting in poll sees FStop after at most about 50 ms.
  ~TX11Backend() override {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FWatcher.joinable()) FWatcher.join();
    // The posted drain captures this, so it must not outlive the object. After the join the
    // watcher can no longer post another.
    win::mainloop::RemovePosted(this);
    for (auto& c : FCursors) XFreeCursor(FDisplay, c.second);
    XCloseDisplay(FDisplay);
  }

  const std::string& DisplayName() const { return FName; }
  const char* Name() const override { return "x11"; }
  bool Headless() const override { return false; }

  TWindow* CreateWindow(TCustomForm* Form, const TRect& Bounds, const std::string& Title) override {
    auto w = std::make_unique<TX11Window>();
    w->Form = Form;
    w->Bounds = Bounds;
    w->Title = Title;
    XSetWindowAttributes attrs{};
    // With no background the server does not clear exposed areas, which avoids a flash before the
    // surface is copied in.
    attrs.background_pixmap = None;
    attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    // X rejects a window with a zero width or height, so an empty Bounds gives a window of 1 by 1.
    w->Handle = XCreateWindow(FDisplay, DefaultRootWindow(FDisplay), Bounds.Left, Bounds.Top,
                              static_cast<unsigned>(std::max(1, Bounds.Width())),
                              static_cast<unsigned>(std::max(1, Bounds.Height())), 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
    w->Native = w->Handle;
    XSizeHints hints{};
    hints.flags = PPosition | PSize | USPosition;
    hints.x = Bounds.Left;
    hints.y = Bounds.Top;
    hints.width = Bounds.Width();
    hints.height = Bounds.Height();
    XSetWMNormalHints(FDisplay, w->Handle, &hints);
    // Without this a window manager would typically cut the connection on close. With it, the
    // request arrives as a ClientMessage that Handle passes to the form.
    XSetWMProtocols(FDisplay, w->Handle, &FDeleteWindow, 1);
    w->Gc = XCreateGC(FDisplay, w->Handle, 0, nullptr);
    SetTitle(w.get(), Title);
    TX11Window* raw = w.release();
    // From here on Handle can find the form; events for a window absent from this map do not reach
    // one.
    FWindows[raw->Handle] = raw;
    AfterCall();
    return raw;
  }

  void DestroyWindow(TWindow* Window) override {
    auto* w = static_cast<TX11Window*>(Window);
    // Removed from the map before the record is deleted, so events still in the queue for this
    // window find no form. Its control windows must be destroyed earlier: the server takes
    // children along with their parent, and their records point to this one.
    FWindows.erase(w->Handle);
    XFreeGC(FDisplay, w->Gc);
    XDestroyWindow(FDisplay, w->Handle);
    XFlush(FDisplay);
    delete w;
    AfterCall();
  }

  // Mapped is left alone here. The server confirms with MapNotify, and that event triggers the
  // first presentation.
  void ShowWindow(TWindow* Window, bool Visible) override {
    auto* w = static_cast<TX11Window*>(Window);
    w->Visible = Visible;
    if (Visible) XMapRaised(FDisplay, w->Handle);
    else XUnmapWindow(FDisplay, w->Handle);
    XFlush(FDisplay);
    AfterCall();
  }

  void SetWindowBounds(TWindow* Window, const TRect& Bounds) override {
    auto* w = static_cast<TX11Window*>(Window);
    // Recorded at once; a later ConfigureNotify replaces it with the place and size the window
    // really got.
    w->Bounds = Bounds;
    XMoveResizeWindow(FDisplay, w->Handle, Bounds.Left, Bounds.Top, static_cast<unsigned>(std::max(1, Bounds.Width())),
                      static_cast<unsigned>(std::max(1, Bounds.Height())));
    XFlush(FDisplay);
    AfterCall();
  }

  void SetWindowTitle(TWindow* Window, const std::string& Title) override {
    SetTitle(static_cast<TX11Window*>(Window), Title);
    XFlush(FDisplay);
    AfterCall();
  }

  void SetWindowCursor(TWindow* Window, TCursor Cursor) override {
    auto* w = static_cast<TX11Window*>(Window);
    w->Cursor = Cursor;
    XDefineCursor(FDisplay, w->Handle, CursorFor(Cursor));
    XFlush(FDisplay);
    AfterCall();
  }

  void Present(TWindow* Window, const gdi::TSurface& Surface, const TRect& Area) override {
    auto* w = static_cast<TX11Window*>(Window);
    ++w->Presented;
    if (!w->Mapped || !Surface.Valid() || Surface.BitsPerPixel != 32) return;
    // Clips the area to the surface. For a 640 by 480 surface, (-10, 5, 700, 500) becomes (0, 5,
    // 640, 480).
    const TRect r{std::max(0, Area.Left), std::max(0, Area.Top), std::min(Surface.Width, Area.Right),
                  std::min(Surface.Height, Area.Bottom)};
    if (IsRectEmpty(r)) return;
    // The surface's B, G, R, A bytes are a 32-bit little-endian pixel 0xAARRGGBB: what a
    // TrueColor visual of depth 24 with the usual masks takes. Other visuals get a converted copy.
    const bool direct = FVisual->c_class == TrueColor && FVisual->red_mask == 0xFF0000 &&
                        FVisual->green_mask == 0xFF00 && FVisual->blue_mask == 0xFF && (FDepth == 24 || FDepth == 32);
    if (!direct) return;
    // Wraps the surface's memory without copying it; Stride tells Xlib how far apart the rows are.
    XImage* image = XCreateImage(FDisplay, FVisual, static_cast<unsigned>(FDepth), ZPixmap, 0,
                                 reinterpret_cast<char*>(Surface.Bits), static_cast<unsigned>(Surface.Width),
                                 static_cast<unsigned>(Surface.Height), 32, static_cast<int>(Surface.Stride));
    if (image == nullptr) return;
    // XCreateImage assumes the server's byte order. This states the order the surface really has,
    // so Xlib swaps bytes when the server differs.
    image->byte_order = LSBFirst;
    XPutImage(FDisplay, w->Handle, w->Gc, image, r.Left, r.Top, r.Left, r.Top, static_cast<unsigned>(r.Width()),
              static_cast<unsigned>(r.Height()));
    // A control window shows the surface wherever it does not show what was drawn on it directly.
    for (TX11ControlWindow* c : FControlWindows) {
      if (c->Parent != w || !c->Shown || c->Depth != FDepth) continue;
      // With Rewritten set, the whole control window is refreshed once instead of just r. For
      // Bounds (100, 50, 300, 200) and r (0, 0, 200, 100), the copy is normally (100, 50, 200,
      // 100), placed at (0, 0) in the control window.
      gdi::TRegion copy(c->Rewritten ? c->Bounds : r);
      copy.Intersect(c->Bounds);
      copy.Intersect(TRect{0, 0, Surface.Width, Surface.Height});
      // Leaves out what was drawn directly, which the surface's pixels would otherwise overwrite.
      copy.Subtract(c->Direct);
      c->Rewritten = false;
      for (const TRect& q : copy.Rects())
        XPutImage(FDisplay, static_cast<::Window>(c->Window), c->Gc, image, q.Left, q.Top, q.Left - c->Bounds.Left,
                  q.Top - c->Bounds.Top, static_cast<unsigned>(q.Width()), static_cast<unsigned>(q.Height()));
    }
    // XDestroyImage frees the data along with the image, so the pointer has to be cleared first.
    image->data = nullptr;  // the surface's memory stays the form's
    XDestroyImage(image);
    XFlush(FDisplay);
    AfterCall();
  }

  // Returns a window that is not yet mapped; SetControlWindowBounds shows it. The null returns
  // come before anything is added to FControlWindows, so a failure leaves no entry behind.
  gdi::TNativeWindow* CreateControlWindow(TWindow* Parent, const TRect& Bounds) override {
    auto* parent = static_cast<TX11Window*>(Parent);
    uint64_t visualId = 0;
    int depth = 0;
    if (!gl::ChooseWindowVisual(FDisplay, DefaultScreen(FDisplay), visualId, depth)) return nullptr;
    XVisualInfo templ{};
    templ.visualid = static_cast<VisualID>(visualId);
    int n = 0;
    XVisualInfo* vi = XGetVisualInfo(FDisplay, VisualIDMask, &templ, &n);
    if (vi == nullptr || n == 0) return nullptr;
    auto c = std::make_unique<TX11ControlWindow>();
    c->Parent = parent;
    c->Vis = vi->visual;
    c->Depth = vi->depth;
    // Frees just the array of descriptions; the Visual kept in Vis belongs to the connection and
    // stays valid.
    XFree(vi);
    c->Colours = XCreateColormap(FDisplay, DefaultRootWindow(FDisplay), c->Vis, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;
    // Needed when the depth differs from the parent's: the default border is copied from the
    // parent, and the server refuses that across depths.
    attrs.border_pixel = 0;
    attrs.colormap = c->Colours;
    // X hands pointer and key events that a window does not select to its parent, with coordinates
    // relative to that parent, so the form gets them as its own.
    attrs.event_mask = ExposureMask;
    const ::Window h = XCreateWindow(FDisplay, parent->Handle, Bounds.Left, Bounds.Top,
                                     static_cast<unsigned>(std::max(1, Bounds.Width())),
                                     static_cast<unsigned>(std::max(1, Bounds.Height())), 0, c->Depth, InputOutput,
                                     c->Vis, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attrs);
    if (h == 0) {
      XFreeColormap(FDisplay, c->Colours);
      return nullptr;
    }
    c->Connection = FDisplay;
    c->Window = h;
    c->VisualId = visualId;
    c->Bounds = Bounds;
    c->Gc = XCreateGC(FDisplay, h, 0, nullptr);
    XFlush(FDisplay);
    TX11ControlWindow* raw = c.release();
    FControlWindows.push_back(raw);
    AfterCall();
    return raw;
  }

  void DestroyControlWindow(gdi::TNativeWindow* Window) override {
    auto* c = static_cast<TX11ControlWindow*>(Window);
    // Leaves the list before the record is deleted, because Present and ControlWindowExposed walk
    // the list and follow its pointers.
    FControlWindows.erase(std::remove(FControlWindows.begin(), FControlWindows.end(), c), FControlWindows.end());
    XFreeGC(FDisplay, c->Gc);
    XDestroyWindow(FDisplay, static_cast<::Window>(c->Window));
    XFreeColormap(FDisplay, c->Colours);
    XFlush(FDisplay);
    delete c;
    AfterCall();
  }

  void SetControlWindowBounds(gdi::TNativeWindow* Window, const TRect& Bounds, bool Shown) override {
    auto* c = static_cast<TX11ControlWindow*>(Window);
    // An unchanged call sends no requests, so repeating it costs nothing.
    if (Bounds == c->Bounds && Shown == c->Shown) return;
    if (Bounds != c->Bounds) {
      // What was drawn directly moves with the window, and a new size is drawn afresh.
      if (Bounds.Width() != c->Bounds.Width() || Bounds.Height() != c->Bounds.Height()) c->Direct.Clear();
      else c->Direct.Offset(Bounds.Left - c->Bounds.Left, Bounds.Top - c->Bounds.Top);
      c->Bounds = Bounds;
      XMoveResizeWindow(FDisplay, static_cast<::Window>(c->Window), Bounds.Left, Bounds.Top,
                        static_cast<unsigned>(std::max(1, Bounds.Width())),
                        static_cast<unsigned>(std::max(1, Bounds.Height())));
    }
    // Comes after the move, so a window being shown appears at its new place.
    if (Shown != c->Shown) {
      c->Shown = Shown;
      if (Shown) XMapWindow(FDisplay, static_cast<::Window>(c->Window));
      else XUnmapWindow(FDisplay, static_cast<::Window>(c->Window));
    }
    XFlush(FDisplay);
    AfterCall();
  }

  // Gives one rectangle for the whole X screen, even where several monitors make it up.
  std::vector<TRect> Monitors() override {
    const int s = DefaultScreen(FDisplay);
    return {TRect(0, 0, DisplayWidth(FDisplay, s), DisplayHeight(FDisplay, s))};
  }

  int32_t PixelsPerInch() override {
    const int s = DefaultScreen(FDisplay);
    const int mm = DisplayWidthMM(FDisplay, s);
    if (mm <= 0) return 0;
    // Computes pixels * 25.4 / mm in integers, rounded to nearest by adding half the divisor. For
    // 1920 pixels over 510 mm that is (487680 + 2550) / 5100 = 96, where plain truncation would
    // give 95.
    return static_cast<int32_t>((DisplayWidth(FDisplay, s) * 254 + mm * 5) / (mm * 10));
  }

  // Runs the events waiting now (main thread).
  void ProcessEvents() override {
    // XPending also flushes requests and reads the socket, so the loop ends once nothing more has
    // arrived, including events caused by the handlers themselves.
    while (XPending(FDisplay) > 0) {
      XEvent e;
      XNextEvent(FDisplay, &e);
      // Caught per event, so an exception from one handler does not keep the remaining events from
      // being delivered.
      try {
        Handle(e);
      } catch (...) {
        if (Application != nullptr) Application->HandleException(std::current_exception());
      }
    }
  }

 private:
  // Sets the title twice: XStoreName for the classic property, and _NET_WM_NAME as UTF-8 for
  // window managers that read it. The length passed is in bytes.
  void SetTitle(TX11Window* W, const std::string& Title) {
    W->Title = Title;
    XStoreName(FDisplay, W->Handle, Title.c_str());
    XChangeProperty(FDisplay, W->Handle, FNetWmName, FUtf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(Title.data()), static_cast<int>(Title.size()));
  }

  // Builds a cursor at first use and keeps it in FCursors until the destructor frees it, so
  // windows share it and callers must not free it. An image from Screen takes precedence over the
  // font glyph.
  Cursor CursorFor(TCursor Id) {
    auto it = FCursors.find(Id);
    if (it != FCursors.end()) return it->second;
    Cursor c = 0;
    if (const TScreen::TCursorImage* img = Screen->GetCursorImage(Id)) {
      // Bitmap rows are padded to whole bytes, so a width of 33 takes (33 + 7) / 8 = 5 bytes.
      const int bytesPerRow = (img->Width + 7) / 8;
      std::vector<char> source(static_cast<size_t>(bytesPerRow * img->Height)), mask(source.size());
      for (int y = 0; y < img->Height; ++y)
        for (int x = 0; x < img->Width; ++x) {
          const size_t i = static_cast<size_t>(y * img->Width + x);
          const size_t b = static_cast<size_t>(y * bytesPerRow + x / 8);
          // XCreateBitmapFromData expects the leftmost pixel in the lowest bit: x = 10 lands in
          // byte 1 of the row, bit 2, which is 0x04.
          if (img->Image[i]) source[b] = static_cast<char>(source[b] | (1 << (x % 8)));
          if (img->Mask[i]) mask[b] = static_cast<char>(mask[b] | (1 << (x % 8)));
        }
      const ::Window root = DefaultRootWindow(FDisplay);
      Pixmap sp = XCreateBitmapFromData(FDisplay, root, source.data(), static_cast<unsigned>(img->Width),
                                        static_cast<unsigned>(img->Height));
      Pixmap mp = XCreateBitmapFromData(FDisplay, root, mask.data(), static_cast<unsigned>(img->Width),
                                        static_cast<unsigned>(img->Height));
      XColor black{}, white{};
      white.red = white.green = white.blue = 0xFFFF;
      // Where the mask is set, a set source bit shows black and a clear one white; where it is
      // clear, the pixel is transparent.
      c = XCreatePixmapCursor(FDisplay, sp, mp, &black, &white, static_cast<unsigned>(img->HotSpot.X),
                              static_cast<unsigned>(img->HotSpot.Y));
      // The server keeps what it needs for the cursor, so both pixmaps can go at once.
      XFreePixmap(FDisplay, sp);
      XFreePixmap(FDisplay, mp);
    } else {
      c = XCreateFontCursor(FDisplay, FontCursorFor(Id));
    }
    FCursors[Id] = c;
    return c;
  }

  // Routes one event to its form. Events for a window that is already destroyed are dropped here,
  // while an exposure of an unknown window is tried against the control windows.
  void Handle(XEvent& E) {
    auto it = FWindows.find(E.xany.window);
    if (it == FWindows.end()) {
      if (E.type == Expose) ControlWindowExposed(E.xexpose);
      return;
    }
    TX11Window* w = it->second;
    TCustomForm* form = w->Form;
    switch (E.type) {
      case MapNotify:
        // Set before form->Present(), since the back end's Present draws nothing while Mapped is
        // false. The focus is requested here because X refuses it for a window that is not yet
        // viewable.
        w->Mapped = true;
        XSetInputFocus(FDisplay, w->Handle, RevertToParent, CurrentTime);
        form->Present();
        break;
      case UnmapNotify: w->Mapped = false; break;
      case Expose:
        // Pending painting runs first, so the area copied below already holds the current content.
        if (form->HasPendingPaint()) form->PaintPending();
        Present(w, form->GetSurface()->Surface(),
                Bounds(E.xexpose.x, E.xexpose.y, E.xexpose.width, E.xexpose.height));
        break;
      case ConfigureNotify: {
        const XConfigureEvent& c = E.xconfigure;
        w->Bounds = Bounds(c.x, c.y, c.width, c.height);
        // The form is told just about values that differ from its own, so the event that echoes a
        // change made by the form itself stops here.
        if (c.x != form->GetLeft() || c.y != form->GetTop()) form->DispatchMove(c.x, c.y);
        if (c.width != form->GetClientWidth() || c.height != form->GetClientHeight())
          form->DispatchResize(c.width, c.height);
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        const XButtonEvent& b = E.xbutton;
        TMouseButton button;
        if (b.button == Button1) button = mbLeft;
        else if (b.button == Button2) button = mbMiddle;
        else if (b.button == Button3) button = mbRight;
        else break;  // wheel
        const TShiftState shift = ShiftFromState(b.state);
        if (E.type == ButtonPress) form->DispatchMouseDown(button, shift, b.x, b.y);
        else form->DispatchMouseUp(button, shift, b.x, b.y);
        break;
      }
      case MotionNotify:
        form->DispatchMouseMove(ShiftFromState(E.xmotion.state), E.xmotion.x, E.xmotion.y);
        break;
      case EnterNotify:
        // Reported as a move, so the form learns the pointer's place on entry without waiting for
        // further motion.
        form->DispatchMouseMove(ShiftFromState(E.xcrossing.state), E.xcrossing.x, E.xcrossing.y);
        break;
      case LeaveNotify:
        // Into a control's own window is not out of the form.
        if (E.xcrossing.detail != NotifyInferior) form->DispatchMouseLeave();
        break;
      case KeyPress:
      case KeyRelease: {
        char text[16] = {};
        KeySym sym = NoSymbol;
        const int n = XLookupString(&E.xkey, text, sizeof text - 1, &sym, nullptr);
        const uint16_t key = KeyFromSym(sym);
        const TShiftState shift = ShiftFromState(E.xkey.state);
        if (E.type == KeyPress) {
          if (key != 0) form->DispatchKeyDown(key, shift);
          // Control characters go no further than the key event: Return yields 0x0D, Backspace
          // 0x08 and Delete 0x7F. XLookupString returns Latin-1, whose byte values equal the code
          // points.
          if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F)
            form->DispatchChar(static_cast<unsigned char>(text[0]));
        } else if (key != 0) {
          form->DispatchKeyUp(key, shift);
        }
        break;
      }
      case FocusIn: form->DispatchActivate(true); break;
      case FocusOut: form->DispatchActivate(false); break;
      case ClientMessage:
        // WM_PROTOCOLS messages can carry other requests, so the atom inside is checked too. The
        // window is not destroyed here; the close is left to the form.
        if (E.xclient.message_type == FProtocols && static_cast<Atom>(E.xclient.data.l[0]) == FDeleteWindow)
          form->DispatchClose();
        break;
      default: break;
    }
  }

  // A control window lost pixels: what was drawn there directly is gone, so the control paints
  // the area again.
  void ControlWindowExposed(const XExposeEvent& X) {
    for (TX11ControlWindow* c : FControlWindows) {
      if (c->Window != X.window) continue;
      // The event's coordinates are relative to the control window: x = 5 in a window at left 100
      // is 105 in the form. Taking the area out of Direct lets Present copy the surface there
      // again.
      const TRect r = Bounds(c->Bounds.Left + X.x, c->Bounds.Top + X.y, X.width, X.height);
      c->Direct.Subtract(r);
      if (c->Parent->Form != nullptr) c->Parent->Form->InvalidateFormRect(r);
      return;
    }
  }

  // Xlib may have read events into its queue while it waited for a reply: drain them too.
  void AfterCall() {
    // Events already in Xlib's queue no longer make the socket readable, so the watcher would not
    // notice them. XQLength looks at the queue without reading the connection.
    if (XQLength(FDisplay) > 0) QueueDrain();
  }

  // Called from the main thread and the watcher, without FLock held. The flag is set before
  // posting, so two callers cannot both queue a drain.
  void QueueDrain() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FDrainQueued) return;
      FDrainQueued = true;
    }
    // Posted outside the lock because the drain takes FLock itself. The flag is cleared after
    // ProcessEvents, so the watcher does not post again for data that is still being read.
    if (!win::mainloop::Post(this, [this] {
          ProcessEvents();
          {
            std::lock_guard<std::mutex> lock(FLock);
            FDrainQueued = false;
          }
          FWake.notify_all();
        })) {
      std::lock_guard<std::mutex> lock(FLock);
      // Nothing was queued, so the flag is reset; otherwise later calls would wait for a drain
      // that never comes.
      FDrainQueued = false;
    }
  }

  // Takes just the socket number from the connection and leaves reading to the main thread. FLock
  // is released during poll, so the main thread is not held up, and the 50 ms timeout limits how
  // long a stop goes unnoticed.
  void Watch() {
    pollfd p{ConnectionNumber(FDisplay), POLLIN, 0};
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      lock.unlock();
      p.revents = 0;
      const int n = poll(&p, 1, 50);
      lock.lock();
      if (FStop) break;
      if (n > 0 && !FDrainQueued) {
        // QueueDrain locks FLock itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        QueueDrain();
        lock.lock();
      }
      // While a drain waits for the main thread the socket stays readable: wait for the drain.
      FWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return FStop || !FDrainQueued; });
    }
  }

  Display* FDisplay;
  std::string FName;
  Atom FDeleteWindow = 0;
  Atom FProtocols = 0;
  Atom FNetWmName = 0;
  Atom FUtf8 = 0;
  Visual* FVisual = nullptr;
  int FDepth = 0;
  // Holds the records released by CreateWindow, which DestroyWindow deletes.
  std::map<::Window, TX11Window*> FWindows;
  std::vector<TX11ControlWindow*> FControlWindows;
  std::map<TCursor, Cursor> FCursors;
  // Guards FDrainQueued and FStop; FWake is notified when either change may let the watcher go on.
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDrainQueued = false;
  bool FStop = false;
  std::thread FWatcher;
};

// Owns the back end, while SetWindowBackend keeps a plain pointer to it, so it has to be taken out
// of use before it is reset.
std::unique_ptr<TX11Backend> gX11;

}  // namespace

TWindowBackend* UseX11WindowBackend(const char* DisplayName) {
  const std::string name = DisplayName != nullptr ? DisplayName : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  if (gX11 && gX11->DisplayName() == name) {
    SetWindowBackend(gX11.get());
    return gX11.get();
  }
  if (gX11 && !Screen->GetForms().empty()) return nullptr;  // windows still open on the other display
  // Opened before the current back end is closed, so a failure leaves that one running.
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (dpy == nullptr) return nullptr;
  XSetErrorHandler(IgnoreXError);
  if (gX11) CloseX11WindowBackend();
  gX11 = std::make_unique<TX11Backend>(dpy, name);
  SetWindowBackend(gX11.get());
  return gX11.get();
}

void CloseX11WindowBackend() {
  if (!gX11) return;
  // Works on a copy of the form list, so the loop does not depend on the list staying unchanged
  // while forms are hidden. The cast skips windows made by another back end.
  for (TCustomForm* f : std::vector<TCustomForm*>(Screen->GetForms()))
    if (f->GetWindow() != nullptr && dynamic_cast<TX11Window*>(f->GetWindow()) != nullptr) f->Hide();
  if (WindowBackend() == gX11.get()) SetWindowBackend(nullptr);
  // Comes last: hiding the forms still needs the connection, and the pointer in use must no longer
  // refer to this object.
  gX11.reset();
}

}  // namespace vcl
