// The FFmpeg engine object: the two stream-copy (remux) outputs of a play. The compressed packets
// the play reads are copied, without decoding, into up to two outputs; an output that is changed
// during the play moves to its new target at the next video key frame.

#include <string>

#include "core/ZNUStrFuncs.h"
#include "core/ZNUType.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFmpegErrors.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegSW.h"

namespace ff = ZNUFFMpeg;

void TZNXFFMPEG::SetRemuxing(bool Enabled, const std::string& FileName, int32_t Index) {
  if (Index < 0 || Index > 1) return;
  // Meant for the time before a play; the lock only keeps a careless caller from tearing the name.
  TZNSafeLock lock(FLock);
  FRemux[Index].Enabled = Enabled;
  FRemux[Index].FileName = FileName;
}

void TZNXFFMPEG::ChangeRemuxing(bool Enabled, const std::string& FileName, int32_t Index) {
  if (Index < 0 || Index > 1) return;
  TZNSafeLock lock(FLock);
  TZNFFMPEGRemuxData& slot = FRemux[Index];
  if (FPlaying.load()) {
    const bool changed = FileName != slot.FileName || Enabled != (slot.State != znrsIdle);
    if (changed) slot.State = znrsWaitingForKeyFrame;
  }
  slot.Enabled = Enabled;
  slot.FileName = FileName;
}

namespace {

// A slot without output (its switch and name stay).
template <class TSlot>
void ResetSlot(TSlot& Slot) {
  Slot.FormatContext = nullptr;
  Slot.OutputFormat = nullptr;
  Slot.Streams.clear();
  Slot.StartPts.clear();
  Slot.StartDts.clear();
  Slot.VideoStreamIndex = Slot.AudioStreamIndex = -1;
  Slot.HasStartTime = false;
  Slot.State = decltype(Slot.State){};
}

}  // namespace

void TZNXFFMPEG::ClearRemuxingData() {
  for (TZNFFMPEGRemuxData& slot : FRemux) ResetSlot(slot);
  FRemuxErrInit = true;
}

bool TZNXFFMPEG::OpenAVFileForEncoding(AVFormatContext* Context, const AVOutputFormat* Format, const std::string& URL,
                                       AVDictionary** Options) {
  bool created = false;
  if (!(Format->flags & AVFMT_NOFILE)) {
    const int ret = AVOpenFile(Context, StringToUtf8(URL));
    if (ret < 0) {
      ShowErrorEx(znfeOpenOutput, {URL, ff::av_err2str(ret)}, true);
      return false;
    }
    created = true;
  }
  const int ret = ff::avformat_write_header(Context, Options);
  if (ret < 0) {
    ShowErrorEx(znfeOpenOutputFile, {ff::av_err2str(ret)}, true);
    if (created) {
      AVCloseFile(Context);
      std::string path;
      if (IsLocalOutputFile(URL, path)) std::remove(path.c_str());
    }
    return false;
  }
  return true;
}

bool TZNXFFMPEG::DoInitRemuxing(int32_t Index) {
  TZNFFMPEGRemuxData& slot = FRemux[Index];
  if (!slot.Enabled) return true;
  DoDoneRemuxing(Index);  // the record cleared (the slot has no output here)
  if (znFFMPEG < znffmpeg_Ver4) RaiseTooOldFFmpeg();
  if (ff::avcodec_parameters_copy == nullptr || slot.FileName.empty() || FVideoStream == nullptr) return false;
  // Sound is copied only when the play decodes and delivers it: an audio stream that would get no
  // packets would hold the muxer's interleaving back.
  bool withAudio = FDecodeWithSound && FAudioStream != nullptr;
  for (;;) {
    const TRemuxSetUp result = SetUpRemuxOutput(slot, withAudio);
    if (result == kRemuxVideoOnly) {
      // The audio stream could not be added: the output is made again without it.
      DoDoneRemuxing(Index);
      withAudio = false;
      continue;
    }
    if (result == kRemuxFailed) return false;
    break;
  }
  slot.StartPts.assign(slot.Streams.size(), AV_NOPTS_VALUE);
  slot.StartDts.assign(slot.Streams.size(), AV_NOPTS_VALUE);
  slot.State = znrsActive;
  FRemuxErrInit = false;
  return true;
}

TZNXFFMPEG::TRemuxSetUp TZNXFFMPEG::SetUpRemuxOutput(TZNFFMPEGRemuxData& Slot, bool WithAudio) {
  AVFormatContext* oc = AllocOutputContextForURL(Slot.FileName, true);
  if (oc == nullptr) {
    ShowError(znfeRemuxVideoCodecContext, true);
    return kRemuxFailed;
  }
  // The context is the slot's from here: after a failure DoDoneRemuxing frees it, without a
  // trailer (no header was written while OutputFormat is nil).
  Slot.FormatContext = oc;
  const auto copyStream = [oc](const AVStream* Input, AVStream*& Out) {
    Out = ff::avformat_new_stream(oc, nullptr);
    if (Out == nullptr) return false;
    AVCodecParameters* par = GetAVStreamCodecPar(Out);
    if (ff::avcodec_parameters_copy(par, GetAVStreamCodecPar(Input)) < 0) return false;
    par->codec_tag = 0;  // the output container chooses its own tag
    return true;
  };
  Slot.Streams.assign(WithAudio ? 2 : 1, nullptr);
  Slot.VideoStreamIndex = 0;
  if (!copyStream(FVideoStream, Slot.Streams[0])) {
    ShowError(Slot.Streams[0] == nullptr ? znfeRemuxVideoStream : znfeRemuxCopyVideoParameters, true);
    return kRemuxFailed;
  }
  if (WithAudio) {
    Slot.AudioStreamIndex = 1;
    if (!copyStream(FAudioStream, Slot.Streams[1])) {
      const int32_t code = Slot.Streams[1] == nullptr ? znfeRemuxAudioStream : znfeRemuxCopyAudioParameters;
      return ShowError(code, false) ? kRemuxFailed : kRemuxVideoOnly;
    }
  }
  if (oc->oformat == nullptr) {
    ShowError(znfeRemuxVideoOutputFormat, true);
    return kRemuxFailed;
  }
  if (!OpenAVFileForEncoding(oc, oc->oformat, Slot.FileName, nullptr)) return kRemuxFailed;
  Slot.OutputFormat = oc->oformat;
  return kRemuxOpened;
}

bool TZNXFFMPEG::InitRemuxing() {
  TZNSafeLock lock(FLock);
  ClearRemuxingData();
  for (int32_t index = 0; index < 2; ++index)
    if (!DoInitRemuxing(index)) return false;
  FPlaying = true;
  return true;
}

void TZNXFFMPEG::DoDoneRemuxing(int32_t Index) {
  TZNFFMPEGRemuxData& slot = FRemux[Index];
  if (slot.FormatContext != nullptr) {
    // A header was written exactly when the output format is set.
    if (!FRemuxErrInit && slot.OutputFormat != nullptr) ff::av_write_trailer(slot.FormatContext);
    const AVOutputFormat* format = slot.FormatContext->oformat;
    if (format != nullptr && !(format->flags & AVFMT_NOFILE) && slot.FormatContext->pb != nullptr)
      AVCloseFile(slot.FormatContext);
    ff::avformat_free_context(slot.FormatContext);
  }
  ResetSlot(slot);
}

void TZNXFFMPEG::DoneRemuxing() {
  TZNSafeLock lock(FLock);
  FPlaying = false;
  DoDoneRemuxing(0);
  DoDoneRemuxing(1);
}

bool TZNXFFMPEG::DoRemuxPacket(int32_t Index, AVPacket* Packet, bool IsVideo, bool& Release) {
  Release = true;
  TZNFFMPEGRemuxData& slot = FRemux[Index];
  if (slot.State == znrsIdle) return true;
  if (IsVideo && slot.State == znrsWaitingForKeyFrame && IsKeyFramePacket(Packet)) {
    DoDoneRemuxing(Index);  // the old output ends here, with its trailer
    if (slot.Enabled && !DoInitRemuxing(Index)) return false;
    if (slot.State == znrsIdle) return true;
  }
  const int32_t outIndex = IsVideo ? slot.VideoStreamIndex : slot.AudioStreamIndex;
  // A slot that waits for its key frame and has no output yet writes nothing.
  if (outIndex < 0 || FRemuxErrInit || slot.FormatContext == nullptr || slot.OutputFormat == nullptr) return true;
  const AVStream* input = IsVideo ? FVideoStream : FAudioStream;
  AVStream* output = slot.Streams[outIndex];
  ff::av_packet_rescale_ts(Packet, GetAVStreamTimeBase(input), GetAVStreamTimeBase(output));
  if (slot.StartDts[outIndex] == AV_NOPTS_VALUE) {
    const int64_t start = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
    const AVRational microseconds{1, 1000000};
    if (!slot.HasStartTime) {
      // The first packet starts at 0 exactly; it sets the output's time 0 for the other streams.
      if (start != AV_NOPTS_VALUE) {
        slot.StartTime = ff::av_rescale_q(start, GetAVStreamTimeBase(output), microseconds);
        slot.HasStartTime = true;
      }
      slot.StartPts[outIndex] = slot.StartDts[outIndex] = start;
    } else {
      slot.StartPts[outIndex] = slot.StartDts[outIndex] =
          ff::av_rescale_q(slot.StartTime, microseconds, GetAVStreamTimeBase(output));
    }
  }
  if (Packet->pts != AV_NOPTS_VALUE && slot.StartPts[outIndex] != AV_NOPTS_VALUE) Packet->pts -= slot.StartPts[outIndex];
  if (Packet->dts != AV_NOPTS_VALUE && slot.StartDts[outIndex] != AV_NOPTS_VALUE) Packet->dts -= slot.StartDts[outIndex];
  Packet->stream_index = GetAVStreamIndex(output);
  Packet->pos = -1;
  Release = false;  // the muxer takes the packet over, also when it fails
  if (ff::av_interleaved_write_frame(slot.FormatContext, Packet) < 0) {
    ShowError(znfeRemuxWriteFrame, true);
    return false;
  }
  return true;
}

bool TZNXFFMPEG::RemuxPacket(AVPacket* Packet, bool IsVideo) {
  TZNSafeLock lock(FLock);
  bool result = true;
  bool release = true;
  const bool first = FRemux[0].State != znrsIdle, second = FRemux[1].State != znrsIdle;
  if (first && second) {
    // Slot 1 gets a copy: slot 0's muxer takes the packet itself over.
    AVPacket* copy = ff::av_packet_clone(Packet);
    result = DoRemuxPacket(0, Packet, IsVideo, release);
    if (release) UnrefPacket(Packet);
    if (copy != nullptr) {
      bool releaseCopy = true;
      if (result) result = DoRemuxPacket(1, copy, IsVideo, releaseCopy);
      if (releaseCopy) UnrefPacket(copy);
      ff::av_free(copy);  // the muxer took the data; the record itself stays ours
    }
    return result;
  }
  if (first || second) result = DoRemuxPacket(first ? 0 : 1, Packet, IsVideo, release);
  if (release) UnrefPacket(Packet);
  return result;
}
