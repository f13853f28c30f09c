// The camera's login prompt: the dialog's layout, texts and password toggle; ShowLoginDialog and
// DoGetLogin on the main thread whoever asks; and the prompts of a camera whose stream is refused
// for its credentials, end to end against the multipart test camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNULogon.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
// (keep)
#include "camera/CameraTestSupport.h"
#include "camera/InetPeers.h"
#include "camera/PictureFolder.h"
#include "camera/PipelineFixtures.h"
#include "support/Pump.h"

namespace {

// Sets the modal hook for one scope.
class TModalHookScope {
 public:
  explicit TModalHookScope(vcl::TModalHook Hook) : FSaved(vcl::SetModalHook(std::move(Hook))) {}
  ~TModalHookScope() { vcl::SetModalHook(std::move(FSaved)); }

 private:
  vcl::TModalHook FSaved;
};

// The screen's font list with or without the eye-glyph fonts, for one scope.
class TFontsScope {
 public:
  explicit TFontsScope(const std::vector<std::string>& Add) {
    vcl::TStrings* fonts = vcl::Screen->GetFonts();
    FSaved.Assign(fonts);
    for (const char* name : {"Segoe UI Emoji", "Segoe UI Symbol", "Symbola"}) {
      const int i = fonts->IndexOf(name);
      if (i >= 0) fonts->Delete(i);
    }
    for (const std::string& name : Add) fonts->Add(name);
  }
  ~TFontsScope() { vcl::Screen->GetFonts()->Assign(&FSaved); }

 private:
  vcl::TStringList FSaved;
};

// The login form that a hook was shown, as far as the tests read it.
TfrmZNLogin* AsLogin(vcl::TCustomForm* Form) {
  auto* login = dynamic_cast<TfrmZNLogin*>(Form);
  EXPECT_NE(login, nullptr);
  return login;
}

// ---- The dialog ----

TEST(LoginDialog, FormAndControlsAreLaidOutAsDesigned) {
  TFontsScope fonts({});
  TfrmZNLogin form(nullptr);
  EXPECT_EQ(form.GetBorderStyle(), vcl::bsDialog);
  EXPECT_EQ(form.GetPosition(), vcl::poMainFormCenter);
  EXPECT_EQ(form.GetClientWidth(), 376);
  EXPECT_EQ(form.GetClientHeight(), 128);
  EXPECT_EQ(form.GetCaption(), "Login");
  EXPECT_EQ(form.GetFont()->GetName(), "Tahoma");
  EXPECT_EQ(form.GetFont()->GetHeight(), -11);

  struct TRow {
    const char* Name;
    vcl::TControl* Control;
    int32_t Left, Top, Width, Height;
    const char* Caption;
    int32_t TabOrder;  // -1: none
  };
  const TRow rows[] = {
      {"lblUsername", form.lblUsername, 16, 24, 52, 13, "&Username:", -1},
      {"txtUsername", form.txtUsername, 120, 21, 233, 21, "", 0},
      {"btnOK", form.btnOK, 155, 88, 100, 25, "OK", 2},
      {"btnCancel", form.btnCancel, 258, 88, 100, 25, "Cancel", 3},
      {"lblPassword", form.lblPassword, 16, 51, 50, 13, "&Password:", -1},
      {"txtPassword", form.txtPassword, 120, 48, 193, 21, "", 1},
      {"btnHidePassword", form.btnHidePassword, 320, 48, 33, 22, "*", -1},
  };
  ASSERT_EQ(form.GetControlCount(), 7);
  for (int i = 0; i < 7; ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(form.GetControl(i), r.Control) << "declared order";
    EXPECT_EQ(form.FindComponent(r.Name), r.Control);
    EXPECT_EQ(r.Control->GetParent(), &form);
    EXPECT_EQ(r.Control->GetLeft(), r.Left);
    EXPECT_EQ(r.Control->GetTop(), r.Top);
    EXPECT_EQ(r.Control->GetWidth(), r.Width);
    EXPECT_EQ(r.Control->GetHeight(), r.Height);
    EXPECT_EQ(r.Control->GetCaption(), r.Caption);
    if (auto* w = dynamic_cast<vcl::TWinControl*>(r.Control)) {
      EXPECT_EQ(w->GetTabOrder(), r.TabOrder);
      EXPECT_TRUE(w->GetTabStop());
    } else {
      EXPECT_EQ(r.TabOrder, -1);
    }
  }
  EXPECT_EQ(form.lblUsername->GetFocusControl(), form.txtUsername);
  EXPECT_EQ(form.lblPassword->GetFocusControl(), form.txtPassword);
  EXPECT_TRUE(form.btnOK->GetDefault());
  EXPECT_FALSE(form.btnOK->GetCancel());
  EXPECT_EQ(form.btnOK->GetModalResult(), vcl::mrOk);
  EXPECT_TRUE(form.btnCancel->GetCancel());
  EXPECT_FALSE(form.btnCancel->GetDefault());
  EXPECT_EQ(form.btnCancel->GetModalResult(), vcl::mrCancel);
  EXPECT_EQ(form.txtUsername->GetPasswordChar(), 0u);
  EXPECT_EQ(form.txtPassword->GetPasswordChar(), U'\u25CF');
  EXPECT_EQ(form.btnHidePassword->GetGroupIndex(), 1);
  EXPECT_TRUE(form.btnHidePassword->GetAllowAllUp());
  // The controls draw in the form's font.
  EXPECT_EQ(form.txtUsername->GetFont()->GetName(), "Tahoma");
  EXPECT_EQ(form.btnOK->GetFont()->GetHeight(), -11);
}

TEST(LoginDialog, TheToggleShowsThePasswordAsItsGlyphSays) {
  struct TCase {
    std::vector<std::string> Fonts;
    const char* Font;      // of the toggle; "" = the form's
    const char* Caption;
    bool StartsDown;
  };
  const char* eye = "\xF0\x9F\x91\x81";
  const TCase cases[] = {
      {{}, "", "*", true},
      {{"Symbola"}, "Symbola", eye, false},
      {{"Symbola", "Segoe UI Symbol"}, "Segoe UI Symbol", eye, false},
      {{"Symbola", "Segoe UI Symbol", "Segoe UI Emoji"}, "Segoe UI Emoji", eye, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption + std::string(" ") + c.Font);
    TFontsScope fonts(c.Fonts);
    TfrmZNLogin form(nullptr);
    vcl::TSpeedButton* toggle = form.btnHidePassword;
    EXPECT_EQ(toggle->GetCaption(), c.Caption);
    EXPECT_EQ(toggle->GetFont()->GetName(), *c.Font ? c.Font : "Tahoma");
    EXPECT_EQ(toggle->GetDown(), c.StartsDown);
    // Hidden at first, either way.
    EXPECT_EQ(form.txtPassword->GetPasswordChar(), U'\u25CF');
    toggle->Click();
    EXPECT_EQ(toggle->GetDown(), !c.StartsDown);
    EXPECT_EQ(form.txtPassword->GetPasswordChar(), 0u) << "the first click shows the password";
    toggle->Click();
    EXPECT_EQ(toggle->GetDown(), c.StartsDown);
    EXPECT_EQ(form.txtPassword->GetPasswordChar(), U'\u25CF');
  }
}

TEST(LoginDialog, LocalizeSetsTheTextsAndTheCharsetOfTheLanguage) {
  TFontsScope fonts({});
  {
    TfrmZNLogin form(nullptr);
    form.Localize(znxlEnglish);
    EXPECT_EQ(form.GetCaption(), "Login");
    EXPECT_EQ(form.lblUsername->GetCaption(), "&Username:");
    EXPECT_EQ(form.lblPassword->GetCaption(), "&Password:");
    EXPECT_EQ(form.btnOK->GetCaption(), "OK");
    EXPECT_EQ(form.btnCancel->GetCaption(), "Cancel");
  }
  for (int l = 0; l < ZNXLanguageCount; ++l) {
    const auto language = static_cast<TZNXLanguage>(l);
    SCOPED_TRACE(l);
    TfrmZNLogin form(nullptr);
    form.Localize(language);
    EXPECT_EQ(form.GetFont()->GetCharset(), ZNXGetCharset(language));
    EXPECT_EQ(form.txtPassword->GetFont()->GetCharset(), ZNXGetCharset(language));
    EXPECT_EQ(form.GetCaption(), ZNXGetMessage(language, znxm_ld_Caption));
    EXPECT_EQ(form.lblUsername->GetCaption(), ZNXGetMessage(language, znxm_ld_Username));
    EXPECT_EQ(form.lblPassword->GetCaption(), ZNXGetMessage(language, znxm_ld_Password));
    EXPECT_EQ(form.btnOK->GetCaption(), ZNXGetMessage(language, znxm_dlg_OK));
    EXPECT_EQ(form.btnCancel->GetCaption(), ZNXGetMessage(language, znxm_dlg_Cancel));
    EXPECT_FALSE(form.GetCaption().empty());
  }
}

// ---- ShowLoginDialog and DoGetLogin ----

TEST(CameraLogin, TheDialogIsPrefilledAndOnlyOKGivesTheTypedCredentials) {
  TZNCamera cam(nullptr);
  cam.SetLanguage(znxlRussian);
  struct TCase {
    const char* Name;
    std::function<void(TfrmZNLogin*)> User;
    bool Result;
  };
  const TCase cases[] = {
      {"ok", [](TfrmZNLogin* F) { F->btnOK->Click(); }, true},
      {"cancel", [](TfrmZNLogin* F) { F->btnCancel->Click(); }, false},
      {"closed", [](TfrmZNLogin*) {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int shown = 0;
    TModalHookScope hook([&](vcl::TCustomForm* Form) {
      ++shown;
      TfrmZNLogin* f = AsLogin(Form);
      if (f == nullptr) return;
      EXPECT_TRUE(vcl::IsMainThread());
      EXPECT_EQ(f->GetOwner(), vcl::Application);
      EXPECT_EQ(f->GetCaption(), "camera realm");
      EXPECT_EQ(f->GetFont()->GetCharset(), ZNXGetCharset(znxlRussian));
      EXPECT_EQ(f->lblUsername->GetCaption(), ZNXGetMessage(znxlRussian, znxm_ld_Username));
      EXPECT_EQ(f->txtUsername->GetText(), "admin");
      EXPECT_EQ(f->txtPassword->GetText(), "old");
      f->txtUsername->SetText("typed-user");
      f->txtPassword->SetText("typed-pw");
      c.User(f);
    });
    std::string user = "admin", password = "old";
    EXPECT_EQ(cam.ShowLoginDialog("camera realm", user, password), c.Result);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(user, c.Result ? "typed-user" : "admin");
    EXPECT_EQ(password, c.Result ? "typed-pw" : "old");
  }
  // The form is gone once the call returns.
  EXPECT_EQ(vcl::Application->FindComponent("txtUsername"), nullptr);
  for (int i = 0; i < vcl::Application->ComponentCount(); ++i)
    EXPECT_EQ(dynamic_cast<TfrmZNLogin*>(vcl::Application->GetComponent(i)), nullptr);
}

TEST(CameraLogin, CancelledInTheModalLoopTheDialogDeclines) {
  TZNCamera cam(nullptr);
  TModalHookScope none(nullptr);
  // Without a hook the dialog runs the modal loop; a queued call cancels it there.
  const auto cancelSoon = [] {
    std::thread([] {
      vcl::TThread::Queue(nullptr, [] {
        if (auto* login = dynamic_cast<TfrmZNLogin*>(vcl::Screen->GetActiveForm()))
          login->SetModalResult(vcl::mrCancel);
      });
    }).join();
  };
  std::string user = "u", password = "p";
  cancelSoon();
  EXPECT_FALSE(cam.ShowLoginDialog("realm", user, password));
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "p");
  bool proceed = true;
  cancelSoon();
  cam.DoGetLogin(&cam, "realm", user, password, proceed);
  EXPECT_FALSE(proceed);
}

TEST(CameraLogin, CredentialsInTheCaptionAreMasked) {
  TZNCamera cam(nullptr);
  std::string caption;
  TModalHookScope hook([&](vcl::TCustomForm* Form) { caption = Form->GetCaption(); });
  std::string user, password;
  cam.ShowLoginDialog("http://admin:s3cret@127.0.0.1/v.mjpg?user=admin&pwd=hidden&fps=5", user, password);
  EXPECT_EQ(caption.find("s3cret"), std::string::npos) << caption;
  EXPECT_EQ(caption.find("hidden"), std::string::npos) << caption;
  EXPECT_NE(caption.find("127.0.0.1/v.mjpg"), std::string::npos) << caption;
  EXPECT_NE(caption.find("fps=5"), std::string::npos) << caption;
}

TEST(CameraLogin, AFailingDialogDeclinesAndTheApplicationHearsOfIt) {
  TZNCamera cam(nullptr);
  std::vector<std::string> reported;
  auto savedHandler = vcl::Application->OnException;
  vcl::Application->OnException = [&](vcl::TObject*, const std::exception& E) { reported.push_back(E.what()); };
  {
    TModalHookScope hook([](vcl::TCustomForm*) { throw vcl::Exception("no display"); });
    std::string user = "u", password = "p";
    EXPECT_FALSE(cam.ShowLoginDialog("realm", user, password));
    EXPECT_EQ(user, "u");
  }
  vcl::Application->OnException = savedHandler;
  EXPECT_EQ(reported, std::vector<std::string>{"no display"});
}

TEST(CameraLogin, OnLoginTakesThePlaceOfTheDialog) {
  TZNCamera cam(nullptr);
  int dialogs = 0;
  TModalHookScope hook([&](vcl::TCustomForm*) { ++dialogs; });
  vcl::TObject sender;
  std::vector<std::string> realms;
  cam.OnLogin = [&](vcl::TObject* Sender, const std::string& Realm, std::string& User, std::string& Password,
                    bool& Proceed) {
    EXPECT_EQ(Sender, &sender);
    realms.push_back(Realm);
    EXPECT_EQ(User, "in-user");
    User = "out-user";
    Password += "+";
    Proceed = Realm == "yes";
  };
  for (const char* realm : {"yes", "no"}) {
    std::string user = "in-user", password = "pw";
    bool proceed = std::string(realm) == "no";  // the handler decides, whatever it was
    cam.DoGetLogin(&sender, realm, user, password, proceed);
    EXPECT_EQ(proceed, std::string(realm) == "yes");
    EXPECT_EQ(user, "out-user");
    EXPECT_EQ(password, "pw+");
  }
  EXPECT_EQ(realms, (std::vector<std::string>{"yes", "no"}));
  EXPECT_EQ(dialogs, 0);

  cam.OnLogin = nullptr;
  TModalHookScope ok([&](vcl::TCustomForm* Form) {
    ++dialogs;
    if (TfrmZNLogin* f = AsLogin(Form)) {
      EXPECT_EQ(f->GetCaption(), "the realm");
      f->txtPassword->SetText("from-dialog");
      f->btnOK->Click();
    }
  });
  std::string user = "u", password;
  bool proceed = false;
  cam.DoGetLogin(&sender, "the realm", user, password, proceed);
  EXPECT_TRUE(proceed);
  EXPECT_EQ(password, "from-dialog");
  EXPECT_EQ(dialogs, 1);
}

TEST(CameraLogin, AskedFromAnotherThreadTheHandlerAndTheDialogRunOnTheMainThread) {
  TZNCamera cam(nullptr);
  std::atomic<int> offMain{0};
  TModalHookScope hook([&](vcl::TCustomForm* Form) {
    if (!vcl::IsMainThread()) ++offMain;
    if (TfrmZNLogin* f = AsLogin(Form)) {
      f->txtUsername->SetText("dialog-user");
      f->btnOK->Click();
    }
  });
  for (bool handler : {true, false}) {
    SCOPED_TRACE(handler);
    if (handler)
      cam.OnLogin = [&](vcl::TObject*, const std::string&, std::string& User, std::string&, bool& Proceed) {
        if (!vcl::IsMainThread()) ++offMain;
        User = "handler-user";
        Proceed = true;
      };
    else
      cam.OnLogin = nullptr;
    std::string user, password;
    bool proceed = false;
    std::atomic<bool> done{false};
    std::thread engine([&] {
      cam.DoGetLogin(&cam, "realm", user, password, proceed);
      done = true;
      vcl::WakeMainThread();
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 5000));
    engine.join();
    EXPECT_TRUE(proceed);
    EXPECT_EQ(user, handler ? "handler-user" : "dialog-user");

    std::string u2, p2;
    std::atomic<bool> shown{false};
    std::thread proxy([&] {
      shown = cam.ShowLoginDialog("proxy", u2, p2);
      vcl::WakeMainThread();
    });
    EXPECT_TRUE(PumpUntil([&] { return shown.load(); }, 5000));
    proxy.join();
    EXPECT_EQ(u2, "dialog-user");
  }
  EXPECT_EQ(offMain.load(), 0);
}

// ---- Stream threads that are refused for their credentials ----

// What the camera reported while it played.
struct TReport {
  std::atomic<int> Images{0}, Ends{0}, EndStatus{-1}, Handler{0}, Dialogs{0}, OffMain{0};
  std::mutex Lock;
  std::vector<int32_t> Errors;
  std::vector<std::string> LoginFailed, Captions, Prefilled;
};

enum TAnswer : uint8_t { anRight, anWrong, anCancel };

struct TLoginCase {
  const char* Name;
  bool UseFFmpeg;
  bool LoginPrompt;
  bool Handler;    // OnLogin set; otherwise the dialog answers
  TAnswer Answer;  // what the handler or the user gives
  bool Plays;
  int Prompts;     // handler calls or dialogs
  int LoginFailed;
};

class CameraLoginPrompt : public testing::TestWithParam<TLoginCase> {};

TEST_P(CameraLoginPrompt, TheStreamAsksAsTheCameraIsSetUp) {
  const TLoginCase c = GetParam();
  if (c.UseFFmpeg && !IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  const int savedAttempts = glLoginAttemptCount;
  glLoginAttemptCount = 3;
  const int threadsBefore = camtest::ThreadCount();
  pipeline_test::TPictureFolder pictures(4);
  TReport r;
  {
    inet_test::TPythonPeer peer("mjpeg_camera.py",
                                {"--frames", pictures.Path(), "--user", "admin", "--password", "right"});
    const std::string url =
        "http://127.0.0.1:" + std::to_string(peer.Port()) + "/auth/stream.mjpg?fps=25&end=hold&pwd=hidden";
    TZNCamera cam(nullptr);
    cam.GetFFMpegProperty()->SetUseFFMpeg(c.UseFFmpeg);
    cam.SetUserName("admin");
    cam.SetUserPassword("wrong");
    cam.SetURL(url);
    cam.SetLoginPrompt(c.LoginPrompt);
    const auto answer = [&](std::string& Password) {
      if (c.Answer == anRight) Password = "right";
      if (c.Answer == anWrong) Password = "still-wrong";
    };
    if (c.Handler)
      cam.OnLogin = [&](vcl::TObject* Sender, const std::string&, std::string& User, std::string& Password,
                        bool& Proceed) {
        ++r.Handler;
        if (!vcl::IsMainThread()) ++r.OffMain;
        EXPECT_EQ(Sender, &cam);
        EXPECT_EQ(User, "admin");
        answer(Password);
        Proceed = c.Answer != anCancel;
      };
    TModalHookScope hook([&](vcl::TCustomForm* Form) {
      ++r.Dialogs;
      if (!vcl::IsMainThread()) ++r.OffMain;
      TfrmZNLogin* f = AsLogin(Form);
      if (f == nullptr) return;
      {
        std::lock_guard<std::mutex> lock(r.Lock);
        r.Captions.push_back(f->GetCaption());
        r.Prefilled.push_back(f->txtUsername->GetText());
      }
      std::string password = f->txtPassword->GetText();
      answer(password);
      f->txtPassword->SetText(password);
      (c.Answer == anCancel ? f->btnCancel : f->btnOK)->Click();
    });
    cam.OnGetImage = [&](vcl::TObject*, TZNXBitmap*) { ++r.Images; };
    cam.OnEndVideoStream = [&](vcl::TObject*, int32_t Status) {
      r.EndStatus = Status;
      ++r.Ends;
    };
    cam.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string&, bool&) {
      std::lock_guard<std::mutex> lock(r.Lock);
      r.Errors.push_back(Code);
    };
    cam.OnLoginFailed = [&](vcl::TObject*, const std::string& URL) {
      std::lock_guard<std::mutex> lock(r.Lock);
      r.LoginFailed.push_back(URL);
    };

    cam.PlayVideoStream();
    if (c.Plays) {
      EXPECT_TRUE(PumpUntil([&] { return r.Images.load() >= 3; }, 10000));
      cam.Abort();
    }
    EXPECT_TRUE(PumpUntil([&] { return r.Ends.load() == 1; }, 10000));
    EXPECT_EQ(r.EndStatus.load(), c.Plays ? 0 : 1);
  }
  glLoginAttemptCount = savedAttempts;
  EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= threadsBefore; }, 5000));

  EXPECT_EQ(r.OffMain.load(), 0) << "prompts run on the main thread";
  EXPECT_EQ(c.Handler ? r.Handler.load() : r.Dialogs.load(), c.Prompts);
  EXPECT_EQ(c.Handler ? r.Dialogs.load() : r.Handler.load(), 0);
  std::lock_guard<std::mutex> lock(r.Lock);
  EXPECT_EQ(static_cast<int>(r.LoginFailed.size()), c.LoginFailed);
  for (const std::string& u : r.LoginFailed) EXPECT_EQ(u.find("hidden"), std::string::npos) << u;
  for (const std::string& caption : r.Captions) EXPECT_EQ(caption.find("hidden"), std::string::npos) << caption;
  for (const std::string& user : r.Prefilled) EXPECT_EQ(user, "admin");
  if (!c.UseFFmpeg) {
    // The own reader names the server's realm.
    for (const std::string& caption : r.Captions) EXPECT_EQ(caption, "camera");
    if (!c.Plays) {
      EXPECT_NE(std::find(r.Errors.begin(), r.Errors.end(), 5007), r.Errors.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CameraLoginPrompt,
    testing::Values(TLoginCase{"HandlerGivesTheRightPassword", false, true, true, anRight, true, 1, 0},
                    TLoginCase{"DialogGivesTheRightPassword", false, true, false, anRight, true, 1, 0},
                    TLoginCase{"DialogCancelled", false, true, false, anCancel, false, 1, 0},
                    TLoginCase{"HandlerDeclines", false, true, true, anCancel, false, 1, 0},
                    TLoginCase{"NoPromptWithoutLoginPrompt", false, false, true, anRight, false, 0, 0},
                    TLoginCase{"WrongEveryTimeEndsWithLoginFailed", false, true, true, anWrong, false, 3, 1},
                    TLoginCase{"EngineHandlerGivesTheRightPassword", true, true, true, anRight, true, 1, 0},
                    TLoginCase{"EngineDialogGivesTheRightPassword", true, true, false, anRight, true, 1, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
