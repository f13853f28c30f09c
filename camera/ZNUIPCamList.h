#pragma once
// Stream addresses known to work for many IP cameras of many makes, tried when a camera's make
// and model are unknown or its own interface gives no stream URL, and the expansion of their
// placeholders for one camera.
//
// Each row's URL is a template: an absolute "http://" or "rtsp://" URL whose host is the word
// "IPADDRESS" and which may hold the placeholders "[CHANNEL]", "[WIDTH]", "[HEIGHT]", "[FPS]",
// "[USERNAME]" and "[PASSWORD]". The tables are read-only and shared by every thread; readers
// select rows by their Device set only, and try them in table order.

#include <cstdint>
#include <string>

#include "core/ZNUType.h"

// Motion-JPEG streams over HTTP (68 rows).
inline constexpr int32_t CamAnyMJPEGCount = 68;
extern const TZNCamFormat CamAnyMJPEG[CamAnyMJPEGCount];

// H.264 and MPEG-4 streams, mostly over RTSP (75 rows). VideoFormat names the player known to
// play the row ("FFMPEG" or "VLC").
inline constexpr int32_t CamAnyH264Count = 75;
extern const TZNCamFormat CamAnyH264[CamAnyH264Count];

// What a URL template is filled in from: a camera's current settings.
struct TZNCamURLSettings {
  std::string CameraHost;
  int32_t CameraPort = 0;  // used for templates without "rtsp://"; 0 puts no port in the URL
  int32_t RTSPPort = 0;    // used for templates with "rtsp://" anywhere (any case)
  TZNVideoResolution VideoResolution = znDefault;
  int32_t CameraChannel = 0;
  int32_t FramePerSec = 1;  // whole frames per second; values below 1 count as 1
  std::string UserName;
  std::string UserPassword;
};

// The template URL with its placeholders filled in from Settings. Every replacement changes all
// occurrences and ignores the case of letters, in this order:
// 1. "IPADDRESS" becomes the host, followed by ":" and the port when the port is not 0.
// 2. With znDefault the fragments "?[WIDTH]x[HEIGHT]", "&Size=[WIDTH]x[HEIGHT]" and
//    "&resolution=[WIDTH]%C3%97[HEIGHT]" are removed, so that the camera sends its own size, and
//    "[WIDTH]"/"[HEIGHT]" elsewhere stay; any other size gives its width and height (1900 x 1280
//    for zn1900_1280; an unknown value 640 x 480).
// 3. "[CHANNEL]" becomes the channel and 4. "[FPS]" the frame rate, in decimal.
// 5. "[USERNAME]" and "[PASSWORD]" become the credentials, percent-encoded as URL components
//    (every byte but the unreserved letters, digits, "-", ".", "_" and "~" as %XX), which is the
//    right form wherever they stand (user information, path segment, query key or value): a
//    credential can neither end its component nor add parameters, and decodes back to itself.
// Nothing else is touched; the rest of the URL is not encoded here.
std::string PrepareURL(const TZNCamURLSettings& Settings, const std::string& URL);
