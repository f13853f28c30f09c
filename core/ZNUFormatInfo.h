#pragma once
// Display names, file extensions and numbers of the library's media enumerations, and numbers back
// into enumeration values. Pure functions; a value outside a table gives that table's fallback.

#include <cstdint>
#include <string>

#include "core/ZNUType.h"

// "?" for znvcDefault and values outside the table.
std::string GetVideoCodecName(TZNVideoCodec Codec);
// File extensions, lower case, without dots, separated by single blanks ("mp4 avi mov").
std::string GetVideoCodecFileExts(TZNVideoCodec Codec);
std::string GetAudioCodecName(TZNAudioCodec Codec);
// One file extension, lower case, without a dot.
std::string GetAudioCodecFileExt(TZNAudioCodec Codec);
std::string GetSampleFormatName(TZNSampleFormat Format);

int32_t GetBitsPerSample(TZNBitsPerSample Bits);
int32_t GetBitsPerSample(TZNSampleFormat Format);
// 44100 for a value outside the table.
int32_t GetSamplesPerSec(TZNSamplesPerSec Rate);
// Each of the seven rates maps to its value; any other rate below 8000 gives znsps8000 and any
// other rate from 8000 up gives znsps192000.
TZNSamplesPerSec ConvertSamplesPerSec(int32_t Rate);
// znbps16 for more than 8 bits, else znbps8.
TZNBitsPerSample ConvertBitsPerSample(int32_t Bits);

// 0 x 0 for znDefault and values outside the table.
void GetSizeFromResolution(TZNVideoResolution Resolution, int32_t& Width, int32_t& Height);
// The smallest listed resolution whose next smaller size both dimensions exceed; zn160_120 at least.
TZNVideoResolution GetVideoResolutionFromSize(int32_t Width, int32_t Height);
