#pragma once
// The OpenGL 1.x calls and rendering contexts that the OpenGL painter uses. The GL libraries are
// loaded at run time (dlopen), so a machine without them simply has no contexts: CreateContext
// answers nullptr and the views draw in software.
//
// A context takes one of two roads, chosen when it is made from a device context:
// - on a window: when the device context's control has a window of its own (made with the visual
//   ChooseWindowVisual picks, see platform/vcl/WindowSystem.h) and the window system's GL (GLX)
//   loads, the context draws on that window, single-buffered: the picture shows once glFlush
//   returns, with no buffer exchange. EndPass marks what it drew as the window's own.
// - off-screen: otherwise, through the off-screen library (OSMesa), into the surface of the device
//   context: MakeCurrent points it at the canvas's own part of its surface (the canvas origin, the
//   canvas's client size), rows top-down, pixels B, G, R, A, so the picture is in the surface once
//   glFlush returns and the window system presents it like any other painting.
// On both roads MakeCurrent limits drawing to what the device context may draw on now (its clip
// region, by scissor rectangles and the stencil buffer). Contexts and texture names are counted,
// so callers can prove that nothing is left behind.
// Main thread only (a context is current on one thread).

#include <cstdint>

#include "platform/gdi/DeviceContext.h"

namespace gl {

using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLfloat = float;
using GLdouble = double;
using GLbitfield = uint32_t;

constexpr GLenum GL_EXTENSIONS = 0x1F03;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;
constexpr GLbitfield GL_DEPTH_BUFFER_BIT = 0x0100;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_TEXTURE_ENV = 0x2300;
constexpr GLenum GL_TEXTURE_ENV_MODE = 0x2200;
constexpr GLenum GL_REPLACE = 0x1E01;
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_REPEAT = 0x2901;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_BGRA_EXT = 0x80E1;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_QUADS = 7;
constexpr GLenum GL_LINE_LOOP = 2;
constexpr GLenum GL_POINTS = 0;
constexpr GLenum GL_POINT_SMOOTH = 0x0B10;
constexpr GLenum GL_POINT_SMOOTH_HINT = 0x0C51;
constexpr GLenum GL_NICEST = 0x1102;
constexpr GLenum GL_PROJECTION = 0x1701;
constexpr GLenum GL_MODELVIEW = 0x1700;
constexpr GLenum GL_SCISSOR_TEST = 0x0C11;
constexpr GLenum GL_STENCIL_TEST = 0x0B90;
constexpr GLenum GL_STENCIL_BITS = 0x0D57;
constexpr GLbitfield GL_STENCIL_BUFFER_BIT = 0x0400;
constexpr GLenum GL_EQUAL = 0x0202;
constexpr GLenum GL_KEEP = 0x1E00;

// The entry points, filled when the library loads.
struct TGLApi {
  const uint8_t* (*GetString)(GLenum) = nullptr;
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void (*Clear)(GLbitfield) = nullptr;
  void (*MatrixMode)(GLenum) = nullptr;
  void (*LoadIdentity)() = nullptr;
  void (*Ortho)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) = nullptr;
  void (*Disable)(GLenum) = nullptr;
  void (*Enable)(GLenum) = nullptr;
  void (*TexEnvf)(GLenum, GLenum, GLfloat) = nullptr;
  void (*Hint)(GLenum, GLenum) = nullptr;
  void (*BindTexture)(GLenum, GLuint) = nullptr;
  void (*TexParameteri)(GLenum, GLenum, GLint) = nullptr;
  void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
  void (*DeleteTextures)(GLsizei, const GLuint*) = nullptr;
  void (*Begin)(GLenum) = nullptr;
  void (*End)() = nullptr;
  void (*TexCoord2f)(GLfloat, GLfloat) = nullptr;
  void (*Vertex2f)(GLfloat, GLfloat) = nullptr;
  void (*Color3f)(GLfloat, GLfloat, GLfloat) = nullptr;
  void (*LineWidth)(GLfloat) = nullptr;
  void (*PointSize)(GLfloat) = nullptr;
  void (*Rectf)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void (*Flush)() = nullptr;
  void (*Finish)() = nullptr;
  // For the clip (not used by the painter itself).
  void (*Scissor)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void (*ClearStencil)(GLint) = nullptr;
  void (*StencilFunc)(GLenum, GLint, GLuint) = nullptr;
  void (*StencilOp)(GLenum, GLenum, GLenum) = nullptr;
  void (*GetIntegerv)(GLenum, GLint*) = nullptr;
};

class TGLContext;

// True when a GL library loaded with every entry point (loaded on the first call).
bool Available();
// True when the window system's GL loaded (GLX through libGL), so that contexts can draw on
// windows.
bool WindowGLAvailable();
// The entry points of the context current now (without one, of the off-screen library when it
// loaded); call only when Available().
const TGLApi& Api();

// The visual a window must be made with for a context to draw on it: true colour, single-buffered,
// with a stencil buffer where the server has one (the window system's half of choosing a pixel
// format). Connection is an Xlib Display*. False without window GL or a fitting visual.
bool ChooseWindowVisual(void* Connection, int Screen, uint64_t& VisualId, int& Depth);

// A new rendering context for DC: on DC's own window when it has one that window GL can draw on,
// else off-screen for DC's surfaces; nullptr without GL or when the libraries refuse.
TGLContext* CreateContext(gdi::HDC DC);
// Makes Context current (DC and Context both nullptr: no context current). A window context draws
// on its window; an off-screen one on the Width x Height part of DC's surface at DC's origin (a DC
// without a surface gives it a one-pixel scratch buffer, so state calls still have somewhere to
// go). With a DC, a window context draws only on what DC may draw on now. False when Context is
// nullptr or the library refuses.
bool MakeCurrent(gdi::HDC DC, TGLContext* Context, int32_t Width = 0, int32_t Height = 0);
// Ends a drawing pass of the current context: glFlush; a window context then marks what the pass
// drew as the window's own and is released (not current any more).
void EndPass();
// True when Context draws on a window.
bool IsWindowContext(TGLContext* Context);
// Frees Context (made not current first when it is current).
void DeleteContext(TGLContext* Context);
// The context current now (nullptr: none).
TGLContext* CurrentContext();
// True while Context is a context made and not yet deleted.
bool IsContext(TGLContext* Context);
// Checks that DC can take a rendering context: its own window was made with a visual from
// ChooseWindowVisual, or it has none and off-screen GL is there (the off-screen contexts render
// into any 32-bit surface). A window's visual is fixed when the window is made, so this only checks.
bool SetDCPixelFormat(gdi::HDC DC);

// Texture names through these two are counted per context: a name counts from its first bind in a
// context until it is deleted in that context. Deleting a context drops its textures, but they
// stay counted as left behind (LeakedTextures).
void BindTexture(GLenum Target, GLuint Name);
void DeleteTexture(GLuint Name);

// Contexts made and not yet deleted (all, and those on windows).
int32_t LiveContexts();
int32_t LiveWindowContexts();
// Texture names bound in a live context and not deleted there.
int32_t LiveTextures();
// Texture names whose context was deleted before the names were.
int32_t LeakedTextures();

}  // namespace gl
