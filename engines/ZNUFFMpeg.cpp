/*
 * Finds the FFmpeg libraries, binds their entry points into process-wide procedure variables at
 * run time and lets them go again. LoadFFMpegLibraries probes for the files, loads them, binds the
 * entries and decides the version family; a family other than znffmpeg_Ver5 is unloaded at once.
 * IsSupportedFFmpeg does this on first use, registers the libraries and answers with init_ffmpeg,
 * the flag that tells whether the entries may be called. Loading, registering and unloading share
 * one re-entrant lock because these steps call each other. The lock callback for FFmpeg and
 * helpers for time and error texts close the code.
 */
#include "engines/ZNUFFMpeg.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/ZNUType.h"
#include "core/ZNUThreadBase.h"
#include "platform/vcl/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

// The texts are never destroyed: the library's unload runs after static objects are gone.
std::string& FFMpegDirectory = *new std::string;
// Each name is the full candidate that loaded during the search, folder and number included, or
// empty when no candidate did.
std::string& dll_av_device = *new std::string;
std::string& dll_av_format = *new std::string;
std::string& dll_av_codec = *new std::string;
std::string& dll_av_util = *new std::string;
std::string& dll_sws_lib = *new std::string;
std::string& dll_swr_lib = *new std::string;
// Set after every required entry is bound, and cleared by the unload. While it is false some
// handles and entries may still be set, left by a load that stopped midway.
bool init_ffmpeg = false;
std::string& libFFMPEG_dynamic_dll_error = *new std::string;
// Written only when the search finds an avformat library; a search without a result leaves the
// former number. DecideFamily reads it after a complete bind, when it belongs to the present load.
int32_t znFFmpegLibAVFormatVersionMajor = -1;
// Starts as the one family a load accepts. It keeps the family of the last load that bound, even
// when that family was then refused, so test init_ffmpeg before relying on it.
TZNVER_FFMPEG znFFMPEG = znffmpeg_Ver5;

namespace ZNUFFMpeg {
// One nil variable for each table entry. ClearEntries walks the same tables, so a new entry is
// defined and cleared without further work, but it still needs its own line in BindEntries.
#define ZNU_FFMPEG_DEFINE(name) TZNX##name name = nullptr;
ZNU_FFMPEG_HEADER_ENTRIES(ZNU_FFMPEG_DEFINE)
ZNU_FFMPEG_OLD_ENTRIES(ZNU_FFMPEG_DEFINE)
#undef ZNU_FFMPEG_DEFINE
}  // namespace ZNUFFMpeg

// The binding's own code lives in namespace ZNUFFMpeg, where the procedure variables hide FFmpeg's
// own declarations of the same names: an unqualified call can never reach a real FFmpeg symbol.
namespace ZNUFFMpeg {
namespace {

// Guards loading, binding, registration and the state above against two threads making the first
// IsSupportedFFmpeg (or a load) at the same time. Re-entrant: a load unregisters first.
std::recursive_mutex& LoadLock() {
  // C++ makes a local static once even when two threads arrive together, so both get the same
  // mutex.
  static std::recursive_mutex* lock = new std::recursive_mutex;  // usable during unload
  return *lock;
}

// Also set after a load that failed, so IsSupportedFFmpeg does not probe for the files again on
// each call. LoadFFMpegLibraries can still be called to try once more.
bool gLoaded = false;      // a load was attempted
bool gRegistered = false;  // between RegisterFFMPEG and UnregisterFFMPEG

// Zero means not loaded. After a successful load only hAVDevice and hSwResample may still be zero.
uintptr_t hAVDevice = 0;
uintptr_t hAVFormat = 0;
uintptr_t hAVCodec = 0;
uintptr_t hAVUtil = 0;
uintptr_t hSwScale = 0;
uintptr_t hSwResample = 0;

// ---- Discovery ---------------------------------------------------------------------------

// The file-name part of a name (after the last "/" or "\").
std::string FileNamePart(const std::string& Path) {
  // Both separators count: "C:\ff\avdevice-" gives "avdevice-", and a name without either comes
  // back whole.
  const size_t p = Path.find_last_of("/\\");
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

// Tries Path + N + ".dll" for N = MaxVersion down to 0 (never avdevice-60). The first candidate
// that loads is the result; its handle goes to Held, which keeps it loaded while the libraries
// that depend on it are probed (a private folder is not on the system's search path, so a
// library there finds its FFmpeg dependencies only when they are loaded already).
std::string ProbeFFmpegLibraryVersion(const std::string& Path, int32_t MaxVersion, int32_t& Version,
                                      std::vector<uintptr_t>& Held) {
  const bool device = FileNamePart(Path) == "avdevice-";
  // Counting down makes the highest number win: with MaxVersion 59 and the files 57 and 58
  // present, 59 fails, 58 loads and 57 is not tried.
  for (int32_t n = MaxVersion; n >= 0; --n) {
    if (device && n == 60) continue;
    const std::string candidate = Path + std::to_string(n) + ".dll";
    const uintptr_t handle = ZNXLoadLibrary(candidate);
    if (handle != 0) {
      Held.push_back(handle);
      Version = n;
      return candidate;
    }
  }
  Version = -1;
  return {};
}

// Dir and Base are joined as they stand, so a Dir that is not empty must end with its separator:
// "C:\ff\" and "avutil-" give "C:\ff\avutil-57.dll" for number 57.
std::string FindFFmpegLibrary(const std::string& Dir, const std::string& Base, int32_t MaxVersion,
                              std::vector<uintptr_t>& Held) {
  int32_t version = -1;
  std::string name = ProbeFFmpegLibraryVersion(Dir + Base, MaxVersion, version, Held);
  // Only avformat's number is kept, since DecideFamily tells the newer families apart by it alone.
  if (!name.empty() && Base == "avformat-") znFFmpegLibAVFormatVersionMajor = version;
  return name;
}

// ---- Binding -----------------------------------------------------------------------------

template <class T>
void SetProc(T& Variable, void* Address) {
  // The cast checks nothing: the variable's declared type must match the library's real signature
  // and calling convention, or the call itself goes wrong.
  Variable = reinterpret_cast<T>(Address);
}

// Optional entries write here too, so the text can name an absent entry after a successful load. A
// failing REQ returns right after writing, so the text then names the entry that stopped the bind.
void EntryMissing(const char* Name) {
  libFFMPEG_dynamic_dll_error = std::string("Procedure \"") + Name + "\" not found!";
}

// Binds Name from Module into Variable; a missing entry writes the error text. True when bound.
template <class T>
bool BindFFmpegProc(uintptr_t Module, const char* Name, T& Variable) {
  // A missing entry puts nil into the variable, which also removes a pointer from an earlier load.
  // Nil is how later code recognises an optional entry that is absent.
  SetProc(Variable, ZNXGetProcAddress(Module, Name));
  if (Variable == nullptr) EntryMissing(Name);
  return Variable != nullptr;
}

// Name from Module, else Name2 from Module2, into the same variable.
template <class T>
bool BindFFmpegProc2(uintptr_t Module, const char* Name, uintptr_t Module2, const char* Name2, T& Variable) {
  // The second module is asked only when the first lacks the entry. The error text names the first
  // name, even when the second was a different one.
  SetProc(Variable, ZNXGetProcAddress(Module, Name));
  if (Variable == nullptr) SetProc(Variable, ZNXGetProcAddress(Module2, Name2));
  if (Variable == nullptr) EntryMissing(Name);
  return Variable != nullptr;
}

// The one name serves as the exported text and as the variable. OPT gives a bool that may be
// ignored or tested; REQ and REQ2 return false from the function around them, so they fit only
// where that is a valid result.
#define OPT(lib, name) BindFFmpegProc(lib, #name, name)
#define REQ(lib, name) \
  if (!BindFFmpegProc(lib, #name, name)) return false
#define REQ2(lib, lib2, name) \
  if (!BindFFmpegProc2(lib, #name, lib2, #name, name)) return false

// Binds every entry in the order of the table; False at the first required entry (or group) that
// stays unbound, leaving the later variables as they were.
bool BindEntries() {
  const uintptr_t codec = hAVCodec, format = hAVFormat, util = hAVUtil;

  // FFmpeg 5 no longer has this call and needs no registration of codecs, so its absence is
  // normal; DoRegisterFFMPEG tests for nil.
  OPT(codec, avcodec_register_all);
  REQ(codec, avcodec_find_decoder);
  OPT(codec, avcodec_parameters_copy);
  OPT(codec, avcodec_find_decoder_by_name);
  OPT(codec, avcodec_open);
  OPT(codec, avcodec_open2);
  // The encoding calls of several FFmpeg generations are bound side by side as optional, because
  // one library exports only some of them.
  OPT(codec, avcodec_encode_video);
  OPT(codec, avcodec_encode_video2);

  // Newer libraries have only av_frame_alloc, which then lands in the avcodec_alloc_frame
  // variable. DecideFamily recognises them by exactly this, so the fallback name must stay.
  if (!BindFFmpegProc2(codec, "avcodec_alloc_frame", util, "av_frame_alloc", avcodec_alloc_frame)) return false;
  REQ2(codec, util, av_frame_free);
  REQ2(codec, util, av_frame_is_writable);
  REQ2(codec, util, av_frame_make_writable);
  REQ2(codec, util, av_frame_get_buffer);
  REQ2(codec, util, av_dict_copy);
  REQ2(codec, util, av_dict_free);
  if (!BindFFmpegProc2(codec, "avcodec_free_frame", util, "av_frame_free", avcodec_free_frame)) return false;

  OPT(codec, avcodec_encode_audio);
  OPT(codec, avcodec_encode_audio2);
  OPT(codec, avcodec_decode_audio3);
  OPT(codec, avcodec_decode_audio4);
  OPT(codec, avcodec_send_frame);
  OPT(codec, avcodec_receive_packet);
  OPT(codec, av_free_packet);
  REQ(codec, avcodec_close);
  OPT(codec, avcodec_parameters_from_context);
  OPT(codec, avcodec_parameters_to_context);
  REQ(codec, av_init_packet);
  OPT(codec, av_packet_unref);
  OPT(codec, av_packet_clone);

  REQ2(codec, util, av_samples_alloc);
  REQ2(codec, util, av_sample_fmt_is_planar);
  REQ2(codec, util, av_get_bytes_per_sample);
  // The result is dropped on purpose of the bind order: unlike the other two-module entries, this
  // one may be absent without ending the load.
  BindFFmpegProc2(codec, "av_get_channel_layout_nb_channels", util, "av_get_channel_layout_nb_channels",
                  av_get_channel_layout_nb_channels);
  REQ2(codec, util, av_samples_get_buffer_size);

  OPT(codec, avcodec_default_release_buffer);
  OPT(codec, avcodec_default_get_buffer);
  REQ(codec, avcodec_find_encoder);
  OPT(codec, avcodec_find_encoder_by_name);
  OPT(codec, check_sample_fmt);
  OPT(codec, avcodec_alloc_context3);
  OPT(codec, avcodec_free_context);
  OPT(codec, avcodec_alloc_context);
  // Either allocator is enough, but without both no codec context could be made.
  if (avcodec_alloc_context == nullptr && avcodec_alloc_context3 == nullptr) return false;

  // Exactly one of the two is set afterwards: the old avpicture_fill when the library has it,
  // otherwise av_image_fill_arrays, which is then required.
  if (OPT(codec, avpicture_fill)) {
    av_image_fill_arrays = nullptr;
  } else if (!BindFFmpegProc(util, "av_image_fill_arrays", av_image_fill_arrays)) {
    return false;
  }

  REQ(codec, avcodec_get_type);
  OPT(codec, av_codec_next);
  OPT(codec, av_codec_iterate);
  REQ(codec, avcodec_get_name);
  REQ(codec, avcodec_is_open);
  REQ(codec, av_codec_is_encoder);
  REQ(codec, av_codec_is_decoder);
  OPT(codec, avcodec_descriptor_get);

  OPT(util, av_image_alloc);
  OPT(util, av_get_pix_fmt_name);

  REQ(codec, avcodec_flush_buffers);
  OPT(codec, avcodec_decode_video2);
  OPT(codec, avcodec_send_packet);
  OPT(codec, avcodec_receive_frame);
  // Decoding needs either the old single call or both halves of the newer pair; a send without a
  // receive is of no use.
  if (avcodec_decode_video2 == nullptr && (avcodec_send_packet == nullptr || avcodec_receive_frame == nullptr))
    return false;
  OPT(codec, avcodec_fill_audio_frame);
  REQ(codec, av_packet_rescale_ts);
  OPT(codec, av_audio_convert_alloc);
  OPT(codec, av_audio_convert_free);
  OPT(codec, av_audio_convert);
  OPT(codec, av_lockmgr_register);

  OPT(format, av_register_all);
  OPT(format, avformat_network_init);
  OPT(format, avformat_network_deinit);
  OPT(format, av_find_input_format);

  // Device capture is optional. Without the library no bind would touch these three variables, so
  // they are set to nil here and DoRegisterFFMPEG skips the device registration.
  if (hAVDevice != 0) {
    OPT(hAVDevice, av_input_video_device_next);
    OPT(hAVDevice, av_input_audio_device_next);
    OPT(hAVDevice, avdevice_register_all);
  } else {
    av_input_video_device_next = nullptr;
    av_input_audio_device_next = nullptr;
    avdevice_register_all = nullptr;
  }

  OPT(format, avformat_open_input);
  OPT(format, av_open_input_file);
  OPT(format, avformat_find_stream_info);
  OPT(format, av_find_stream_info);
  OPT(format, avformat_close_input);
  OPT(format, av_find_best_stream);
  REQ(format, avio_open);
  OPT(format, avio_open2);
  OPT(format, av_dump_format);
  REQ(format, av_guess_format);
  REQ(format, avformat_new_stream);
  REQ(format, avformat_write_header);
  REQ(format, av_write_frame);
  REQ(format, av_interleaved_write_frame);
  REQ(format, av_write_uncoded_frame);
  REQ(format, av_interleaved_write_uncoded_frame);
  REQ(format, av_write_uncoded_frame_query);
  REQ(format, av_write_trailer);
  REQ(format, avio_close);
  REQ(format, avformat_free_context);
  REQ(format, av_guess_codec);
  REQ(format, av_get_output_timestamp);
  REQ(format, avformat_alloc_context);
  REQ(format, avformat_alloc_output_context2);
  REQ(format, av_read_frame);
  REQ(format, av_seek_frame);

  // The function moved from avformat to avutil between FFmpeg generations, so both are asked.
  REQ2(format, util, av_gettime);

  REQ(util, av_log_set_callback);
  REQ(util, av_strerror);
  REQ(util, av_dict_set);
  REQ(util, av_opt_set);
  REQ(util, av_opt_set_int);
  REQ(util, av_opt_set_sample_fmt);
  OPT(util, av_opt_set_channel_layout);
  OPT(util, av_opt_set_chlayout);
  // A channel layout can be set through either call, the older one with a bit mask or the newer
  // one with a layout structure; one must exist.
  if (av_opt_set_channel_layout == nullptr && av_opt_set_chlayout == nullptr) return false;
  OPT(util, av_channel_layout_copy);
  REQ(util, av_opt_set_video_rate);
  OPT(util, av_opt_get_int);
  // Optional, as the oldest libraries lack it. It then stays nil and differs from
  // avcodec_alloc_frame, which is bound by now, so DecideFamily's comparison holds.
  OPT(util, av_frame_alloc);
  REQ(util, av_freep);
  REQ(util, av_rescale_q);
  REQ(util, av_rescale_rnd);
  REQ(util, av_compare_ts);
  REQ(util, av_malloc);
  REQ(util, av_realloc);
  REQ(util, av_free);

  REQ(hSwScale, sws_getContext);
  REQ(hSwScale, sws_getCachedContext);
  REQ(hSwScale, sws_freeContext);
  REQ(hSwScale, sws_scale);
  OPT(hSwScale, sws_alloc_context);
  OPT(hSwScale, sws_init_context);

  // A missing swresample is accepted, but one that is present must be complete: a single absent
  // entry, other than swr_get_out_samples, fails the whole load.
  if (hSwResample != 0) {
    const uintptr_t swr = hSwResample;
    REQ(swr, swr_alloc);
    REQ(swr, swr_init);
    REQ(swr, swr_is_initialized);
    REQ(swr, swr_free);
    REQ(swr, swr_close);
    REQ(swr, swr_convert);
    OPT(swr, swr_get_out_samples);
    REQ(swr, swr_inject_silence);
    REQ(swr, swr_drop_output);
    REQ(swr, swr_get_delay);
    REQ(swr, swresample_version);
    REQ(swr, swresample_configuration);
    REQ(swr, swresample_license);
  } else {
    // Without swresample its entries are nil, never left over from an earlier load.
    swr_alloc = nullptr;
    swr_init = nullptr;
    swr_is_initialized = nullptr;
    swr_free = nullptr;
    swr_close = nullptr;
    swr_convert = nullptr;
    swr_get_out_samples = nullptr;
    swr_inject_silence = nullptr;
    swr_drop_output = nullptr;
    swr_get_delay = nullptr;
    swresample_version = nullptr;
    swresample_configuration = nullptr;
    swresample_license = nullptr;
  }
  return true;
}

#undef OPT
#undef REQ
#undef REQ2

void ClearEntries() {
// Plain assignment over both tables, so entries that BindEntries never reached are covered as
// well.
#define ZNU_FFMPEG_CLEAR(name) name = nullptr;
  ZNU_FFMPEG_HEADER_ENTRIES(ZNU_FFMPEG_CLEAR)
  ZNU_FFMPEG_OLD_ENTRIES(ZNU_FFMPEG_CLEAR)
#undef ZNU_FFMPEG_CLEAR
}

// ---- Version family ----------------------------------------------------------------------

TZNVER_FFMPEG DecideFamily() {
  // Equal pointers mean avcodec_alloc_frame fell back to av_frame_alloc, the mark of a newer
  // library. The avformat number then decides: 57 gives Ver3, 59 gives Ver5, and 61 falls through
  // to Ver7.
  if (reinterpret_cast<void*>(avcodec_alloc_frame) == reinterpret_cast<void*>(av_frame_alloc)) {
    const int32_t n = znFFmpegLibAVFormatVersionMajor;
    if (n >= 1 && n <= 57) return znffmpeg_Ver3;
    if (n == 58) return znffmpeg_Ver4;
    if (n == 59) return znffmpeg_Ver5;
    if (n == 60) return znffmpeg_Ver6;
    return znffmpeg_Ver7;
  }
  // Here avcodec still has its own frame allocator, so the number is not used; the presence of
  // avformat_find_stream_info separates Ver2 from Ver1.
  if (avformat_find_stream_info != nullptr) return znffmpeg_Ver2;
  return znffmpeg_Ver1;
}

// Zeroing the handle makes a second call harmless, and skipping zero lets the unload run after a
// load that stopped midway.
void FreeHandle(uintptr_t& Handle) {
  if (Handle != 0) ZNXFreeLibrary(Handle);
  Handle = 0;
}



// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

void DolibFFMPEG_dynamic_dll_init(const std::string& Dir) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Libraries already in use stay as they are, whatever Dir says; changing the folder needs
  // DolibFFMPEG_dynamic_dll_done first, as DoLoadFFMpegLibraries does.
  if (init_ffmpeg) return;
  libFFMPEG_dynamic_dll_error.clear();  // the text tells of this load
  // The folder goes in front of PATH (for programs that look there); the loader finds the
  // libraries by their full names, so the current directory is left alone.
  if (!Dir.empty()) ZNXAddToPathEnvironmentVar(Dir);

  // Each library after the ones it depends on; probing keeps what it found loaded until the
  // libraries are loaded for good.
  std::vector<uintptr_t> held;
  // Gives the probing handles back on every way out, early returns included. It is declared after
  // held, so it is destroyed first, while the list still exists.
  struct TRelease {
    std::vector<uintptr_t>& Handles;
    ~TRelease() {
      for (uintptr_t h : Handles) ZNXFreeLibrary(h);
    }
  } release{held};
  // The number is the highest one tried for that library, so a file with a higher number is not
  // found until its limit here is raised.
  dll_av_util = FindFFmpegLibrary(Dir, "avutil-", 59, held);
  dll_swr_lib = FindFFmpegLibrary(Dir, "swresample-", 5, held);
  dll_sws_lib = FindFFmpegLibrary(Dir, "swscale-", 8, held);
  dll_av_codec = FindFFmpegLibrary(Dir, "avcodec-", 61, held);
  dll_av_format = FindFFmpegLibrary(Dir, "avformat-", 61, held);
  dll_av_device = FindFFmpegLibrary(Dir, "avdevice-", 61, held);
  // swresample and avdevice may be missing, the other four may not. The error text stays empty on
  // this way out, so failure shows in init_ffmpeg.
  if (dll_av_format.empty() || dll_av_codec.empty() || dll_av_util.empty() || dll_sws_lib.empty()) return;

  hAVUtil = ZNXLoadLibrary(dll_av_util);
  hSwResample = dll_swr_lib.empty() ? 0 : ZNXLoadLibrary(dll_swr_lib);
  hSwScale = ZNXLoadLibrary(dll_sws_lib);
  hAVCodec = ZNXLoadLibrary(dll_av_codec);
  hAVFormat = ZNXLoadLibrary(dll_av_format);
  hAVDevice = dll_av_device.empty() ? 0 : ZNXLoadLibrary(dll_av_device);
  // A file that loaded while probing can still fail here. Handles obtained so far stay set until
  // DolibFFMPEG_dynamic_dll_done frees them.
  if (hAVFormat == 0) {
    libFFMPEG_dynamic_dll_error = "Library not found avformat-";
    return;
  }
  if (hAVCodec == 0) {
    libFFMPEG_dynamic_dll_error = "Library not found avcodec-";
    return;
  }
  if (hAVUtil == 0) {
    libFFMPEG_dynamic_dll_error = "Library not found avutil-";
    return;
  }
  if (hSwScale == 0) {
    libFFMPEG_dynamic_dll_error = "Library not found swscale-";
    return;
  }
  if (BindEntries()) init_ffmpeg = true;
}

void DolibFFMPEG_dynamic_dll_done() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  FreeHandle(hAVCodec);
  FreeHandle(hAVFormat);
  FreeHandle(hAVUtil);
  FreeHandle(hSwScale);
  FreeHandle(hSwResample);
  FreeHandle(hAVDevice);
  // Nothing may call into a library that is gone.
  ClearEntries();
  // If the flag stayed true, the next DolibFFMPEG_dynamic_dll_init would return at once and leave
  // every entry nil.
  init_ffmpeg = false;
}

void DoRegisterFFMPEG() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Makes repeated calls cheap: IsSupportedFFmpeg comes here each time it succeeds.
  if (gRegistered) return;
  if (av_register_all) av_register_all();
  if (avcodec_register_all) avcodec_register_all();
  if (avformat_network_init) avformat_network_init();
  gRegistered = true;
  // For libraries that still have a lock manager, FFmpeg creates and uses its mutexes through this
  // callback.
  if (av_lockmgr_register) av_lockmgr_register(::FFmpegLockManager);
  if (avdevice_register_all) avdevice_register_all();
}

void DoUnregisterFFMPEG() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (gRegistered) {
    // These calls run inside the libraries, so unregistering must come before the handles are
    // freed; a nil callback makes FFmpeg give up its locks.
    if (av_lockmgr_register) av_lockmgr_register(nullptr);
    if (avformat_network_deinit) avformat_network_deinit();
    gRegistered = false;
  }
  // Cleared even when nothing was registered. Only the next bind fills these variables again.
  av_register_all = nullptr;
  avcodec_register_all = nullptr;
  avformat_network_init = nullptr;
  av_lockmgr_register = nullptr;
  avformat_network_deinit = nullptr;
  avdevice_register_all = nullptr;
}

void DoLoadFFMpegLibraries(const std::string& Dir) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  const std::string dir = Dir;  // Dir may be FFMpegDirectory itself
  // A reload unregisters first, then unloads; the unload also clears init_ffmpeg, without which
  // the new folder would be ignored.
  if (gLoaded) {
    DoUnregisterFFMPEG();
    DolibFFMPEG_dynamic_dll_done();
  }
  DolibFFMPEG_dynamic_dll_init(dir);
  if (init_ffmpeg) {
    // Recorded only once the entries are bound, so a folder that fails to load does not replace
    // the former one.
    FFMpegDirectory = dir;
    znFFMPEG = DecideFamily();
    if (znFFMPEG != znffmpeg_Ver5) {
      // Recognised, but this build has the structure layouts of the FFmpeg 5 family only.
      DolibFFMPEG_dynamic_dll_done();
      // Written after the unload, over whatever an absent optional entry left in the text. With
      // avformat-60, for example, the load ends with init_ffmpeg false and znFFMPEG at
      // znffmpeg_Ver6.
      libFFMPEG_dynamic_dll_error =
          vcl::Format("Unsupported FFmpeg version family %d (avformat-%d): the FFmpeg 5 family (avformat-59) "
                      "is required",
                      {static_cast<int32_t>(znFFMPEG) + 1, znFFmpegLibAVFormatVersionMajor});
    }
  }
  gLoaded = true;
}

bool DoIsSupportedFFmpeg() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!gLoaded) DoLoadFFMpegLibraries(FFMpegDirectory);
  if (init_ffmpeg) DoRegisterFFMPEG();
  return init_ffmpeg;
}

void DoZNUFFMpegInitialization() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Only flags and folder are reset and no handle is freed, so this belongs before the first load
  // or after ZNUFFMpegFinalization.
  gLoaded = false;
  FFMpegDirectory.clear();
  init_ffmpeg = false;
}

void DoZNUFFMpegFinalization() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  // Unregistering still calls into the libraries and therefore precedes the unload.
  DoUnregisterFFMPEG();
  if (gLoaded) DolibFFMPEG_dynamic_dll_done();
  gLoaded = false;
  dll_av_device.clear();
  dll_av_format.clear();
  dll_av_codec.clear();
  dll_av_util.clear();
  dll_sws_lib.clear();
  dll_swr_lib.clear();
  libFFMPEG_dynamic_dll_error.clear();
  FFMpegDirectory.clear();
}


}  // namespace
}  // namespace ZNUFFMpeg

void libFFMPEG_dynamic_dll_init(const std::string& Dir) { ZNUFFMpeg::DolibFFMPEG_dynamic_dll_init(Dir); }
void libFFMPEG_dynamic_dll_done() { ZNUFFMpeg::DolibFFMPEG_dynamic_dll_done(); }
void LoadFFMpegLibraries(const std::string& Dir) { ZNUFFMpeg::DoLoadFFMpegLibraries(Dir); }
bool IsSupportedFFmpeg() { return ZNUFFMpeg::DoIsSupportedFFmpeg(); }
void RegisterFFMPEG() { ZNUFFMpeg::DoRegisterFFMPEG(); }
void UnregisterFFMPEG() { ZNUFFMpeg::DoUnregisterFFMPEG(); }
void ZNUFFMpegInitialization() { ZNUFFMpeg::DoZNUFFMpegInitialization(); }
void ZNUFFMpegFinalization() { ZNUFFMpeg::DoZNUFFMpegFinalization(); }

// The lock is taken in one call and released in another: not something the analysis follows.
int FFmpegLockManager(void** Mutex, TAVLockOp Op) ZN_NO_THREAD_SAFETY_ANALYSIS {
  // FFmpeg takes 0 as success and any other result as failure.
  if (Mutex == nullptr) return -1;
  switch (Op) {
    case AV_LOCK_CREATE:
      *Mutex = new TZNCriticalSection;
      return 0;
    case AV_LOCK_OBTAIN:
      // Obtaining or releasing a lock that was not created reports failure instead of using a nil
      // pointer.
      if (*Mutex == nullptr) return 1;
      static_cast<TZNCriticalSection*>(*Mutex)->SafeEnter();
      return 0;
    case AV_LOCK_RELEASE:
      if (*Mutex == nullptr) return 1;
      static_cast<TZNCriticalSection*>(*Mutex)->Release();
      return 0;
    case AV_LOCK_DESTROY: {
      // Deleting nil does nothing in C++, so destroying a lock that was never created also
      // succeeds.
      auto* lock = static_cast<TZNCriticalSection*>(*Mutex);
      *Mutex = nullptr;
      delete lock;
      return 0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

namespace ZNUFFMpeg {

// A zero denominator gives 0 instead of infinity. The cast comes before the division, so 1/25
// gives 0.04 and not the integer 0.
double av_q2d(AVRational A) { return A.den == 0 ? 0.0 : static_cast<double>(A.num) / A.den; }

AVRational av_make_q(int Num, int Den) { return AVRational{Num, Den}; }

char* av_ts_make_string(char* Buf, int64_t Ts) {
  // Buf must have room for AV_TS_MAX_STRING_SIZE characters, since no size is passed in.
  if (Ts == AV_NOPTS_VALUE)
    std::snprintf(Buf, AV_TS_MAX_STRING_SIZE, "NOPTS");
  else
    std::snprintf(Buf, AV_TS_MAX_STRING_SIZE, "%lld", static_cast<long long>(Ts));
  return Buf;
}

std::string av_ts2str(int64_t Ts) {
  char buf[AV_TS_MAX_STRING_SIZE];
  // The result is turned into a std::string before buf goes out of scope, so the caller gets its
  // own copy.
  return av_ts_make_string(buf, Ts);
}

char* av_ts_make_time_string(char* Buf, int64_t Ts, const AVRational* Tb) {
  // Tb is read only for a real timestamp and may be nil for AV_NOPTS_VALUE. With a time base of
  // 1/90000, a Ts of 3003 gives "0.0333667", six significant digits.
  if (Ts == AV_NOPTS_VALUE)
    std::snprintf(Buf, AV_TS_MAX_STRING_SIZE, "NOPTS");
  else
    std::snprintf(Buf, AV_TS_MAX_STRING_SIZE, "%.6g", ZNUFFMpeg::av_q2d(*Tb) * static_cast<double>(Ts));
  return Buf;
}

std::string av_ts2timestr(int64_t Ts, const AVRational* Tb) {
  char buf[AV_TS_MAX_STRING_SIZE];
  return av_ts_make_time_string(buf, Ts, Tb);
}

char* av_make_error_string(char* ErrBuf, size_t ErrBufSize, int ErrNum) {
  // With size 0 there is no room even for the terminator, and ErrBufSize - 1 below would wrap
  // around to a huge index.
  if (ErrBufSize == 0) return ErrBuf;
  ErrBuf[0] = '\0';
  // The entry is nil while no library is loaded; the text is then empty, so an error can be
  // formatted at any time.
  if (av_strerror) av_strerror(ErrNum, ErrBuf, ErrBufSize);
  ErrBuf[ErrBufSize - 1] = '\0';
  return ErrBuf;
}

std::string av_err2str(int ErrNum) {
  char buf[AV_ERROR_MAX_STRING_SIZE];
  return av_make_error_string(buf, sizeof buf, ErrNum);
}

}  // namespace ZNUFFMpeg
