#pragma once
// The component editor of the library's components (one verb: the update check) and the IDE's
// Help menu item that opens the product's help file.

#include <cstdint>
#include <string>

#include "platform/ide/DesignIntf.h"

class TZNXEditor : public ide::TDefaultEditor {
 public:
  using ide::TDefaultEditor::TDefaultEditor;
  // Index 0: the update check, asked for.
  void ExecuteVerb(int32_t Index) override;
  // "Check for Zentrio update" for 0, "" otherwise.
  std::string GetVerb(int32_t Index) override;
  int32_t GetVerbCount() override { return 1; }
};

class TZNXHelpMenuItem : public ide::TMenuItem {
 public:
  // The value under which the IDE's list of help files holds the product's help file.
  std::string HelpID;
  // Opens the help file registered for HelpID (no error leaves it).
  void Click() override;
};

// The IDE's list of help files (under HKEY_CURRENT_USER).
inline constexpr char cZNXHelpFilesKey[] = "Software\\Embarcadero\\BDS\\18.0\\Help\\HtmlHelp1Files";

// The one Help menu item while the module runs (nullptr when none was made).
extern TZNXHelpMenuItem* ZNXHelpMenuItem;

// Module start: makes and inserts the Help item; end: frees it. Registration: the editors.
void ZNUDsgnInitialization();
void ZNUDsgnFinalization();
void ZNUDsgnRegister();
