#pragma once
// Option dictionaries for opening inputs and the direct option setters of an open format context;
// sample formats, channels and scaler flags; the negotiation of sample format, channel layout,
// sample rate and bit rate against an encoder's capabilities; codec availability.
//
// Every SetDict* sets one key with av_dict_set and answers whether FFmpeg accepted it; the values
// are texts. Callers may ignore a refusal.

#include <cstdint>
#include <string>

#include "core/ZNUType.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/Strings.h"

// The set of protocol kinds of "rtsp_transport".
using TZNProtocolsEx = vcl::TSet<TZNProtocolEx, 8>;

// ---- Option dictionary -------------------------------------------------------------------

// "http_proxy": "http://" + host (UTF-8) [+ ":" + port when Port > 0], "none" for an empty host.
// Only from the FFmpeg 3 family on; earlier families set nothing and answer False.
bool SetDictHTTPProxy(AVDictionary** Dict, const std::string& Host, int32_t Port);
// "rtsp_transport": the members joined by "+" in the order tcp, udp, http, udp_multicast; "none".
bool SetDictRTSPTransport(AVDictionary** Dict, TZNProtocolsEx Transport);
// "rtsp_flags": joined by "+" from prefer_tcp, listen, filter_src; "none".
bool SetDictRTSPFlags(AVDictionary** Dict, TZNRTSPFlags Flags);
// "allowed_media_types": "video+audio", "video", "audio" or "none".
bool SetDictAllowedMediaTypes(AVDictionary** Dict, bool Video, bool Audio);
bool SetDictMaxDelay(AVDictionary** Dict, int32_t Value);
bool SetDictSTimeout(AVDictionary** Dict, int32_t Value);
bool SetDictBufferSize(AVDictionary** Dict, int32_t Value);
bool SetDictTimeout(AVDictionary** Dict, int32_t Value);
bool SetDictThreads(AVDictionary** Dict, int32_t Value);
bool SetDictRecvBufferSize(AVDictionary** Dict, int32_t Value);
bool SetDictTcpNodelay(AVDictionary** Dict, bool Value);
bool SetDictBitrate(AVDictionary** Dict, int32_t Value);
bool SetDictBurstBits(AVDictionary** Dict, int32_t Value);
bool SetDictPktSize(AVDictionary** Dict, int32_t Value);
bool SetDictOverrunNonfatal(AVDictionary** Dict, bool Value);
// "probesize", at least 32.
bool SetDictProbeSize(AVDictionary** Dict, int64_t Value);
bool SetDictProperty(AVDictionary** Dict, const std::string& Name, const std::string& Value);
// Each name=value line; True only when every line was accepted.
bool SetDictProperties(AVDictionary** Dict, const vcl::TStrings* Lines);

// ---- Options of an open format context ---------------------------------------------------

bool SetFormatContextMaxDelay(AVFormatContext* Context, int32_t Value);
bool SetFormatContextSTimeout(AVFormatContext* Context, int32_t Value);
bool SetFormatContextRecvBufferSize(AVFormatContext* Context, int32_t Value);
bool SetFormatContextTcpNodelay(AVFormatContext* Context, bool Value);
bool SetFormatContextBufferSize(AVFormatContext* Context, int32_t Value);
bool SetFormatContextBitrate(AVFormatContext* Context, int32_t Value);
bool SetFormatContextBurstBits(AVFormatContext* Context, int32_t Value);
bool SetFormatContextPktSize(AVFormatContext* Context, int32_t Value);
bool SetFormatContextOverrunNonfatal(AVFormatContext* Context, bool Value);
bool SetFormatContextTimeout(AVFormatContext* Context, int32_t Value);
bool SetFormatContextThreads(AVFormatContext* Context, int32_t Value);
// "tcp", "udp" or "http"; False for other values.
bool SetFormatContextRTSPTransport(AVFormatContext* Context, TZNProtocol Protocol);
// "video" for video only, "audio" for audio only, "data" otherwise.
bool SetFormatContextRTSPAllowedMediaTypes(AVFormatContext* Context, bool Video, bool Audio);

// ---- Sample formats, channels, scaler flags ----------------------------------------------

// znbps8: unsigned 8-bit (0); znbps16: signed 16-bit (1).
int32_t GetFFmpegSampleFormat(TZNBitsPerSample Bits);
// znsf8 0, znsf16 1, znsf32 2, znsfFloat 3, znsfDouble 4 (all packed).
int32_t GetFFmpegSampleFormat(TZNSampleFormat Format);
// The packed formats 1 to 4 back to the library's values; False for every other format.
bool ConvertFFmpegSampleFormat(int32_t Format, TZNSampleFormat& Result);
// Bytes per sample; raises EZNMediaError "Unsupported audio format" for a format it does not know.
int32_t GetFFmpegSampleSize(int32_t Format);
// The usual layout mask of a channel count (mono for less than 1, 7.1 for 8 and more).
uint64_t ChannelsToChannelLayout(int32_t Channels);
int32_t GetNumberOfChannels(uint64_t Layout);
// The scaler flag of a filter (SWS_*).
int32_t GetFlagFilter(TZNFFMpegFilter Filter);

// ---- Negotiation against an encoder ------------------------------------------------------

// u8 1, s16 2, s32 3, float 4, double 5 (packed and planar alike); 0 for others.
int32_t SampleFormatRank(int32_t Format);
bool CheckSampleFormat(const AVCodec* Codec, int32_t Format);
int32_t GetBestSampleFormat(const AVCodec* Codec);
int32_t GetSimilarSampleFormat(const AVCodec* Codec, int32_t Format);
bool CheckChannelLayout(const AVCodec* Codec, uint64_t Layout);
const AVChannelLayout* GetLayoutWithChannelCount(const AVCodec* Codec, int32_t Channels);
uint64_t GetBestChannelLayout(const AVCodec* Codec);
uint64_t GetSimilarChannelLayout(const AVCodec* Codec, int32_t Channels, uint64_t Default);
const AVChannelLayout* GetSimilarChLayout(const AVCodec* Codec, int32_t Channels);
bool CheckSampleRate(const AVCodec* Codec, int32_t Rate);
int32_t GetBestSampleRate(const AVCodec* Codec);
int32_t GetSimilarSampleRate(const AVCodec* Codec, int32_t Rate);
bool CheckBitrate(const AVCodec* Codec, int32_t Bitrate);
int32_t GetSimilarBitrate(const AVCodec* Codec, int32_t Bitrate);

// An encoder exists for the codec id.
bool IsFFmpegCodecAvailable(int32_t CodecId);
// False when FFmpeg is not supported; znacWAV needs all three PCM encoders (8, 16, 32 bits).
bool IsCodecAvailable(TZNVideoCodec Codec);
bool IsCodecAvailable(TZNAudioCodec Codec);
