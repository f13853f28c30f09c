/*
 * Loads two OpenGL implementations at run time, OSMesa for drawing into memory surfaces and GLX
 * for drawing straight onto an X window, and offers both through one context type and one function
 * table. A caller creates a context, makes it current for a device context, draws through Api()
 * and closes with EndPass. CreateContext prefers the window and falls back to memory. The current
 * context, the clip of the pass and the registry of contexts are plain globals without locking, so
 * the calls belong on one thread.
 */
#include "platform/gl/GL.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

// Xlib's headers come last: their macros (None, Bool, Status, ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gl {

namespace {

// The off-screen library's own calls and constants.
constexpr GLenum OSMESA_BGRA = 0x1;
// Parameter names for PixelStore, which describe the layout of the target memory.
constexpr GLint OSMESA_ROW_LENGTH = 0x10;
constexpr GLint OSMESA_Y_UP = 0x11;

using OSMesaContext = void*;
struct TOffscreenApi {
  OSMesaContext (*CreateContextExt)(GLenum, GLint, GLint, GLint, OSMesaContext) = nullptr;
  uint8_t (*MakeCurrent)(OSMesaContext, void*, GLenum, GLsizei, GLsizei) = nullptr;
  void (*DestroyContext)(OSMesaContext) = nullptr;
  void (*PixelStore)(GLint, GLint) = nullptr;
  void* (*GetProcAddress)(const char*) = nullptr;
};

// The window system's GL calls (GLX) and the attributes of a visual.
constexpr int GLX_RGBA = 4;
constexpr int GLX_RED_SIZE = 8;
constexpr int GLX_GREEN_SIZE = 9;
constexpr int GLX_BLUE_SIZE = 10;
constexpr int GLX_STENCIL_SIZE = 13;

using GLXContext = void*;
struct TWindowApi {
  Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
  XVisualInfo* (*ChooseVisual)(Display*, int, int*) = nullptr;
  GLXContext (*CreateContext)(Display*, XVisualInfo*, GLXContext, Bool) = nullptr;
  Bool (*MakeCurrent)(Display*, XID, GLXContext) = nullptr;
  void (*DestroyContext)(Display*, GLXContext) = nullptr;
};

// What loading found. Offscreen and Window become true only when the whole set of required entry
// points was found; with a false flag the tables beside it may be partly filled and must not be
// called.
struct TLoaded {
  bool Offscreen = false;
  TOffscreenApi Os;
  TGLApi Gl;
  bool Window = false;
  TWindowApi Glx;
  TGLApi WindowGl;
};

// Stores P even when it is null and reports whether it was found, so one expression both fills a
// slot and checks it.
template <typename F>
bool Take(F& Slot, void* P) {
  Slot = reinterpret_cast<F>(P);
  return P != nullptr;
}

// Tries the names in order and returns the first library that opens. RTLD_LOCAL keeps the gl*
// symbols of the two libraries apart. The handle is never closed, because the tables keep pointers
// into the library.
void* OpenFirst(std::initializer_list<const char*> Names) {
  for (const char* name : Names)
    if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
  return nullptr;
}

// The GL 1.x entry points of one library; Extra finds those the library does not export.
template <typename G>
bool TakeGl(TGLApi& g, G&& gp) {
  // Take stands before "&& ok" in the lines below, so each slot is still filled after an earlier
  // one failed; the other order would short-circuit.
  bool ok = Take(g.GetString, gp("glGetString"));
  ok = Take(g.Viewport, gp("glViewport")) && ok;
  ok = Take(g.ClearColor, gp("glClearColor")) && ok;
  ok = Take(g.Clear, gp("glClear")) && ok;
  ok = Take(g.MatrixMode, gp("glMatrixMode")) && ok;
  ok = Take(g.LoadIdentity, gp("glLoadIdentity")) && ok;
  ok = Take(g.Ortho, gp("glOrtho")) && ok;
  ok = Take(g.Disable, gp("glDisable")) && ok;
  ok = Take(g.Enable, gp("glEnable")) && ok;
  ok = Take(g.TexEnvf, gp("glTexEnvf")) && ok;
  ok = Take(g.Hint, gp("glHint")) && ok;
  ok = Take(g.BindTexture, gp("glBindTexture")) && ok;
  ok = Take(g.TexParameteri, gp("glTexParameteri")) && ok;
  ok = Take(g.TexImage2D, gp("glTexImage2D")) && ok;
  ok = Take(g.DeleteTextures, gp("glDeleteTextures")) && ok;
  ok = Take(g.Begin, gp("glBegin")) && ok;
  ok = Take(g.End, gp("glEnd")) && ok;
  ok = Take(g.TexCoord2f, gp("glTexCoord2f")) && ok;
  ok = Take(g.Vertex2f, gp("glVertex2f")) && ok;
  ok = Take(g.Color3f, gp("glColor3f")) && ok;
  ok = Take(g.LineWidth, gp("glLineWidth")) && ok;
  ok = Take(g.PointSize, gp("glPointSize")) && ok;
  ok = Take(g.Rectf, gp("glRectf")) && ok;
  ok = Take(g.Flush, gp("glFlush")) && ok;
  ok = Take(g.Finish, gp("glFinish")) && ok;
  ok = Take(g.Scissor, gp("glScissor")) && ok;
  ok = Take(g.ClearStencil, gp("glClearStencil")) && ok;
  ok = Take(g.StencilFunc, gp("glStencilFunc")) && ok;
  ok = Take(g.StencilOp, gp("glStencilOp")) && ok;
  ok = Take(g.GetIntegerv, gp("glGetIntegerv")) && ok;
  return ok;
}

void LoadOffscreen(TLoaded& l) {
  void* lib = OpenFirst({"libOSMesa.so.8", "libOSMesa.so.6", "libOSMesa.so"});
  if (lib == nullptr) return;
  bool ok = Take(l.Os.CreateContextExt, dlsym(lib, "OSMesaCreateContextExt"));
  ok = Take(l.Os.MakeCurrent, dlsym(lib, "OSMesaMakeCurrent")) && ok;
  ok = Take(l.Os.DestroyContext, dlsym(lib, "OSMesaDestroyContext")) && ok;
  ok = Take(l.Os.PixelStore, dlsym(lib, "OSMesaPixelStore")) && ok;
  ok = Take(l.Os.GetProcAddress, dlsym(lib, "OSMesaGetProcAddress")) && ok;
  if (!ok) return;
  // The library's exported symbol is preferred; its own lookup function is asked only for names
  // that dlsym does not find.
  l.Offscreen = TakeGl(l.Gl, [&](const char* n) {
    void* p = dlsym(lib, n);
    return p != nullptr ? p : l.Os.GetProcAddress(n);
  });
}

void LoadWindow(TLoaded& l) {
  void* lib = OpenFirst({"libGL.so.1", "libGL.so"});
  if (lib == nullptr) return;
  bool ok = Take(l.Glx.QueryExtension, dlsym(lib, "glXQueryExtension"));
  ok = Take(l.Glx.ChooseVisual, dlsym(lib, "glXChooseVisual")) && ok;
  ok = Take(l.Glx.CreateContext, dlsym(lib, "glXCreateContext")) && ok;
  ok = Take(l.Glx.MakeCurrent, dlsym(lib, "glXMakeCurrent")) && ok;
  ok = Take(l.Glx.DestroyContext, dlsym(lib, "glXDestroyContext")) && ok;
  if (!ok) return;
  using TGetProc = void* (*)(const uint8_t*);
  // Optional, unlike the calls above: without it the lookup relies on exported symbols alone.
  TGetProc getProc = nullptr;
  Take(getProc, dlsym(lib, "glXGetProcAddressARB"));
  l.Window = TakeGl(l.WindowGl, [&](const char* n) {
    void* p = dlsym(lib, n);
    if (p == nullptr && getProc != nullptr) p = getProc(reinterpret_cast<const uint8_t*>(n));
    return p;
  });
}

TLoaded LoadLibraries() {
  TLoaded l;
  LoadOffscreen(l);
  LoadWindow(l);
  return l;
}

// Loads both libraries on the first call and returns the same object from then on, so references
// to its tables stay valid while the program runs.
const TLoaded& Loaded() {
  static const TLoaded l = LoadLibraries();
  return l;
}

int32_t gLiveContexts = 0;
int32_t gLiveWindowContexts = 0;
int32_t gLeakedTextures = 0;

}  // namespace

// One context on either road: a non-null Glx marks a window context, otherwise Handle holds the
// off-screen one. Code that picks a table or a destroy call tests Glx.
class TGLContext {
 public:
  // Off-screen road.
  OSMesaContext Handle = nullptr;
  // A single 32-bit pixel that serves as the target when the device context offers no usable
  // surface, since the off-screen library needs a buffer to become current.
  uint32_t Scratch = 0;
  // Window road.
  GLXContext Glx = nullptr;
  Display* Dpy = nullptr;
  XID Drawable = 0;
  bool HasStencil = false;

  // Non-zero names bound through BindTexture and not yet deleted. Those left when the context is
  // deleted are counted as leaked.
  std::unordered_set<GLuint> Textures;
  const TGLApi& Gl() const { return Glx != nullptr ? Loaded().WindowGl : Loaded().Gl; }
};

namespace {

// Not an owner: it points to a context in gContexts, or is null.
TGLContext* gCurrent = nullptr;
// The contexts that exist. Pointers from callers are looked up here before they are dereferenced,
// so a deleted or foreign one is refused.
std::unordered_set<TGLContext*> gContexts;

// The pass now: the window it draws on (when it belongs to the current window context) and the
// area it may draw in (device coordinates of the window's form).
gdi::TNativeWindow* gPassWindow = nullptr;
gdi::TRegion gPassArea;
// The clip of the current pass in GL window coordinates, when it has several rectangles (glClear
// then clears each alone: the stencil test does not hold it).
std::vector<gdi::TRect> gClipRects;
// A copy of the window table with Clear replaced by ClippedClear. Api() hands it out while
// gClipRects is not empty.
TGLApi gClippedApi;

// Clears one rectangle at a time under the scissor test that SetClip left enabled, then sets the
// scissor back to the box around them all, which the drawing that follows relies on.
void ClippedClear(GLbitfield Mask) {
  const TGLApi& g = gCurrent->Gl();
  for (const gdi::TRect& r : gClipRects) {
    g.Scissor(r.Left, r.Top, r.Width(), r.Height());
    g.Clear(Mask);
  }
  const gdi::TRect box = [] {
    gdi::TRegion all;
    for (const gdi::TRect& r : gClipRects) all.Union(r);
    return all.Box();
  }();
  g.Scissor(box.Left, box.Top, box.Width(), box.Height());
}

// Limits the drawing of the current context (Width x Height) to Area (its own coordinates, top
// down): nothing for the whole area, a scissor rectangle for one rectangle, and for several the
// stencil buffer (their box as scissor where there is none).
void SetClip(const gdi::TRegion& Area, int32_t Width, int32_t Height, bool HasStencil) {
  // The context must already be current, as these calls act on it at once.
  const TGLApi& g = gCurrent->Gl();
  gClipRects.clear();
  gdi::TRegion inside = Area;
  inside.Intersect(gdi::TRect{0, 0, Width, Height});
  // What remains of the window after taking the allowed area away; if nothing does, no limit is
  // needed and both tests stay off.
  gdi::TRegion rest(gdi::TRect{0, 0, Width, Height});
  rest.Subtract(inside);
  g.Disable(GL_STENCIL_TEST);
  if (rest.Empty()) {
    g.Disable(GL_SCISSOR_TEST);
    return;
  }
  // GL counts rows from the bottom, so top and bottom swap roles: with Height 100, rows 10 to 30
  // become 70 to 90, and Top is then the lower edge that glScissor expects.
  auto toGl = [&](const gdi::TRect& r) { return gdi::TRect{r.Left, Height - r.Bottom, r.Right, Height - r.Top}; };
  g.Enable(GL_SCISSOR_TEST);
  // An empty area gives a scissor of zero size, which lets nothing through.
  const gdi::TRect box = inside.Empty() ? gdi::TRect{} : toGl(inside.Box());
  if (inside.Complexity() < 2 || !HasStencil) {
    g.Scissor(box.Left, box.Top, box.Width(), box.Height());
    return;
  }
  for (const gdi::TRect& r : inside.Rects()) gClipRects.push_back(toGl(r));
  gClippedApi = g;
  gClippedApi.Clear = ClippedClear;
  // glClear obeys the scissor, so the test goes off while the whole stencil is reset to 0; marks
  // from an earlier pass would otherwise survive outside the new rectangles.
  g.Disable(GL_SCISSOR_TEST);
  g.ClearStencil(0);
  g.Clear(GL_STENCIL_BUFFER_BIT);
  g.Enable(GL_SCISSOR_TEST);
  // Marks the allowed pixels with 1, again by scissored clears. The clear value stays 1, so a
  // later stencil clear through ClippedClear restores the marks unless the caller changes that
  // value.
  g.ClearStencil(1);
  for (const gdi::TRect& r : gClipRects) {
    g.Scissor(r.Left, r.Top, r.Width(), r.Height());
    g.Clear(GL_STENCIL_BUFFER_BIT);
  }
  g.Scissor(box.Left, box.Top, box.Width(), box.Height());
  // Only pixels marked 1 pass, and GL_KEEP in all three cases stops drawing from altering the
  // marks.
  g.StencilFunc(GL_EQUAL, 1, 1);
  g.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  g.Enable(GL_STENCIL_TEST);
}

// Drops the record of the last pass. Emptying gClipRects also makes Api() return the plain table
// again.
void ForgetPass() {
  gPassWindow = nullptr;
  gPassArea.Clear();
  gClipRects.clear();
}

// Makes a window context current and, if DC belongs to the same window, sets the clip and
// remembers the painted area for EndPass. With no DC, or one of another window, the context
// becomes current without a recorded pass.
bool MakeWindowCurrent(gdi::HDC DC, TGLContext* C, int32_t Width, int32_t Height) {
  const TWindowApi& x = Loaded().Glx;
  if (x.MakeCurrent(C->Dpy, C->Drawable, C->Glx) == 0) return false;
  gCurrent = C;
  ForgetPass();
  gdi::TNativeWindow* w = DC != nullptr ? DC->NativeWindow() : nullptr;
  if (w == nullptr || static_cast<XID>(w->Window) != C->Drawable) return true;
  // The pass covers the window (the control's client area); its clip says what it may touch.
  const int32_t width = Width > 0 ? Width : w->Bounds.Width(), height = Height > 0 ? Height : w->Bounds.Height();
  // A device context with no surface (not on a painted form) limits nothing.
  const gdi::TRegion area = DC->Surface().Valid() ? DC->DrawableRegion() : gdi::TRegion(gdi::TRect{0, 0, width, height});
  SetClip(area, width, height, C->HasStencil);
  gPassWindow = w;
  // SetClip needed the area in the control's own coordinates; the record is shifted to the form's
  // afterwards. With the origin at (20, 30), a 50 x 40 area becomes (20, 30, 70, 70).
  gPassArea = area;
  gPassArea.Intersect(gdi::TRect{0, 0, width, height});
  const gdi::TPoint o = DC->ToDevice(0, 0);
  gPassArea.Offset(o.X, o.Y);
  return true;
}

}  // namespace

bool Available() { return Loaded().Offscreen || Loaded().Window; }
bool WindowGLAvailable() { return Loaded().Window; }

// The table to draw with now: the current context's, or its clipped copy. With nothing current it
// is the off-screen table if that loaded, else the window one. Fetch it anew after a change of
// context or pass, since the choice may differ.
const TGLApi& Api() {
  if (gCurrent != nullptr) return gClipRects.empty() ? gCurrent->Gl() : gClippedApi;
  return Loaded().Offscreen ? Loaded().Gl : Loaded().WindowGl;
}

// VisualId and Depth are written only on success. The window has to be created with this visual
// for CreateWindowContext to use it later.
bool ChooseWindowVisual(void* Connection, int Screen, uint64_t& VisualId, int& Depth) {
  if (!Loaded().Window || Connection == nullptr) return false;
  const TWindowApi& x = Loaded().Glx;
  auto* dpy = static_cast<Display*>(Connection);
  int errorBase = 0, eventBase = 0;
  if (!x.QueryExtension(dpy, &errorBase, &eventBase)) return false;
  // No GLX_DOUBLEBUFFER: a single-buffered visual, so that glFlush presents.
  int withStencil[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_STENCIL_SIZE, 1, 0};
  // GLX_RGBA stands alone, each size is followed by its minimum, and 0 ends the list. This second
  // request gives up the stencil; SetClip then falls back to the bounding box.
  int plain[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, 0};
  XVisualInfo* vi = x.ChooseVisual(dpy, Screen, withStencil);
  if (vi == nullptr) vi = x.ChooseVisual(dpy, Screen, plain);
  if (vi == nullptr) return false;
  VisualId = vi->visualid;
  Depth = vi->depth;
  XFree(vi);
  return true;
}

namespace {

// The window GL loads its driver (a *_dri.so) when a display first makes a context, and unloads
// it when that display closes. Once a context worked, the driver stays loaded for the process:
// the next display does not load it again, and what it keeps for good stays attributed to it.
void KeepDriversLoaded() {
  // The scan runs once per process, after the first context that could be made current.
  static bool done = false;
  if (done) return;
  done = true;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void*) {
        const std::string_view name = Info->dlpi_name != nullptr ? Info->dlpi_name : "";
        // RTLD_NOLOAD opens nothing new: it only finds the driver already in memory, and
        // RTLD_NODELETE then pins it.
        if (name.size() > 7 && name.substr(name.size() - 7) == "_dri.so")
          dlopen(Info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

// Returns null on any failure, after releasing what it had made, so that CreateContext can try the
// off-screen road.
TGLContext* CreateWindowContext(gdi::TNativeWindow* W) {
  const TWindowApi& x = Loaded().Glx;
  auto* dpy = static_cast<Display*>(W->Connection);
  XVisualInfo templ{};
  // The context is made for the visual the window already has, as GLX needs the two to match
  // before it can be made current.
  templ.visualid = static_cast<VisualID>(W->VisualId);
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(dpy, VisualIDMask, &templ, &n);
  if (vi == nullptr) return nullptr;
  GLXContext h = x.CreateContext(dpy, vi, nullptr, True);
  XFree(vi);
  if (h == nullptr) return nullptr;
  auto* c = new TGLContext;
  c->Glx = h;
  c->Dpy = dpy;
  c->Drawable = static_cast<XID>(W->Window);
  // A trial run: it shows that the context works on this window, and the stencil query below needs
  // a current context.
  if (x.MakeCurrent(dpy, c->Drawable, h) == 0) {
    x.DestroyContext(dpy, h);
    delete c;
    return nullptr;
  }
  GLint bits = 0;
  Loaded().WindowGl.GetIntegerv(GL_STENCIL_BITS, &bits);
  c->HasStencil = bits > 0;
  KeepDriversLoaded();
  // The trial replaced whatever window context was current in GLX, so gCurrent must not go on
  // naming it.
  x.MakeCurrent(dpy, 0, nullptr);
  if (gCurrent != nullptr && gCurrent->Glx != nullptr) gCurrent = nullptr;
  ++gLiveWindowContexts;
  return c;
}

}  // namespace

TGLContext* CreateContext(gdi::HDC DC) {
  if (!Available()) return nullptr;
  TGLContext* c = nullptr;
  gdi::TNativeWindow* w = DC != nullptr ? DC->NativeWindow() : nullptr;
  if (w != nullptr && w->VisualId != 0 && Loaded().Window) c = CreateWindowContext(w);
  if (c == nullptr) {
    // Off the window (none, or window GL refused): the off-screen road.
    if (!Loaded().Offscreen) return nullptr;
    // 16 depth bits, no stencil or accumulation buffer, and no sharing with another context.
    OSMesaContext h = Loaded().Os.CreateContextExt(OSMESA_BGRA, 16, 0, 0, nullptr);
    if (h == nullptr) return nullptr;
    c = new TGLContext;
    c->Handle = h;
  }
  gContexts.insert(c);
  ++gLiveContexts;
  return c;
}

// A null Context with a null DC releases the current one; a null Context with a DC is refused. An
// off-screen context draws directly into the surface's memory, so that memory must stay valid
// while the context is in use.
bool MakeCurrent(gdi::HDC DC, TGLContext* Context, int32_t Width, int32_t Height) {
  if (!Available()) return false;
  if (Context == nullptr) {
    if (DC != nullptr) return false;
    if (gCurrent != nullptr && gCurrent->Glx != nullptr) Loaded().Glx.MakeCurrent(gCurrent->Dpy, 0, nullptr);
    // The off-screen library has no "nothing current" of its own: forgetting is enough, since
    // every use makes its context current again first.
    gCurrent = nullptr;
    ForgetPass();
    return true;
  }
  if (!IsContext(Context)) return false;
  if (Context->Glx != nullptr) return MakeWindowCurrent(DC, Context, Width, Height);
  if (gCurrent != nullptr && gCurrent->Glx != nullptr) Loaded().Glx.MakeCurrent(gCurrent->Dpy, 0, nullptr);
  const TOffscreenApi& os = Loaded().Os;
  void* bits = &Context->Scratch;
  GLsizei w = 1, h = 1;
  GLint rowLength = 0;
  if (DC != nullptr) {
    const gdi::TSurface s = DC->Surface();
    const auto o = DC->ToDevice(0, 0);
    // Only a 32-bit surface with the origin inside it and a positive size can be a target;
    // anything else leaves the 1 x 1 scratch pixel, and the call still succeeds.
    if (s.Valid() && s.BitsPerPixel == 32 && o.X >= 0 && o.Y >= 0 && o.X < s.Width && o.Y < s.Height &&
        Width > 0 && Height > 0) {
      // Starts at the pixel of the DC's origin and cuts the size at the surface's edge: origin 150
      // on a surface 200 wide leaves 50 of a Width of 100.
      bits = s.Row(o.Y) + static_cast<ptrdiff_t>(o.X) * 4;
      w = std::min(Width, s.Width - o.X);
      h = std::min(Height, s.Height - o.Y);
      // The row length is in pixels, the stride in bytes: 800 bytes are 200 pixels. It lets a part
      // narrower than the surface step correctly from row to row.
      rowLength = static_cast<GLint>(s.Stride / 4);
    }
  }
  if (os.MakeCurrent(Context->Handle, bits, GL_UNSIGNED_BYTE, w, h) == 0) return false;
  // Row 0 is the top one, as on the surface. PixelStore acts on the current context, hence after
  // MakeCurrent.
  os.PixelStore(OSMESA_Y_UP, 0);
  if (rowLength > 0) os.PixelStore(OSMESA_ROW_LENGTH, rowLength);
  gCurrent = Context;
  ForgetPass();
  return true;
}

// Finishes the drawing. An off-screen context stays current after the flush, while a window
// context is released.
void EndPass() {
  if (gCurrent == nullptr) return;
  gCurrent->Gl().Flush();
  if (gCurrent->Glx == nullptr) return;
  // Reported before the release, because MakeCurrent clears both gPassWindow and gPassArea.
  if (gPassWindow != nullptr) gPassWindow->DirectlyDrawn(gPassArea);
  MakeCurrent(nullptr, nullptr);
}

bool IsWindowContext(TGLContext* Context) { return IsContext(Context) && Context->Glx != nullptr; }

// Null, unknown and already deleted contexts are ignored, as erase finds nothing to remove.
void DeleteContext(TGLContext* Context) {
  if (Context == nullptr || gContexts.erase(Context) == 0) return;
  // Released before it is destroyed, so gCurrent does not dangle. The release does not consult the
  // registry, so the earlier erase does no harm.
  if (gCurrent == Context) MakeCurrent(nullptr, nullptr);
  gLeakedTextures += static_cast<int32_t>(Context->Textures.size());
  if (Context->Glx != nullptr) {
    Loaded().Glx.DestroyContext(Context->Dpy, Context->Glx);
    --gLiveWindowContexts;
  } else {
    Loaded().Os.DestroyContext(Context->Handle);
  }
  delete Context;
  --gLiveContexts;
}

TGLContext* CurrentContext() { return gCurrent; }

bool IsContext(TGLContext* Context) { return Context != nullptr && gContexts.count(Context) != 0; }

// Answers by the same conditions CreateContext uses to choose a road. The off-screen road does not
// depend on DC, so even a null one can succeed.
bool SetDCPixelFormat(gdi::HDC DC) {
  gdi::TNativeWindow* w = DC != nullptr ? DC->NativeWindow() : nullptr;
  if (w != nullptr && w->VisualId != 0 && Loaded().Window) return true;
  return Loaded().Offscreen;
}

// Records the name for the texture counts. A repeated bind counts once, and 0, which unbinds, is
// not counted.
void BindTexture(GLenum Target, GLuint Name) {
  Api().BindTexture(Target, Name);
  if (Name != 0 && gCurrent != nullptr) gCurrent->Textures.insert(Name);
}

void DeleteTexture(GLuint Name) {
  Api().DeleteTextures(1, &Name);
  if (gCurrent != nullptr) gCurrent->Textures.erase(Name);
}

int32_t LiveContexts() { return gLiveContexts; }
int32_t LiveWindowContexts() { return gLiveWindowContexts; }

// Textures of the existing contexts only; those of deleted contexts have moved to LeakedTextures.
int32_t LiveTextures() {
  size_t n = 0;
  for (const TGLContext* c : gContexts) n += c->Textures.size();
  return static_cast<int32_t>(n);
}

int32_t LeakedTextures() { return gLeakedTextures; }

}  // namespace gl
