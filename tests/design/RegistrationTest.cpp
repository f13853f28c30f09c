// The design-time package in the IDE host: what it registers, its editor, its Help item, its
// splash entry, and that unloading leaves nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "design/DesignTestSupport.h"
#include "design/ZNUDsgn.h"
#include "design/ZNUUpdateFrm.h"
#include "platform/ide/Host.h"
#include "platform/vcl/Registry.h"

namespace {

using design_test::TMemoryRegistry;
using design_test::TMessageBoxes;
using design_test::TOpenerRecorder;

// The palette page, the classes grouped with TControl and the classes with the component editor,
// each in its order.
const std::vector<std::string> kPalette = {
    "TZNCamera",       "TZNCamView",   "TZNCamControl",   "TZNCamMultiView", "TZNCamSender",
    "TZNCamReceiver",  "TZNMicrophone", "TZNMicrophoneView", "TZNMediaServer", "TZNTrafficMeter",
    "TZNAudioPlayer",  "TZNWebCamDialog", "TZNCamRecorder", "TZNCamSound"};
// TZNCamSound is on the palette and has the editor but is missing here. The base classes, such as
// TZNMediaSource and TCustomZNSender, are here and not on the palette.
const std::vector<std::string> kGrouped = {
    "TZNMediaSource",      "TZNVideoSource",   "TZNAudioSource",       "TZNCamera",
    "TCustomZNSender",     "TZNCamSender",     "TCustomZNReceiver",    "TZNCamReceiver",
    "TCustomZNMicrophone", "TCustomZNMicrophonePlatform", "TZNWebCamDialog", "TZNMicrophone",
    "TZNMediaServer",      "TCustomZNAudioOutput", "TCustomZNAudioPlayer", "TZNAudioPlayer",
    "TZNCamRecorder",      "TZNCamView",       "TZNCamControl",        "TZNCamMultiView",
    "TZNAudioViewer",      "TZNMicrophoneView", "TZNTrafficMeter"};
// Holds the palette's classes except TZNMicrophoneView, in an order of its own. The second test
// relies on that exception.
const std::vector<std::string> kEdited = {
    "TZNCamera",      "TZNCamView",     "TZNCamMultiView", "TZNCamSender",  "TZNCamReceiver",
    "TZNMediaServer", "TZNMicrophone",  "TZNTrafficMeter", "TZNAudioPlayer", "TZNCamRecorder",
    "TZNCamControl",  "TZNCamSound",    "TZNWebCamDialog"};
std::string Upper(std::string s) {
  // The cast to unsigned char matters because toupper has no defined result for a negative char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Loads the package anew for each test and unloads it afterwards. FPackage doubles as the sign
// that an unload is still due, so a test that unloads the package itself must set it to null.
class DesignPackage : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    FPackage = FHost.LoadPackage(ZENTRIO_DESIGN_PACKAGE, &error);
    // A fatal failure here skips the test's body, but TearDown still runs, which is one reason for
    // its null check.
    ASSERT_NE(FPackage, nullptr) << error;
  }
  void TearDown() override {
    if (FPackage) {
      EXPECT_TRUE(FHost.UnloadPackage(FPackage));
    }
  }
  // Declared before FHost, so it is built first and destroyed last: the package finds an empty
  // registry when it loads and still has it while the host goes away.
  TMemoryRegistry FRegistry;  // first start: no settings
  ide::TIDEHost FHost;
  ide::TIDEHost::TPackage* FPackage = nullptr;
};

// Reads the host's lists after one load, then unloads within the test, so that the module log can
// be compared from the first start to the last end.
TEST_F(DesignPackage, RegistersTheClassesGroupsEditorsMenuItemAndSplashEntry) {
  std::vector<std::string> palette, grouped, edited;
  for (const auto& p : FHost.GetPalette()) {
    EXPECT_EQ(p.Page, "Zentrio");
    palette.push_back(p.ClassName);
    // Its pictures, found by the class's name in capitals.
    EXPECT_EQ(p.Bitmap24.Width, 24) << p.ClassName;
    EXPECT_EQ(p.Bitmap16.Width, 16) << p.ClassName;
    // The recorder's 24-pixel picture has 24 bits per pixel, while the other classes' pictures
    // have 8.
    const bool deep = Upper(p.ClassName) == "TZNCAMRECORDER";
    EXPECT_EQ(p.Bitmap24.BitsPerPixel, deep ? 24 : 8) << p.ClassName;
  }
  for (const auto& g : FHost.GetGroups()) {
    EXPECT_EQ(g.GroupClassName, "TControl");
    grouped.push_back(g.ClassName);
  }
  for (const auto& e : FHost.GetEditors()) {
    EXPECT_EQ(e.EditorClassName, "TZNXEditor");
    edited.push_back(e.ClassName);
  }
  // Whole vectors are compared, so a missing, extra, repeated or reordered registration fails.
  EXPECT_EQ(palette, kPalette);
  EXPECT_EQ(grouped, kGrouped);
  EXPECT_EQ(edited, kEdited);

  // The Help item is a child of the IDE's third-party help entry.
  ide::TMenuItem* third = FHost.GetMainMenu()->FindByName("HelpThirdPartyMenuItem");
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(third->Count(), 1);
  auto* item = dynamic_cast<TZNXHelpMenuItem*>(third->Items(0));
  ASSERT_NE(item, nullptr);
  // The global must point to the very item that hangs in the menu. After the unload it must be
  // null again, or it would point to a freed item.
  EXPECT_EQ(item, ZNXHelpMenuItem);
  EXPECT_EQ(item->Name, "ZentrioHelpMenuItem");
  EXPECT_EQ(item->Caption, "Zentrio Help");
  EXPECT_EQ(item->ImageIndex, 16);
  EXPECT_EQ(item->HelpID, "Zentrio Help");

  const auto splash = FHost.GetSplashEntries();
  ASSERT_EQ(splash.size(), 1u);
  EXPECT_EQ(splash[0].Caption, "Zentrio VCL v11.2");
  EXPECT_EQ(splash[0].Bitmap.Width, 24);
  EXPECT_EQ(splash[0].Bitmap.Height, 24);
  EXPECT_EQ(splash[0].Bitmap.BitsPerPixel, 24);
  EXPECT_EQ(FHost.GetDemandLoadState(FPackage), ide::dlDisable);
  EXPECT_NE(FHost.GetDescription(FPackage).find("Zentrio"), std::string::npos);

  // A first start (no settings): the check's form shows without fetching.
  EXPECT_EQ(ZNXUpdateFormCount(), 1);
  EXPECT_EQ(ZNXUpdateThreadCount(), 0);

  ASSERT_TRUE(FHost.UnloadPackage(FPackage));
  // Without this, TearDown would unload the same package a second time.
  FPackage = nullptr;
  // The modules start in their order, register after all have started, and end in reverse.
  EXPECT_EQ(FHost.GetModuleLog(),
            (std::vector<std::string>{"start ZNUUpdateFrm", "start ZNUReg", "start ZNUDsgn", "start ZNUDsgnSplash",
                                      "register ZNUReg", "register ZNUDsgn", "register ZNUDsgnSplash",
                                      "end ZNUDsgnSplash", "end ZNUDsgn", "end ZNUReg", "end ZNUUpdateFrm"}));
  EXPECT_TRUE(FHost.Empty());
  EXPECT_TRUE(FHost.GetLeftMenuItems().empty());
  EXPECT_EQ(ZNXHelpMenuItem, nullptr);
  EXPECT_EQ(ZNXUpdateFormCount(), 0);
}

// Compares the editor of a class in kEdited with that of the one palette class left out of it.
TEST_F(DesignPackage, TheEditorHasOneVerbAndTheViewOfTheMicrophoneNone) {
  vcl::TComponent* camera = FHost.CreateComponent("TZNCamera", nullptr);
  ASSERT_NE(camera, nullptr);
  // Loading the package has already made a form, so the count is compared with this value and not
  // with zero.
  const int formsBefore = ZNXUpdateFormCount();
  {
    // The inner block destroys the editor before the component it was made for is deleted.
    auto editor = FHost.GetComponentEditor(camera);
    ASSERT_NE(dynamic_cast<TZNXEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->GetVerbCount(), 1);
    EXPECT_EQ(editor->GetVerb(0), "Check for Zentrio update");
    // An index past the only verb gives an empty string, and running it below has no effect.
    EXPECT_EQ(editor->GetVerb(1), "");
    editor->ExecuteVerb(1);  // nothing
    editor->Edit();          // the default event, not the check
    EXPECT_EQ(ZNXUpdateFormCount(), formsBefore);
    // Exactly one request proves that Edit made it and that ExecuteVerb(1) added none.
    ASSERT_EQ(FHost.GetDefaultEventRequests().size(), 1u);
    EXPECT_EQ(FHost.GetDefaultEventRequests()[0], camera);
  }
  delete camera;

  vcl::TComponent* view = FHost.CreateComponent("TZNMicrophoneView", nullptr);
  ASSERT_NE(view, nullptr);
  {
    // The view still gets an editor object, which is used below, but of another class and with no
    // verbs.
    auto editor = FHost.GetComponentEditor(view);
    EXPECT_EQ(dynamic_cast<TZNXEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->GetVerbCount(), 0);
  }
  delete view;
  // Base classes are grouped but not on the palette: the designer makes none of them.
  EXPECT_EQ(FHost.CreateComponent("TZNMediaSource", nullptr), nullptr);
}

// Clicks the item once for each state of the registered path. A missing or empty path gives the
// message. A path to a missing file or to a script gives neither a message nor a start, and only
// the existing .chm file is opened.
TEST_F(DesignPackage, TheHelpItemOpensOnlyARegisteredHelpFile) {
  TOpenerRecorder opener;
  const std::string folder = opener.Folder() + "/help";
  std::filesystem::create_directory(folder);
  const std::string chm = folder + "/Zentrio.chm";
  std::ofstream(chm) << "help";
  const std::string script = folder + "/Zentrio.sh";
  std::ofstream(script) << "#!/bin/sh\n";
  struct TCase {
    const char* Name;
    bool HasValue;
    std::string Path;
    bool Message;  // "Cannot find a location of Zentrio Help"
    bool Opens;
  };
  const TCase cases[] = {
      {"no key", false, "", true, false},
      {"empty value", true, "", true, false},
      {"missing file", true, folder + "/missing.chm", false, false},
      {"not a help file", true, script, false, false},
      {"help file", true, chm, false, true},
  };
  ASSERT_NE(ZNXHelpMenuItem, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the value of the case before, so that "no key" really has none and no path carries
    // over.
    FRegistry->DeleteKey(std::string("HKEY_CURRENT_USER\\") + cZNXHelpFilesKey);
    if (c.HasValue) {
      vcl::TRegistry reg;
      ASSERT_TRUE(reg.OpenKey(cZNXHelpFilesKey, true));
      reg.WriteString("Zentrio Help", c.Path);
    }
    // The recorder keeps its runs across the cases, so each case looks only for growth from this
    // count.
    const size_t runsBefore = opener.Runs().size();
    TMessageBoxes boxes;
    ZNXHelpMenuItem->Click();
    if (c.Message) {
      ASSERT_EQ(boxes.Shown.size(), 1u);
      EXPECT_EQ(boxes.Shown[0], "Help: Cannot find a location of Zentrio Help");
    } else {
      EXPECT_TRUE(boxes.Shown.empty());
    }
    if (c.Opens) {
      // The start is seen only after a while, hence the pumping with a limit of 20 seconds.
      ASSERT_TRUE(PumpUntil([&] { return opener.Runs().size() == runsBefore + 1; }, 20000));
      const auto run = opener.Runs().back();
      ASSERT_EQ(run.size(), 2u);
      EXPECT_EQ(run[0], folder);  // the file's own folder
      EXPECT_EQ(run[1], chm);
    } else {
      // A short wait gives an unwanted start the time to show up before the count is compared.
      PumpFor(100);
      EXPECT_EQ(opener.Runs().size(), runsBefore);
    }
  }
}

// Calls the module's start and end directly, without the fixture, so no host provides the IDE
// services. The end must also cope with an item that was never made.
TEST(DesignPackageWithoutIDE, MakesNoHelpItem) {
  ASSERT_EQ(ide::BorlandIDEServices, nullptr);
  ZNUDsgnInitialization();
  EXPECT_EQ(ZNXHelpMenuItem, nullptr);
  ZNUDsgnFinalization();
}

}  // namespace
