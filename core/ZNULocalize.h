#pragma once
// The texts that the visual components and dialogs show, in eight user-interface languages. Each
// language has a block of 40 string ids in the library's string table; a language without a text
// of its own for a message shows the English text.

#include <cstdint>
#include <string>

enum TZNXLanguage : uint8_t {
  znxlEnglish, znxlFrench, znxlGerman, znxlRussian, znxlSpanish, znxlPortugueseBr,
  znxlChineseSimplified, znxlChineseTraditional
};

enum TZNXMessageId : uint8_t {
  znxmEnglishLanguageName, znxmNativeLanguageName, znxmAbort, znxmAborting, znxmAccessingCamera,
  znxmSenderSent, znxmReceiverReceived, znxmCameraReceived, znxmNoVideo, znxmWebCamera, znxmDesktop,
  znxmTotal, znxm_dlg_OK, znxm_dlg_Cancel, znxm_dlg_Apply, znxm_dlg_Default, znxm_wcd_Caption,
  znxm_wcd_VideoProcAmp, znxm_wcd_CameraControl, znxm_wcd_Auto, znxm_wcd_Pan, znxm_wcd_Tilt,
  znxm_wcd_Roll, znxm_wcd_Zoom, znxm_wcd_Exposure, znxm_wcd_Iris, znxm_wcd_Focus, znxm_wcd_Brightness,
  znxm_wcd_Contrast, znxm_wcd_Hue, znxm_wcd_Saturation, znxm_wcd_Sharpness, znxm_wcd_Gamma,
  znxm_wcd_ColorEnable, znxm_wcd_WhiteBalance, znxm_wcd_BacklightCompensation, znxm_wcd_Gain,
  znxm_ld_Caption, znxm_ld_Username, znxm_ld_Password
};

inline constexpr int ZNXLanguageCount = 8;
inline constexpr int ZNXMessageCount = 40;

// One row of the language table: the Windows code page, the font character set and the string id
// of the language's first text.
struct TZNXLanguageInfo {
  uint16_t CodePage;
  uint8_t Charset;
  uint16_t FirstId;
};

// Indexed by TZNXLanguage.
inline constexpr TZNXLanguageInfo ZNXLanguageTable[ZNXLanguageCount] = {
    {1252, 0, 1000},  // znxlEnglish
    {1252, 0, 4000},  // znxlFrench
    {1252, 0, 3000},  // znxlGerman
    {1251, 204, 2000},  // znxlRussian
    {1252, 0, 5000},  // znxlSpanish
    {1252, 0, 6000},  // znxlPortugueseBr
    {936, 134, 7000},  // znxlChineseSimplified
    {950, 136, 8000},  // znxlChineseTraditional
};

// The text of message Id in Language (string id: the language's first id + Id), at most 200
// characters; "" for an id that the string table lacks.
std::string ZNXGetMessage(TZNXLanguage Language, TZNXMessageId Id);
// The font character set of the language.
uint8_t ZNXGetCharset(TZNXLanguage Language);
