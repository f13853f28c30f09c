#pragma once
// The data-type bits of the streaming protocol and the media types they stand for, and the choice
// of destination GUIDs for a block.
//
// A data type is a 16-bit word whose low five bits give the kind of data, exactly one of 1 video,
// 2 audio, 4 user data, 8 commands, 16 files; its flag bits say what the data header carries.

#include <cstdint>
#include <string>

#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"

// Data-type bits and flags.
inline constexpr uint16_t cZNDataTypeVideo = 0x0001;
inline constexpr uint16_t cZNDataTypeAudio = 0x0002;
inline constexpr uint16_t cZNDataTypeUserData = 0x0004;
inline constexpr uint16_t cZNDataTypeCmd = 0x0008;
inline constexpr uint16_t cZNDataTypeFile = 0x0010;
inline constexpr uint16_t cZNDataTypeMask = 0x001F;
inline constexpr uint16_t cZNFlagGUIDFrom = 0x0100;   // GUIDFrom present in the data header
inline constexpr uint16_t cZNFlagGUIDTo = 0x0200;     // GUIDTo present
inline constexpr uint16_t cZNFlagGUIDGroup = 0x0400;  // GUIDGroup present
inline constexpr uint16_t cZNFlagFully = 0x0800;      // the whole block is zlib-compressed
inline constexpr uint16_t cZNFlagParts = 0x1000;      // each part is zlib-compressed
inline constexpr uint16_t cZNFlagServer = 0x8000;     // the media server's own; never written

// Video 1, audio 2, user data 4, files 16, commands 8.
uint16_t ConvertToDataType(TZNMediaType MediaType);
// The media type of 1, 2, 4, 8 or 16; znmtVideo for any other value.
TZNMediaType ConvertToMediaType(int32_t DataType);
// The set with the one media type of the low five bits; empty unless they are 1, 2, 4, 8 or 16.
TZNMediaTypes ConvertToMediaTypes(int32_t DataType);
// The first member in the order video, audio, commands, user data, files; znmtVideo for none.
TZNMediaType ConvertSetToMediaType(const TZNMediaTypes& Types);
// "Video", "Audio", "UserData", "FileData", "CmdData".
std::string ConvertMediaTypeToStr(TZNMediaType MediaType);
// The members' names joined with " / " in the order Video, Audio, CmdData, UserData, FileData.
std::string ConvertMediaTypesToStr(const TZNMediaTypes& Types);

// Picks the destination pair of the data type into GUIDTo and GUIDGroup (video and audio: the
// video pair; user data, files, commands: their own pair). With UseGUID, sets the flags 0x0100,
// 0x0200, 0x0400 in DataType for each of GUIDFrom, GUIDTo, GUIDGroup that is not null. Returns 16
// for each of the three flags DataType then has: the bytes the GUIDs take in the data header.
int32_t GetGUIDs(uint16_t& DataType, bool UseGUID, const vcl::TGUID& GUIDFrom,
                 const vcl::TGUID& VideoTo, const vcl::TGUID& VideoGroup, const vcl::TGUID& UserTo,
                 const vcl::TGUID& UserGroup, const vcl::TGUID& FileTo, const vcl::TGUID& FileGroup,
                 const vcl::TGUID& CmdTo, const vcl::TGUID& CmdGroup, vcl::TGUID& GUIDTo,
                 vcl::TGUID& GUIDGroup);
