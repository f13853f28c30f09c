#pragma once
// INI settings: sections of name=value lines. TMemIniFile keeps them in memory, loaded from its file
// (when there is one) or from a string list, and written back by UpdateFile.

#include <string>
#include <vector>

#include "platform/vcl/Strings.h"

namespace vcl {

class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

  const std::string& GetFileName() const { return FFileName; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const = 0;
  virtual void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) = 0;
  // Decimal, or hexadecimal after "$" or "0x", optionally signed; Default when the value is missing
  // or not a 32-bit number.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // An integer value: 0 is false, any other true; Default when missing or not a number.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
  // Writes "1" or "0".
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  // A number with "." as decimal separator; Default when missing or not a number.
  double ReadFloat(const std::string& Section, const std::string& Ident, double Default) const;

  // The section names / the key names of a section / the name=value lines of a section.
  virtual void ReadSections(TStrings* Strings) const = 0;
  virtual void ReadSection(const std::string& Section, TStrings* Strings) const = 0;
  virtual void ReadSectionValues(const std::string& Section, TStrings* Strings) const = 0;
  // Whether the section has at least one key.
  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  virtual void EraseSection(const std::string& Section) = 0;
  virtual void DeleteKey(const std::string& Section, const std::string& Ident) = 0;
  virtual void UpdateFile() = 0;

 private:
  std::string FFileName;
};

// Settings in memory. Section and key names compare without regard to case (ASCII). Reading a text
// ignores blank lines and lines starting with ";", trims every line and the name and value around
// the first "=", drops lines before the first section, and joins a repeated section to its first
// occurrence. Comments are not kept.
class TMemIniFile : public TCustomIniFile {
 public:
  // Loads FileName (UTF-8) when it exists; "" makes settings with no file behind them.
  explicit TMemIniFile(const std::string& FileName = "");

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const override;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) override;
  void ReadSections(TStrings* Strings) const override;
  void ReadSection(const std::string& Section, TStrings* Strings) const override;
  void ReadSectionValues(const std::string& Section, TStrings* Strings) const override;
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  // Writes every section to the file; nothing when there is no file name.
  void UpdateFile() override;

  void Clear();
  // Replaces the settings with the lines of List.
  void SetStrings(TStrings* List);
  // Appends the settings to List: "[Section]", its lines, and a blank line after each section.
  void GetStrings(TStrings* List) const;

 private:
  struct Section {
    std::string Name;
    std::vector<std::string> Lines;
  };
  const Section* FindSection(const std::string& Name) const;
  Section* FindSection(const std::string& Name);
  std::vector<Section> FSections;
};

}  // namespace vcl
