/*
 * Binds libjpeg at run time: init_libJPEG loads a library, fills the function pointers by name and
 * rejects it if one that the coder calls is missing. It then probes once for the B, G, R colour
 * spaces. Later calls only count uses, and quit_libJPEG undoes the binding when the count runs
 * out. The handle, count and pointers are plain globals without a lock; only the generation is
 * atomic.
 */
#include "core/ZNU_libJPEG.h"

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "core/ZNUType.h"

namespace ZNU_libJPEG {

#define ZNU_LIBJPEG_DEFINE(name) decltype(&::name) name = nullptr;
ZNU_LIBJPEG_ENTRY_POINTS(ZNU_LIBJPEG_DEFINE)
#undef ZNU_LIBJPEG_DEFINE

namespace {

uintptr_t gHandle = 0;
int32_t gLoadCount = 0;
bool gBGRExtensions = false;
bool gUseBGRExtensions = true;
// Starts at 1; a first successful bind makes it 2 and the final quit 3. A rejected library also
// moves it on.
std::atomic<uint32_t> gGeneration{1};

void ClearEntryPoints() {
  ++gGeneration;
#define ZNU_LIBJPEG_CLEAR(name) name = nullptr;
  ZNU_LIBJPEG_ENTRY_POINTS(ZNU_LIBJPEG_CLEAR)
#undef ZNU_LIBJPEG_CLEAR
  gBGRExtensions = false;
}

int BindEntryPoints() {
  int bound = 0;
#define ZNU_LIBJPEG_BIND(name)                                                   \
  name = reinterpret_cast<decltype(&::name)>(ZNXGetProcAddress(gHandle, #name)); \
  if (name != nullptr) ++bound;
  ZNU_LIBJPEG_ENTRY_POINTS(ZNU_LIBJPEG_BIND)
#undef ZNU_LIBJPEG_BIND
  return bound;
}

// The entry points that the coder calls; without all of them the library is of no use to it.
bool CoderEntryPointsBound() {
  return jpeg_std_error && jpeg_CreateCompress && jpeg_CreateDecompress && jpeg_set_defaults && jpeg_set_quality &&
         jpeg_start_compress && jpeg_write_marker && jpeg_write_scanlines && jpeg_finish_compress &&
         jpeg_destroy_compress && jpeg_read_header && jpeg_start_decompress && jpeg_read_scanlines &&
         jpeg_finish_decompress && jpeg_destroy_decompress && jpeg_abort && jpeg_resync_to_restart;
}

struct TProbeErrors {
  // Must stay the first member: ProbeErrorExit casts the library's err pointer back to the whole
  // record.
  jpeg_error_mgr Pub;
  jmp_buf Jump;
};

void ProbeErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TProbeErrors*>(cinfo->err)->Jump, 1); }

void ProbeOutput(j_common_ptr) {}

// A library with the colour-space extensions takes B, G, R, A input; one without refuses it.
bool ProbeBGRExtensions() {
  jpeg_compress_struct cinfo;
  TProbeErrors err;
  // Zeroed so that the destroy after a jump finds a null memory manager if creation itself failed.
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.Pub);
  // Replaces the library's default handler, which would end the process.
  err.Pub.error_exit = ProbeErrorExit;
  err.Pub.output_message = ProbeOutput;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  // With the extensions, the defaults map B, G, R, A input to YCbCr; without them
  // jpeg_set_defaults raises an error and lands in the setjmp branch.
  const bool ok = cinfo.jpeg_color_space == JCS_YCbCr;
  jpeg_destroy_compress(&cinfo);
  return ok;
}

}  // namespace

bool init_libJPEG(const std::string& FileName) {
  if (gLoadCount == 0 || gHandle == 0) {
    if (gHandle == 0) gHandle = ZNXLoadLibrary(FileName);
    if (gHandle == 0) return false;
    if (BindEntryPoints() == 0 || !CoderEntryPointsBound()) {
      // Not the library the coder needs: let it go, so that another name can be tried.
      ClearEntryPoints();
      ZNXFreeLibrary(gHandle);
      gHandle = 0;
      gLoadCount = 0;
      return false;
    }
    // Calls through the bound pointers, so it must follow the check above.
    gBGRExtensions = ProbeBGRExtensions();
    ++gGeneration;
  }
  ++gLoadCount;
  return true;
}

void quit_libJPEG() {
  --gLoadCount;
  if (gLoadCount > 0) return;
  gLoadCount = 0;
  // Cleared before the free, so no pointer is left aimed at unloaded code.
  ClearEntryPoints();
  if (gHandle != 0) ZNXFreeLibrary(gHandle);
  gHandle = 0;
}

int32_t LoadCount() { return gLoadCount; }

uint32_t BindingGeneration() { return gGeneration.load(); }

void jpeg_create_compress(j_compress_ptr cinfo) {
  // The library compares version and size with its own and reports a mismatch through cinfo->err,
  // which must be set beforehand.
  jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
}

void jpeg_create_decompress(j_decompress_ptr cinfo) {
  jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
}

bool HasBGRExtensions() { return gBGRExtensions && gUseBGRExtensions; }

void UseBGRExtensions(bool On) { gUseBGRExtensions = On; }

}  // namespace ZNU_libJPEG
