// The registry's settings store (in memory and in a file), TRegistry's typed reads, and the
// shell's open through the desktop's opener.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "camera/InetPeers.h"
#include "platform/vcl/Registry.h"
#include "platform/win/Files.h"
#include "platform/win/Registry.h"
#include "platform/win/Shell.h"
#include "support/Pump.h"

namespace {

// TRegistry's paths in these tests leave out the root, while the store takes the full path; both
// name the same key.
const char kKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Zentrio";

// The field a type doesn't use keeps a fixed value, 0 or the empty string, so whole values can be
// compared with ==.
win::TRegValue Dword(uint32_t V) { return {win::REG_DWORD, V, ""}; }
win::TRegValue Text(const std::string& V) { return {win::REG_SZ, 0, V}; }

// Writes through one store, checks the file's access rights, then reads through a second store on
// the same file. At the end two stores are open together, and each change made by one must show in
// the other's next read.
TEST(RegistryStore, KeepsTypedValuesInAFileThatAnotherStoreReads) {
  inet_test::TTempFolder folder;
  const std::string file = folder.Path() + "/zentrio/registry";
  // The length 5 is needed because the first byte is zero; without it the string would end there
  // and be empty.
  const win::TRegValue binary{win::REG_BINARY, 0, std::string("\x00\x01\xff\"\\", 5)};
  {
    win::TRegistryStore store(file);
    EXPECT_FALSE(store.KeyExists(kKey));
    ASSERT_TRUE(store.SetValue(kKey, "AllowCheckUpdate", Dword(1)));
    // Backslash, quote, line break and equals sign all mean something in the text format, so this
    // value survives only if it is escaped on writing and restored on reading.
    ASSERT_TRUE(store.SetValue(kKey, "Path", Text("C:\\Help \"x\"\nline two=3")));
    // Leading, doubled and trailing backslashes are dropped from the path: the value is read back
    // below under the plain spelling.
    ASSERT_TRUE(store.SetValue("\\HKEY_CURRENT_USER\\\\Software\\Other\\", "Bytes", binary));
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file is open to its owner alone, and so is the folder above it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.Path() + "/zentrio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  win::TRegistryStore again(file);
  // Keys and value names compare without regard to case; the keys above exist too.
  EXPECT_TRUE(again.KeyExists("hkey_current_user\\software"));
  EXPECT_EQ(again.GetValue("HKEY_CURRENT_USER\\software\\zentrio", "allowcheckupdate"), Dword(1));
  EXPECT_EQ(again.GetValue(kKey, "Path"), Text("C:\\Help \"x\"\nline two=3"));
  EXPECT_EQ(again.GetValue("HKEY_CURRENT_USER\\Software\\Other", "Bytes"), binary);
  EXPECT_FALSE(again.GetValue(kKey, "Missing").has_value());
  // The names come back sorted, not in the order written, and in the case they were written with.
  // Both lie under one key although one was written below SOFTWARE and the other below Software.
  EXPECT_EQ(again.GetKeyNames("HKEY_CURRENT_USER\\SOFTWARE"), (std::vector<std::string>{"Other", "Zentrio"}));

  // A change through one store is seen by the other.
  win::TRegistryStore writer(file);
  ASSERT_TRUE(writer.SetValue(kKey, "CheckUpdateDate", Dword(46000)));
  EXPECT_EQ(again.GetValue(kKey, "CheckUpdateDate"), Dword(46000));
  // Deleting a key takes its subkeys along but leaves its parent in place.
  ASSERT_TRUE(writer.DeleteKey("HKEY_CURRENT_USER\\SOFTWARE"));
  EXPECT_FALSE(again.KeyExists(kKey));
  EXPECT_TRUE(again.KeyExists("HKEY_CURRENT_USER"));
}

// Feeds the parser good and bad lines mixed together. A bad line is passed over by itself and must
// not stop the lines after it from being read.
TEST(RegistryStore, SkipsWhatDoesNotParse) {
  win::TRegistryStore store;
  // Good shows that \r\n endings are accepted and that 0000002a is 42. Short is refused because a
  // dword needs all eight digits. AfterBroken must not land in the Zentrio key: a broken header
  // ends the key before it.
  store.Parse(
      "; a comment\n"
      "\"Orphan\"=dword:00000001\n"  // before any key
      "[HKEY_CURRENT_USER\\SOFTWARE\\Zentrio]\r\n"
      "\"Good\"=dword:0000002a\r\n"
      "\"Short\"=dword:2a\n"
      "\"BadHex\"=hex:0g\n"
      "\"Open\"=\"no end\n"
      "\"Trailing\"=\"x\" y\n"
      "no quotes=1\n"
      "[broken\n"
      "\"AfterBroken\"=dword:00000001\n");
  EXPECT_EQ(store.GetValueNames(kKey), std::vector<std::string>{"Good"});
  EXPECT_EQ(store.GetValue(kKey, "Good"), Dword(42));
}

// Walks one TRegistry through creating, reading, reopening read-only and closing a key. The store
// is shared with the test, which can so look at the raw value at the end.
TEST(Registry, ReadsByTypeAsTheRegistryClassDoes) {
  auto store = std::make_shared<win::TRegistryStore>();
  vcl::TRegistry reg(store);
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Zentrio", false));  // not made without CanCreate
  EXPECT_FALSE(reg.OpenKeyReadOnly("SOFTWARE\\Zentrio"));
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Zentrio", true));
  reg.WriteBool("Flag", true);
  reg.WriteInteger("Day", -5);
  reg.WriteString("Name", "value");
  EXPECT_TRUE(reg.ReadBool("Flag"));
  EXPECT_EQ(reg.ReadInteger("Day"), -5);
  EXPECT_EQ(reg.ReadString("Name"), "value");
  EXPECT_EQ(reg.ReadString("Missing"), "");
  // A missing integer throws, whereas a missing string just reads as empty. A value of the other
  // type throws in both directions.
  EXPECT_THROW(reg.ReadInteger("Missing"), vcl::ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Name"), vcl::ERegistryException);
  EXPECT_THROW(reg.ReadString("Day"), vcl::ERegistryException);
  // Relative to the open key, or from the root with a leading "\".
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.GetCurrentPath(), "SOFTWARE\\Zentrio\\Sub");
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Zentrio"));
  EXPECT_EQ(reg.ReadInteger("Day"), -5);
  // The key was last opened read-only, so writing fails although the value exists and could be
  // read a line earlier.
  EXPECT_THROW(reg.WriteInteger("Day", 1), vcl::ERegistryException);
  reg.CloseKey();
  EXPECT_THROW(reg.WriteString("Name", "x"), vcl::ERegistryException);
  // A negative number is kept as its 32-bit pattern: -5 is stored as 4294967291.
  EXPECT_EQ(store->GetValue(kKey, "Day"), Dword(static_cast<uint32_t>(-5)));
}

// Changes a variable of the whole process, so the old text is saved first and put back at the end
// for the tests that follow. The first case also shows that a trailing slash is removed.
TEST(RegistryStore, TheUsersFileLivesInTheConfigurationFolder) {
  const std::string saved = win::GetEnvironmentVariable("XDG_CONFIG_HOME");
  const std::string home = win::GetEnvironmentVariable("HOME");
  const struct {
    const char* Xdg;
    std::string Folder;
  } cases[] = {
      {"/srv/conf/", "/srv/conf"},
      {"relative/conf", home + "/.config"},  // only an absolute path counts
      {"", home + "/.config"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(win::SetEnvironmentVariable("XDG_CONFIG_HOME", c.Xdg));
    EXPECT_EQ(win::GetUserConfigFolder(), c.Folder) << c.Xdg;
  }
  win::SetEnvironmentVariable("XDG_CONFIG_HOME", saved);
}

// The opener's stand-in: writes its working folder and arguments, one a line, to OUT.
class TRecorder {
 public:
  // The script writes to a .tmp file and renames it when done, so a polling test sees no output or
  // the whole of it, never a part. Both names come from $0, which puts them beside the script in
  // the temporary folder.
  TRecorder() {
    FScript = FFolder.Path() + "/opener";
    std::ofstream(FScript) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
                              "mv \"$0.tmp\" \"$0.out\"\n";
    ::chmod(FScript.c_str(), 0700);
    FSaved = win::SetShellOpener(FScript);
  }
  // Runs before the members are destroyed, so the previous opener is back in place before the
  // folder with the script goes.
  ~TRecorder() {
    win::SetShellOpener(FSaved);
    win::ReapShellChildren();
  }
  // The tests take an empty result to mean that the opener hasn't finished yet.
  std::string Output() const { return FFolder.Read("opener.out"); }
  void Clear() { std::remove((FFolder.Path() + "/opener.out").c_str()); }
  const std::string& Folder() const { return FFolder.Path(); }

 private:
  inet_test::TTempFolder FFolder;
  std::string FScript;
  std::string FSaved;
};

TEST(Shell, OpensWithTheOpenerAndNoShellInBetween) {
  TRecorder recorder;
  // Full of characters a shell would act on. If one came between, the argument would arrive split
  // or changed.
  const std::string tricky = "https://example.invalid/?a=1&b=$(touch${IFS}x);c='d'`e`";
  // By the ShellExecute convention a result above 32 means success, and smaller ones are error
  // codes.
  ASSERT_GT(win::ShellExecute(nullptr, "open", tricky, "", "", win::SW_SHOW), 32);
  ASSERT_TRUE(PumpUntil([&] { return !recorder.Output().empty(); }, 20000));
  // One argument, as it was, in the caller's working folder.
  EXPECT_EQ(recorder.Output(), std::filesystem::current_path().string() + "\n" + tricky + "\n");
  // Without this the next wait would end at once on the old output.
  recorder.Clear();

  const std::string file = recorder.Folder() + "/my help.chm";
  // The file has to exist, as a missing one is refused. The space in its name checks that it still
  // arrives as one argument.
  std::ofstream(file) << "x";
  win::SHELLEXECUTEINFO info;
  info.lpVerb = "open";
  info.lpFile = file;
  // Sets the opener's working folder, which the script prints as its first line.
  info.lpDirectory = recorder.Folder();
  ASSERT_TRUE(win::ShellExecuteEx(&info));
  EXPECT_GT(info.hInstApp, 32);
  ASSERT_TRUE(PumpUntil([&] { return !recorder.Output().empty(); }, 20000));
  EXPECT_EQ(recorder.Output(), recorder.Folder() + "\n" + file + "\n");
}

TEST(Shell, RefusesWhatIsNotAPlainNameOrAddress) {
  TRecorder recorder;
  // Each row breaks one rule: a verb other than open, an empty name, a name that starts like an
  // option, a blank or line break in an address, extra parameters, a file that isn't there.
  const struct {
    const char* Verb;
    std::string File;
    const char* Parameters;
    intptr_t Result;
  } cases[] = {
      {"edit", "https://example.invalid/", "", win::SE_ERR_NOASSOC},
      {"open", "", "", win::SE_ERR_ACCESSDENIED},
      {"open", "--help", "", win::SE_ERR_ACCESSDENIED},
      {"open", "https://example.invalid/a b", "", win::SE_ERR_ACCESSDENIED},
      {"open", "https://example.invalid/a\nb", "", win::SE_ERR_ACCESSDENIED},
      {"open", "https://example.invalid/", "--new-window", win::SE_ERR_ACCESSDENIED},
      {"open", "/nonexistent/file.chm", "", win::SE_ERR_FNF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::ShellExecute(nullptr, c.Verb, c.File, c.Parameters, "", win::SW_SHOW), c.Result) << c.File;
  // No opener to start.
  win::SetShellOpener(recorder.Folder() + "/no-such-opener");
  EXPECT_EQ(win::ShellExecute(nullptr, "open", "https://example.invalid/", "", "", win::SW_SHOW), win::SE_ERR_NOASSOC);
  // Gives an opener started by mistake time to write its output, so that the empty result below
  // means none ran.
  PumpFor(200);
  EXPECT_EQ(recorder.Output(), "");
}

}  // namespace
