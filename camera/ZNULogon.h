#pragma once
// The login dialog that a camera shows when a camera or proxy asks for credentials that the
// application did not give: a user name, a password with a toggle that shows or hides it, and
// OK and Cancel.

#include "core/ZNULocalize.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TfrmZNLogin : public vcl::TForm {
 public:
  // Builds the dialog with its controls (owned by the form, named as the members below) and runs
  // FormCreate. Texts are English until Localize.
  explicit TfrmZNLogin(vcl::TComponent* AOwner);

  vcl::TLabel* lblUsername;
  vcl::TEdit* txtUsername;
  vcl::TButton* btnOK;
  vcl::TButton* btnCancel;
  vcl::TLabel* lblPassword;
  vcl::TEdit* txtPassword;
  vcl::TSpeedButton* btnHidePassword;

  // Hides the password behind black circles. When an eye-glyph font is installed the toggle shows
  // the eye and pressing it shows the password; otherwise the toggle keeps its "*", starts
  // pressed, and letting it up shows the password.
  void FormCreate(vcl::TObject* Sender);
  // Shows or hides the password as the toggle's state says.
  void btnHidePasswordClick(vcl::TObject* Sender);
  // The texts and the font's character set of Language.
  void Localize(TZNXLanguage Language);

 private:
  // The toggle shows the eye glyph: its down state means that the password shows.
  bool FInvertButton = false;
};
