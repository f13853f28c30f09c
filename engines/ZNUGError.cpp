/*
 * Turns the engine's numeric error codes into fixed English texts and hands them to the engine's
 * handlers. A text is found by its distance from the first code, so the order of the table is part
 * of the contract: a text inserted in the middle would shift the meaning of every code after it.
 */
#include "engines/ZNUGError.h"

#include <iterator>

#include "engines/ZNUGSTObject.h"

namespace {

// Codes 4097 onwards, in order.
const char* const kTexts[] = {
    "Error link image_filter to encode",
    "Error link encode to encode",
    "Error link encode to sink",
    "Error link image_filter to sink",
    "Error gstreamer init",
    "Error create loop",
    "One element could not be created. Exiting.",
    "Error set device-index",
    "Error set timeout",
    "Error set location",
    "Error set automatic-redirect",
    "Error set user-agent",
    "Error set proxy",
    "Error set typefind",
    "Error set uri",
    "Error set url",
    "Error set is-live",
    "Error set do-timestamp",
    "Error set user-id",
    "Error set user-pw",
    "Error set device-name",
    "Error link videosource to capsfilter",
    "Error link capsfilter to image_filter",
    "Error link queue to depayer",
    "Error link depayer to videoconvert",
    "Error link videoconvert to capsfilter",
    "Error link capsfilter to decode",
    "Error link decode to image_filter",
    "Error link videosource to mux",
    "Error link videosource to decode",
    "Error set udp-buffer-size",
    "Error set drop-on-latency",
    "Error set bitrate",
    "Error set threads",
    "Error set sliced-threads",
    "Error set add-borders",
    "Error set dither",
    "Error set envelope",
    "Error set sharpen",
    "Error set sharpness",
    "Error set videoscale method",
    "Error link queue to application/sdp",
    "Error link application/sdp to sdpdemux",
    "Error link sdpdemux to rtpjitterbuffer",
    "Error link rtpjitterbuffer to depayer",
    "Error link videosource to videoconvert",
    "Error link videosource to application/sdp",
    "Error link rtpjitterbuffer to videoconvert",
    "Error link rtpjitterbuffer to mux",
};
// Code 4103, for example, reads entry 4103 - 4097 = 6, "One element could not be created.
// Exiting."
constexpr int32_t kFirstCode = 4097;
// Stops the build when a text is added or dropped without moving the last code: 4145 - 4097 + 1 =
// 49 entries.
static_assert(std::size(kTexts) == 4145 - 4097 + 1, "one text per code");

}  // namespace

std::string GetErrorMessage(int32_t Code) {
  // With 49 texts the exclusive upper bound is 4146, so 4145 still has a text and 4146 gives the
  // empty one.
  if (Code < kFirstCode || Code >= kFirstCode + static_cast<int32_t>(std::size(kTexts))) return "";
  return kTexts[Code - kFirstCode];
}

void ShowError(TZNXGstreamer* Engine, int32_t Code) {
  if (Engine == nullptr) return;
  // A code outside the table still reaches both handlers, with an empty text.
  const std::string text = GetErrorMessage(Code);
  if (Engine->FOnError) Engine->FOnError(Engine, Code, text);
  if (Engine->FOnLog) Engine->FOnLog(Engine, text);
}
