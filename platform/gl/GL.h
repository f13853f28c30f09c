#pragma once
// The OpenGL 1.x calls and rendering contexts that the OpenGL painter uses. The GL library is
// loaded at run time (dlopen), so a machine without it simply has no contexts: CreateContext
// answers nullptr and the views draw in software.
//
// A context renders into the surface of a device context (a canvas): MakeCurrent points it at the
// canvas's own part of its surface (the canvas origin, the canvas's client size), rows top-down,
// pixels B, G, R, A, so the picture is in the surface once glFlush returns and the window system
// presents it like any other painting. Contexts and texture names are counted, so callers can
// prove that nothing is left behind.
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
};

class TGLContext;

// True when the GL library loaded and has every entry point (loaded on the first call).
bool Available();
// The entry points; call only when Available().
const TGLApi& Api();

// A new rendering context for DC's surfaces; nullptr without GL or when the library refuses.
TGLContext* CreateContext(gdi::HDC DC);
// Makes Context current on the Width x Height part of DC's surface at DC's origin (DC and
// Context both nullptr: no context current). False
// when Context is nullptr or the library refuses. A DC without a surface gets a one-pixel scratch
// buffer, so state calls still have somewhere to go.
bool MakeCurrent(gdi::HDC DC, TGLContext* Context, int32_t Width = 0, int32_t Height = 0);
// Frees Context (made not current first when it is current).
void DeleteContext(TGLContext* Context);
// The context current now (nullptr: none).
TGLContext* CurrentContext();
// True while Context is a context made and not yet deleted.
bool IsContext(TGLContext* Context);
// Checks that DC's window can take a rendering context (True when GL is there: the off-screen
// contexts render into any 32-bit surface).
bool SetDCPixelFormat(gdi::HDC DC);

// Texture names through these two are counted per context: a name counts from its first bind in a
// context until it is deleted in that context. Deleting a context drops its textures, but they
// stay counted as left behind (LeakedTextures).
void BindTexture(GLenum Target, GLuint Name);
void DeleteTexture(GLuint Name);

// Contexts made and not yet deleted.
int32_t LiveContexts();
// Texture names bound in a live context and not deleted there.
int32_t LiveTextures();
// Texture names whose context was deleted before the names were.
int32_t LeakedTextures();

}  // namespace gl
