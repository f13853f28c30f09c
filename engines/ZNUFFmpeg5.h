#pragma once
// FFmpeg's published structure layouts, constants and entry-point prototypes of the FFmpeg 5
// family (libavformat 59, libavcodec 59, libavutil 57, libswscale 6, libswresample 4,
// libavdevice 59), taken from the installed headers of that family.
//
// The headers are used for their types, structures and macros only. No FFmpeg function is ever
// called through the names these headers declare: every call goes through the procedure variables
// of ZNUFFMpeg, which the binding fills from the libraries it loads at run time, so the library
// does not link FFmpeg.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// These headers define some of their helpers as macros (a C compound literal each). The library
// has routines of the same names of its own (ZNUFFMpeg), so the macros go.
#undef av_err2str
#undef AV_TIME_BASE_Q

static_assert(LIBAVFORMAT_VERSION_MAJOR == 59, "the FFmpeg 5 family's headers are expected");
