// The settings model on its own: users, network and clock rules, the Wi-Fi tree, mail, alarm
// tables, pan/tilt reads, the root's texts and copies. No camera answers here: a camera without an
// interface, or objects without a camera.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"

namespace {

using camtest::TFakeCamera;

// A camera whose reports are recorded; no interface is installed, so nothing can be sent.
class ModelFixture : public testing::Test {
 protected:
  // The handler keeps only the status, so a test reads the number and order of reports from one
  // vector. Throughout these tests 0 is a success and 1 a failure, and a setter that stays silent
  // adds no entry.
  void SetUp() override {
    Cam->OnSetProperty = [this](vcl::TObject*, int32_t Status) { Statuses.push_back(Status); };
  }
  TZNCameraParameters* Root() { return Cam->GetParameters(); }
  std::unique_ptr<TFakeCamera> Cam = std::make_unique<TFakeCamera>();
  std::vector<int> Statuses;
};

// ---- Users ---------------------------------------------------------------------------------

struct THookLog {
  std::vector<std::string> Calls;
  // Each hook turns its sender into one line of text, so a single vector comparison checks the
  // kind, the order and the values of the calls together.
  void Connect(TZNCamUserCollection& Users) {
    Users.OnAppend = [this](vcl::TObject* S) { Calls.push_back("add " + Name(S)); };
    // The old pair stands before the arrow. It can be read here because the old values are brought
    // up to date only after this hook returns: the line reads guest/pw1 -> guest/pw2, and straight
    // afterwards the old password is pw2.
    Users.OnModify = [this](vcl::TObject* S) {
      auto* u = static_cast<TZNCamUser*>(S);
      Calls.push_back("modify " + u->GetOldUserName() + "/" + u->GetOldPassword() + " -> " + u->GetUserName() + "/" +
                      u->GetPassword());
    };
    // Reading the index inside the hook gives the item's last position, as the item leaves the
    // list only afterwards.
    Users.OnRemove = [this](vcl::TObject* S) {
      Calls.push_back("remove " + Name(S) + " at " + std::to_string(static_cast<TZNCamUser*>(S)->GetIndex()));
    };
  }
  static std::string Name(vcl::TObject* S) {
    auto* u = static_cast<TZNCamUser*>(S);
    return u->GetUserName() + "/" + u->GetPassword();
  }
};

// New accounts are named by position, User0, User1, User2, and start without a password.
TEST(CameraUsers, DefaultNamesOldValuesAndHooks) {
  TZNCamUserCollection users(nullptr);
  THookLog log;
  log.Connect(users);
  users.Add();
  users.Add();
  auto* third = static_cast<TZNCamUser*>(users.Add());
  EXPECT_EQ(third->GetUserName(), "User2");
  EXPECT_EQ(third->GetAccess(), uaNone);
  // Accounts without a password are not created on the camera: the add waits for one.
  EXPECT_TRUE(log.Calls.empty());
  // The name alone announces nothing while the password is empty. The password that follows
  // releases one add carrying both final values, so the interim state User2 with no password never
  // reaches the hook.
  third->SetUserName("guest");
  third->SetPassword("pw1");
  EXPECT_EQ(log.Calls, std::vector<std::string>{"add guest/pw1"});
  log.Calls.clear();
  third->SetPassword("pw2");
  EXPECT_EQ(log.Calls, std::vector<std::string>{"modify guest/pw1 -> guest/pw2"});
  EXPECT_EQ(third->GetOldPassword(), "pw2");
  third->SetPassword("pw2");
  EXPECT_EQ(log.Calls.size(), 1u) << "an unchanged value fires nothing";
  // Inside an update nothing fires and the old values follow.
  log.Calls.clear();
  // The access level does change here, from uaNone to uaAdmin, so outside the update this line
  // would have counted as a modification.
  users.BeginUpdate();
  third->SetAccess(uaAdmin);
  users.EndUpdate();
  EXPECT_TRUE(log.Calls.empty());
  EXPECT_EQ(third->GetOldAccess(), uaAdmin);
  // Removing: the hook sees the item still in the list; never-announced accounts go silently.
  users.Delete(2);
  // This account never had a password and so was never announced; its removal leaves the log at
  // the single line of guest. Deleting index 2 before index 0 keeps both indexes valid.
  users.Delete(0);
  EXPECT_EQ(log.Calls, std::vector<std::string>{"remove guest/pw2 at 2"});
}

TEST(CameraUsers, AddUserSetsValuesDirectlyAndAnnouncesAnAccountWithAPassword) {
  TZNCamUserCollection users(nullptr);
  THookLog log;
  log.Connect(users);
  TZNCamUser* u = users.AddUser("Admin", "s3cret", uaAdmin);
  // AddUser starts from an ordinary new item, so the default name User0 stays behind as the old
  // name even though the add has been announced.
  EXPECT_EQ(u->GetOldUserName(), "User0");
  EXPECT_EQ(u->GetUserName(), "Admin");
  EXPECT_EQ(log.Calls, std::vector<std::string>{"add Admin/s3cret"});
  users.AddUser("nopass", "", uaVisitor);
  EXPECT_EQ(log.Calls.size(), 1u);
  // The search returns the position, tells upper from lower case and gives -1 when no name
  // matches.
  EXPECT_EQ(users.FindUser("Admin"), 0);
  EXPECT_EQ(users.FindUser("admin"), -1);
  EXPECT_EQ(users.FindUser("nopass"), 1);
  // A string list takes one line per account, the user name without the password.
  vcl::TStringList names;
  names.Assign(&users);
  EXPECT_EQ(names.GetText(), "Admin\nnopass\n");
  // A reader's fill: inside an update, no hook at all.
  log.Calls.clear();
  {
    // Clear would remove the announced Admin and AddUser would announce cam, as both have
    // passwords. The scope covers both steps and ends at the closing brace, so the log is checked
    // after the update is over.
    vcl::TUpdateScope<vcl::TCollection> update(&users);
    users.Clear();
    users.AddUser("cam", "pw", uaOperator);
  }
  EXPECT_TRUE(log.Calls.empty());
  // The account counts as one the camera already has. With an add still pending, a later change to
  // it would be announced as a new account.
  EXPECT_FALSE(users.GetItems(0)->IsAddPending());
  // Assign copies the values and makes them the old ones.
  TZNCamUser copy(nullptr);
  copy.Assign(users.GetItems(0));
  EXPECT_EQ(copy.GetOldUserName(), "cam");
  EXPECT_EQ(copy.GetOldAccess(), uaOperator);
}

// ---- Network and clock ---------------------------------------------------------------------

TEST(CameraNetwork, AddressAndDhcpFollowEachOther) {
  TZNCamNetworkProperties n(nullptr);
  EXPECT_EQ(n.GetIPAddr(), "192.168.0.1");
  EXPECT_EQ(n.GetSubnetMask(), "255.255.255.0");
  EXPECT_EQ(n.GetHttpPort(), "80");
  n.SetIPAddr("");
  EXPECT_TRUE(n.GetDynamicIP());
  n.SetDynamicIP(false);
  EXPECT_EQ(n.GetIPAddr(), "192.168.0.1");
  n.SetIPAddr("10.0.0.3");
  n.SetDynamicIP(true);
  EXPECT_EQ(n.GetIPAddr(), "10.0.0.3");
  TZNCamNetworkProperties copy(nullptr);
  copy.Assign(&n);
  EXPECT_TRUE(copy.GetDynamicIP());
  EXPECT_EQ(copy.GetIPAddr(), "10.0.0.3");
}

TEST(CameraClock, SecondsAndTimeZones) {
  TZNDateTimeParameter d(nullptr);
  // Seconds are counted from 30 December 1899, day zero of TDateTime. 1 January 1970 is day 25569,
  // and 25569 * 86400 = 2209161600.
  EXPECT_EQ(d.GetSec1970(), 2209161600);
  // Until the camera's clock is read, Now is 1 January 1970 plus the time since construction.
  EXPECT_NEAR(d.GetNow(), vcl::EncodeDate(1970, 1, 1), 1.0 / 86400 * 5);
  struct TZone {
    int32_t Seconds;
    const char* Text;
  };
  // The zone is held in seconds with the sign opposite to the text, and the text has whole hours
  // only, cut towards zero. So -10800 / 3600 = -3 becomes GMT 3, while half an hour on either side
  // gives GMT 0.
  for (const TZone z : {TZone{-10800, "GMT 3"}, TZone{18000, "GMT -5"}, TZone{1800, "GMT 0"}, TZone{0, "GMT 0"},
                        TZone{-1800, "GMT 0"}, TZone{3600 * 12, "GMT -12"}}) {
    d.DoSetTimeZone(z.Seconds);
    EXPECT_EQ(d.GetTimeZoneStr(), z.Text) << z.Seconds;
  }
  // The round trip holds to the second, past 2036 and 2106 too.
  for (const vcl::TDateTime t :
       {vcl::EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), vcl::EncodeDateTime(1970, 1, 1, 0, 0, 1, 0),
        vcl::EncodeDateTime(2036, 2, 7, 6, 28, 16, 0), vcl::EncodeDateTime(2106, 2, 7, 6, 28, 17, 0),
        vcl::EncodeDateTime(2400, 12, 31, 23, 59, 59, 0), vcl::EncodeDateTime(1850, 6, 1, 12, 0, 0, 0)}) {
    // The list covers the zero point, a date before it with a negative count, and dates whose
    // counts do not fit in 32 bits. The tolerance of 1e-9 day is under a tenth of a millisecond.
    const int64_t s = TZNDateTimeParameter::ConvertDateTimeToSec(t);
    EXPECT_NEAR(TZNDateTimeParameter::SecondToTime(s), t, 1e-9) << s;
  }
  // 4294967296 is 2 to the power of 32, so this moment lies exactly that many seconds after 1970.
  // A count squeezed through 32 bits would fall back to 1970 here.
  EXPECT_EQ(TZNDateTimeParameter::ConvertDateTimeToSec(vcl::EncodeDateTime(2106, 2, 7, 6, 28, 16, 0)),
            2209161600LL + 4294967296LL);
  // Milliseconds are dropped, not rounded: 12:00:00.999 still counts as 12:00:00.
  EXPECT_EQ(TZNDateTimeParameter::ConvertDateTimeToSec(vcl::EncodeDateTime(2000, 1, 1, 12, 0, 0, 999)),
            TZNDateTimeParameter::ConvertDateTimeToSec(vcl::EncodeDateTime(2000, 1, 1, 12, 0, 0, 0)));
  // The camera's clock runs on from what was read.
  d.DoSetNowCam(vcl::EncodeDate(2030, 1, 1), vcl::Now());
  EXPECT_NEAR(d.GetNow(), vcl::EncodeDate(2030, 1, 1), 1.0 / 86400 * 5);
}

// ---- Wi-Fi -------------------------------------------------------------------------------

TEST_F(ModelFixture, ConnectionIndexIsClampedToTheList) {
  TZNWirelessLan* w = Root()->GetWirelessLan();
  // The setter brings any index into the list: 4 becomes -1 with no networks, and with three
  // networks 7 becomes 2 and -5 becomes 0.
  w->SetCurrentConnectionIndex(4);
  EXPECT_EQ(w->GetCurrentConnectionIndex(), -1) << "no networks";
  {
    // Without the lock each Add would try to write the group and put a report of its own into
    // Statuses, which is compared at the end with exactly three entries, one per index set through
    // the setter.
    TZNCommandLockGuard lock(Cam.get());
    for (int i = 0; i < 3; ++i) w->GetNetworks()->Add();
  }
  w->SetCurrentConnectionIndex(7);
  EXPECT_EQ(w->GetCurrentConnectionIndex(), 2);
  w->SetCurrentConnectionIndex(-5);
  EXPECT_EQ(w->GetCurrentConnectionIndex(), 0);
  EXPECT_EQ(w->GetCurrentConnection(), w->GetNetworks()->GetItems(0));
  // This setter neither clamps nor reports. It stores 9 as given, and since the list is not empty
  // the lookup yields null instead of adding a network.
  w->DoSetCurrentConnectionIndex(9);
  EXPECT_EQ(w->GetCurrentConnection(), nullptr);
  w->Clear();
  // After Clear the index is 0, not the -1 that the clamping setter gives for an empty list.
  EXPECT_EQ(w->GetCurrentConnectionIndex(), 0);
  EXPECT_EQ(w->GetNetworks()->Count(), 0);
  EXPECT_FALSE(w->GetIsUsed());
  // Writes that found no interface reported failure; the clear and the list changes nothing.
  EXPECT_EQ(Statuses, (std::vector<int>{1, 1, 1}));
}

TEST_F(ModelFixture, CurrentConnectionOfAnEmptyListAddsOneAndSendsNothing) {
  // With the vendor in place a write could be sent, so empty statuses and no running threads show
  // that none was attempted.
  camtest::TFakeVendor vendor;
  TZNWirelessLan* w = Root()->GetWirelessLan();
  // This getter changes the model: on an empty list it adds a default network and makes it
  // current.
  TZNWirelessNetworkItem* item = w->GetCurrentConnection();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetSSID(), "SSID0");
  EXPECT_EQ(w->GetCurrentConnectionIndex(), 0);
  // A lock left behind by the getter would silence later setters.
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_TRUE(Statuses.empty());
  EXPECT_FALSE(Cam->HasRunningThreads());
  TZNWirelessLan free(nullptr);
  EXPECT_EQ(free.GetCurrentConnection(), nullptr) << "without a parent";
}

TEST_F(ModelFixture, ItemsOutsideAListReportNothing) {
  TZNWirelessNetworkItem loose(nullptr);
  auto* key = static_cast<TZNWEPKey*>(loose.GetWEP()->GetKeys()->Add());
  EXPECT_EQ(key->GetKey(), "Key0");
  // Setting the same text twice takes the setter through both branches, changed and unchanged.
  // Inside a camera the unchanged branch reports success; without an owner neither has anyone to
  // report to.
  key->SetKey("changed");
  key->SetKey("changed");
  EXPECT_EQ(key->GetKey(), "changed");
  loose.GetWPA()->SetShareKey("x");
  EXPECT_TRUE(Statuses.empty());
  TZNMailAuthentication auth(nullptr);
  auth.SetSMTPUser("u");
  EXPECT_EQ(auth.GetSMTPUser(), "u");
  EXPECT_TRUE(Statuses.empty());
}

TEST(CameraWiFi, AssigningANetworkCopiesKeysAndKeepsScanValues) {
  // A list without a parent can be filled freely, with no command lock, as it has no camera to
  // write to.
  TZNWirelessNetworkCollection list(nullptr);
  auto* a = static_cast<TZNWirelessNetworkItem*>(list.Add());
  auto* b = static_cast<TZNWirelessNetworkItem*>(list.Add());
  a->Init("office", znetWEP, znntInfra, "00:11:22:33:44:55", 80);
  a->GetWEP()->Init(znaeShareKey, znefAscii, 2);
  a->GetWEP()->GetKeys()->AddKey("abcde", zneb64bits);
  a->GetWEP()->GetKeys()->AddKey("0123456789abc", zneb128bits);
  a->GetWPA()->Init("psk");
  // The target differs from the source in each of these values, so the checks can tell a copied
  // value from a kept one.
  b->Init("scan", znetNone, znntAdhoc, "66:77:88:99:AA:BB", 40);
  // The settings and the keys are copied, but MAC address and quality stay as the scan found them:
  // quality remains 40, not 80.
  b->Assign(a);
  EXPECT_EQ(b->GetSSID(), "office");
  EXPECT_EQ(b->GetEncryption(), znetWEP);
  EXPECT_EQ(b->GetNetworkType(), znntInfra);
  EXPECT_EQ(b->GetWEP()->GetDefaultTXKey(), 2);
  ASSERT_EQ(b->GetWEP()->GetKeys()->Count(), 2);
  EXPECT_EQ(b->GetWEP()->GetKeys()->GetItems(1)->GetKey(), "0123456789abc");
  EXPECT_EQ(b->GetWEP()->GetKeys()->GetItems(1)->GetKeyBits(), zneb128bits);
  EXPECT_EQ(b->GetWPA()->GetShareKey(), "psk");
  EXPECT_EQ(b->GetMac(), "66:77:88:99:AA:BB");
  EXPECT_EQ(b->GetQuality(), 40);
  vcl::TStringList ssids, keys;
  ssids.Assign(&list);
  keys.Assign(b->GetWEP()->GetKeys());
  EXPECT_EQ(ssids.GetText(), "office\noffice\n");
  EXPECT_EQ(keys.GetText(), "abcde\n0123456789abc\n");
  TZNWirelessNetworkItem fresh(nullptr);
  EXPECT_EQ(fresh.GetQuality(), -1);
  EXPECT_EQ(fresh.GetWEP()->GetDefaultTXKey(), 1);
}

// ---- Mail ----------------------------------------------------------------------------------

TEST_F(ModelFixture, MailNullAssignmentsAndUnchangedValuesReportSuccess) {
  TZNMailService* m = Root()->GetMailService();
  EXPECT_EQ(m->GetSMTPPort(), "25");
  // A real write would report 1, as no interface is installed. The three zeros therefore show that
  // assigning null, or the value already held, ends before any write is tried.
  m->SetAuthentication(nullptr);
  m->SetReceivers(nullptr);
  m->GetAuthentication()->SetSMTPPassword(m->GetAuthentication()->GetSMTPPassword());
  EXPECT_EQ(Statuses, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Root()->GetFtpService()->GetPort(), "21");
  EXPECT_EQ(Root()->GetFtpService()->GetMode(), ftpmPASV);
}

// ---- Alarm ---------------------------------------------------------------------------------

TEST_F(ModelFixture, AlarmTablesTakeOnlyCellsInside) {
  TZNAlarmService* a = Root()->GetAlarmService();
  // An untouched area cell holds -1, while an untouched scheduler cell holds 0. Both differ in
  // range too: areas run from 0 to 9 both ways, hours from 0 to 23 and days from 1 to 7.
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) ASSERT_EQ(a->GetArea(x, y), -1);
  for (int h = 0; h < 24; ++h)
    for (int d = 1; d <= 7; ++d) ASSERT_EQ(a->GetScheduler(h, d), 0);
  EXPECT_FALSE(a->IsSchedulerSet());
  EXPECT_EQ(a->GetRecordSec(), 30);
  EXPECT_EQ(a->GetMotionDetectSensitivity(), 5);
  EXPECT_EQ(a->GetSchedulerSaveLocation(), znxslNotUse);
  a->DoSetScheduler(2, 3, 9);
  EXPECT_EQ(a->GetScheduler(26, 3), 9) << "the hour is taken modulo 24";
  EXPECT_TRUE(a->IsSchedulerSet());
  a->DoSetArea(3, 4, 0);
  // Area cells are laid out as x * 10 + y, so cell (3, 4) is element 3 * 10 + 4 = 34.
  EXPECT_EQ(a->AreaData[34], 0);
  struct TCell {
    int32_t A, B;
    bool Scheduler;
  };
  // Outside the tables: reads give 0, writes store nothing and report failure.
  for (const TCell c : {TCell{5, 0, true}, TCell{5, 8, true}, TCell{-1, 3, true}, TCell{-25, 3, true},
                        TCell{10, 0, false}, TCell{0, 10, false}, TCell{-1, 0, false}}) {
    Statuses.clear();
    // Whole tables are compared, so a bad index that landed in some other cell would show up as
    // well.
    const auto data = a->SchedulerData;
    const auto area = a->AreaData;
    if (c.Scheduler) {
      // Only writes past the last hour wrap. A negative hour such as -1 or -25 is refused, and so
      // are days 0 and 8. The read adds no report; the single failure comes from the write.
      EXPECT_EQ(a->GetScheduler(c.A, c.B), 0);
      a->SetScheduler(c.A, c.B, 1);
    } else {
      EXPECT_EQ(a->GetArea(c.A, c.B), 0);
      a->SetArea(c.A, c.B, 5);
    }
    EXPECT_EQ(Statuses, std::vector<int>{1}) << c.A << "," << c.B;
    EXPECT_EQ(a->SchedulerData, data);
    EXPECT_EQ(a->AreaData, area);
  }
  TZNAlarmService copy(nullptr);
  copy.Assign(a);
  EXPECT_EQ(copy.GetScheduler(2, 3), 9);
  EXPECT_EQ(copy.GetArea(3, 4), 0);
  EXPECT_EQ(copy.GetArea(0, 0), -1);
}

// ---- Pan/tilt reads ------------------------------------------------------------------------

int gLedReads = 0;
bool ReadLed(IZNCamera*, bool& Aborted) {
  Aborted = false;
  ++gLedReads;
  return true;
}

TEST_F(ModelFixture, PtzReadsTheLedOnlyAfterTheMovement) {
  // The interface is registered by address, so the table is static and stays valid beyond this
  // block. It offers a reader for the LED group alone and null for the movement group.
  static const TZNCamAPIInterface ledOnly = [] {
    TZNCamAPIInterface t;
    t.GetGetFunc = [](IZNCamera*, TZNCamPropertyGroup G) -> TZNCamAPIGetFunction {
      return G == zncpPTZSettingsLed ? &ReadLed : nullptr;
    };
    return t;
  }();
  // The registry is shared between tests, so the earlier interface is kept and put back at the
  // end.
  const TZNCamAPIInterface* previous = TZNIPCameraAPI::RegisterInterface(zncatFoscam_ver1, &ledOnly);
  gLedReads = 0;
  // The movement is read first. As it has no reader, the whole read fails and the LED reader,
  // which would have succeeded, is not called.
  EXPECT_FALSE(Root()->GetPTZSettings()->GetProperties());
  EXPECT_EQ(gLedReads, 0);
  TZNIPCameraAPI::RegisterInterface(zncatFoscam_ver1, previous);
}

// ---- The root ------------------------------------------------------------------------------

TEST(CameraParameters, WithoutACamera) {
  TZNCameraParameters p(nullptr);
  EXPECT_EQ(p.GetDeviceType(), zndtIPCamera);
  EXPECT_TRUE(p.GetIPCameraTypes().Empty());
  EXPECT_EQ(p.GetIPCameraTypesStr(), "NoCamera");
  EXPECT_EQ(p.GetUserAccessStr(), "None");
  // Anything that needs a camera returns false or an empty text, while plain values such as the
  // alias are still stored.
  EXPECT_FALSE(p.Update("http://127.0.0.1/x", zncpNetwork));
  EXPECT_FALSE(p.GetProperties());
  EXPECT_FALSE(p.RebootDevice());
  EXPECT_EQ(p.Log(), "");
  p.SetAlias("stored");
  EXPECT_EQ(p.GetAlias(), "stored");
  EXPECT_TRUE(p.GetAutoUpdateAlias());
  EXPECT_EQ(p.GetNetwork()->GetCamera(), nullptr);
}

TEST_F(ModelFixture, TextsOfMakesAndAccess) {
  struct TTypes {
    TZNCameraTypes Types;
    const char* Text;
  };
  // The order of the text is fixed and does not follow the set: Axis and Foscam give Foscam first.
  // A make without a text of its own, Mobotix, reads the same as an empty set.
  for (const TTypes& t : {TTypes{{znctAxis, znctFoscam}, "Foscam, Axis"}, TTypes{{znctACTi}, "Acti"},
                          TTypes{{znctMobotix}, "NoCamera"}, TTypes{{}, "NoCamera"},
                          TTypes{{znctDLink, znctAviosys, znctTrendnet, znctPanasonic},
                                 "Panasonic, DLink, Trendnet, Aviosys"}}) {
    Cam->Set(&TFakeCamera::TState::Types, t.Types);
    EXPECT_EQ(Root()->GetIPCameraTypesStr(), t.Text);
  }
  const char* const access[] = {"None", "Present", "Visitor", "Operator", "Admin"};
  // The level itself is the index into the texts, so both must keep the same order, without gaps,
  // from uaNone to uaAdmin.
  for (int a = uaNone; a <= uaAdmin; ++a) {
    Cam->Set(&TFakeCamera::TState::Access, static_cast<TZNUserAccess>(a));
    EXPECT_EQ(Root()->GetUserAccessStr(), access[a]);
  }
  EXPECT_EQ(Root()->GetNetwork()->GetCamera(), Cam.get());
  EXPECT_EQ(Root()->GetWirelessLan()->GetNetworks()->GetOwner(), Root()->GetWirelessLan());
}

TEST_F(ModelFixture, AssignCopiesEveryGroupWithoutSending) {
  TZNCameraParameters source(nullptr);
  source.SetID("ID1");
  source.SetVersion("v2");
  source.SetAlias("Gate");
  source.SetUPnPtoMapPort(true);
  source.SetAutoUpdateAlias(false);
  source.GetNetwork()->SetHttpPort("8000");
  source.GetDateTimeParameter()->SetTimeZone(-7200);
  source.GetWirelessLan()->GetNetworks()->Add();
  source.GetADSL()->SetUser("dsl");
  source.GetMailService()->GetReceivers()->AddReceiver("a@b.c");
  source.GetFtpService()->SetServer("ftp.example");
  source.GetAlarmService()->SetRing(true);
  source.GetPTZSettings()->SetLedMode(lmOn);
  source.GetDecoder()->SetBitrate(4800);
  {
    // Assigning under the lock stores the values without requests or reports; that is what lets
    // Statuses stay empty below.
    TZNCommandLockGuard lock(Cam.get());
    Root()->Assign(&source);
  }
  EXPECT_EQ(Root()->GetID(), "ID1");
  EXPECT_EQ(Root()->GetVersion(), "v2");
  EXPECT_EQ(Root()->GetAlias(), "Gate");
  EXPECT_TRUE(Root()->GetUPnPtoMapPort());
  EXPECT_FALSE(Root()->GetAutoUpdateAlias());
  EXPECT_EQ(Root()->GetNetwork()->GetHttpPort(), "8000");
  EXPECT_EQ(Root()->GetDateTimeParameter()->GetTimeZone(), -7200);
  EXPECT_EQ(Root()->GetWirelessLan()->GetNetworks()->Count(), 1);
  EXPECT_EQ(Root()->GetADSL()->GetUser(), "dsl");
  EXPECT_EQ(Root()->GetMailService()->GetReceivers()->GetItems(0)->GetReceiver(), "a@b.c");
  EXPECT_EQ(Root()->GetFtpService()->GetServer(), "ftp.example");
  EXPECT_TRUE(Root()->GetAlarmService()->GetRing());
  EXPECT_EQ(Root()->GetPTZSettings()->GetLedMode(), lmOn);
  EXPECT_EQ(Root()->GetDecoder()->GetBitrate(), 4800);
  EXPECT_TRUE(Statuses.empty());
  // The group properties: a copy assigned and applied (here: no interface, so a failure report).
  TZNDecoder d(nullptr);
  d.SetBitrate(2400);
  // The setter copies the bitrate out of d and applies the group once. The null that follows
  // changes nothing and, unlike null in the mail group, adds no report.
  Root()->SetDecoder(&d);
  Root()->SetDecoder(nullptr);
  EXPECT_EQ(Root()->GetDecoder()->GetBitrate(), 2400);
  EXPECT_EQ(Statuses, std::vector<int>{1});
}

}  // namespace
