// Fuzzes the INI reader with text from outside: the lines go into the in-memory settings through
// a string list (as a file's text, with its byte-order mark and line ends), then every section and
// key is read back in each form (text, integer, float, boolean), keys are changed and deleted,
// and the settings are written out and read in again, which must give the same sections and
// values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/vcl/IniFiles.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Strings.h"

namespace {

std::string Dump(const vcl::TMemIniFile& Ini) {
  vcl::TStringList sections;
  Ini.ReadSections(&sections);
  std::string out;
  for (int i = 0; i < sections.Count(); ++i) {
    vcl::TStringList values;
    Ini.ReadSectionValues(sections[i], &values);
    out += "[" + sections[i] + "]\n";
    for (int k = 0; k < values.Count(); ++k) out += values[k] + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  vcl::TStringList lines;
  if (mode & 1) {
    vcl::TMemoryStream s;
    if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    s.SetPosition(0);
    lines.LoadFromStream(&s);
  } else {
    lines.SetText(text);
  }
  vcl::TMemIniFile ini;
  ini.SetStrings(&lines);

  vcl::TStringList sections;
  ini.ReadSections(&sections);
  for (int i = 0; i < sections.Count() && i < 64; ++i) {
    const std::string section = sections[i];
    vcl::TStringList keys;
    ini.ReadSection(section, &keys);
    if (!ini.SectionExists(section) && keys.Count() > 0) __builtin_trap();
    for (int k = 0; k < keys.Count() && k < 64; ++k) {
      const std::string key = keys[k];
      if (!ini.ValueExists(section, key)) __builtin_trap();
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, -1);
      ini.ReadFloat(section, key, 0.5);
      ini.ReadBool(section, key, false);
    }
  }

  // What is written out reads in again the same.
  const std::string before = Dump(ini);
  vcl::TStringList out;
  ini.GetStrings(&out);
  vcl::TMemIniFile again;
  again.SetStrings(&out);
  if (Dump(again) != before) __builtin_trap();

  // Changes keep the settings readable.
  if (sections.Count() > 0) {
    const std::string first = sections[0];
    ini.WriteString(first, "fuzz", text.substr(0, 16));
    ini.WriteInteger(first, "n", static_cast<int32_t>(size));
    if (ini.ReadInteger(first, "n", -1) != static_cast<int32_t>(size)) __builtin_trap();
    ini.DeleteKey(first, "fuzz");
    if (ini.ValueExists(first, "fuzz")) __builtin_trap();
    ini.EraseSection(first);
  }
  return 0;
}
