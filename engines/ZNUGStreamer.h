#pragma once
// The run-time binding of GStreamer, with GLib and GObject.
//
// GStreamer is optional. Nothing is loaded when the library loads: the first IsSupportedGStreamer
// finds the installation (a folder given by the application, the GStreamer root variables of the
// environment, else the system's search), works out the version (0.10 or 1.0) and the file-name
// scheme of the libraries, loads the six libraries, binds every entry point the GStreamer engine
// uses into a procedure variable of the entry's name (namespace ZNUGStreamer) and initialises
// GStreamer once. Loading never raises: it reports by result and keeps the text of the last
// failure in lib_dynamic_dll_error.
//
// Libraries are named as GStreamer's Windows builds name them ("libgstreamer-1.0-0.dll"); the
// platform's loader maps each name to the local library (libgstreamer-1.0.so.0). A folder is a
// prefix of the name and ends with a path delimiter. The current directory is never changed.
//
// GStreamer cannot be initialised a second time once it was de-initialised, so it is
// de-initialised only when the library unloads; LoadGStreamerLibraries while GStreamer is
// initialised keeps the running instance and says so in lib_dynamic_dll_error, and any load after
// the de-initialisation fails with a text.
//
// The types are those of the GStreamer 1.0 development headers. Entries that exist only in
// GStreamer 0.10 have no prototype there; they are bound as untyped addresses and never called
// by this build. A variadic entry is one variable, called with as many arguments as each caller
// needs (nullptr-terminated as GStreamer wants).
//
// Loading and the state below run under one process-wide lock, so two threads making the first
// IsSupportedGStreamer at the same time load once. The texts live as long as the process.

#include <cstdint>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

// Text of the last loading or binding failure, for the application to read.
extern std::string& lib_dynamic_dll_error;
// GStreamer's own version text after initialisation.
extern std::string& GSTVersion;
// "0.10", "1.0", or empty when no GStreamer core library was found.
extern std::string& libGst_VER;
// "1.0", "2.0", or empty.
extern std::string& libGlib_VER;
// The fraction value type (gst_fraction_get_type), for frame-rate caps.
extern GType GSTTypeFraction;
// gst_init_check succeeded (and GStreamer was not de-initialised since).
extern bool IsGSTInit;
// The libraries are loaded and bound.
extern bool StartGStreamer;
// Folder of the GStreamer libraries, with a trailing delimiter; empty: the system's search.
extern std::string& LibPathGStreamer;
// Folder of the GLib and GObject libraries.
extern std::string& LibPathGLib;
// "lib" or empty: prefix of every library name.
extern std::string& LibPrefix;

// LibPathGStreamer + LibPrefix + Base + Version + "-0.dll"; Version defaults to libGst_VER.
std::string GstLibraryName(const std::string& Base, const std::string& Version = libGst_VER);
// LibPathGLib + LibPrefix + Base + Version + "-0.dll"; Version defaults to libGlib_VER.
std::string GLibLibraryName(const std::string& Base, const std::string& Version = libGlib_VER);

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

// Loads and initialises on the first call (and again after a failed search for the core, GObject
// or GLib library); answers IsGSTInit.
bool IsSupportedGStreamer();
// For applications that keep GStreamer in a folder of their own: loads from Path. While GStreamer
// is initialised the running instance is kept (the text says so).
void LoadGStreamerLibraries(const std::string& Path);
// Locates, loads, binds and initialises; an empty GLibPath takes GstPath.
void InitializeGStreamer(const std::string& GstPath, const std::string& GLibPath);
// Sets LibPrefix, libGst_VER and libGlib_VER by trying library names.
void ReadGStreamerVersion();
// Loads and binds the six libraries (the interfaces library with 0.10 only).
bool InitAllLibraries();
// Reads the version text and the fraction type, then gst_init_check.
void InitGStreamer();
// De-initialises GStreamer when it is initialised (for good: it cannot be initialised again) and
// frees the libraries when they are loaded.
void DoneGStreamer();
// Frees the loaded libraries and zeroes their handles.
void DoneAllLibraries();

// One load-and-bind routine per library (True at once when already loaded) and its twin that
// frees it.
bool libGST_dynamic_dll_init();
bool libGOBJECT_dynamic_dll_init();
bool libGLib_dynamic_dll_init();
bool libGSTInterface_dynamic_dll_init();
bool libGSTApp_dynamic_dll_init();
bool libGSTVideo_dynamic_dll_init();
void libGST_dynamic_dll_done();
void libGOBJECT_dynamic_dll_done();
void libGLib_dynamic_dll_done();
void libGSTInterface_dynamic_dll_done();
void libGSTApp_dynamic_dll_done();
void libGSTVideo_dynamic_dll_done();

// Reads a structure's field as a string: exactly four characters give their codes packed
// little-endian (the first in the lowest byte) and True; anything else False.
bool gst_compat_structure_get_fourcc(const GstStructure* Structure, const char* FieldName, uint32_t& FourCC);

// One packed RGB layout offered to callers.
struct TZNGstRGBFormat {
  const char* Name;
  int32_t BitsPerPixel;
  int32_t Depth;
  uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
  int32_t Reserved;
};
// The twelve layouts: RGBA, ARGB, BGRA, ABGR, RGBx, xRGB, BGRx, xBGR, RGB, BGR, RGB565, xRGB1555.
extern const TZNGstRGBFormat rgb_formats[12];

// Start and end of the module at library load and unload: nothing is loaded at start; the end
// de-initialises GStreamer, frees the libraries and clears the texts.
void ZNUGStreamerInitialization();
void ZNUGStreamerFinalization();

// ---------------------------------------------------------------------------------------------
// Procedure variables (nil while not bound)
// ---------------------------------------------------------------------------------------------

namespace ZNUGStreamer {

// Entries with a prototype in the installed headers, by library, in binding order. Each X(name)
// declares a variable of the prototype's type.
#define ZNU_GST_CORE_ENTRIES(X)                                                                          \
  X(gst_init) X(gst_init_check) X(gst_is_initialized) X(gst_deinit) X(gst_version) X(gst_version_string) \
  X(gst_bin_get_by_name) X(gst_bin_new) X(gst_bin_add) X(gst_bin_add_many) X(gst_bus_add_watch)          \
  X(gst_bus_peek) X(gst_bus_pop) X(gst_element_get_state) X(gst_element_get_static_pad)                  \
  X(gst_element_factory_make) X(gst_element_link_pads) X(gst_element_link) X(gst_element_link_many)      \
  X(gst_element_link_filtered) X(gst_element_seek) X(gst_element_seek_simple)                            \
  X(gst_element_query_position) X(gst_element_set_state) X(gst_object_unref) X(gst_pipeline_get_bus)    \
  X(gst_pipeline_new) X(gst_pad_can_link) X(gst_pad_link) X(gst_pad_link_full) X(gst_pad_unlink)         \
  X(gst_pad_is_linked) X(gst_pad_query_caps) X(gst_sample_get_buffer) X(gst_buffer_get_size)             \
  X(gst_sample_get_caps) X(gst_buffer_map) X(gst_buffer_unmap) X(gst_parse_launch)                       \
  X(gst_pad_get_allowed_caps) X(gst_pad_is_active) X(gst_message_parse_error)                            \
  X(gst_message_parse_warning) X(gst_message_parse_info) X(gst_message_parse_state_changed)              \
  X(gst_message_get_structure) X(gst_util_uint64_scale_int) X(gst_util_uint64_scale_int_round)           \
  X(gst_util_uint64_scale_int_ceil) X(gst_util_greatest_common_divisor) X(gst_buffer_new)                \
  X(gst_buffer_new_allocate) X(gst_mini_object_ref) X(gst_mini_object_unref) X(gst_caps_get_size)        \
  X(gst_caps_get_structure) X(gst_fraction_get_type) X(gst_element_get_bus) X(gst_caps_set_value)        \
  X(gst_caps_new_empty) X(gst_caps_new_simple) X(gst_element_state_get_name)                             \
  X(gst_message_type_get_name) X(gst_structure_get_name) X(gst_structure_n_fields)                       \
  X(gst_structure_nth_field_name) X(gst_structure_get_field_type) X(gst_structure_get_int)               \
  X(gst_structure_get_string) X(gst_structure_get_value) X(gst_caps_set_simple) X(gst_structure_set)     \
  X(gst_resource_error_quark) X(gst_structure_to_string) X(gst_element_query_duration)
#define ZNU_GST_GOBJECT_ENTRIES(X)                                                                       \
  X(g_signal_emit_by_name) X(g_object_set) X(g_object_get) X(g_signal_connect_data)                      \
  X(g_signal_connect_object) X(g_type_name)
#define ZNU_GST_GLIB_ENTRIES(X)                                                                          \
  X(g_free) X(g_error_free) X(g_source_remove) X(g_main_loop_new) X(g_main_loop_unref) X(g_main_loop_run) \
  X(g_main_loop_quit) X(g_get_application_name) X(g_set_application_name)
#define ZNU_GST_APP_ENTRIES(X)                                                                           \
  X(gst_app_sink_get_type) X(gst_app_sink_set_caps) X(gst_app_sink_get_caps) X(gst_app_sink_is_eos)     \
  X(gst_app_sink_set_emit_signals) X(gst_app_sink_get_emit_signals) X(gst_app_sink_set_max_buffers)      \
  X(gst_app_sink_get_max_buffers) X(gst_app_sink_set_drop) X(gst_app_sink_get_drop)                      \
  X(gst_app_sink_pull_preroll) X(gst_app_sink_pull_sample) X(gst_app_sink_set_callbacks)                 \
  X(gst_app_src_set_caps) X(gst_app_src_set_callbacks) X(gst_app_src_get_caps) X(gst_app_src_get_latency) \
  X(gst_app_src_set_latency) X(gst_app_src_set_size) X(gst_app_src_get_size) X(gst_app_src_set_stream_type) \
  X(gst_app_src_get_stream_type) X(gst_app_src_set_max_bytes) X(gst_app_src_get_max_bytes)               \
  X(gst_app_src_get_current_level_bytes) X(gst_app_src_end_of_stream) X(gst_app_src_get_emit_signals)    \
  X(gst_app_src_set_emit_signals) X(gst_app_src_push_buffer)
#define ZNU_GST_VIDEO_ENTRIES(X)                                                                         \
  X(gst_video_overlay_set_window_handle) X(gst_video_overlay_set_render_rectangle)                       \
  X(gst_video_format_get_info) X(gst_video_format_from_masks) X(gst_video_format_from_string)            \
  X(gst_video_format_to_string) X(gst_video_format_from_fourcc) X(gst_video_format_to_fourcc)

// Entries of GStreamer 0.10 only: untyped addresses.
#define ZNU_GST_OLD_ENTRIES(X)                                                                           \
  X(gst_element_get_pad) X(gst_pad_get_caps) X(gst_pad_set_caps) X(gst_buffer_list_iterate)              \
  X(gst_buffer_list_iterator_next_group) X(gst_buffer_list_iterator_next) X(gst_buffer_list_iterator_free) \
  X(gst_buffer_new_and_alloc) X(gst_buffer_get_caps) X(gst_buffer_set_caps) X(gst_x_overlay_set_window_handle) \
  X(gst_x_overlay_set_xwindow_id) X(gst_app_sink_pull_buffer) X(gst_app_sink_pull_buffer_list)

#define ZNU_GST_DECLTYPE(name) using TZNX##name = decltype(&::name);
ZNU_GST_CORE_ENTRIES(ZNU_GST_DECLTYPE)
ZNU_GST_GOBJECT_ENTRIES(ZNU_GST_DECLTYPE)
ZNU_GST_GLIB_ENTRIES(ZNU_GST_DECLTYPE)
ZNU_GST_APP_ENTRIES(ZNU_GST_DECLTYPE)
ZNU_GST_VIDEO_ENTRIES(ZNU_GST_DECLTYPE)
#undef ZNU_GST_DECLTYPE
#define ZNU_GST_OLDTYPE(name) using TZNX##name = void (*)();
ZNU_GST_OLD_ENTRIES(ZNU_GST_OLDTYPE)
#undef ZNU_GST_OLDTYPE

#define ZNU_GST_DECLARE(name) extern TZNX##name name;
ZNU_GST_CORE_ENTRIES(ZNU_GST_DECLARE)
ZNU_GST_GOBJECT_ENTRIES(ZNU_GST_DECLARE)
ZNU_GST_GLIB_ENTRIES(ZNU_GST_DECLARE)
ZNU_GST_APP_ENTRIES(ZNU_GST_DECLARE)
ZNU_GST_VIDEO_ENTRIES(ZNU_GST_DECLARE)
ZNU_GST_OLD_ENTRIES(ZNU_GST_DECLARE)
#undef ZNU_GST_DECLARE

// The reference-counting entries of the object model: with GStreamer 1.0 the buffer reference is
// gst_mini_object_ref, and the buffer, message, sample and caps releases are
// gst_mini_object_unref (the caps release is gst_caps_unref with 0.10).
using TZNXmini_object_ref = GstMiniObject* (*)(GstMiniObject* Object);
using TZNXmini_object_unref = void (*)(GstMiniObject* Object);
extern TZNXmini_object_ref gst_buffer_ref;
extern TZNXmini_object_unref gst_buffer_unref;
extern TZNXmini_object_unref gst_message_unref;
extern TZNXmini_object_unref gst_sample_unref;
extern TZNXmini_object_unref gst_caps_unref;

}  // namespace ZNUGStreamer
