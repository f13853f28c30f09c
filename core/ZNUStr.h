#pragma once
// The library's message table: the resource strings that EZNMediaError is raised with. Each
// string keeps the id it has in the library's string table (65360 to 65535); the other ids of that
// range belong to the resource strings of the camera stream threads, the engines, the web camera and
// the file player, which those modules declare beside their code.

#include <cstdint>
#include <string>

struct TZNResString {
  uint16_t Id;
  const char* Text;
};

// The text of a resource string, loaded at the moment it is used.
inline std::string LoadResString(const TZNResString& S) { return S.Text; }

inline constexpr TZNResString _znumsgErrorUnsupportedBitmapPixelFormat{
    65360, "Cannot save bitmap as JPEG with the specified PixelFormat"};
inline constexpr TZNResString _znumsgErrorWritingJPEGToStream{65361, "Error writing JPEG to stream"};
inline constexpr TZNResString _znumsgErrorWritingJPEGToFile{65362, "Error writing JPEG to file"};
inline constexpr TZNResString _znumsgErrorWebCamDoesNotSupportProperty{
    65363, "The selected web camera does not support the specified property"};
inline constexpr TZNResString _znumsgErrorWebCamPropertyAccessError{
    65366, "Error when accessing a web camera property"};
inline constexpr TZNResString _znumsgErrorUnknownDataType{65367, "Unknown data type"};
inline constexpr TZNResString _znumsgErrorWrongParameters{65377, "Wrong parameters"};
inline constexpr TZNResString _znumsgErrorWavSavingNotImplemented{65378, "Saving WAV file is not implemented yet"};
inline constexpr TZNResString _znumsgErrorCannotPauseBecauseNotRecording{
    65379, "Cannot pause: recording is not started"};
inline constexpr TZNResString _znumsgErrorUnsupportedAudioFormat{65380, "Unsupported audio format"};
inline constexpr TZNResString _znumsgErrorTooOldFFmpeg{65381, "Too old version of FFmpeg"};
inline constexpr TZNResString _znumsgErrorTooSmallInputBufferForAudioRecording{
    65382, "Too small input buffer for audio encoding"};
inline constexpr TZNResString _znumsgErrorCreatingTimer{65383, "Timer creation failed"};
inline constexpr TZNResString _znumsgErrorInvalidGUID{65384, "Invalid GUID value"};
inline constexpr TZNResString _znumsgErrorWrongIdRIFF{65385, "Wrong idRIFF"};
inline constexpr TZNResString _znumsgErrorWrongIdWAVE{65386, "Wrong idWAVE"};
inline constexpr TZNResString _znumsgErrorWrongIdFmt{65387, "Wrong idFmt"};
inline constexpr TZNResString _znumsgErrorWrongIdData{65388, "Wrong idData"};
inline constexpr TZNResString _znumsgErrorUnknownWAVFormat{65389, "Unknown WAV format"};
inline constexpr TZNResString _znumsgErrorTZNCamSoundExpected{65390, "TZNCamSound is expected"};
inline constexpr TZNResString _znumsgErrorTZNCamSoundAlreadyAssigned{
    65391, "TZNCamSound is already assigned to this TZNCamera"};
inline constexpr TZNResString _znumsgCamera{65520, "Camera%d"};

// Every entry of the table above, for checks over the whole table.
inline constexpr TZNResString ZNUStrMessages[] = {
    _znumsgErrorUnsupportedBitmapPixelFormat,
    _znumsgErrorWritingJPEGToStream,
    _znumsgErrorWritingJPEGToFile,
    _znumsgErrorWebCamDoesNotSupportProperty,
    _znumsgErrorWebCamPropertyAccessError,
    _znumsgErrorUnknownDataType,
    _znumsgErrorWrongParameters,
    _znumsgErrorWavSavingNotImplemented,
    _znumsgErrorCannotPauseBecauseNotRecording,
    _znumsgErrorUnsupportedAudioFormat,
    _znumsgErrorTooOldFFmpeg,
    _znumsgErrorTooSmallInputBufferForAudioRecording,
    _znumsgErrorCreatingTimer,
    _znumsgErrorInvalidGUID,
    _znumsgErrorWrongIdRIFF,
    _znumsgErrorWrongIdWAVE,
    _znumsgErrorWrongIdFmt,
    _znumsgErrorWrongIdData,
    _znumsgErrorUnknownWAVFormat,
    _znumsgErrorTZNCamSoundExpected,
    _znumsgErrorTZNCamSoundAlreadyAssigned,
    _znumsgCamera,
};

namespace ZNUStr::detail {
constexpr bool IdsInRangeAndUnique() {
  for (const TZNResString& a : ZNUStrMessages) {
    if (a.Id < 65360) return false;
    int same = 0;
    for (const TZNResString& b : ZNUStrMessages) same += a.Id == b.Id;
    if (same != 1) return false;
  }
  return true;
}
}  // namespace ZNUStr::detail
static_assert(ZNUStr::detail::IdsInRangeAndUnique(), "message ids lie in 65360..65535 and are unique");
