/*
 * Ties the library into the IDE's designer: a component editor whose single verb starts a forced
 * update check, and a Help menu item that opens the product's help file. Module start makes the
 * item and keeps it in a global pointer, through which module end frees it. A click reads the
 * file's path from the registry and passes it to the shell once IsHelpFile accepts it.
 */
#include "design/ZNUDsgn.h"

#include <sys/stat.h>

#include <cctype>

#include "design/ZNUReg.h"
#include "design/ZNUUpdateFrm.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Registry.h"
#include "platform/win/Shell.h"

TZNXHelpMenuItem* ZNXHelpMenuItem = nullptr;

void TZNXEditor::ExecuteVerb(int32_t Index) {
  if (Index == 0) CheckForNewZNXVersion(true);
}

std::string TZNXEditor::GetVerb(int32_t Index) { return Index == 0 ? "Check for Zentrio update" : ""; }

namespace {

// A help file the shell may open: an existing regular file of the help files' kind (".chm"), so
// that a registry value can't make the shell start a program.
bool IsHelpFile(const std::string& Path) {
  struct stat st{};
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (Path.size() < 4) return false;
  std::string ext = Path.substr(Path.size() - 4);
  // The cast keeps tolower defined for bytes above 127. Lowering the case lets "GUIDE.CHM" pass as
  // well.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".chm";
}

}  // namespace

void TZNXHelpMenuItem::Click() {
  try {
    std::string path;
    {
      vcl::TRegistry reg;
      reg.SetRootKey(win::HKEY_CURRENT_USER);
      if (reg.OpenKeyReadOnly(cZNXHelpFilesKey)) path = reg.ReadString(HelpID);
    }
    // An absent key and an empty value both leave path empty, so both end in this message. A path
    // whose file is gone returns silently below.
    if (path.empty())
      vcl::Application->MessageBox("Cannot find a location of " + HelpID, "Help", vcl::MB_ICONERROR);
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    if (!IsHelpFile(path)) return;
    win::SHELLEXECUTEINFO info;
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = path;
    const size_t slash = path.rfind('/');
    // The root's slash is kept: "/a.chm" gives "/", while "/help/a.chm" gives "/help".
    info.lpDirectory = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    info.nShow = win::SW_SHOWDEFAULT;
    win::ShellExecuteEx(&info);
  } catch (...) {
  }
}

void ZNUDsgnInitialization() {
  try {
    if (!ide::BorlandIDEServices) return;
    auto* services = dynamic_cast<ide::INTAServices*>(ide::BorlandIDEServices->Supports(ide::IID_INTAServices));
    // Leaving here keeps the global pointer null, which the delete in ZNUDsgnFinalization accepts.
    if (!services) return;
    ZNXHelpMenuItem = new TZNXHelpMenuItem;
    ZNXHelpMenuItem->Name = "ZentrioHelpMenuItem";
    ZNXHelpMenuItem->ImageIndex = 16;
    ZNXHelpMenuItem->Caption = "Zentrio Help";
    ZNXHelpMenuItem->HelpID = "Zentrio Help";
    services->AddActionMenu("HelpThirdPartyMenuItem", nullptr, ZNXHelpMenuItem, false, true);
  } catch (...) {
  }
}

void ZNUDsgnFinalization() {
  delete ZNXHelpMenuItem;
  ZNXHelpMenuItem = nullptr;
}

void ZNUDsgnRegister() {
  const ide::TComponentEditorClass editor = ZN_EDITOR_CLASS_OF(TZNXEditor);
  for (ide::TComponentClass c : ZNRegisteredList(&TZNRegisteredClass::Editor)) ide::RegisterComponentEditor(c, editor);
}
