#pragma once
// A media graph on GStreamer for the file player's graph road: the file is rendered by a playbin,
// its pictures go as 24-bit B, G, R samples (rows padded to 4 bytes, top-down) into an app sink
// that stands for the sample grabber, its sound plays on the default audio output through a
// panorama filter (balance) and the playbin's volume. The file's audio streams are its audio
// renderers; one plays at a time (the first one that is not muted).

#include <memory>

#include "core/ZNUFilePlayerLink.h"

// A graph; GStreamer must be loaded (IsSupportedGStreamer).
std::unique_ptr<IZNMediaGraph> MakeGStreamerMediaGraph();
