#pragma once
// Run-time binding of libjpeg (the 6.2 interface): the library is loaded by name and its entry
// points are bound by name. The records the entry points work on (compress and decompress records,
// error, source and destination managers) are the system header's, with its sizes.
//
// The entry points carry the library's own names; they live in this module's namespace, beside the
// header's declarations of the same functions, and are nullptr while the library is not bound.
// They are written only by init_libJPEG and quit_libJPEG, which run when the runtime library loads
// and unloads, on the thread that loads it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The codec's header needs size_t and FILE declared first.
#include <jpeglib.h>

// The header's macros of these two names give way to the functions of this module.
#undef jpeg_create_compress
#undef jpeg_create_decompress

namespace ZNU_libJPEG {

#define ZNU_LIBJPEG_ENTRY_POINTS(X)                                                                     \
  X(jpeg_std_error) X(jpeg_CreateCompress) X(jpeg_CreateDecompress) X(jpeg_destroy_compress)            \
  X(jpeg_destroy_decompress) X(jpeg_set_defaults) X(jpeg_set_colorspace) X(jpeg_default_colorspace)     \
  X(jpeg_set_quality) X(jpeg_set_linear_quality) X(jpeg_add_quant_table) X(jpeg_quality_scaling)        \
  X(jpeg_simple_progression) X(jpeg_suppress_tables) X(jpeg_alloc_quant_table) X(jpeg_alloc_huff_table) \
  X(jpeg_start_compress) X(jpeg_write_scanlines) X(jpeg_finish_compress) X(jpeg_write_raw_data)         \
  X(jpeg_write_marker) X(jpeg_write_m_header) X(jpeg_write_m_byte) X(jpeg_write_tables)                 \
  X(jpeg_read_header) X(jpeg_start_decompress) X(jpeg_read_scanlines) X(jpeg_finish_decompress)         \
  X(jpeg_read_raw_data) X(jpeg_has_multiple_scans) X(jpeg_start_output) X(jpeg_finish_output)           \
  X(jpeg_input_complete) X(jpeg_new_colormap) X(jpeg_consume_input) X(jpeg_calc_output_dimensions)      \
  X(jpeg_save_markers) X(jpeg_set_marker_processor) X(jpeg_read_coefficients)                           \
  X(jpeg_write_coefficients) X(jpeg_copy_critical_parameters) X(jpeg_abort_compress)                    \
  X(jpeg_abort_decompress) X(jpeg_abort) X(jpeg_destroy) X(jpeg_resync_to_restart)

#define ZNU_LIBJPEG_DECLARE(name) extern decltype(&::name) name;
ZNU_LIBJPEG_ENTRY_POINTS(ZNU_LIBJPEG_DECLARE)
#undef ZNU_LIBJPEG_DECLARE

// The number of entry points bound by name.
inline constexpr int kEntryPointCount = 46;

// When no library is bound yet, loads FileName (a Windows library name, mapped by the platform)
// unless a handle is held already, and binds every entry point. Succeeds, and counts one more
// use, when the library is bound with every entry point the coder calls; a library without them
// is freed again and the call fails. Once bound, a further call only counts one more use.
bool init_libJPEG(const std::string& FileName);
// Counts one use less; at the last the library is freed and every entry point cleared.
void quit_libJPEG();
// The number of uses counted; 0 while unbound.
int32_t LoadCount();
// Changes each time the library is bound or let go: records made with an earlier binding are not
// the present library's to work on.
uint32_t BindingGeneration();

// The bound library's version and record sizes, as the system header gives them.
void jpeg_create_compress(j_compress_ptr cinfo);
void jpeg_create_decompress(j_decompress_ptr cinfo);

// The coder lets the bound library read and write B, G, R (and B, G, R, A) pixels itself: the
// library has those colour-space extensions (it is asked when it is bound) and their use is on.
bool HasBGRExtensions();
// On by default. Off, the coder converts between R, G, B and the pictures' byte order itself, as it
// does for a library without the extensions (so that both ways can be compared).
void UseBGRExtensions(bool On);

}  // namespace ZNU_libJPEG
