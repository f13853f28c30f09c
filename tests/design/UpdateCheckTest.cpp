// The update check against a real HTTP server on loopback: forced and automatic checks, the
// form's states, the daily rule, the download buttons, and the fetch's end at unload.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "design/DesignTestSupport.h"
#include "design/ZNUUpdateFrm.h"
#include "platform/vcl/Registry.h"

namespace {

using design_test::TMemoryRegistry;
using design_test::TMessageBoxes;
using design_test::TOpenerRecorder;
using design_test::TUpdateServer;

// The same version as the package's own 11.2, so the check finds nothing newer.
const char kNewest[] = "[Install]\nvcl_version=11.2\nfmx_version=11.2\n";
const char kNewer[] =
    "[Install]\nvcl_version=11.2.0.1\nfmx_version=11.3\nvcl_download=https://example.invalid/vcl\nfmx_download=\n";

// Finds the forms through the components that Application owns. The pointers are good only until
// the forms are freed, so callers ask again after each check.
std::vector<TfrmZNXVersionCheck*> Forms() {
  std::vector<TfrmZNXVersionCheck*> out;
  for (int i = 0; i < vcl::Application->ComponentCount(); ++i)
    if (auto* f = dynamic_cast<TfrmZNXVersionCheck*>(vcl::Application->GetComponent(i))) out.push_back(f);
  return out;
}

// Starts and ends the update module around each test, with a registry in memory, a loopback server
// and recorded message boxes. A test that ends the module itself must start it again, so that
// TearDown has a started module to end.
class UpdateCheck : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(FServer.Port(), 0) << "the update server peer did not start";
    // Short time-outs let the "/stall" address fail quickly. They outlive the fixture, so TearDown
    // sets them to 10000 again.
    ZNXSetUpdateTimeouts(2000, 1000);
    ZNUUpdateFrmInitialization();
    SetUpdateURL(FServer.Url("/file/update.ini"));
  }
  // The module ends first, because the two counts must be zero as a result of that, even when a
  // test left a form open.
  void TearDown() override {
    ZNUUpdateFrmFinalization();
    ZNXSetUpdateTimeouts(10000, 10000);
    EXPECT_EQ(ZNXUpdateThreadCount(), 0);
    EXPECT_EQ(ZNXUpdateFormCount(), 0);
  }
  void SetUpdateURL(const std::string& Url) {
    FRegistry->SetValue(std::string("HKEY_CURRENT_USER\\") + cZNXSettingsKey, cZNXUpdateURLValue,
                        win::TRegValue{win::REG_SZ, 0, Url});
  }
  // Can store any day, while WriteCheckSettings stores today. The tests need yesterday to make a
  // check due.
  void SetSettings(bool Allow, int32_t Day) {
    vcl::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cZNXSettingsKey, true));
    reg.WriteBool(cZNXAllowCheckUpdate, Allow);
    reg.WriteInteger(cZNXCheckUpdateDate, Day);
  }
  // Gives -1 when there is no settings key. Opening with false keeps this read from creating one.
  int32_t StoredDay() {
    vcl::TRegistry reg;
    return reg.OpenKey(cZNXSettingsKey, false) ? reg.ReadInteger(cZNXCheckUpdateDate) : -1;
  }
  // Waits until the form's fetch has ended.
  static bool Idle(TfrmZNXVersionCheck* Form) {
    // Both conditions are needed: the button shows that the form has taken in the result, the
    // count that the thread is gone. False means that 30 seconds passed first.
    return PumpUntil([&] { return Form->btnClose->GetEnabled() && ZNXUpdateThreadCount() == 0; }, 30000);
  }
  // Forms go away only while messages are pumped, so the clicks are followed by a wait. Forms()
  // returned a list of its own, which closing does not change during the loop.
  static void CloseAll() {
    for (TfrmZNXVersionCheck* f : Forms()) f->btnClose->Click();
    PumpUntil([] { return ZNXUpdateFormCount() == 0; }, 5000);
  }

  TMemoryRegistry FRegistry;
  TUpdateServer FServer;
  TMessageBoxes FBoxes;
};

TEST(GetVersionNumber, TwoPlacesAPartFourParts) {
  const struct {
    const char* Text;
    int32_t Number;
  } cases[] = {
      {"", 0},
      {"11", 11000000},
      {"11.2", 11020000},
      {"11.2.", 11020000},
      {"11.2.1", 11020100},
      {"11.2.3.4", 11020304},
      {"11.2.3.4.5", 11020304},
      {"11.2.100", 11030000},  // a part of 100 carries
      {"11..2", -1},
      {"v11", -1},
      {"abc", -1},
      {"11.x", -1},
      {"2147", 2147000000},
      {"2148", -1},  // 2148000000 does not fit 32 bits
      {"99999.1", -1},
      {"214.7", 214070000},
  };
  for (const auto& c : cases) EXPECT_EQ(GetVersionNumber(c.Text), c.Number) << '"' << c.Text << '"';
}

// Runs one forced check per address and looks at the form twice: right after the call, while the
// fetch runs, and again once it has ended.
TEST_F(UpdateCheck, AForcedCheckShowsWhatTheServerAnswers) {
  FServer.Put("newest.ini", kNewest);
  FServer.Put("newer.ini", kNewer);
  FServer.Put("local.ini",
              "[Install]\nvcl_version=12\nvcl_download=/tmp/setup.exe\nfmx_download=HTTPS://example.invalid/fmx\n");
  FServer.Put("invalid.ini", "[Install]\nfmx_version=11.2\n");
  FServer.Put("bom.ini", "\xEF\xBB\xBF[Install]\nvcl_version=99\n");
  FServer.Put("empty.ini", "");
  inet_test::TClosedPort closed;
  struct TCase {
    std::string Name;
    std::string Url;
    std::string Summary;  // "" : the fetch failed (the message shows, the labels stay)
    std::string VCLLabel;
    bool CheckShown;
    bool VCLButton;
    bool FMXButton;
  };
  const std::string unchanged = "Available VCL version: not checked yet";
  // In "not a web address", 12 is newer than 11.2, but /tmp/setup.exe gets no button, while HTTPS
  // in capitals does. "No version" has been read but cannot be compared, so it shows a summary and
  // keeps the check button. A failed fetch leaves the label as it was, even when an error answer
  // carries an INI body.
  const TCase cases[] = {
      {"newest", FServer.Url("/file/newest.ini"), "You have the newest stable VCL version",
       "Available VCL version: v11.2", false, false, false},
      {"newer", FServer.Url("/file/newer.ini"), "A newer version is available", "Available VCL version: v11.2.0.1",
       false, true, false},
      {"not a web address", FServer.Url("/file/local.ini"), "A newer version is available",
       "Available VCL version: v12", false, false, true},
      {"no version", FServer.Url("/file/invalid.ini"), "Invalid version values", "Available VCL version: v", true,
       false, false},
      {"redirect", FServer.Url("/redirect/newer.ini"), "A newer version is available",
       "Available VCL version: v11.2.0.1", false, true, false},
      {"byte-order mark", FServer.Url("/file/bom.ini"), "", unchanged, true, false, false},
      {"empty body", FServer.Url("/file/empty.ini"), "", unchanged, true, false, false},
      {"not found, with an INI body", FServer.Url("/missing"), "", unchanged, true, false, false},
      {"no answer", FServer.Url("/stall"), "", unchanged, true, false, false},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/zentrio.ini", "", unchanged, true,
       false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUpdateURL(c.Url);
    FBoxes.Shown.clear();
    CheckForNewZNXVersion(true);
    auto forms = Forms();
    // One form exactly, because the case before closed its own. Otherwise forms[0] could be an old
    // one.
    ASSERT_EQ(forms.size(), 1u);
    TfrmZNXVersionCheck* form = forms[0];
    EXPECT_TRUE(form->GetVisible());
    // Nothing has been pumped since the call, so these lines see the form in its busy state.
    EXPECT_EQ(form->btnCheck->GetCaption(), "Checking...");
    EXPECT_FALSE(form->btnCheck->GetEnabled());
    EXPECT_FALSE(form->btnClose->GetEnabled());
    EXPECT_EQ(form->GetCursor(), vcl::crHourGlass);
    form->Close();  // refused while the fetch runs
    EXPECT_TRUE(form->GetVisible());

    ASSERT_TRUE(Idle(form));
    EXPECT_EQ(form->btnCheck->GetCaption(), "Check for update");
    EXPECT_EQ(form->GetCursor(), vcl::crDefault);
    EXPECT_EQ(form->lblAvailableVCL->GetCaption(), c.VCLLabel);
    if (c.Summary.empty()) {
      // A forced check tells the user of its failure, with a single message.
      ASSERT_EQ(FBoxes.Shown.size(), 1u);
      EXPECT_EQ(FBoxes.Shown[0], "Error: Version check error");
      EXPECT_FALSE(form->lblSummary->GetVisible());
    } else {
      EXPECT_TRUE(FBoxes.Shown.empty());
      EXPECT_TRUE(form->lblSummary->GetVisible());
      EXPECT_EQ(form->lblSummary->GetCaption(), c.Summary);
      // Green is kept for the newest version. Both a newer version and invalid values are shown in
      // maroon.
      EXPECT_EQ(form->lblSummary->GetFont()->GetColor(),
                c.Summary == "You have the newest stable VCL version" ? vcl::clGreen : vcl::clMaroon);
    }
    // The check button stays after a failure or invalid values, so that the user can try again,
    // and goes once a version has been compared.
    EXPECT_EQ(form->btnCheck->GetVisible(), c.CheckShown);
    EXPECT_EQ(form->btnDownloadVCL->GetVisible(), c.VCLButton);
    EXPECT_EQ(form->btnDownloadFMX->GetVisible(), c.FMXButton);
    CloseAll();
    ASSERT_EQ(ZNXUpdateFormCount(), 0);
  }
  // Every fetch asked the server itself: no cached copy, the address as the agent.
  bool sawNewest = false;
  for (const std::string& r : FServer.Requests())
    if (r.find("/file/newest.ini") != std::string::npos) {
      // Without this flag the loop would pass even if no request had matched.
      sawNewest = true;
      EXPECT_NE(r.find(FServer.Url("/file/newest.ini")), std::string::npos) << r;
      EXPECT_NE(r.find("no-cache"), std::string::npos) << r;
    }
  EXPECT_TRUE(sawNewest);
}

// Sets up the registry as an earlier session would have left it, then runs the check that nobody
// asked for. It may show a form without fetching, fetch behind a hidden form, or do nothing at
// all.
TEST_F(UpdateCheck, TheAutomaticCheckFollowsTheStoredSettings) {
  FServer.Put("newest.ini", kNewest);
  FServer.Put("newer.ini", kNewer);
  inet_test::TClosedPort closed;
  // Read once, so that all rows are built from the same day.
  const int32_t today = ZNXToday();
  struct TCase {
    std::string Name;
    int Settings;  // 0: none, 1: allowed, 2: not allowed, 3: damaged
    int32_t Day;
    std::string Url;
    bool Fetches;
    bool FormMade;
    bool ShownAtOnce;
    bool ShownAfterFetch;
  };
  // Without readable settings the form is shown at once and nothing is fetched. With a check due,
  // the form is made hidden and appears only if a newer version is found. A check already recorded
  // today, or one not allowed, makes no form.
  const TCase cases[] = {
      {"first start", 0, 0, FServer.Url("/file/newer.ini"), false, true, true, true},
      {"damaged settings", 3, 0, FServer.Url("/file/newer.ini"), false, true, true, true},
      {"newer, checked yesterday", 1, today - 1, FServer.Url("/file/newer.ini"), true, true, false, true},
      {"newest, checked yesterday", 1, today - 1, FServer.Url("/file/newest.ini"), true, true, false, false},
      {"unreachable, checked yesterday", 1, today - 1,
       "http://127.0.0.1:" + std::to_string(closed.Port()) + "/zentrio.ini", true, true, false, false},
      {"closed today", 1, today, FServer.Url("/file/newer.ini"), false, false, false, false},
      {"not allowed", 2, today - 1, FServer.Url("/file/newer.ini"), false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The update address lies under this same key, so it has to be written again after the delete,
    // not before.
    FRegistry->DeleteKey(std::string("HKEY_CURRENT_USER\\") + cZNXSettingsKey);
    SetUpdateURL(c.Url);
    if (c.Settings == 1 || c.Settings == 2) SetSettings(c.Settings == 1, c.Day);
    // Text in place of the stored Boolean makes the settings unreadable, which must act like a
    // first start.
    if (c.Settings == 3)
      FRegistry->SetValue(std::string("HKEY_CURRENT_USER\\") + cZNXSettingsKey, cZNXAllowCheckUpdate,
                          win::TRegValue{win::REG_SZ, 0, "yes"});
    FBoxes.Shown.clear();
    const size_t requestsBefore = FServer.Requests().size();

    CheckForNewZNXVersion(false);
    auto forms = Forms();
    ASSERT_EQ(forms.size(), c.FormMade ? 1u : 0u);
    EXPECT_EQ(ZNXUpdateThreadCount(), c.Fetches ? 1 : 0);
    if (c.FormMade) {
      TfrmZNXVersionCheck* form = forms[0];
      EXPECT_EQ(form->GetVisible(), c.ShownAtOnce);
      if (c.Fetches) {
        EXPECT_TRUE(form->cbEnableCheck->GetChecked());
        ASSERT_TRUE(Idle(form));
        EXPECT_EQ(form->GetVisible(), c.ShownAfterFetch);
      } else {
        // Leaves time for a fetch that should not have started to change the label.
        PumpFor(200);
        EXPECT_EQ(form->lblAvailableVCL->GetCaption(), "Available VCL version: not checked yet");
      }
    }
    EXPECT_TRUE(FBoxes.Shown.empty());  // an automatic check reports no failure
    // The unreachable row does fetch, but from a closed port, so this server sees no request. Its
    // address has no "/file/", which makes the expected value false.
    EXPECT_EQ(FServer.Requests().size() > requestsBefore, c.Fetches && c.Url.find("/file/") != std::string::npos);
    // A form that stays hidden records nothing: the next start checks again.
    if (c.Settings == 1) {
      // The row with a newer version shows its form, but nobody closes it here, so its day stays
      // yesterday as well.
      EXPECT_EQ(StoredDay(), c.Day);
    }
    ZNUUpdateFrmFinalization();  // frees what is left, as unloading the package does
    // The next case, and TearDown after the last one, need a started module.
    ZNUUpdateFrmInitialization();
  }
}

// The day and the box are written when the form is closed, not when the fetch ends. Finding
// today's date and the cleared box afterwards shows that both were stored.
TEST_F(UpdateCheck, ClosingTheFormRecordsTheDayAndTheBox) {
  FServer.Put("update.ini", kNewest);
  CheckForNewZNXVersion(true);
  TfrmZNXVersionCheck* form = Forms().at(0);
  ASSERT_TRUE(Idle(form));
  form->cbEnableCheck->SetChecked(false);
  form->btnClose->Click();
  ASSERT_TRUE(PumpUntil([] { return ZNXUpdateFormCount() == 0; }));

  // Each starts as the opposite of what is expected, so a read that leaves them untouched fails.
  bool allow = true, checkNow = true, readable = false;
  ReadCheckSettings(allow, checkNow, readable);
  EXPECT_TRUE(readable);
  EXPECT_FALSE(allow);
  EXPECT_FALSE(checkNow);
  EXPECT_EQ(StoredDay(), ZNXToday());

  // Ticked: checked again only on another day.
  WriteCheckSettings(true);
  ReadCheckSettings(allow, checkNow, readable);
  EXPECT_TRUE(readable && allow && !checkNow);
  // Moves the stored day back by one, which alone turns checkNow from false to true.
  SetSettings(true, ZNXToday() - 1);
  ReadCheckSettings(allow, checkNow, readable);
  EXPECT_TRUE(readable && allow && checkNow);
}

// Writes through one store and reads through a second one on the same file, so the values can only
// have come from the file.
TEST(UpdateCheckSettings, TheDailyRuleIsKeptInTheSettingsFile) {
  inet_test::TTempFolder folder;
  const std::string file = folder.Path() + "/zentrio/registry";
  {
    auto store = std::make_shared<win::TRegistryStore>(file);
    // The call returns the store used until now. It must be put back, or later tests would write
    // to this temporary file.
    auto saved = win::SetRegistryStore(store);
    WriteCheckSettings(true);
    win::SetRegistryStore(saved);
  }
  // Another process's view: a store that reads the file afresh.
  auto store = std::make_shared<win::TRegistryStore>(file);
  auto saved = win::SetRegistryStore(store);
  bool allow = false, checkNow = true, readable = false;
  ReadCheckSettings(allow, checkNow, readable);
  win::SetRegistryStore(saved);
  EXPECT_TRUE(readable);
  EXPECT_TRUE(allow);
  EXPECT_FALSE(checkNow);
  // The shared pointer keeps the store usable after it has been swapped out.
  const auto day = store->GetValue(std::string("HKEY_CURRENT_USER\\") + cZNXSettingsKey, cZNXCheckUpdateDate);
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->Type, win::REG_DWORD);
  EXPECT_EQ(static_cast<int32_t>(day->Dword), ZNXToday());
}

// Valid addresses come first and bring the count of runs to two. The refused ones must then leave
// it there.
TEST_F(UpdateCheck, DownloadButtonsOpenOnlyWebAddresses) {
  TOpenerRecorder opener;
  FServer.Put("update.ini", kNewer);
  CheckForNewZNXVersion(true);
  TfrmZNXVersionCheck* form = Forms().at(0);
  ASSERT_TRUE(Idle(form));
  ASSERT_TRUE(form->btnDownloadVCL->GetVisible());
  form->btnDownloadVCL->Click();
  ASSERT_TRUE(PumpUntil([&] { return opener.Runs().size() == 1; }, 20000));
  EXPECT_EQ(opener.Runs()[0].at(1), "https://example.invalid/vcl");
  form->btnForum->Click();
  ASSERT_TRUE(PumpUntil([&] { return opener.Runs().size() == 2; }, 20000));
  // An address the shell refuses: nothing starts.
  form->FURLVCL = "https://example.invalid/a b";
  form->btnDownloadVCL->Click();
  form->FURLVCL = "https://example.invalid/a\nb";
  form->btnDownloadVCL->Click();
  PumpFor(300);
  EXPECT_EQ(opener.Runs().size(), 2u);
  CloseAll();
}

// The same failure that gives a message in a forced check stays silent here, even though the user
// clicks the button: what counts is how the form was made.
TEST_F(UpdateCheck, AFirstStartFormReportsAFailedCheckByNothing) {
  inet_test::TClosedPort closed;
  SetUpdateURL("http://127.0.0.1:" + std::to_string(closed.Port()) + "/zentrio.ini");
  CheckForNewZNXVersion(false);  // no settings: shown, not fetched
  TfrmZNXVersionCheck* form = Forms().at(0);
  ASSERT_TRUE(form->GetVisible());
  form->btnCheck->Click();
  EXPECT_FALSE(form->btnClose->GetEnabled());
  ASSERT_TRUE(Idle(form));
  EXPECT_TRUE(FBoxes.Shown.empty());
  EXPECT_TRUE(form->btnCheck->GetEnabled());
  EXPECT_EQ(form->btnCheck->GetCaption(), "Check for update");
  CloseAll();
}

TEST_F(UpdateCheck, UnloadingEndsAFetchThatWaitsForTheServer) {
  // Long enough that a fetch left to its time-out would clearly miss the limit of 20 seconds
  // below.
  ZNXSetUpdateTimeouts(60000, 60000);
  SetUpdateURL(FServer.Url("/stall"));
  CheckForNewZNXVersion(true);
  // Waits until the server has the request, so the module is ended while the fetch is really
  // waiting for an answer and not before it began.
  ASSERT_TRUE(PumpUntil([&] {
    for (const std::string& r : FServer.Requests())
      if (r.find("/stall") != std::string::npos) return true;
    return false;
  }));
  const auto start = std::chrono::steady_clock::now();
  ZNUUpdateFrmFinalization();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ZNXUpdateThreadCount(), 0);
  EXPECT_EQ(ZNXUpdateFormCount(), 0);
  EXPECT_LT(took, std::chrono::seconds(20));  // not the minute of the time-outs
  // TearDown ends the module once more and expects it to be started.
  ZNUUpdateFrmInitialization();
}

TEST_F(UpdateCheck, DownloadToStreamFetchesTheWholeBody) {
  std::string body;
  // The changing letters make a lost or misplaced piece of the body visible, which a single
  // repeated letter would not.
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  FServer.Put("big.txt", body);
  vcl::TMemoryStream stream;
  ASSERT_TRUE(DownloadToStream(FServer.Url("/file/big.txt"), &stream));
  // Fatal on a wrong size, because the next line reads 5000 bytes from the stream's memory.
  ASSERT_EQ(stream.GetSize(), 5000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5000), body);
  std::string text;
  // A file the server does not have gives false and leaves the text empty, so an error page is not
  // taken for content.
  EXPECT_FALSE(DownloadText(FServer.Url("/file/none.txt"), text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(DownloadText("ftp://127.0.0.1/zentrio.ini", text));
}

}  // namespace
