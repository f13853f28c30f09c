/*
 * Fills the caller's string lists with what the FFmpeg in use can offer: codecs, container
 * formats, sample formats, sample rates and capture devices. The public functions all run through
 * Refill, which empties the lists, checks that FFmpeg is supported and only then calls the lambda
 * that adds the entries. An unsupported FFmpeg therefore leaves the lists empty, not stale. The
 * lists of the library's own choices attach the value itself to each entry as its object, so a
 * selection can be read back without parsing the text; the raw codec and device lists carry text
 * only and report success as a bool.
 */
#include "engines/ZNUFFmpegLists.h"

#include "core/ZNUFormatInfo.h"
#include "core/ZNUStrFuncs.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegSW.h"

namespace ff = ZNUFFMpeg;

namespace {

// Clears the lists inside BeginUpdate/EndUpdate around Fill (also when Fill raises).
template <class F>
void Refill(vcl::TStrings* List, vcl::TStrings* Second, F&& Fill) {
  // A guard object per list, so EndUpdate is reached however the function is left. A null list is
  // allowed and skipped, which lets callers ask for names or long names alone.
  struct TUpdate {
    vcl::TStrings* L;
    explicit TUpdate(vcl::TStrings* Strings) : L(Strings) {
      if (L) {
        L->BeginUpdate();
        L->Clear();
      }
    }
    ~TUpdate() {
      if (L) L->EndUpdate();
    }
  } first(List), second(Second);
  if (IsSupportedFFmpeg()) Fill();
}

// Null covers three cases alike: the library's codec has no FFmpeg id, the search function is not
// bound, or no encoder is present.
const AVCodec* FindEncoder(int32_t Id) {
  if (Id == GetAV_CODEC_ID_NONE() || ff::avcodec_find_encoder == nullptr) return nullptr;
  return ff::avcodec_find_encoder(static_cast<AVCodecID>(Id));
}

bool ListCodecs(vcl::TStrings* Names, vcl::TStrings* LongNames, AVMediaType Type, bool Encoders) {
  bool ok = true;
  Refill(Names, LongNames, [&] {
    // Two ways of walking the codecs, depending on which procedure is bound. av_codec_iterate
    // keeps its position in state, which must start as null; the older av_codec_next is handed the
    // previous codec instead.
    if (ff::av_codec_iterate != nullptr) {
      void* state = nullptr;
      while (const AVCodec* codec = ff::av_codec_iterate(&state)) {
        if (GetCodecType(codec) != Type) continue;
        // The walk yields encoders and decoders mixed, so each entry is tested for the wanted
        // direction as well as the media type.
        if ((Encoders ? ff::av_codec_is_encoder(codec) : ff::av_codec_is_decoder(codec)) == 0) continue;
        std::string name, longName;
        GetAVCodecName(codec, name, longName);
        if (Names) Names->Add(name);
        if (LongNames) LongNames->Add(longName);
      }
    } else if (ff::av_codec_next != nullptr) {
      for (const AVCodec* codec = ff::av_codec_next(nullptr); codec; codec = ff::av_codec_next(codec)) {
        if (GetCodecType(codec) != Type) continue;
        if ((Encoders ? ff::av_codec_is_encoder(codec) : ff::av_codec_is_decoder(codec)) == 0) continue;
        std::string name, longName;
        GetAVCodecName(codec, name, longName);
        if (Names) Names->Add(name);
        if (LongNames) LongNames->Add(longName);
      }
    } else {
      ok = false;
    }
  });
  // ok alone is not enough: when FFmpeg is unsupported the lambda does not run and ok keeps its
  // initial True.
  return ok && IsSupportedFFmpeg();
}

// Next is the binding's variable, read once FFmpeg is loaded.
template <class TNext>
bool ListDevices(vcl::TStrings* Names, vcl::TStrings* LongNames, const TNext& NextEntry) {
  bool ok = true;
  Refill(Names, LongNames, [&] {
    // Read here and not at the call, since NextEntry is a reference to the variable and the
    // support check in Refill has run by now. Taking the pointer by value as a parameter would fix
    // whatever it held beforehand.
    const TNext Next = NextEntry;
    if (Next == nullptr) {
      ok = false;
      return;
    }
    for (const AVInputFormat* format = Next(nullptr); format; format = Next(format)) {
      // A missing name is added as an empty string, so both lists grow together and equal
      // positions describe the same device.
      if (Names) Names->Add(format->name ? ZNUtf8ToString(format->name) : std::string());
      if (LongNames) LongNames->Add(format->long_name ? ZNUtf8ToString(format->long_name) : std::string());
    }
  });
  return ok && IsSupportedFFmpeg();
}

}  // namespace

void GetListOfAvailableFFmpegVideoCodecs(vcl::TStrings* List, const std::string& FirstItem, bool WithExtensions) {
  Refill(List, nullptr, [&] {
    if (!FirstItem.empty()) List->AddObject(FirstItem, ZNEnumObject(0));
    for (int v = znvcDefault; v <= znvcHEVC; ++v) {
      const auto codec = static_cast<TZNVideoCodec>(v);
      // Codecs without a usable encoder are left out, so positions in the list do not match the
      // enum values; the attached object must be used to identify a codec.
      if (FindEncoder(GetFFmpegVideoCodecID(codec)) == nullptr) continue;
      std::string text = GetVideoCodecName(codec);
      if (WithExtensions) text += " [" + GetVideoCodecFileExts(codec) + "]";
      List->AddObject(text, ZNEnumObject(v));
    }
  });
}

void GetListOfAvailableFFmpegAudioCodecs(vcl::TStrings* List, const std::string& FirstItem) {
  Refill(List, nullptr, [&] {
    if (!FirstItem.empty()) List->AddObject(FirstItem, ZNEnumObject(0));
    for (int a = znacDefault; a <= znacAMR; ++a) {
      const auto codec = static_cast<TZNAudioCodec>(a);
      // The id lookup needs a sample format; for WAV this means that its 8-bit encoder decides
      // whether it is listed.
      if (FindEncoder(GetFFmpegAudioCodecID(codec, znsf8)) == nullptr) continue;
      List->AddObject(GetAudioCodecName(codec), ZNEnumObject(a));
    }
  });
}

void GetListOfAvailableFFmpegFileFormats(vcl::TStrings* List) {
  static const char* const kFormats[] = {"MP4", "AVI", "MPEG", "3GP", "FLV", "MKV", "MOV", "RM", "MJPEG"};
  Refill(List, nullptr, [&] {
    for (const char* name : kFormats) {
      const std::string lower = vcl::LowerCase(name);
      // Only the short name is given, with no file name or MIME type, so nothing else can produce
      // a match. The list receives the upper-case form.
      if (ff::av_guess_format(lower.c_str(), nullptr, nullptr) != nullptr) List->Add(name);
    }
  });
}

void GetListOfAvailableSampleFormats(TZNAudioCodec AudioCodec, vcl::TStrings* List) {
  Refill(List, nullptr, [&] {
    // For WAV each width is a separate encoder, so the encoders themselves are looked up instead
    // of one encoder's format list.
    if (AudioCodec == znacWAV) {
      for (TZNSampleFormat format : {znsf8, znsf16, znsf32})
        if (FindEncoder(GetFFmpegAudioCodecID(znacWAV, format)) != nullptr)
          List->AddObject(GetSampleFormatName(format), ZNEnumObject(format));
      return;
    }
    const AVCodec* encoder = FindEncoder(GetFFmpegAudioCodecID(AudioCodec, znsf16));
    if (encoder == nullptr) return;
    for (int f = znsf8; f <= znsfDouble; ++f) {
      const auto format = static_cast<TZNSampleFormat>(f);
      const int32_t packed = GetFFmpegSampleFormat(format);
      // FFmpeg numbers the five planar formats in the same order as the packed ones, so a constant
      // offset converts them: s16 is 1 and its planar form 1 + 5 = 6. Either variant is enough to
      // list the format, once.
      const int32_t planar = packed + (AV_SAMPLE_FMT_U8P - AV_SAMPLE_FMT_U8);
      if (CheckSampleFormat(encoder, packed) || CheckSampleFormat(encoder, planar))
        List->AddObject(GetSampleFormatName(format), ZNEnumObject(format));
    }
  });
}

void GetListOfAvailableSampleRates(TZNAudioCodec AudioCodec, TZNSampleFormat SampleFormat, vcl::TStrings* List) {
  Refill(List, nullptr, [&] {
    if (AudioCodec == znacAMR) {
      List->AddObject("8000", ZNEnumObject(8000));
      return;
    }
    const AVCodec* encoder = FindEncoder(GetFFmpegAudioCodecID(AudioCodec, SampleFormat));
    if (encoder == nullptr) return;
    const int* rates = GetCodecSupportedSamplerates(encoder);
    // An encoder that publishes no rates leaves the list empty, which looks the same to the caller
    // as an encoder that was not found.
    if (rates == nullptr) return;
    for (; *rates != 0; ++rates) List->AddObject(std::to_string(*rates), ZNEnumObject(static_cast<uint32_t>(*rates)));
  });
}

bool GetListOfVideoDecoders(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListCodecs(Names, LongNames, AVMEDIA_TYPE_VIDEO, false);
}
bool GetListOfAudioDecoders(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListCodecs(Names, LongNames, AVMEDIA_TYPE_AUDIO, false);
}
bool GetListOfVideoEncoders(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListCodecs(Names, LongNames, AVMEDIA_TYPE_VIDEO, true);
}
bool GetListOfAudioEncoders(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListCodecs(Names, LongNames, AVMEDIA_TYPE_AUDIO, true);
}
// The binding's variable itself is passed on, so that ListDevices can read it after the support
// check.
bool GetListOfVideoInputFormats(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListDevices(Names, LongNames, ff::av_input_video_device_next);
}
bool GetListOfAudioInputFormats(vcl::TStrings* Names, vcl::TStrings* LongNames) {
  return ListDevices(Names, LongNames, ff::av_input_audio_device_next);
}
