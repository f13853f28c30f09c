/*
 * Builds a login dialog in code and lets the user show or hide the typed password. The constructor
 * creates the controls and ends with FormCreate, which picks the toggle button's look from the
 * installed fonts and so decides which button position hides the password. The click handler
 * depends on that choice, while Localize replaces only the charset and the captions.
 */
#include "camera/ZNULogon.h"

#include <string>

namespace {

constexpr char32_t kBlackCircle = U'\u25CF';
// U+1F441, the eye.
const char* const kEye = "\xF0\x9F\x91\x81";
// The fonts that have the eye, in the order they are preferred.
const char* const kEyeFonts[] = {"Segoe UI Emoji", "Segoe UI Symbol", "Symbola"};

template <class T>
T* Make(TfrmZNLogin* Form, const char* Name, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  // The form as owner frees the control, so nothing here deletes it.
  auto* control = new T(Form);
  control->SetName(Name);
  control->SetParent(Form);
  control->SetBounds(Left, Top, Width, Height);
  return control;
}

}  // namespace

TfrmZNLogin::TfrmZNLogin(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  SetName("frmZNLogin");
  SetBorderStyle(vcl::bsDialog);
  SetPosition(vcl::poMainFormCenter);
  SetClientWidth(376);
  SetClientHeight(128);
  SetCaption("Login");
  GetFont()->SetName("Tahoma");
  GetFont()->SetHeight(-11);

  lblUsername = Make<vcl::TLabel>(this, "lblUsername", 16, 24, 52, 13);
  lblUsername->SetCaption("&Username:");
  txtUsername = Make<vcl::TEdit>(this, "txtUsername", 120, 21, 233, 21);
  txtUsername->SetTabOrder(0);
  lblUsername->SetFocusControl(txtUsername);

  btnOK = Make<vcl::TButton>(this, "btnOK", 155, 88, 100, 25);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(vcl::mrOk);
  btnOK->SetTabOrder(2);

  btnCancel = Make<vcl::TButton>(this, "btnCancel", 258, 88, 100, 25);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(vcl::mrCancel);
  btnCancel->SetTabOrder(3);

  lblPassword = Make<vcl::TLabel>(this, "lblPassword", 16, 51, 50, 13);
  lblPassword->SetCaption("&Password:");
  txtPassword = Make<vcl::TEdit>(this, "txtPassword", 120, 48, 193, 21);
  txtPassword->SetPasswordChar(U'*');
  txtPassword->SetTabOrder(1);
  lblPassword->SetFocusControl(txtPassword);

  btnHidePassword = Make<vcl::TSpeedButton>(this, "btnHidePassword", 320, 48, 33, 22);
  btnHidePassword->SetCaption("*");
  btnHidePassword->SetGroupIndex(1);
  // With a group index other than 0 the button stays down when clicked; this lets a second click
  // release it, so one button works as a toggle.
  btnHidePassword->SetAllowAllUp(true);
  btnHidePassword->OnClick = [this](vcl::TObject* Sender) { btnHidePasswordClick(Sender); };

  // Must come last, since it uses txtPassword and btnHidePassword.
  FormCreate(this);
}

void TfrmZNLogin::FormCreate(vcl::TObject*) {
  txtPassword->SetPasswordChar(kBlackCircle);
  vcl::TStrings* fonts = vcl::Screen->GetFonts();
  for (const char* name : kEyeFonts) {
    if (fonts->IndexOf(name) < 0) continue;
    btnHidePassword->GetFont()->SetName(name);
    btnHidePassword->SetCaption(kEye);
    // With the eye, the button starts up and the password hidden, so up must mean hidden.
    FInvertButton = true;
    return;
  }
  // Without an eye font the "*" caption stays and down means hidden, so the button starts down to
  // match the masked edit.
  btnHidePassword->SetDown(true);
}

void TfrmZNLogin::btnHidePasswordClick(vcl::TObject*) {
  // With FInvertButton true, pressing the button gives true != true, so the character becomes 0
  // and the password shows as plain text; releasing it masks the text again.
  txtPassword->SetPasswordChar(btnHidePassword->GetDown() != FInvertButton ? kBlackCircle : 0);
}

void TfrmZNLogin::Localize(TZNXLanguage Language) {
  GetFont()->SetCharset(ZNXGetCharset(Language));
  SetCaption(ZNXGetMessage(Language, znxm_ld_Caption));
  lblUsername->SetCaption(ZNXGetMessage(Language, znxm_ld_Username));
  lblPassword->SetCaption(ZNXGetMessage(Language, znxm_ld_Password));
  btnOK->SetCaption(ZNXGetMessage(Language, znxm_dlg_OK));
  btnCancel->SetCaption(ZNXGetMessage(Language, znxm_dlg_Cancel));
}
