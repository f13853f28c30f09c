/*
 * Translates between media types, sets of them, their names and the kind bits of a data-type word,
 * and chooses the GUIDs that go with a block. Nothing is kept between calls. The conversions
 * differ in strictness: the one to a single media type compares the whole word, while the one to a
 * set masks the flag bits off first.
 */
#include "core/ZNUMediaTypeFuncs.h"

#include "core/ZNUGUIDFuncs.h"

namespace {

// The order in which sets are read: video, audio, commands, user data, files.
constexpr TZNMediaType cSetOrder[] = {znmtVideo, znmtAudio, znmtCmdData, znmtUserData, znmtFileData};

}  // namespace

uint16_t ConvertToDataType(TZNMediaType MediaType) {
  switch (MediaType) {
    case znmtVideo: return cZNDataTypeVideo;
    case znmtAudio: return cZNDataTypeAudio;
    case znmtUserData: return cZNDataTypeUserData;
    case znmtFileData: return cZNDataTypeFile;
    case znmtCmdData: return cZNDataTypeCmd;
  }
  // Reached for a value that no case names; 0 has no kind bit set.
  return 0;
}

// Compares without a mask: 0x0102 (audio plus the GUIDFrom flag) matches no case and comes back as
// znmtVideo, so a caller must strip the flags first.
TZNMediaType ConvertToMediaType(int32_t DataType) {
  switch (DataType) {
    case cZNDataTypeAudio: return znmtAudio;
    case cZNDataTypeUserData: return znmtUserData;
    case cZNDataTypeCmd: return znmtCmdData;
    case cZNDataTypeFile: return znmtFileData;
    default: return znmtVideo;
  }
}

TZNMediaTypes ConvertToMediaTypes(int32_t DataType) {
  TZNMediaTypes result;
  // With the flags masked off, 0x0102 gives the set with audio. Two kind bits at once, such as
  // 0x0003, match no case and leave the set empty.
  switch (DataType & cZNDataTypeMask) {
    case cZNDataTypeVideo: result.Include(znmtVideo); break;
    case cZNDataTypeAudio: result.Include(znmtAudio); break;
    case cZNDataTypeUserData: result.Include(znmtUserData); break;
    case cZNDataTypeCmd: result.Include(znmtCmdData); break;
    case cZNDataTypeFile: result.Include(znmtFileData); break;
    default: break;
  }
  return result;
}

TZNMediaType ConvertSetToMediaType(const TZNMediaTypes& Types) {
  for (TZNMediaType t : cSetOrder)
    if (Types.Contains(t)) return t;
  // An empty set can't be told from one with video by the result.
  return znmtVideo;
}

std::string ConvertMediaTypeToStr(TZNMediaType MediaType) {
  switch (MediaType) {
    case znmtVideo: return "Video";
    case znmtAudio: return "Audio";
    case znmtUserData: return "UserData";
    case znmtFileData: return "FileData";
    case znmtCmdData: return "CmdData";
  }
  return "";
}

std::string ConvertMediaTypesToStr(const TZNMediaTypes& Types) {
  std::string result;
  for (TZNMediaType t : cSetOrder) {
    if (!Types.Contains(t)) continue;
    // Added only once a name is there, so video and commands give "Video / CmdData".
    if (!result.empty()) result += " / ";
    result += ConvertMediaTypeToStr(t);
  }
  return result;
}

int32_t GetGUIDs(uint16_t& DataType, bool UseGUID, const vcl::TGUID& GUIDFrom,
                 const vcl::TGUID& VideoTo, const vcl::TGUID& VideoGroup, const vcl::TGUID& UserTo,
                 const vcl::TGUID& UserGroup, const vcl::TGUID& FileTo, const vcl::TGUID& FileGroup,
                 const vcl::TGUID& CmdTo, const vcl::TGUID& CmdGroup, vcl::TGUID& GUIDTo,
                 vcl::TGUID& GUIDGroup) {
  switch (DataType & cZNDataTypeMask) {
    case cZNDataTypeUserData:
      GUIDTo = UserTo;
      GUIDGroup = UserGroup;
      break;
    case cZNDataTypeFile:
      GUIDTo = FileTo;
      GUIDGroup = FileGroup;
      break;
    case cZNDataTypeCmd:
      GUIDTo = CmdTo;
      GUIDGroup = CmdGroup;
      break;
    default:
      GUIDTo = VideoTo;
      GUIDGroup = VideoGroup;
      break;
  }
  // Flags are only added: one that is set on entry stays set, even with UseGUID False, and is
  // counted below.
  if (UseGUID) {
    if (!IsNull(GUIDFrom)) DataType |= cZNFlagGUIDFrom;
    if (!IsNull(GUIDTo)) DataType |= cZNFlagGUIDTo;
    if (!IsNull(GUIDGroup)) DataType |= cZNFlagGUIDGroup;
  }
  int32_t bytes = 0;
  // Counts the flags, not the GUIDs: 0x0301 gives 32 bytes.
  for (uint16_t flag : {cZNFlagGUIDFrom, cZNFlagGUIDTo, cZNFlagGUIDGroup})
    if (DataType & flag) bytes += 16;
  return bytes;
}
