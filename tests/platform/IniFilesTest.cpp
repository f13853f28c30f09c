/*
 * Runs the in-memory INI class on a fixed sample text and on a temporary file. The sample is
 * loaded through a string list and read back as strings, integers, booleans and floats, with
 * fallbacks chosen to show when parsing was refused. The file test edits settings, writes them
 * out, compares the exact text and then loads it again. Section and key names are looked up in
 * varying letter case throughout.
 */
#include "platform/vcl/IniFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;

namespace {

using Lines = std::vector<std::string>;

// Copies the list into a vector so that one comparison covers both the contents and their order.
Lines Of(const TStrings& s) {
  Lines l;
  for (int i = 0; i < s.Count(); ++i) l.push_back(s[i]);
  return l;
}

// The caller owns the returned object. The string list dies when this function returns, so the
// settings must not depend on it after SetStrings.
TMemIniFile* FromText(const std::string& Text) {
  TStringList list;
  list.SetText(Text);
  auto* ini = new TMemIniFile();
  ini->SetStrings(&list);
  return ini;
}

// Each line feeds a check: a key ahead of the first section, padded names and values, a value with
// its own equals signs, numbers at the edges of 32 bits, and a section that comes back in another
// letter case.
const char* kSample =
    "ignored=before any section\r\n"
    "[Install]\r\n"
    "; a comment\r\n"
    "  vcl_version = 11.2  \r\n"
    "vcl_download=http://example.test/get?file=a.zip&v=2\r\n"
    "\r\n"
    "[ Numbers ]\r\n"
    "dec=42\r\n"
    "neg=-7\r\n"
    "hex=$1F\r\n"
    "hex2=0x1f\r\n"
    "all=$FFFFFFFF\r\n"
    "big=2147483648\r\n"
    "min=-2147483648\r\n"
    "junk=12abc\r\n"
    "empty=\r\n"
    "yes=yes\r\n"
    "two=2\r\n"
    "zero=0\r\n"
    "pi=3.25\r\n"
    "[install]\r\n"
    "fmx_version=2.0\r\n";

TEST(MemIniFile, ParsesSectionsKeysAndValues) {
  std::unique_ptr<TMemIniFile> ini(FromText(kSample));
  EXPECT_EQ(ini->ReadString("INSTALL", "VCL_Version", ""), "11.2");
  EXPECT_EQ(ini->ReadString("Install", "vcl_download", ""), "http://example.test/get?file=a.zip&v=2");
  // A repeated section joins the first.
  EXPECT_EQ(ini->ReadString("Install", "fmx_version", ""), "2.0");
  EXPECT_EQ(ini->ReadString("Install", "fmx_download", "none"), "none");
  EXPECT_EQ(ini->ReadString("Nowhere", "ignored", "d"), "d");
  EXPECT_EQ(ini->ReadString("numbers", "dec", ""), "42");  // section names trimmed

  TStringList sections;
  ini->ReadSections(&sections);
  // The later [install] adds no second entry, and the spelling met first is the one listed.
  EXPECT_EQ(Of(sections), (Lines{"Install", "Numbers"}));
  TStringList keys;
  ini->ReadSection("install", &keys);
  EXPECT_EQ(Of(keys), (Lines{"vcl_version", "vcl_download", "fmx_version"}));
  ini->ReadSectionValues("Install", &keys);
  // The list still held bare key names from ReadSection, so finding a full pair at index 0 shows
  // that the old contents were replaced.
  EXPECT_EQ(keys[0], "vcl_version=11.2");
  EXPECT_TRUE(ini->SectionExists("NUMBERS"));
  EXPECT_FALSE(ini->SectionExists("Nowhere"));
  EXPECT_TRUE(ini->ValueExists("Install", "VCL_DOWNLOAD"));
  // "vcl" only begins two of the keys; a lookup has to match the whole name.
  EXPECT_FALSE(ini->ValueExists("Install", "vcl"));
}

TEST(MemIniFile, TypedReads) {
  std::unique_ptr<TMemIniFile> ini(FromText(kSample));
  struct {
    const char* key;
    int32_t value;
  } ints[] = {{"dec", 42},  {"neg", -7},    {"hex", 31},          {"hex2", 31},  {"all", -1},
              {"big", -99}, {"min", INT32_MIN}, {"junk", -99}, {"empty", -99}, {"missing", -99}};
  // The fallback -99 appears nowhere in the sample, so getting it means the text was refused. Hex
  // $FFFFFFFF fills 32 bits and reads as -1, while decimal 2147483648 is one above the largest
  // int32_t and falls back.
  for (const auto& c : ints) EXPECT_EQ(ini->ReadInteger("Numbers", c.key, -99), c.value) << c.key;

  struct {
    const char* key;
    bool fallback;
    bool value;
  } bools[] = {{"zero", true, false}, {"dec", false, true}, {"two", false, true},
               {"yes", false, false}, {"yes", true, true},  {"missing", true, true}};
  // "yes" is asked with both fallbacks and gives back each one, so it counts as unreadable rather
  // than as true. The numbers 2 and 42 both read as true.
  for (const auto& c : bools) EXPECT_EQ(ini->ReadBool("Numbers", c.key, c.fallback), c.value) << c.key;

  EXPECT_DOUBLE_EQ(ini->ReadFloat("Numbers", "pi", 0), 3.25);
  EXPECT_DOUBLE_EQ(ini->ReadFloat("Numbers", "neg", 0), -7);
  // "12abc" must not be read as 12 from its leading digits.
  EXPECT_DOUBLE_EQ(ini->ReadFloat("Numbers", "junk", 1.5), 1.5);
  EXPECT_DOUBLE_EQ(ini->ReadFloat("Numbers", "missing", 1.5), 1.5);
}

TEST(MemIniFile, WritesEditsAndFileRoundTrip) {
  std::string tmpl = testing::TempDir() + "ini-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkstemp overwrites the X characters, so it needs a writable, null-terminated buffer. The file
  // it creates is closed and unlinked at once: only the unique name is wanted, because the test
  // starts with no file.
  int fd = mkstemp(buf.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::unlink(buf.data());
  std::string name = buf.data();

  {
    TMemIniFile ini(name);  // no file yet: empty settings
    TStringList sections;
    ini.ReadSections(&sections);
    EXPECT_EQ(sections.Count(), 0);
    ini.WriteString("Update", "Url", "http://h/p?x=1");
    ini.WriteInteger("Update", "Count", -3);
    ini.WriteBool("Update", "Allow", true);
    ini.WriteBool("Update", "Daily", false);
    ini.WriteString("Other", "k", "v");
    // The new key spelling is kept as well, so the file shows count=7 in the second place, where
    // Count=-3 stood.
    ini.WriteString("UPDATE", "count", "7");  // replaces in place, keeps the order
    ini.WriteString("Gone", "a", "b");
    ini.EraseSection("gone");
    ini.WriteString("Other", "drop", "x");
    ini.DeleteKey("OTHER", "Drop");
    ini.UpdateFile();
  }
  TStringList text;
  text.LoadFromFile(name);
  // Booleans are stored as 1 and 0, a blank line follows each section, and neither the erased
  // section nor the deleted key leaves a trace.
  EXPECT_EQ(text.GetText(),
            "[Update]\nUrl=http://h/p?x=1\ncount=7\nAllow=1\nDaily=0\n\n"
            "[Other]\nk=v\n\n");
  {
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadString("update", "url", ""), "http://h/p?x=1");
    EXPECT_EQ(ini.ReadInteger("Update", "Count", 0), 7);
    EXPECT_TRUE(ini.ReadBool("Update", "Allow", false));
    EXPECT_FALSE(ini.ReadBool("Update", "Daily", true));
    // GetStrings appends what SetStrings reads back.
    TStringList out;
    // This line ends up ahead of the first section header when copy reads the list, and must not
    // disturb the sections after it.
    out.Add("kept");
    ini.GetStrings(&out);
    EXPECT_EQ(out[0], "kept");
    TMemIniFile copy;
    copy.SetStrings(&out);
    EXPECT_EQ(copy.ReadString("Other", "k", ""), "v");
    copy.UpdateFile();  // no file behind it: nothing happens
  }
  ::unlink(name.c_str());
}

}  // namespace
