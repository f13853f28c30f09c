/*
 * Finds a GStreamer installation at run time, loads its libraries and fills one procedure variable
 * per entry point, so that the program needs no link-time dependency on them. Control runs from
 * IsSupportedGStreamer or LoadGStreamerLibraries into InitializeGStreamer, which settles the
 * folders, lets ReadGStreamerVersion probe for file names, has InitAllLibraries load and bind, and
 * ends in InitGStreamer. The order matters because library names are built from the folder, prefix
 * and version texts found by the earlier steps. Handles, flags and procedure variables are shared
 * state under one recursive lock, and teardown runs the other way: de-initialise, free, then clear
 * the variables.
 */
#include "engines/ZNUGStreamer.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "core/ZNUType.h"
#include "platform/win/Library.h"

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

// The texts are never destroyed: the library's unload runs after static objects are gone.
std::string& lib_dynamic_dll_error = *new std::string;
std::string& GSTVersion = *new std::string;
std::string& libGst_VER = *new std::string;
std::string& libGlib_VER = *new std::string;
// Stays 0 until InitGStreamer has asked the bound gst_fraction_get_type for it.
GType GSTTypeFraction = 0;
bool IsGSTInit = false;
// Separate from IsGSTInit: this one tracks the loading attempt, the other the result of
// gst_init_check. It is also set when the core, GObject and GLib libraries were bound but the app
// or video library failed, which keeps IsSupportedGStreamer from searching again on each call.
bool StartGStreamer = false;
std::string& LibPathGStreamer = *new std::string;
std::string& LibPathGLib = *new std::string;
std::string& LibPrefix = *new std::string("lib");

// In the 32-bit and 24-bit rows the masks read a pixel as a big-endian number, so the first letter
// of the name is the most significant byte. For BGRA, blue comes first and has 0xFF000000, while
// alpha comes last and has 0x000000FF. Rows with an x carry no alpha mask and count only colour
// bits as depth: 24 of 32 for RGBx, 15 of 16 for xRGB1555.
const TZNGstRGBFormat rgb_formats[12] = {
    {"RGBA", 32, 32, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0},
    {"ARGB", 32, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0},
    {"BGRA", 32, 32, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0x000000FFu, 0},
    {"ABGR", 32, 32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0},
    {"RGBx", 32, 24, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0, 0},
    {"xRGB", 32, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0},
    {"BGRx", 32, 24, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0, 0},
    {"xBGR", 32, 24, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0, 0},
    {"RGB", 24, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0},
    {"BGR", 24, 24, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0, 0},
    {"RGB565", 16, 16, 0xF800u, 0x07E0u, 0x001Fu, 0, 0},
    {"xRGB1555", 16, 15, 0x7C00u, 0x03E0u, 0x001Fu, 0, 0},
};

namespace ZNUGStreamer {
// Expands to one null variable per entry, typed by the alias the header derives for the same name.
// An entry added to a list in the header is therefore defined here and reset in ClearEntries
// without further edits, but it still needs its own line in a binding routine.
#define ZNU_GST_DEFINE(name) TZNX##name name = nullptr;
ZNU_GST_CORE_ENTRIES(ZNU_GST_DEFINE)
ZNU_GST_GOBJECT_ENTRIES(ZNU_GST_DEFINE)
ZNU_GST_GLIB_ENTRIES(ZNU_GST_DEFINE)
ZNU_GST_APP_ENTRIES(ZNU_GST_DEFINE)
ZNU_GST_VIDEO_ENTRIES(ZNU_GST_DEFINE)
ZNU_GST_OLD_ENTRIES(ZNU_GST_DEFINE)
#undef ZNU_GST_DEFINE
TZNXmini_object_ref gst_buffer_ref = nullptr;
// The releases share the mini-object signature, so a caller holding a buffer, message, sample or
// caps pointer has to cast it to GstMiniObject*.
TZNXmini_object_unref gst_buffer_unref = nullptr;
TZNXmini_object_unref gst_message_unref = nullptr;
TZNXmini_object_unref gst_sample_unref = nullptr;
TZNXmini_object_unref gst_caps_unref = nullptr;
}  // namespace ZNUGStreamer

// The binding's code lives in namespace ZNUGStreamer, where the procedure variables hide
// GStreamer's own declarations of the same names.
namespace ZNUGStreamer {
namespace {

// Recursive because the routines nest while holding it: LoadGStreamerLibraries calls
// InitializeGStreamer, which calls InitAllLibraries, which may call DoneAllLibraries, and each of
// them locks again. A plain mutex would deadlock on the second lock.
std::recursive_mutex& LoadLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // usable during unload
  return *lock;
}

// GStreamer was de-initialised: it cannot be initialised again in this process.
bool gDeinitialised = false;

// Zero means not loaded. InitLibrary skips loading when a handle is set, and DoneLibrary frees
// only a handle that is set.
uintptr_t libgst_handle = 0;
uintptr_t libgobject_handle = 0;
uintptr_t libglib_handle = 0;
uintptr_t libgstinterface_handle = 0;
uintptr_t libgstapp_handle = 0;
uintptr_t libgstvideo_handle = 0;

// An empty version text counts as not 0.10, so the code then follows the 1.0 branches.
bool IsVersion010() { return libGst_VER == "0.10"; }

// Binds entries of one library in order, stopping at the first required entry that is missing.
class TBinder {
 public:
  explicit TBinder(uintptr_t Module) : FModule(Module) {}
  // Binds Export into Variable; a miss of a required entry ends the binding with its text.
  template <class T>
  TBinder& Bind(T& Variable, const char* Name, const char* Export = nullptr, bool Required = true) {
    // After the first miss the rest of the chain does nothing, so the error text keeps naming the
    // first missing entry instead of the last.
    if (!FOk) return *this;
    // Export serves entries whose variable has a different name from the library's symbol, as with
    // gst_buffer_ref, which is taken from gst_mini_object_ref.
    Variable = reinterpret_cast<T>(ZNXGetProcAddress(FModule, Export ? Export : Name));
    // An optional entry that is missing leaves its variable null and the chain goes on, so callers
    // of such an entry must test it before use.
    if (Variable == nullptr && Required) {
      lib_dynamic_dll_error = std::string("Procedure \"") + (Export ? Export : Name) + "\" not found!";
      FOk = false;
    }
    return *this;
  }
  bool Ok() const { return FOk; }

 private:
  uintptr_t FModule;
  bool FOk = true;
};

// Uses the one token both as the variable and, through #, as the exported name, so the two cannot
// drift apart. It is written after a dot: b.ZNU_GST_B(gst_init) becomes b.Bind(gst_init,
// "gst_init").
#define ZNU_GST_B(name) Bind(name, #name)

// Loads Name into Handle; on failure the text names the library and the system's error code.
bool LoadOne(uintptr_t& Handle, const std::string& Name) {
  // The handle is written even on failure, where it becomes 0 and so still reads as not loaded.
  Handle = ZNXLoadLibrary(Name);
  if (Handle != 0) return true;
  lib_dynamic_dll_error = "Library not found " + Name + ", GetLastError() = " + std::to_string(win::GetLastError());
  return false;
}

// Binds the core library according to the version in libGst_VER, which must be settled before the
// call. Entries of the version not in use are skipped, not reported as missing, and their
// variables stay null. All entries are required except those bound with false as the last
// argument.
void BindCore(TBinder& b) {
  const bool old = IsVersion010();
  b.ZNU_GST_B(gst_init).ZNU_GST_B(gst_init_check).ZNU_GST_B(gst_is_initialized).ZNU_GST_B(gst_deinit)
      .ZNU_GST_B(gst_version).ZNU_GST_B(gst_version_string).ZNU_GST_B(gst_bin_get_by_name)
      .ZNU_GST_B(gst_bin_new).ZNU_GST_B(gst_bin_add).ZNU_GST_B(gst_bin_add_many).ZNU_GST_B(gst_bus_add_watch)
      .ZNU_GST_B(gst_bus_peek).ZNU_GST_B(gst_bus_pop).ZNU_GST_B(gst_element_get_state)
      .ZNU_GST_B(gst_element_get_static_pad).ZNU_GST_B(gst_element_factory_make)
      .ZNU_GST_B(gst_element_link_pads).ZNU_GST_B(gst_element_link).ZNU_GST_B(gst_element_link_many)
      .ZNU_GST_B(gst_element_link_filtered).ZNU_GST_B(gst_element_seek).ZNU_GST_B(gst_element_seek_simple)
      .ZNU_GST_B(gst_element_query_position).ZNU_GST_B(gst_element_set_state).ZNU_GST_B(gst_object_unref)
      .ZNU_GST_B(gst_pipeline_get_bus).ZNU_GST_B(gst_pipeline_new).ZNU_GST_B(gst_pad_can_link)
      .ZNU_GST_B(gst_pad_link).ZNU_GST_B(gst_pad_link_full).ZNU_GST_B(gst_pad_unlink)
      .ZNU_GST_B(gst_pad_is_linked);
  if (!old) {
    // These exist in the 1.0 interface only; requiring them from a 0.10 library would make the
    // whole binding fail.
    b.ZNU_GST_B(gst_pad_query_caps).ZNU_GST_B(gst_sample_get_buffer).ZNU_GST_B(gst_buffer_get_size)
        .ZNU_GST_B(gst_sample_get_caps).ZNU_GST_B(gst_buffer_map).ZNU_GST_B(gst_buffer_unmap)
        .ZNU_GST_B(gst_parse_launch);
    // Optional: the media graph asks it for a file's length.
    b.Bind(gst_element_query_duration, "gst_element_query_duration", nullptr, false);
  } else
    b.ZNU_GST_B(gst_element_get_pad).ZNU_GST_B(gst_pad_get_caps).ZNU_GST_B(gst_pad_set_caps);
  b.ZNU_GST_B(gst_pad_get_allowed_caps).ZNU_GST_B(gst_pad_is_active).ZNU_GST_B(gst_message_parse_error)
      .ZNU_GST_B(gst_message_parse_warning).ZNU_GST_B(gst_message_parse_info)
      .ZNU_GST_B(gst_message_parse_state_changed).ZNU_GST_B(gst_message_get_structure)
      .ZNU_GST_B(gst_util_uint64_scale_int).ZNU_GST_B(gst_util_uint64_scale_int_round)
      .ZNU_GST_B(gst_util_uint64_scale_int_ceil).ZNU_GST_B(gst_util_greatest_common_divisor)
      .ZNU_GST_B(gst_buffer_new);
  if (old)
    b.ZNU_GST_B(gst_buffer_list_iterate).ZNU_GST_B(gst_buffer_list_iterator_next_group)
        .ZNU_GST_B(gst_buffer_list_iterator_next).ZNU_GST_B(gst_buffer_list_iterator_free)
        .ZNU_GST_B(gst_buffer_new_and_alloc).ZNU_GST_B(gst_buffer_get_caps).ZNU_GST_B(gst_buffer_set_caps);
  else
    b.ZNU_GST_B(gst_buffer_new_allocate);
  // The typed reference and release functions are not looked up under their own names but share
  // the mini-object exports. Caps are the exception: with 0.10 their release is looked up as
  // gst_caps_unref, with 1.0 as gst_mini_object_unref.
  b.ZNU_GST_B(gst_mini_object_ref).ZNU_GST_B(gst_mini_object_unref)
      .Bind(gst_buffer_ref, "gst_buffer_ref", "gst_mini_object_ref")
      .Bind(gst_buffer_unref, "gst_buffer_unref", "gst_mini_object_unref")
      .Bind(gst_message_unref, "gst_message_unref", "gst_mini_object_unref")
      .Bind(gst_sample_unref, "gst_sample_unref", "gst_mini_object_unref")
      .ZNU_GST_B(gst_caps_get_size).ZNU_GST_B(gst_caps_get_structure).ZNU_GST_B(gst_fraction_get_type)
      .ZNU_GST_B(gst_element_get_bus).ZNU_GST_B(gst_caps_set_value)
      .Bind(gst_caps_unref, "gst_caps_unref", old ? "gst_caps_unref" : "gst_mini_object_unref")
      .ZNU_GST_B(gst_caps_new_empty).ZNU_GST_B(gst_caps_new_simple).ZNU_GST_B(gst_element_state_get_name)
      .ZNU_GST_B(gst_message_type_get_name).ZNU_GST_B(gst_structure_get_name)
      .ZNU_GST_B(gst_structure_n_fields).ZNU_GST_B(gst_structure_nth_field_name)
      .ZNU_GST_B(gst_structure_get_field_type).ZNU_GST_B(gst_structure_get_int)
      .ZNU_GST_B(gst_structure_get_string).ZNU_GST_B(gst_structure_get_value).ZNU_GST_B(gst_caps_set_simple)
      .ZNU_GST_B(gst_structure_set).ZNU_GST_B(gst_resource_error_quark)
      .Bind(gst_structure_to_string, "gst_structure_to_string", nullptr, false);
}

// The versions differ in how data is pulled from the sink: 0.10 hands out buffers and buffer
// lists, 1.0 hands out samples. Only the matching entries are required.
void BindApp(TBinder& b) {
  const bool old = IsVersion010();
  b.ZNU_GST_B(gst_app_sink_get_type).ZNU_GST_B(gst_app_sink_set_caps).ZNU_GST_B(gst_app_sink_get_caps)
      .ZNU_GST_B(gst_app_sink_is_eos).ZNU_GST_B(gst_app_sink_set_emit_signals)
      .ZNU_GST_B(gst_app_sink_get_emit_signals).ZNU_GST_B(gst_app_sink_set_max_buffers)
      .ZNU_GST_B(gst_app_sink_get_max_buffers).ZNU_GST_B(gst_app_sink_set_drop).ZNU_GST_B(gst_app_sink_get_drop)
      .ZNU_GST_B(gst_app_sink_pull_preroll);
  if (old)
    b.ZNU_GST_B(gst_app_sink_pull_buffer).ZNU_GST_B(gst_app_sink_pull_buffer_list);
  else
    b.ZNU_GST_B(gst_app_sink_pull_sample);
  b.ZNU_GST_B(gst_app_sink_set_callbacks).ZNU_GST_B(gst_app_src_set_caps).ZNU_GST_B(gst_app_src_set_callbacks)
      .ZNU_GST_B(gst_app_src_get_caps).ZNU_GST_B(gst_app_src_get_latency).ZNU_GST_B(gst_app_src_set_latency)
      .ZNU_GST_B(gst_app_src_set_size).ZNU_GST_B(gst_app_src_get_size).ZNU_GST_B(gst_app_src_set_stream_type)
      .ZNU_GST_B(gst_app_src_get_stream_type).ZNU_GST_B(gst_app_src_set_max_bytes)
      .ZNU_GST_B(gst_app_src_get_max_bytes);
  if (!old) b.ZNU_GST_B(gst_app_src_get_current_level_bytes);
  b.ZNU_GST_B(gst_app_src_end_of_stream).ZNU_GST_B(gst_app_src_get_emit_signals)
      .ZNU_GST_B(gst_app_src_set_emit_signals).ZNU_GST_B(gst_app_src_push_buffer);
}

// The window overlay entries come from this library with 1.0 only; with 0.10 their counterparts
// are bound from the interfaces library.
void BindVideo(TBinder& b) {
  if (!IsVersion010())
    b.ZNU_GST_B(gst_video_overlay_set_window_handle).ZNU_GST_B(gst_video_overlay_set_render_rectangle)
        .ZNU_GST_B(gst_video_format_get_info).ZNU_GST_B(gst_video_format_from_masks)
        .ZNU_GST_B(gst_video_format_from_string).ZNU_GST_B(gst_video_format_to_string);
  b.ZNU_GST_B(gst_video_format_from_fourcc).ZNU_GST_B(gst_video_format_to_fourcc);
}

// Loads a library into Handle (nothing when loaded already) and binds its entries.
bool InitLibrary(uintptr_t& Handle, const std::string& Name, void (*BindEntries)(TBinder&)) {
  if (Handle != 0) return true;
  if (!LoadOne(Handle, Name)) return false;
  // When binding fails the library remains loaded and its handle set. InitializeGStreamer answers
  // the failure with DoneAllLibraries, which frees it.
  TBinder b(Handle);
  BindEntries(b);
  return b.Ok();
}

// May be called repeatedly: zeroing the handle turns a second call into a no-op.
void DoneLibrary(uintptr_t& Handle) {
  if (Handle != 0) ZNXFreeLibrary(Handle);
  Handle = 0;
}

// Resets the variables to null once their libraries are freed. The null tests before calls such as
// gst_deinit and gst_version_string depend on this, since an old address would pass the test and
// lead into unloaded code.
void ClearEntries() {
#define ZNU_GST_CLEAR(name) name = nullptr;
  ZNU_GST_CORE_ENTRIES(ZNU_GST_CLEAR)
  ZNU_GST_GOBJECT_ENTRIES(ZNU_GST_CLEAR)
  ZNU_GST_GLIB_ENTRIES(ZNU_GST_CLEAR)
  ZNU_GST_APP_ENTRIES(ZNU_GST_CLEAR)
  ZNU_GST_VIDEO_ENTRIES(ZNU_GST_CLEAR)
  ZNU_GST_OLD_ENTRIES(ZNU_GST_CLEAR)
#undef ZNU_GST_CLEAR
  gst_buffer_ref = nullptr;
  gst_buffer_unref = gst_message_unref = gst_sample_unref = gst_caps_unref = nullptr;
}

// True when Text ends with Suffix, compared without regard to case.
bool EndsWithNoCase(const std::string& Text, const std::string& Suffix) {
  // Without this test the subtraction below would wrap around for a Text shorter than Suffix and
  // index out of range.
  if (Text.size() < Suffix.size()) return false;
  // The casts to unsigned char are required because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII letters.
  for (size_t i = 0; i < Suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(Text[Text.size() - Suffix.size() + i])) !=
        std::tolower(static_cast<unsigned char>(Suffix[i])))
      return false;
  return true;
}

// Tries to load Name; frees it again at once.
bool Probe(const std::string& Name) {
  // Uses the loader directly instead of LoadOne, so a name that was merely tried leaves no text in
  // lib_dynamic_dll_error.
  const uintptr_t h = ZNXLoadLibrary(Name);
  if (h == 0) return false;
  ZNXFreeLibrary(h);
  return true;
}

// Expects the caller to hold the lock. gst_deinit has to run before the libraries are freed, as
// its code lives in one of them. Once it has been through here with GStreamer initialised,
// gDeinitialised stays set for the rest of the process and InitGStreamer refuses to start.
void DoDoneGStreamer() {
  if (IsGSTInit) {
    if (gst_deinit != nullptr) gst_deinit();
    IsGSTInit = false;
    gDeinitialised = true;
  }
  if (StartGStreamer) {
    // Takes the lock a second time on the same thread, which the recursive mutex permits.
    DoneAllLibraries();
    StartGStreamer = false;
  }
}

}  // namespace
}  // namespace ZNUGStreamer

namespace ZNUGStreamer {

void Impl_DoneAllLibraries();

// The default argument is evaluated at each call, so it follows the current libGst_VER. With an
// empty folder, the prefix "lib" and version "1.0", the base "gstreamer-" gives
// "libgstreamer-1.0-0.dll", a bare name left to the system's search.
std::string Impl_GstLibraryName(const std::string& Base, const std::string& Version = libGst_VER) {
  return LibPathGStreamer + LibPrefix + Base + Version + "-0.dll";
}

// GLib has a version of its own, independent of GStreamer's: "glib-" with version "2.0" gives
// "libglib-2.0-0.dll" next to a GStreamer 1.0.
std::string Impl_GLibLibraryName(const std::string& Base, const std::string& Version = libGlib_VER) {
  return LibPathGLib + LibPrefix + Base + Version + "-0.dll";
}

// The per-library routines take no lock themselves; InitAllLibraries and DoneAllLibraries hold it
// around them. Each builds its file name at the time of the call, so the version and path texts
// must be set first.
bool Impl_libGST_dynamic_dll_init() {
  return InitLibrary(libgst_handle, Impl_GstLibraryName("gstreamer-"), BindCore);
}
bool Impl_libGOBJECT_dynamic_dll_init() {
  // The lambda captures nothing, which lets it convert to the plain function pointer InitLibrary
  // expects.
  return InitLibrary(libgobject_handle, Impl_GLibLibraryName("gobject-"), [](TBinder& b) {
    b.ZNU_GST_B(g_signal_emit_by_name).ZNU_GST_B(g_object_set).ZNU_GST_B(g_object_get)
        .ZNU_GST_B(g_signal_connect_data).ZNU_GST_B(g_signal_connect_object).ZNU_GST_B(g_type_name);
  });
}
bool Impl_libGLib_dynamic_dll_init() {
  return InitLibrary(libglib_handle, Impl_GLibLibraryName("glib-"), [](TBinder& b) {
    b.ZNU_GST_B(g_free).ZNU_GST_B(g_error_free).ZNU_GST_B(g_source_remove).ZNU_GST_B(g_main_loop_new)
        .ZNU_GST_B(g_main_loop_unref).ZNU_GST_B(g_main_loop_run).ZNU_GST_B(g_main_loop_quit)
        .ZNU_GST_B(g_get_application_name).ZNU_GST_B(g_set_application_name);
  });
}
bool Impl_libGSTInterface_dynamic_dll_init() {
  return InitLibrary(libgstinterface_handle, Impl_GstLibraryName("gstinterfaces-"), [](TBinder& b) {
    b.ZNU_GST_B(gst_x_overlay_set_window_handle).ZNU_GST_B(gst_x_overlay_set_xwindow_id);
  });
}
bool Impl_libGSTApp_dynamic_dll_init() { return InitLibrary(libgstapp_handle, Impl_GstLibraryName("gstapp-"), BindApp); }
bool Impl_libGSTVideo_dynamic_dll_init() {
  return InitLibrary(libgstvideo_handle, Impl_GstLibraryName("gstvideo-"), BindVideo);
}
// These free one library and zero its handle but leave its procedure variables as they are. Only
// DoneAllLibraries clears them, so after a single call here nothing bound from that library may be
// called.
void Impl_libGST_dynamic_dll_done() { DoneLibrary(libgst_handle); }
void Impl_libGOBJECT_dynamic_dll_done() { DoneLibrary(libgobject_handle); }
void Impl_libGLib_dynamic_dll_done() { DoneLibrary(libglib_handle); }
void Impl_libGSTInterface_dynamic_dll_done() { DoneLibrary(libgstinterface_handle); }
void Impl_libGSTApp_dynamic_dll_done() { DoneLibrary(libgstapp_handle); }
void Impl_libGSTVideo_dynamic_dll_done() { DoneLibrary(libgstvideo_handle); }

#undef ZNU_GST_B

void Impl_ReadGStreamerVersion() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  LibPrefix = "lib";
  libGst_VER.clear();
  if (Probe(Impl_GstLibraryName("gstreamer-", "0.10"))) {
    libGst_VER = "0.10";
  } else if (Probe(Impl_GstLibraryName("gstreamer-", "1.0"))) {
    libGst_VER = "1.0";
  } else {
    LibPrefix.clear();
    if (Probe(Impl_GstLibraryName("gstreamer-", "1.0"))) libGst_VER = "1.0";
  }
  // Runs after the core probe because the GLib names use the prefix that probe settled on.
  libGlib_VER.clear();
  if (Probe(Impl_GLibLibraryName("glib-", "1.0")))
    libGlib_VER = "1.0";
  else if (Probe(Impl_GLibLibraryName("glib-", "2.0")))
    libGlib_VER = "2.0";
}

bool Impl_InitAllLibraries() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // A set from an earlier run is freed first; otherwise InitLibrary would see the old handles and
  // keep the old libraries.
  if (StartGStreamer) {
    Impl_DoneAllLibraries();
    StartGStreamer = false;
  }
  // Returns with StartGStreamer still false, so a later IsSupportedGStreamer searches again.
  // Libraries loaded before the failing one are left for the caller to free.
  if (!Impl_libGST_dynamic_dll_init() || !Impl_libGOBJECT_dynamic_dll_init() || !Impl_libGLib_dynamic_dll_init()) return false;
  if (IsVersion010() && !Impl_libGSTInterface_dynamic_dll_init()) return false;
  const bool app = Impl_libGSTApp_dynamic_dll_init();
  // The video library is not tried when the app library failed, so the error text still describes
  // the first failure.
  const bool video = app && Impl_libGSTVideo_dynamic_dll_init();
  // Set before the app and video results are reported, so a failure of either still counts as a
  // finished attempt.
  StartGStreamer = true;
  return app && video;
}

void Impl_InitGStreamer() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Only the initialisation is refused; libraries loaded by the preceding InitAllLibraries stay
  // loaded and bound.
  if (gDeinitialised) {
    // gst_init_check answers True after gst_deinit, yet no pipeline can be built any more.
    lib_dynamic_dll_error = "GStreamer was de-initialised and cannot be initialised again in this process";
    IsGSTInit = false;
    return;
  }
  // The version text is allocated by the library and belongs to the caller, so it is copied into a
  // std::string and then released with g_free. The null test matters because building a
  // std::string from a null pointer is undefined.
  GSTVersion = gst_version_string != nullptr ? [] {
    gchar* text = gst_version_string();
    std::string s = text != nullptr ? text : "";
    if (g_free != nullptr) g_free(text);
    return s;
  }() : std::string();
  if (gst_fraction_get_type != nullptr) GSTTypeFraction = gst_fraction_get_type();
  // The null arguments mean that no command line is parsed and no error object is returned. If
  // gst_init_check fails, the only sign is IsGSTInit being false; no text is stored here.
  IsGSTInit = gst_init_check != nullptr && gst_init_check(nullptr, nullptr, nullptr);
}

void Impl_DoneAllLibraries() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  Impl_libGST_dynamic_dll_done();
  Impl_libGOBJECT_dynamic_dll_done();
  Impl_libGLib_dynamic_dll_done();
  if (IsVersion010()) Impl_libGSTInterface_dynamic_dll_done();
  libgstinterface_handle = 0;
  Impl_libGSTApp_dynamic_dll_done();
  Impl_libGSTVideo_dynamic_dll_done();
  // Comes last, when the libraries have been released and the addresses no longer hold.
  ClearEntries();
}

void Impl_DoneGStreamer() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  DoDoneGStreamer();
}

void Impl_InitializeGStreamer(const std::string& GstPath, const std::string& GLibPath) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Going on would replace paths, versions and procedure variables while pipelines of the running
  // instance may still use them.
  if (IsGSTInit) {
    lib_dynamic_dll_error = "GStreamer is initialised already; the running instance is kept";
    return;
  }
  constexpr char kDelimiter = ZNNativePathConventions.PathDelimiter;
  IsGSTInit = false;
  // Libraries that are already loaded stay loaded until InitAllLibraries frees them.
  if (!StartGStreamer) {
    libgst_handle = libgobject_handle = libglib_handle = libgstinterface_handle = libgstapp_handle = 0;
  }
  LibPathGStreamer = GstPath;
  LibPathGLib = GLibPath.empty() ? GstPath : GLibPath;
  if (!LibPathGStreamer.empty()) {
    // The delimiter is added before the suffix test so that both spellings end alike. With a
    // backslash as delimiter, "C:\gst" becomes "C:\gst\" and then "C:\gst\bin\", while
    // "C:\gst\bin" only gains its final backslash.
    if (LibPathGStreamer.back() != kDelimiter) LibPathGStreamer += kDelimiter;
    const std::string bin = std::string("bin") + kDelimiter;
    if (!EndsWithNoCase(LibPathGStreamer, bin)) LibPathGStreamer += bin;
    LibPathGLib = LibPathGStreamer;
  } else {
    // The installers of GStreamer's own builds name their root in one of these.
    for (const char* name : {"GSTREAMER_1_0_ROOT_X86", "GSTREAMER_1_0_ROOT_MSVC_X86", "GSTREAMER_1_0_ROOT_MINGW_X86",
                             "GSTREAMER_SDK_ROOT_X86"}) {
      // The first variable that is set and not empty wins, so the order of the list is the order
      // of preference. If none qualifies, both paths stay empty and libraries are looked up by
      // bare name. Skipping empty values also keeps folder.back() valid.
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      std::string folder = value;
      if (folder.back() != kDelimiter) folder += kDelimiter;
      folder += std::string("bin") + kDelimiter;
      LibPathGStreamer = LibPathGLib = folder;
      break;
    }
  }
  // Has to precede ReadGStreamerVersion, whose probes are the first step to load a library from
  // the folder.
  if (!LibPathGStreamer.empty()) ZNXAddToPathEnvironmentVar(LibPathGStreamer);
  // The version must be known before InitAllLibraries, which takes both the file names and the set
  // of required entries from it.
  Impl_ReadGStreamerVersion();
  if (Impl_InitAllLibraries())
    Impl_InitGStreamer();
  else
    Impl_DoneAllLibraries();
}

bool Impl_IsSupportedGStreamer() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Tests StartGStreamer instead of IsGSTInit, so a completed load whose initialisation failed is
  // not repeated on each call. The empty paths select the environment variables or the system's
  // search.
  if (!StartGStreamer) Impl_InitializeGStreamer("", "");
  return IsGSTInit;
}

void Impl_LoadGStreamerLibraries(const std::string& Path) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (IsGSTInit) {
    lib_dynamic_dll_error = "GStreamer is initialised already; the running instance is kept";
    return;
  }
  // Frees the old set before InitializeGStreamer overwrites libGst_VER, because DoneAllLibraries
  // reads that text to decide whether the interfaces library has to be freed.
  if (StartGStreamer) {
    Impl_DoneAllLibraries();
    StartGStreamer = false;
  }
  Impl_InitializeGStreamer(Path, "");
}

// FourCC is written only on success. A field that is absent or does not hold a string yields a
// null text and so false.
bool Impl_gst_compat_structure_get_fourcc(const GstStructure* Structure, const char* FieldName, uint32_t& FourCC) {
  if (Structure == nullptr || FieldName == nullptr || ZNUGStreamer::gst_structure_get_string == nullptr)
    return false;
  const char* text = ZNUGStreamer::gst_structure_get_string(Structure, FieldName);
  if (text == nullptr) return false;
  const std::string s = text;
  if (s.size() != 4) return false;
  // Each character passes through uint8_t so that codes above 127 are not sign-extended, and is
  // widened to 32 bits before the shift. "YUY2" has the codes 0x59, 0x55, 0x59, 0x32 and gives
  // 0x32595559.
  FourCC = static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
  return true;
}

void Impl_ZNUGStreamerInitialization() {}

// GStreamer is shut down under the lock first, and the texts are emptied afterwards. Their string
// objects are kept, so a reference still held elsewhere stays valid and reads as empty.
void Impl_ZNUGStreamerFinalization() {
  {
    std::lock_guard<std::recursive_mutex> guard(LoadLock());
    DoDoneGStreamer();
  }
  lib_dynamic_dll_error.clear();
  GSTVersion.clear();
  LibPathGStreamer.clear();
  LibPathGLib.clear();
}

}  // namespace ZNUGStreamer

// The module's routines.
std::string GstLibraryName(const std::string& Base, const std::string& Version) { return ZNUGStreamer::Impl_GstLibraryName(Base, Version); }
std::string GLibLibraryName(const std::string& Base, const std::string& Version) { return ZNUGStreamer::Impl_GLibLibraryName(Base, Version); }
// The global routines only forward. The work is done inside the namespace, where a name such as
// gst_init_check means the procedure variable and not the function declared by GStreamer's
// headers.
bool libGST_dynamic_dll_init() { return ZNUGStreamer::Impl_libGST_dynamic_dll_init(); }
bool libGOBJECT_dynamic_dll_init() { return ZNUGStreamer::Impl_libGOBJECT_dynamic_dll_init(); }
bool libGLib_dynamic_dll_init() { return ZNUGStreamer::Impl_libGLib_dynamic_dll_init(); }
bool libGSTInterface_dynamic_dll_init() { return ZNUGStreamer::Impl_libGSTInterface_dynamic_dll_init(); }
bool libGSTApp_dynamic_dll_init() { return ZNUGStreamer::Impl_libGSTApp_dynamic_dll_init(); }
bool libGSTVideo_dynamic_dll_init() { return ZNUGStreamer::Impl_libGSTVideo_dynamic_dll_init(); }
void libGST_dynamic_dll_done() { ZNUGStreamer::Impl_libGST_dynamic_dll_done(); }
void libGOBJECT_dynamic_dll_done() { ZNUGStreamer::Impl_libGOBJECT_dynamic_dll_done(); }
void libGLib_dynamic_dll_done() { ZNUGStreamer::Impl_libGLib_dynamic_dll_done(); }
void libGSTInterface_dynamic_dll_done() { ZNUGStreamer::Impl_libGSTInterface_dynamic_dll_done(); }
void libGSTApp_dynamic_dll_done() { ZNUGStreamer::Impl_libGSTApp_dynamic_dll_done(); }
void libGSTVideo_dynamic_dll_done() { ZNUGStreamer::Impl_libGSTVideo_dynamic_dll_done(); }
// From here to LoadGStreamerLibraries the routines forwarded to take the lock themselves, so
// callers need none of their own.
void ReadGStreamerVersion() { ZNUGStreamer::Impl_ReadGStreamerVersion(); }
bool InitAllLibraries() { return ZNUGStreamer::Impl_InitAllLibraries(); }
void InitGStreamer() { ZNUGStreamer::Impl_InitGStreamer(); }
void DoneAllLibraries() { ZNUGStreamer::Impl_DoneAllLibraries(); }
void DoneGStreamer() { ZNUGStreamer::Impl_DoneGStreamer(); }
void InitializeGStreamer(const std::string& GstPath, const std::string& GLibPath) { ZNUGStreamer::Impl_InitializeGStreamer(GstPath, GLibPath); }
bool IsSupportedGStreamer() { return ZNUGStreamer::Impl_IsSupportedGStreamer(); }
void LoadGStreamerLibraries(const std::string& Path) { ZNUGStreamer::Impl_LoadGStreamerLibraries(Path); }
bool gst_compat_structure_get_fourcc(const GstStructure* Structure, const char* FieldName, uint32_t& FourCC) { return ZNUGStreamer::Impl_gst_compat_structure_get_fourcc(Structure, FieldName, FourCC); }
void ZNUGStreamerInitialization() { ZNUGStreamer::Impl_ZNUGStreamerInitialization(); }
void ZNUGStreamerFinalization() { ZNUGStreamer::Impl_ZNUGStreamerFinalization(); }
