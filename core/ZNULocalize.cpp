#include "core/ZNULocalize.h"

#include <iterator>
#include <string_view>

#include "core/ZNUStrFuncs.h"

namespace {

constexpr std::size_t MaxMessageLength = 200;  // UTF-16 units, as the string buffer holds

// The English block, ids 1000 to 1039, indexed by TZNXMessageId.
constexpr const char* EnglishTexts[ZNXMessageCount] = {
    "English",
    "English",
    "Abort",
    "Aborting...",
    "Accessing camera at %s...",
    "Sender sent:",
    "Receiver received:",
    "Camera received from host:",
    "No Video",
    "Web Camera",
    "Desktop",
    "total",
    "OK",
    "Cancel",
    "Apply",
    "&Default",
    "%s Properties",
    "Video Processing Amplifier",
    "Camera Control",
    "Auto",
    "&Pan:",
    "&Tilt:",
    "&Roll:",
    "&Zoom:",
    "&Exposure:",
    "&Aperture (iris):",
    "&Focus:",
    "&Brightness:",
    "&Contrast:",
    "&Hue:",
    "&Saturation:",
    "Shar&pness:",
    "&Gamma:",
    "Color &enable",
    "&White balance:",
    "&Backlight compensation:",
    "&Gain:",
    "Login",
    "&Username:",
    "&Password:",
};

// The texts the other blocks have of their own: the language's English and native names.
struct TLanguageNames {
  const char* English;
  const char* Native;
};
constexpr TLanguageNames LanguageNames[ZNXLanguageCount] = {
    {"English", "English"},
    {"French", "Français"},
    {"German", "Deutsch"},
    {"Russian", "Русский"},
    {"Spanish", "Español"},
    {"Portuguese (Brazilian)", "Português (Brasileiro)"},
    {"Simplified Chinese", "简体中文"},
    {"Traditional Chinese", "繁體中文"},
};

// The string table: the text of a string id, nullptr when the table has none.
const char* LoadString(uint32_t StringId) {
  for (int lang = 0; lang < ZNXLanguageCount; ++lang) {
    const uint32_t first = ZNXLanguageTable[lang].FirstId;
    if (StringId < first || StringId >= first + ZNXMessageCount) continue;
    const uint32_t ordinal = StringId - first;
    if (lang == znxlEnglish) return EnglishTexts[ordinal];
    if (ordinal == znxmEnglishLanguageName) return LanguageNames[lang].English;
    if (ordinal == znxmNativeLanguageName) return LanguageNames[lang].Native;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

std::string ZNXGetMessage(TZNXLanguage Language, TZNXMessageId Id) {
  if (Language >= ZNXLanguageCount || Id >= ZNXMessageCount) return {};
  const char* text = LoadString(ZNXLanguageTable[Language].FirstId + uint32_t{Id});
  // A language without a text of its own shows the English one.
  if (!text) text = LoadString(ZNXLanguageTable[znxlEnglish].FirstId + uint32_t{Id});
  if (!text) return {};
  return ZNUStrFuncs::CutToUtf16Units(text, MaxMessageLength);
}

uint8_t ZNXGetCharset(TZNXLanguage Language) {
  if (Language >= ZNXLanguageCount) return ZNXLanguageTable[znxlEnglish].Charset;
  return ZNXLanguageTable[Language].Charset;
}
