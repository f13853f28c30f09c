#pragma once
// The run-time binding of FFmpeg.
//
// FFmpeg is optional. Nothing is loaded when the library loads: the first IsSupportedFFmpeg finds
// the FFmpeg libraries (in FFMpegDirectory, else by the system's search), loads them, binds every
// entry the library uses into a procedure variable of the entry's name (namespace ZNUFFMpeg),
// decides which version family of FFmpeg's structures is present, and performs FFmpeg's one-time
// set-up. Later calls answer from what that first call found; an application that wants another
// attempt (another folder) calls LoadFFMpegLibraries itself.
//
// Libraries are named as FFmpeg's Windows builds name them ("avformat-59.dll"); the platform's
// loader maps each name to the local library (libavformat.so.59). A folder is a prefix of the
// name, so it ends with a path delimiter.
//
// The structures are those of the FFmpeg 5 family (the installed headers, ZNUFFmpeg5.h). The
// version decision also recognises the other families (avformat up to 57, 58, 60, 61 and the two
// oldest APIs); their structure layouts are not available to this build, so an FFmpeg of another
// family is refused: IsSupportedFFmpeg answers False and libFFMPEG_dynamic_dll_error says why.
//
// Every entry that may be missing is nil then; callers test a variable before they call it.
//
// Loading, binding and registration run under one process-wide lock, so two threads making the
// first IsSupportedFFmpeg at the same time load once. The globals below are written only while
// loading; FFMpegDirectory is set by the application before FFmpeg is first used. The texts live
// as long as the process, so the library's unload can still use them.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engines/ZNUFFmpeg5.h"

// ---------------------------------------------------------------------------------------------
// Version families and process-wide state
// ---------------------------------------------------------------------------------------------

enum TZNVER_FFMPEG : uint8_t {
  znffmpeg_Ver1, znffmpeg_Ver2, znffmpeg_Ver3, znffmpeg_Ver4, znffmpeg_Ver5, znffmpeg_Ver6, znffmpeg_Ver7
};

// Folder to load FFmpeg from, with a trailing delimiter; empty: the system's search. After a
// successful load it holds the folder that was used.
extern std::string& FFMpegDirectory;
// Full names (Windows form, folder included) of the libraries found by probing; empty when not
// found.
extern std::string& dll_av_device;
extern std::string& dll_av_format;
extern std::string& dll_av_codec;
extern std::string& dll_av_util;
extern std::string& dll_sws_lib;
extern std::string& dll_swr_lib;
// True when every required library loaded, every required entry was bound and the family is one
// this build supports.
extern bool init_ffmpeg;
// Readable text of the last loading problem; after a successful load it may name an optional
// entry that the installed FFmpeg lacks.
extern std::string& libFFMPEG_dynamic_dll_error;
// N of the avformat library that probing found (avformat-N.dll).
extern int32_t znFFmpegLibAVFormatVersionMajor;
// Version family of the loaded FFmpeg.
extern TZNVER_FFMPEG znFFMPEG;

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

// Loads and registers FFmpeg on the first call; answers init_ffmpeg.
bool IsSupportedFFmpeg();
// Unregisters and frees what an earlier load brought, then loads from Dir and decides the family.
void LoadFFMpegLibraries(const std::string& Dir);
// Discovery, loading and binding; nothing when init_ffmpeg is already True.
void libFFMPEG_dynamic_dll_init(const std::string& Dir);
// Frees the loaded libraries (avcodec, avformat, avutil, swscale, swresample, avdevice), clears
// every procedure variable and sets init_ffmpeg to False.
void libFFMPEG_dynamic_dll_done();
// FFmpeg's global set-up (once until UnregisterFFMPEG) and its undoing.
void RegisterFFMPEG();
void UnregisterFFMPEG();

// The operations of FFmpeg's lock-manager callback (av_lockmgr_register of older families).
enum TAVLockOp : int32_t { AV_LOCK_CREATE, AV_LOCK_OBTAIN, AV_LOCK_RELEASE, AV_LOCK_DESTROY };
// FFmpeg's lock manager: creates, enters (SafeEnter: the main thread keeps servicing while it
// waits), leaves and frees one lock per FFmpeg mutex. -1 for a nil Mutex reference; 1 to enter or
// leave a nil lock; 0 otherwise.
int FFmpegLockManager(void** Mutex, TAVLockOp Op);

// A log callback in the form av_log_set_callback takes. av_log_set_callback is bound (and
// required), but the library installs no callback of its own.
using TZNULogCallbackFunc = void (*)(void* Avcl, int Level, const char* Fmt, va_list Vl);
using TZNUMav_log_set_callback = void (*)(TZNULogCallbackFunc Callback);

// Start and end of the module at library load and unload: nothing is loaded at start; the end
// unregisters, frees what was loaded and clears the texts and FFMpegDirectory.
void ZNUFFMpegInitialization();
void ZNUFFMpegFinalization();

// FFmpeg's picture record of the older families: 8 plane pointers followed by 8 line sizes.
struct TAVPicture {
  uint8_t* data[8];
  int32_t linesize[8];
};
static_assert(sizeof(TAVPicture) == 8 * sizeof(uint8_t*) + 8 * sizeof(int32_t), "8 pointers, 8 line sizes");

// ---------------------------------------------------------------------------------------------
// Procedure variables
//
// They live in namespace ZNUFFMpeg because FFmpeg's headers declare functions of the same names.
// Each variable has the type TZNX + the entry's name; it is nil while not bound.
// ---------------------------------------------------------------------------------------------

namespace ZNUFFMpeg {

// Entries of older FFmpeg families that the FFmpeg 5 headers no longer declare.
using TZNXavcodec_register_all = void (*)();
using TZNXavcodec_open = int (*)(AVCodecContext* Context, const AVCodec* Codec);
using TZNXavcodec_encode_video = int (*)(AVCodecContext* Context, uint8_t* Buf, int BufSize, const AVFrame* Frame);
using TZNXavcodec_encode_video2 = int (*)(AVCodecContext* Context, AVPacket* Packet, const AVFrame* Frame,
                                          int* GotPacket);
using TZNXavcodec_alloc_frame = AVFrame* (*)();
using TZNXavcodec_free_frame = void (*)(AVFrame** Frame);
using TZNXavcodec_encode_audio = int (*)(AVCodecContext* Context, uint8_t* Buf, int BufSize, const short* Samples);
using TZNXavcodec_encode_audio2 = int (*)(AVCodecContext* Context, AVPacket* Packet, const AVFrame* Frame,
                                          int* GotPacket);
using TZNXavcodec_decode_audio3 = int (*)(AVCodecContext* Context, int16_t* Samples, int* FrameSize,
                                          AVPacket* Packet);
using TZNXavcodec_decode_audio4 = int (*)(AVCodecContext* Context, AVFrame* Frame, int* GotFrame,
                                          const AVPacket* Packet);
using TZNXav_free_packet = void (*)(AVPacket* Packet);
using TZNXavcodec_default_release_buffer = void (*)(AVCodecContext* Context, AVFrame* Frame);
using TZNXavcodec_default_get_buffer = int (*)(AVCodecContext* Context, AVFrame* Frame);
using TZNXcheck_sample_fmt = int (*)(const AVCodec* Codec, AVSampleFormat Format);
using TZNXavcodec_alloc_context = AVCodecContext* (*)();
using TZNXavpicture_fill = int (*)(TAVPicture* Picture, const uint8_t* Buffer, AVPixelFormat Format, int Width,
                                   int Height);
using TZNXav_codec_next = const AVCodec* (*)(const AVCodec* Codec);
using TZNXavcodec_decode_video2 = int (*)(AVCodecContext* Context, AVFrame* Frame, int* GotPicture,
                                          const AVPacket* Packet);
using TZNXav_audio_convert_alloc = void* (*)(AVSampleFormat OutFormat, int OutChannels, AVSampleFormat InFormat,
                                             int InChannels, const float* Matrix, int Flags);
using TZNXav_audio_convert_free = void (*)(void* Context);
using TZNXav_audio_convert = int (*)(void* Context, void* const Out[6], const int OutStride[6],
                                     const void* const In[6], const int InStride[6], int Len);
using TZNXav_lockmgr_register = int (*)(int (*Callback)(void** Mutex, TAVLockOp Op));
using TZNXav_register_all = void (*)();
using TZNXav_open_input_file = int (*)(AVFormatContext** Context, const char* FileName,
                                       const AVInputFormat* Format, int BufSize, void* Parameters);
using TZNXav_find_stream_info = int (*)(AVFormatContext* Context);

// Every entry of the binding with a prototype in the installed headers: its type is the header's.
#define ZNU_FFMPEG_HEADER_ENTRIES(X)                                                                      \
  X(avcodec_find_decoder) X(avcodec_parameters_copy) X(avcodec_find_decoder_by_name) X(avcodec_open2)     \
  X(av_frame_free) X(av_frame_is_writable) X(av_frame_make_writable) X(av_frame_get_buffer)               \
  X(av_dict_copy) X(av_dict_free) X(avcodec_send_frame) X(avcodec_receive_packet) X(avcodec_close)        \
  X(avcodec_parameters_from_context) X(avcodec_parameters_to_context) X(av_init_packet)                   \
  X(av_packet_unref) X(av_packet_clone) X(av_samples_alloc) X(av_sample_fmt_is_planar)                    \
  X(av_get_bytes_per_sample) X(av_get_channel_layout_nb_channels) X(av_samples_get_buffer_size)           \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_alloc_context3)                       \
  X(avcodec_free_context) X(av_image_fill_arrays) X(avcodec_get_type) X(av_codec_iterate)                 \
  X(avcodec_get_name) X(avcodec_is_open) X(av_codec_is_encoder) X(av_codec_is_decoder)                    \
  X(avcodec_descriptor_get) X(av_image_alloc) X(av_get_pix_fmt_name) X(avcodec_flush_buffers)             \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_fill_audio_frame) X(av_packet_rescale_ts)     \
  X(avformat_network_init) X(avformat_network_deinit) X(av_find_input_format)                             \
  X(av_input_video_device_next) X(av_input_audio_device_next) X(avdevice_register_all)                    \
  X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream)      \
  X(avio_open) X(avio_open2) X(av_dump_format) X(av_guess_format) X(avformat_new_stream)                  \
  X(avformat_write_header) X(av_write_frame) X(av_interleaved_write_frame) X(av_write_uncoded_frame)      \
  X(av_interleaved_write_uncoded_frame) X(av_write_uncoded_frame_query) X(av_write_trailer)               \
  X(avio_close) X(avformat_free_context) X(av_guess_codec) X(av_get_output_timestamp)                     \
  X(avformat_alloc_context) X(avformat_alloc_output_context2) X(av_read_frame) X(av_seek_frame)           \
  X(av_gettime) X(av_log_set_callback) X(av_strerror) X(av_dict_set) X(av_opt_set) X(av_opt_set_int)      \
  X(av_opt_set_sample_fmt) X(av_opt_set_channel_layout) X(av_opt_set_chlayout)                            \
  X(av_channel_layout_copy) X(av_opt_set_video_rate) X(av_opt_get_int) X(av_frame_alloc) X(av_freep)      \
  X(av_rescale_q) X(av_rescale_rnd) X(av_compare_ts) X(av_malloc) X(av_realloc) X(av_free)                \
  X(sws_getContext) X(sws_getCachedContext) X(sws_freeContext) X(sws_scale) X(sws_alloc_context)          \
  X(sws_init_context) X(swr_alloc) X(swr_init)                                                            \
  X(swr_is_initialized) X(swr_free) X(swr_close) X(swr_convert) X(swr_get_out_samples)                    \
  X(swr_inject_silence) X(swr_drop_output) X(swr_get_delay) X(swresample_version)                         \
  X(swresample_configuration) X(swresample_license)

// The entries of older families, typed above.
#define ZNU_FFMPEG_OLD_ENTRIES(X)                                                                         \
  X(avcodec_register_all) X(avcodec_open) X(avcodec_encode_video) X(avcodec_encode_video2)                \
  X(avcodec_alloc_frame) X(avcodec_free_frame) X(avcodec_encode_audio) X(avcodec_encode_audio2)           \
  X(avcodec_decode_audio3) X(avcodec_decode_audio4) X(av_free_packet) X(avcodec_default_release_buffer)   \
  X(avcodec_default_get_buffer) X(check_sample_fmt) X(avcodec_alloc_context) X(avpicture_fill)            \
  X(av_codec_next) X(avcodec_decode_video2) X(av_audio_convert_alloc) X(av_audio_convert_free)            \
  X(av_audio_convert) X(av_lockmgr_register) X(av_register_all) X(av_open_input_file)                     \
  X(av_find_stream_info)

// Some prototypes are marked deprecated in the headers; naming their type is not a use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define ZNU_FFMPEG_DECLTYPE(name) using TZNX##name = decltype(&::name);
ZNU_FFMPEG_HEADER_ENTRIES(ZNU_FFMPEG_DECLTYPE)
#undef ZNU_FFMPEG_DECLTYPE
#pragma GCC diagnostic pop

#define ZNU_FFMPEG_DECLARE(name) extern TZNX##name name;
ZNU_FFMPEG_HEADER_ENTRIES(ZNU_FFMPEG_DECLARE)
ZNU_FFMPEG_OLD_ENTRIES(ZNU_FFMPEG_DECLARE)
#undef ZNU_FFMPEG_DECLARE

// ---------------------------------------------------------------------------------------------
// Helpers with the behaviour of FFmpeg's header definitions of the same names
// ---------------------------------------------------------------------------------------------

inline constexpr AVRational AV_TIME_BASE_Q{1, 1000000};
// The longest text the timestamp helpers write, terminator included.
inline constexpr int AV_TS_MAX_STRING_SIZE = 32;

// Num / Den as a double; 0 for a zero denominator (FFmpeg's division would give an infinity or
// NaN that callers convert to integers).
double av_q2d(AVRational A);
AVRational av_make_q(int Num, int Den);
// "NOPTS" for FFmpeg's no-timestamp value, otherwise the decimal number; Buf holds at least
// AV_TS_MAX_STRING_SIZE bytes.
char* av_ts_make_string(char* Buf, int64_t Ts);
std::string av_ts2str(int64_t Ts);
// "NOPTS", otherwise Ts x Tb in seconds formatted with "%.6g".
char* av_ts_make_time_string(char* Buf, int64_t Ts, const AVRational* Tb);
std::string av_ts2timestr(int64_t Ts, const AVRational* Tb);
// FFmpeg's text of an error code into the caller's buffer (av_strerror); an empty text when
// av_strerror is not bound.
char* av_make_error_string(char* ErrBuf, size_t ErrBufSize, int ErrNum);
// FFmpeg's text of an error code, at most 63 characters.
std::string av_err2str(int ErrNum);

}  // namespace ZNUFFMpeg
