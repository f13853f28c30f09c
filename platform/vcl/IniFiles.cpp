/*
 * Reads and writes settings as sections of text lines. The typed readers and writers of the base
 * class all go through the virtual ReadString and WriteString, so a storage class supplies only
 * text. The in-memory class keeps each section as a name and its raw "name=value" lines and
 * searches them in order on every access. SetStrings parses text into that form and GetStrings
 * turns it back. Changes reach the disk only when UpdateFile is called.
 */
#include "platform/vcl/IniFiles.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

#include "platform/vcl/ListSupport.h"

namespace vcl {

namespace {
// Cuts every byte up to the space character from both ends, so tabs, line ends and other control
// characters go too. Text of nothing but blanks gives "".
std::string Trim(const std::string& S) {
  // The comparisons below use unsigned char because UTF-8 bytes above 0x7F could otherwise be
  // negative and be cut as blanks.
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

// The name of an INI line, the part before its first "="; false when it has none.
bool LineName(const std::string& Line, std::string& Name) {
  auto pos = Line.find('=');
  if (pos == std::string::npos) return false;
  Name = Line.substr(0, pos);
  return true;
}

// Value is set only when the result is true. The steps are sign, then base prefix, then digits, so
// "-$10" gives -16.
bool ParseInt32(const std::string& Text, int32_t& Value) {
  std::string s = Trim(Text);
  size_t p = 0;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  int base = 10;
  if (p < s.size() && s[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Nothing is left for the digits: the text was empty, a lone sign or a bare prefix such as "$".
  if (p >= s.size()) return false;
  uint64_t v = 0;
  // With an unsigned target from_chars takes no sign, so "--5" fails. Stopping short of the end
  // rejects trailing text such as "12a", and more than 64 bits is reported in ec.
  auto [end, ec] = std::from_chars(s.data() + p, s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (base == 16) {
    // Hexadecimal gives the 32-bit pattern: "$FFFFFFFF" is -1.
    if (v > 0xFFFFFFFFull) return false;
    uint32_t bits = static_cast<uint32_t>(v);
    // Unsigned negation wraps without undefined behaviour: "-$1" becomes 0xFFFFFFFF, which is
    // stored as -1.
    if (negative) bits = 0u - bits;
    Value = static_cast<int32_t>(bits);
    return true;
  }
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
  if (negative ? v > 2147483648ull : v > 2147483647ull) return false;
  // The negation is done in 64 bits because 2147483648 does not fit in int32_t.
  Value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomIniFile

int32_t TCustomIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
  int32_t value = 0;
  // A missing key reads as "", which does not parse, so it takes the same way to Default as a
  // malformed value.
  return ParseInt32(ReadString(Section, Ident, ""), value) ? value : Default;
}

void TCustomIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  WriteString(Section, Ident, std::to_string(Value));
}

bool TCustomIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // Default travels through ReadInteger as 1 or 0. Text such as "yes" is not a number and so also
  // gives Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& Section, const std::string& Ident, double Default) const {
  std::string s = Trim(ReadString(Section, Ident, ""));
  if (s.empty()) return Default;
  // from_chars accepts a leading "-" but not a "+", so the plus sign is stepped over here.
  size_t p = s[0] == '+' ? 1 : 0;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + p, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return Default;
  return value;
}

// Counts what ReadSection lists, so a section holding only lines without "=" is reported as
// absent.
bool TCustomIniFile::SectionExists(const std::string& Section) const {
  TStringList keys;
  ReadSection(Section, &keys);
  return keys.Count() > 0;
}

// Looks only at the names, so a key stored with an empty value still exists.
bool TCustomIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  TStringList keys;
  ReadSection(Section, &keys);
  return keys.IndexOf(Ident) >= 0;
}

// ---------------------------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(const std::string& FileName) : TCustomIniFile(FileName) {
  struct stat st {};
  // When stat fails the settings simply start empty, and UpdateFile can still write to that name
  // later.
  if (!FileName.empty() && ::stat(FileName.c_str(), &st) == 0) {
    TStringList list;
    list.LoadFromFile(FileName);
    SetStrings(&list);
  }
}

// The result points into FSections and is valid only until a section is added or removed.
const TMemIniFile::Section* TMemIniFile::FindSection(const std::string& Name) const {
  for (const Section& s : FSections)
    if (detail::SameTextAscii(s.Name, Name)) return &s;
  return nullptr;
}

TMemIniFile::Section* TMemIniFile::FindSection(const std::string& Name) {
  // Casting const away is sound because this overload runs only on a non-const object.
  return const_cast<Section*>(static_cast<const TMemIniFile*>(this)->FindSection(Name));
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
  if (const auto* section = FindSection(Section)) {
    std::string name;
    // The first matching line wins. The value starts after the first "=", so "Key=a=b" returns
    // "a=b".
    for (const std::string& line : section->Lines)
      if (LineName(line, name) && detail::SameTextAscii(name, Ident)) return line.substr(name.size() + 1);
  }
  return Default;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  auto* section = FindSection(Section);
  if (section == nullptr) {
    // push_back may move the whole vector, so the pointer is taken from back() afterwards.
    FSections.push_back({Section, {}});
    section = &FSections.back();
  }
  std::string line = Ident + "=" + Value;
  std::string name;
  for (std::string& l : section->Lines) {
    // Replacing the line keeps its place in the section, but the name takes the spelling passed in
    // Ident.
    if (LineName(l, name) && detail::SameTextAscii(name, Ident)) {
      l = std::move(line);
      return;
    }
  }
  section->Lines.push_back(std::move(line));
}

void TMemIniFile::ReadSections(TStrings* Strings) const {
  Strings->BeginUpdate();
  Strings->Clear();
  for (const Section& s : FSections) Strings->Add(s.Name);
  Strings->EndUpdate();
}

void TMemIniFile::ReadSection(const std::string& Section, TStrings* Strings) const {
  Strings->BeginUpdate();
  Strings->Clear();
  // An unknown section leaves the list empty, since it was cleared first.
  if (const auto* section = FindSection(Section)) {
    std::string name;
    for (const std::string& line : section->Lines)
      if (LineName(line, name)) Strings->Add(name);
  }
  Strings->EndUpdate();
}

void TMemIniFile::ReadSectionValues(const std::string& Section, TStrings* Strings) const {
  Strings->BeginUpdate();
  Strings->Clear();
  if (const auto* section = FindSection(Section))
    for (const std::string& line : section->Lines) Strings->Add(line);
  Strings->EndUpdate();
}

// Removing one match is enough, as WriteString and SetStrings look for an existing name before
// adding a section.
void TMemIniFile::EraseSection(const std::string& Section) {
  for (auto it = FSections.begin(); it != FSections.end(); ++it) {
    if (detail::SameTextAscii(it->Name, Section)) {
      FSections.erase(it);
      return;
    }
  }
}

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  auto* section = FindSection(Section);
  if (section == nullptr) return;
  std::string name;
  for (auto it = section->Lines.begin(); it != section->Lines.end(); ++it) {
    if (LineName(*it, name) && detail::SameTextAscii(name, Ident)) {
      // erase invalidates the iterator, so the loop has to be left at once.
      section->Lines.erase(it);
      return;
    }
  }
}

void TMemIniFile::UpdateFile() {
  if (GetFileName().empty()) return;
  // The file is rewritten from memory as a whole. GetStrings appends, so it is given a fresh list.
  TStringList list;
  GetStrings(&list);
  list.SaveToFile(GetFileName());
}

void TMemIniFile::Clear() { FSections.clear(); }

void TMemIniFile::SetStrings(TStrings* List) {
  // Clearing comes before the null check, so a null List empties the settings.
  Clear();
  if (List == nullptr) return;
  // Index of the section that receives lines, or -1 before the first header. An index stays valid
  // when FSections grows, which a pointer would not.
  int current = -1;
  for (int i = 0; i < List->Count(); ++i) {
    std::string s = Trim(List->Get(i));
    if (s.empty() || s[0] == ';') continue;
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
      std::string name = Trim(s.substr(1, s.size() - 2));
      // Reset so that the search result tells a repeated section from a new one.
      current = -1;
      for (size_t k = 0; k < FSections.size(); ++k)
        if (detail::SameTextAscii(FSections[k].Name, name)) {
          current = static_cast<int>(k);
          break;
        }
      if (current < 0) {
        FSections.push_back({name, {}});
        current = static_cast<int>(FSections.size()) - 1;
      }
      continue;
    }
    if (current < 0) continue;
    auto pos = s.find('=');
    // Only the first "=" splits the line: "a = b = c" is stored as "a=b = c". A line without "="
    // is kept as it is; ReadSectionValues shows it, ReadSection does not.
    if (pos != std::string::npos) s = Trim(s.substr(0, pos)) + "=" + Trim(s.substr(pos + 1));
    FSections[current].Lines.push_back(std::move(s));
  }
}

// The blank line after each section is only for layout, as SetStrings skips it when the text is
// read back.
void TMemIniFile::GetStrings(TStrings* List) const {
  List->BeginUpdate();
  for (const Section& s : FSections) {
    List->Add("[" + s.Name + "]");
    for (const std::string& line : s.Lines) List->Add(line);
    List->Add("");
  }
  List->EndUpdate();
}

}  // namespace vcl
