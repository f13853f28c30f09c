#pragma once
// Fillers of string lists for user interfaces: the codecs and file formats that the installed
// FFmpeg can write, their sample formats and rates, every decoder and encoder, and the capture
// devices. Each clears its target list inside BeginUpdate/EndUpdate and adds nothing when FFmpeg
// is not supported. Where an item stands for an enumeration value, its object is that value
// (ZNEnumObject).

#include <cstdint>
#include <string>

#include "core/ZNUType.h"
#include "platform/vcl/Strings.h"

// The object of a list item that stands for an enumeration value, and back.
inline vcl::TObject* ZNEnumObject(uint32_t Value) {
  return reinterpret_cast<vcl::TObject*>(static_cast<uintptr_t>(Value));
}
inline uint32_t ZNEnumFromObject(const vcl::TObject* Object) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Object));
}

// FirstItem first when not empty (object 0); then each video codec with an id and an available
// encoder by its display name, and with WithExtensions " [" + its file extensions + "]".
void GetListOfAvailableFFmpegVideoCodecs(vcl::TStrings* List, const std::string& FirstItem, bool WithExtensions);
// The same for the audio codecs (znacWAV by its unsigned 8-bit PCM encoder).
void GetListOfAvailableFFmpegAudioCodecs(vcl::TStrings* List, const std::string& FirstItem);
// Those of "MP4", "AVI", "MPEG", "3GP", "FLV", "MKV", "MOV", "RM", "MJPEG" that FFmpeg knows as an
// output format's short name.
void GetListOfAvailableFFmpegFileFormats(vcl::TStrings* List);
// The sample formats the codec's encoder accepts (for znacWAV: 8, 16 and 32 bits whose PCM
// encoder exists).
void GetListOfAvailableSampleFormats(TZNAudioCodec AudioCodec, vcl::TStrings* List);
// The encoder's listed sample rates as decimal texts (object: the rate); only "8000" for znacAMR;
// nothing when the encoder lists none.
void GetListOfAvailableSampleRates(TZNAudioCodec AudioCodec, TZNSampleFormat SampleFormat, vcl::TStrings* List);
// Every video or audio decoder or encoder FFmpeg reports: short names into Names, long names into
// LongNames (when given). False when FFmpeg offers no way to iterate its codecs.
bool GetListOfVideoDecoders(vcl::TStrings* Names, vcl::TStrings* LongNames);
bool GetListOfAudioDecoders(vcl::TStrings* Names, vcl::TStrings* LongNames);
bool GetListOfVideoEncoders(vcl::TStrings* Names, vcl::TStrings* LongNames);
bool GetListOfAudioEncoders(vcl::TStrings* Names, vcl::TStrings* LongNames);
// The capture-device input formats; False without avdevice.
bool GetListOfVideoInputFormats(vcl::TStrings* Names, vcl::TStrings* LongNames);
bool GetListOfAudioInputFormats(vcl::TStrings* Names, vcl::TStrings* LongNames);
