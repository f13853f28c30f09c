// The camera's user accounts: what reaches the vendor interface when accounts are added, changed
// and removed (once each, with the values the camera must know), what does not (no password yet,
// commands locked, another device type, a make without user support), and the access level that
// decides whether the camera can be moved.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "support/Pump.h"

namespace {

// One call of the tests' vendor interface, with the account as it stood during the call.
struct TCall {
  std::string Op;  // "add", "modify", "delete", "update" (the whole list), "read"
  int32_t Index = -1;
  std::string Name, Password, OldName, OldPassword;
  TZNUserAccess Access = uaNone, OldAccess = uaNone;
  int32_t Count = 0;  // accounts in the list
};

std::vector<TCall> gCalls;

void Note(IZNCamera* Camera, const char* Op, int32_t Index) {
  TCall call;
  call.Op = Op;
  call.Index = Index;
  TZNCamUserCollection* users = Camera->GetUsers();
  call.Count = users->Count();
  if (Index >= 0 && Index < users->Count()) {
    const TZNCamUser* u = users->GetItems(Index);
    call.Name = u->GetUserName();
    call.Password = u->GetPassword();
    call.Access = u->GetAccess();
    call.OldName = u->GetOldUserName();
    call.OldPassword = u->GetOldPassword();
    call.OldAccess = u->GetOldAccess();
  }
  gCalls.push_back(call);
}

bool Update(IZNCamera* C, int32_t Skip) { return Note(C, "update", Skip), true; }
bool Add(IZNCamera* C, int32_t I) { return Note(C, "add", I), true; }
bool Delete(IZNCamera* C, int32_t I) { return Note(C, "delete", I), true; }
bool Modify(IZNCamera* C, int32_t I) { return Note(C, "modify", I), true; }
bool ReadUsers(IZNCamera* C, bool& Aborted) {
  Aborted = false;
  Note(C, "read", -1);
  return true;
}
TZNCamAPIGetFunction GetFunc(IZNCamera*, TZNCamPropertyGroup Group) { return Group == zncpUsers ? &ReadUsers : nullptr; }

const TZNCamAPIInterface& Table() {
  static const TZNCamAPIInterface t = [] {
    TZNCamAPIInterface i;
    i.UpdateUsers = &Update;
    i.AddUser = &Add;
    i.DeleteUser = &Delete;
    i.ModifyUser = &Modify;
    i.GetGetFunc = &GetFunc;
    return i;
  }();
  return t;
}

// A camera whose identified make a test chooses.
class TUsersCamera : public TZNCamera {
 public:
  TUsersCamera() : TZNCamera(nullptr) {}
  void SetMake(TZNCameraTypes Types, TZNProtocolVersion Version = znpvVer1) {
    vcl::TMutexGuard lock(FSettingsLock);
    FIPCameraTypes = Types;
    FProtocolVersion = Version;
  }
};

class CameraAccounts : public testing::Test {
 protected:
  void SetUp() override {
    for (TZNIPCamAPIType t : {zncatFoscam_ver1, zncatFoscam_ver1_2, zncatPanasonic, zncatAxis})
      FSaved.emplace_back(t, TZNIPCameraAPI::RegisterInterface(t, &Table()));
    gCalls.clear();
    Cam = std::make_unique<TUsersCamera>();
    Cam->SetMake({znctAxis});
  }
  void TearDown() override {
    Cam.reset();
    for (const auto& [type, table] : FSaved) TZNIPCameraAPI::RegisterInterface(type, table);
    gCalls.clear();
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const TCall& c : gCalls) ops.push_back(c.Op + " " + std::to_string(c.Index));
    return ops;
  }

  std::unique_ptr<TUsersCamera> Cam;

 private:
  std::vector<std::pair<TZNIPCamAPIType, const TZNCamAPIInterface*>> FSaved;
};

TEST_F(CameraAccounts, AddModifyAndRemoveReachTheInterfaceOnceEachWithTheValuesTheCameraNeeds) {
  struct TCase {
    const char* Name;
    TZNCameraTypes Makes;
    TZNProtocolVersion Version;
    std::vector<std::string> Ops;  // add, modify, remove
  };
  const TCase cases[] = {
      {"Foscam 1 writes the whole list", {znctFoscam}, znpvVer1, {"update -1", "update -1", "update 1"}},
      {"Foscam 1.2 changes one account", {znctFoscam}, znpvVer1_2, {"add 1", "modify 1", "delete 1"}},
      {"Axis changes one account", {znctAxis}, znpvVer1, {"add 1", "modify 1", "delete 1"}},
      {"Panasonic has no user changes", {znctPanasonic}, znpvVer1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Cam = std::make_unique<TUsersCamera>();
    Cam->SetMake(c.Makes, c.Version);
    Cam->AddUser("admin", "root-pw", uaAdmin);
    gCalls.clear();

    Cam->AddUser("bob", "pw", uaOperator);
    ASSERT_EQ(Cam->GetUsers()->Count(), 2);
    if (!c.Ops.empty()) {
      ASSERT_EQ(gCalls.size(), 1u);
      // The account holds its values when the camera is told of it.
      EXPECT_EQ(gCalls[0].Count, 2);
      if (gCalls[0].Index >= 0) {
        EXPECT_EQ(gCalls[0].Name, "bob");
        EXPECT_EQ(gCalls[0].Password, "pw");
        EXPECT_EQ(gCalls[0].Access, uaOperator);
      }
    }

    Cam->ModifyUser(1, "robert", "pw2", uaVisitor);
    TZNCamUser* bob = Cam->GetUsers()->GetItems(1);
    EXPECT_EQ(bob->GetUserName(), "robert");
    EXPECT_EQ(bob->GetPassword(), "pw2");
    EXPECT_EQ(bob->GetAccess(), uaVisitor);
    if (!c.Ops.empty() && gCalls.size() == 2 && gCalls[1].Index >= 0) {
      // One change with all three values; the old ones still name the account the camera knows.
      EXPECT_EQ(gCalls[1].Name, "robert");
      EXPECT_EQ(gCalls[1].Password, "pw2");
      EXPECT_EQ(gCalls[1].Access, uaVisitor);
      EXPECT_EQ(gCalls[1].OldName, "bob");
      EXPECT_EQ(gCalls[1].OldPassword, "pw");
      EXPECT_EQ(gCalls[1].OldAccess, uaOperator);
    }
    // Afterwards the camera is taken to know the new values.
    EXPECT_EQ(bob->GetOldUserName(), "robert");
    EXPECT_EQ(bob->GetOldPassword(), "pw2");
    EXPECT_EQ(bob->GetOldAccess(), uaVisitor);

    delete bob;
    EXPECT_EQ(Cam->GetUsers()->Count(), 1);
    if (!c.Ops.empty() && gCalls.size() == 3 && gCalls[2].Index >= 0) {
      EXPECT_EQ(gCalls[2].Name, "robert");  // removed while still in the list
      EXPECT_EQ(gCalls[2].Count, 2);
    }
    EXPECT_EQ(Ops(), c.Ops);
  }
}

TEST_F(CameraAccounts, AnAccountWithoutAPasswordIsCreatedOnTheCameraOnceItHasOne) {
  Cam->AddUser("nopass", "", uaVisitor);
  EXPECT_EQ(Cam->GetUsers()->Count(), 1);
  EXPECT_TRUE(gCalls.empty());
  Cam->GetUsers()->GetItems(0)->SetPassword("now");
  EXPECT_EQ(Ops(), std::vector<std::string>{"add 0"});
  EXPECT_EQ(gCalls[0].Name, "nopass");
  EXPECT_EQ(gCalls[0].Access, uaVisitor);
  // A change afterwards names the account as it was created.
  Cam->ModifyUser(0, "renamed", "now", uaVisitor);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].Op, "modify");
  EXPECT_EQ(gCalls[1].OldName, "nopass");
  EXPECT_EQ(gCalls[1].OldPassword, "now");

  // An account the application adds to the list waits for its password as well; changes before
  // then only store, and the first password (here from ModifyUser) announces it once.
  gCalls.clear();
  auto* item = static_cast<TZNCamUser*>(Cam->GetUsers()->Add());
  item->SetUserName("carol");
  Cam->ModifyUser(1, "carol", "", uaOperator);
  EXPECT_TRUE(gCalls.empty());
  Cam->ModifyUser(1, "carol2", "pw", uaAdmin);
  EXPECT_EQ(Ops(), std::vector<std::string>{"add 1"});
  EXPECT_EQ(gCalls[0].Name, "carol2");
  EXPECT_EQ(gCalls[0].Password, "pw");
  EXPECT_EQ(gCalls[0].Access, uaAdmin);

  // One that never had a password is removed without telling the camera.
  gCalls.clear();
  Cam->AddUser("ghost", "", uaVisitor);
  delete Cam->GetUsers()->GetItems(2);
  EXPECT_TRUE(gCalls.empty());

  Cam->ModifyUser(7, "x", "y", uaAdmin);  // out of range: nothing
  Cam->ModifyUser(-1, "x", "y", uaAdmin);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(Cam->GetUsers()->Count(), 2);
}

TEST_F(CameraAccounts, NothingIsSentWhileCommandsAreLockedOrForAnotherDeviceType) {
  Cam->AddUser("bob", "pw", uaOperator);
  gCalls.clear();
  Cam->LockCommands();
  Cam->AddUser("amy", "pw", uaVisitor);
  Cam->ModifyUser(0, "bobby", "pw", uaOperator);
  delete Cam->GetUsers()->GetItems(1);
  Cam->UnlockCommands();
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(Cam->GetUsers()->Count(), 1);
  EXPECT_EQ(Cam->GetUsers()->GetItems(0)->GetUserName(), "bobby");  // the list changes alone

  Cam->SetDeviceType(zndtHTTP);
  Cam->AddUser("amy", "pw", uaVisitor);
  Cam->ModifyUser(0, "bob", "pw", uaOperator);
  Cam->RefreshUsers();
  delete Cam->GetUsers()->GetItems(1);
  EXPECT_TRUE(gCalls.empty());

  Cam->SetDeviceType(zndtIPCamera);
  Cam->AddUser("amy", "pw", uaVisitor);
  EXPECT_EQ(Ops(), std::vector<std::string>{"add 1"});
}

TEST_F(CameraAccounts, RefreshReadsTheListAndAnAssignedListKeepsTheHooks) {
  Cam->RefreshUsers();
  EXPECT_EQ(Ops(), std::vector<std::string>{"read -1"});

  TZNCamUserCollection other(nullptr);
  other.AddUser("x", "1", uaVisitor);
  other.AddUser("y", "2", uaAdmin);
  gCalls.clear();
  Cam->SetUsers(&other);
  Cam->SetUsers(nullptr);  // ignored
  ASSERT_EQ(Cam->GetUsers()->Count(), 2);
  EXPECT_NE(Cam->GetUsers(), &other);
  EXPECT_EQ(Cam->GetUsers()->GetItems(1)->GetUserName(), "y");
  EXPECT_TRUE(gCalls.empty()) << "an assignment only copies";
  Cam->GetUsers()->GetItems(0)->SetAccess(uaOperator);
  Cam->AddUser("z", "3", uaVisitor);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"modify 0", "add 2"}));
}

TEST_F(CameraAccounts, OnlyOperatorAndAdminAccessMakeTheCameraControllable) {
  const std::pair<TZNUserAccess, bool> cases[] = {
      {uaAdmin, true}, {uaNone, false}, {uaPresent, false}, {uaVisitor, false}, {uaOperator, true}};
  for (const auto& [access, controllable] : cases) {
    Cam->DoSetUserAccess(access);
    EXPECT_EQ(Cam->GetUserAccess(), access);
    EXPECT_EQ(Cam->GetIsControllableCamera(), controllable) << access;
  }
  EXPECT_TRUE(gCalls.empty());

  // Playing an explicit URL without a host forgets the level.
  Cam->DoSetUserAccess(uaAdmin);
  Cam->GetFFMpegProperty()->SetUseFFMpeg(false);
  Cam->SetCameraHost("");
  Cam->SetURL("http://127.0.0.1:1/none.mjpg");
  Cam->PlayVideoStream();
  EXPECT_EQ(Cam->GetUserAccess(), uaNone);
  EXPECT_FALSE(Cam->GetIsControllableCamera());
  Cam->Abort();
  EXPECT_TRUE(PumpUntil([&] { return !Cam->IsStreamPlaying(); }, 5000));
}

}  // namespace
