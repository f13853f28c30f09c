#include "platform/gl/GL.h"

#include <dlfcn.h>

#include <algorithm>
#include <unordered_set>

namespace gl {

namespace {

// The off-screen library's own calls and constants.
constexpr GLenum OSMESA_BGRA = 0x1;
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

struct TLoaded {
  bool Ok = false;
  TOffscreenApi Os;
  TGLApi Gl;
};

template <typename F>
bool Take(F& Slot, void* P) {
  Slot = reinterpret_cast<F>(P);
  return P != nullptr;
}

TLoaded LoadLibraries() {
  TLoaded l;
  void* lib = nullptr;
  for (const char* name : {"libOSMesa.so.8", "libOSMesa.so.6", "libOSMesa.so"}) {
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) break;
  }
  if (lib == nullptr) return l;
  bool ok = Take(l.Os.CreateContextExt, dlsym(lib, "OSMesaCreateContextExt"));
  ok = Take(l.Os.MakeCurrent, dlsym(lib, "OSMesaMakeCurrent")) && ok;
  ok = Take(l.Os.DestroyContext, dlsym(lib, "OSMesaDestroyContext")) && ok;
  ok = Take(l.Os.PixelStore, dlsym(lib, "OSMesaPixelStore")) && ok;
  ok = Take(l.Os.GetProcAddress, dlsym(lib, "OSMesaGetProcAddress")) && ok;
  if (!ok) return l;
  auto gp = [&](const char* n) {
    void* p = dlsym(lib, n);
    return p != nullptr ? p : l.Os.GetProcAddress(n);
  };
  TGLApi& g = l.Gl;
  ok = Take(g.GetString, gp("glGetString"));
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
  l.Ok = ok;
  return l;
}

const TLoaded& Loaded() {
  static const TLoaded l = LoadLibraries();
  return l;
}

int32_t gLiveContexts = 0;
int32_t gLeakedTextures = 0;

}  // namespace

class TGLContext {
 public:
  OSMesaContext Handle = nullptr;
  std::unordered_set<GLuint> Textures;
  uint32_t Scratch = 0;
};

namespace {
TGLContext* gCurrent = nullptr;
std::unordered_set<TGLContext*> gContexts;
}  // namespace

bool Available() { return Loaded().Ok; }
const TGLApi& Api() { return Loaded().Gl; }

TGLContext* CreateContext(gdi::HDC) {
  if (!Available()) return nullptr;
  OSMesaContext h = Loaded().Os.CreateContextExt(OSMESA_BGRA, 16, 0, 0, nullptr);
  if (h == nullptr) return nullptr;
  auto* c = new TGLContext;
  c->Handle = h;
  gContexts.insert(c);
  ++gLiveContexts;
  return c;
}

bool MakeCurrent(gdi::HDC DC, TGLContext* Context, int32_t Width, int32_t Height) {
  if (!Available()) return false;
  const TOffscreenApi& os = Loaded().Os;
  if (Context == nullptr) {
    if (DC != nullptr) return false;
    // The off-screen library has no "nothing current" of its own: forgetting is enough, since
    // every use makes its context current again first.
    gCurrent = nullptr;
    return true;
  }
  void* bits = &Context->Scratch;
  GLsizei w = 1, h = 1;
  GLint rowLength = 0;
  if (DC != nullptr) {
    const gdi::TSurface s = DC->Surface();
    const auto o = DC->ToDevice(0, 0);
    if (s.Valid() && s.BitsPerPixel == 32 && o.X >= 0 && o.Y >= 0 && o.X < s.Width && o.Y < s.Height &&
        Width > 0 && Height > 0) {
      bits = s.Row(o.Y) + static_cast<ptrdiff_t>(o.X) * 4;
      w = std::min(Width, s.Width - o.X);
      h = std::min(Height, s.Height - o.Y);
      rowLength = static_cast<GLint>(s.Stride / 4);
    }
  }
  if (os.MakeCurrent(Context->Handle, bits, GL_UNSIGNED_BYTE, w, h) == 0) return false;
  os.PixelStore(OSMESA_Y_UP, 0);
  if (rowLength > 0) os.PixelStore(OSMESA_ROW_LENGTH, rowLength);
  gCurrent = Context;
  return true;
}

void DeleteContext(TGLContext* Context) {
  if (Context == nullptr || gContexts.erase(Context) == 0) return;
  if (gCurrent == Context) gCurrent = nullptr;
  gLeakedTextures += static_cast<int32_t>(Context->Textures.size());
  Loaded().Os.DestroyContext(Context->Handle);
  delete Context;
  --gLiveContexts;
}

TGLContext* CurrentContext() { return gCurrent; }

bool IsContext(TGLContext* Context) { return Context != nullptr && gContexts.count(Context) != 0; }

bool SetDCPixelFormat(gdi::HDC) { return Available(); }

void BindTexture(GLenum Target, GLuint Name) {
  Api().BindTexture(Target, Name);
  if (Name != 0 && gCurrent != nullptr) gCurrent->Textures.insert(Name);
}

void DeleteTexture(GLuint Name) {
  Api().DeleteTextures(1, &Name);
  if (gCurrent != nullptr) gCurrent->Textures.erase(Name);
}

int32_t LiveContexts() { return gLiveContexts; }

int32_t LiveTextures() {
  size_t n = 0;
  for (const TGLContext* c : gContexts) n += c->Textures.size();
  return static_cast<int32_t>(n);
}

int32_t LeakedTextures() { return gLeakedTextures; }

}  // namespace gl
