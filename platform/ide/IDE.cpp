/*
 * Loads design-time packages from shared libraries and keeps what their modules register until
 * they are unloaded. The free registration calls find the live host through gHost, and the host
 * files each record under FLoading, the package whose modules are running, so that Drop can later
 * take out just that package's entries. Packages reach the menu and the splash list through one
 * services object that passes the calls on to the host. Class references and menu item code may
 * live in the library, so unloading drops the records first, then ends the modules, sweeps the
 * menu and closes the library last.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/ide/DesignIntf.h"
#include "platform/ide/Host.h"

namespace ide {

// Neither pointer owns anything: both lead to the FServices object of the live host, whose
// destructor sets them back to null.
IBorlandIDEServices* BorlandIDEServices = nullptr;
IOTASplashScreenServices* SplashScreenServices = nullptr;

namespace {

TIDEHost* gHost = nullptr;

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 0x7F are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- Editors ----

void TComponentEditor::Edit() {
  // Both calls are virtual, so an editor that overrides just the verb methods gets its double
  // click from here.
  if (GetVerbCount() > 0) ExecuteVerb(0);
}
void TComponentEditor::ExecuteVerb(int32_t) {}
std::string TComponentEditor::GetVerb(int32_t) { return ""; }
int32_t TComponentEditor::GetVerbCount() { return 0; }

void TDefaultEditor::Edit() {
  if (TIDEHost* host = TIDEHost::Current()) host->DefaultEventRequested(GetComponent());
}

// ---- Menus ----

TMenuItem::~TMenuItem() {
  // A child's destructor passes through this line too and takes itself out of its parent's FItems;
  // that is what makes the loop below end.
  if (FParent) FParent->Remove(this);
  while (!FItems.empty()) delete FItems.back();
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

int32_t TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (!Item || Item == this) return;
  if (Item->FParent) Item->FParent->Remove(Item);
  // Clamped after the removal, because taking Item out of this same menu shortens the list. With
  // items A, B, C, Add(A) asks for index 3; the removal leaves two items, 3 becomes 2, and the
  // order is B, C, A.
  Index = std::clamp<int32_t>(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FParent = nullptr;
}

// Searches depth first, an item before its sub-items, so the first match in menu order wins. An
// empty name finds nothing, even though items may have no name.
TMenuItem* TMenuItem::FindByName(const std::string& AName) {
  if (!AName.empty() && Lower(Name) == Lower(AName)) return this;
  for (TMenuItem* item : FItems)
    if (TMenuItem* found = item->FindByName(AName)) return found;
  return nullptr;
}

// ---- Registration calls ----

void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes) {
  if (TIDEHost* host = TIDEHost::Current()) host->AddPalette(Page, Classes);
}

void GroupDescendentsWith(TComponentClass AClass, TComponentClass AClassGroup) {
  if (TIDEHost* host = TIDEHost::Current()) host->AddGroup(AClass, AClassGroup);
}

void RegisterComponentEditor(TComponentClass ComponentClass, TComponentEditorClass EditorClass) {
  if (TIDEHost* host = TIDEHost::Current()) host->AddEditor(ComponentClass, EditorClass);
}

void ForceDemandLoadState(TDemandLoadState State) {
  if (TIDEHost* host = TIDEHost::Current()) host->SetDemandLoadState(State);
}

// ---- The host ----

struct TIDEHost::TPackage {
  std::string FileName;
  void* Library = nullptr;
  // Points into the library, so it is valid until dlclose.
  const TPackageInfo* Info = nullptr;
  TDemandLoadState DemandLoad = dlDefault;
  size_t Started = 0;  // modules whose start ran
};

struct TIDEHost::TRecord {
  enum TKind { kPalette, kGroup, kEditor } Kind = kPalette;
  // The FLoading of the moment of registration; null when no package was running, and then no
  // unload removes the record.
  const TPackage* Owner = nullptr;
  TComponentClass Class = nullptr;  // valid while the owner is loaded
  TComponentEditorClass EditorClass = nullptr;
  // Of the three entries below, the one that matches Kind is filled. They hold copied strings, so
  // what the getters return outlives the package.
  TPaletteEntry PaletteEntry;
  TGroupEntry GroupEntry;
  TEditorEntry EditorEntry;
};

struct TIDEHost::TServices : IBorlandIDEServices, INTAServices, IOTASplashScreenServices {
  explicit TServices(TIDEHost* Host) : FHost(Host) {}
  IInterface* Supports(const std::string& IID) override {
    // The cast picks one of three IInterface bases: each inherited interface brings its own, so a
    // plain conversion of this would be ambiguous.
    if (Lower(IID) == Lower(IID_INTAServices)) return static_cast<INTAServices*>(this);
    return nullptr;
  }
  TMenuItem* GetMainMenu() override { return FHost->GetMainMenu(); }
  void AddActionMenu(const std::string& Name, void* /*Action*/, TMenuItem* MenuItem, bool InsertAfter,
                     bool InsertAsChild) override {
    TMenuItem* target = FHost->GetMainMenu()->FindByName(Name);
    // The main menu itself is refused as a target because it has no parent to insert into; past
    // this check target->Parent() is not null. The check comes before the one for a null MenuItem,
    // so an unknown name raises either way.
    if (!target || target == FHost->GetMainMenu()) throw std::invalid_argument("no menu item named " + Name);
    if (!MenuItem) return;
    if (InsertAsChild) {
      target->Insert(InsertAfter ? target->Count() : 0, MenuItem);
    } else {
      TMenuItem* parent = target->Parent();
      // With the target at index 2 of its parent, the new item goes in at 3 for after and at 2 for
      // before.
      parent->Insert(parent->IndexOf(target) + (InsertAfter ? 1 : 0), MenuItem);
    }
  }
  void AddPluginBitmap(const std::string& Caption, const TBitmapData& Bitmap, bool, const std::string&,
                       const std::string&) override {
    FHost->AddSplash(Caption, Bitmap);
  }
  TIDEHost* FHost;
};

TIDEHost::TIDEHost() : FServices(std::make_unique<TServices>(this)) {
  FMainMenu.Name = "MainMenu";
  auto* help = new TMenuItem;
  help->Name = "HelpMenu";
  help->Caption = "&Help";
  FMainMenu.Add(help);
  auto* third = new TMenuItem;
  third->Name = "HelpThirdPartyMenuItem";
  third->Caption = "Third-Party Help";
  help->Add(third);
  gHost = this;
  BorlandIDEServices = FServices.get();
  SplashScreenServices = FServices.get();
}

// The globals stay set while the packages unload, so that the modules' ends can still reach the
// menu through the services.
TIDEHost::~TIDEHost() {
  while (!FPackages.empty()) UnloadPackage(FPackages.back().get());
  if (gHost == this) {
    gHost = nullptr;
    BorlandIDEServices = nullptr;
    SplashScreenServices = nullptr;
  }
}

TIDEHost* TIDEHost::Current() { return gHost; }

TIDEHost::TPackage* TIDEHost::LoadPackage(const std::string& FileName, std::string* Error) {
  auto fail = [&](const std::string& why) -> TPackage* {
    if (Error) *Error = why;
    return nullptr;
  };
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a module's start;
  // RTLD_LOCAL keeps the package's symbols out of the lookup for libraries loaded later.
  void* lib = ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return fail(e ? e : "cannot load " + FileName);
  }
  auto info = reinterpret_cast<TPackageInfoFunction>(::dlsym(lib, kPackageInfoSymbol));
  if (!info || !info()) {
    ::dlclose(lib);
    return fail(FileName + " is not a design-time package (no " + kPackageInfoSymbol + ")");
  }
  // Held by pointer, so the TPackage* given to callers stays valid while the vector grows or other
  // packages go.
  FPackages.push_back(std::make_unique<TPackage>());
  TPackage* p = FPackages.back().get();
  p->FileName = FileName;
  p->Library = lib;
  p->Info = info();
  FLoading = p;
  try {
    for (size_t i = 0; i < p->Info->UnitCount; ++i) {
      FModuleLog.push_back(std::string("start ") + p->Info->Units[i].Name);
      if (p->Info->Units[i].Initialization) p->Info->Units[i].Initialization();
      // Counted after the start has returned, so a module whose start raised is not ended. If the
      // second of three raises, Started is 1 and UnloadPackage ends the first alone.
      p->Started = i + 1;
    }
    for (size_t i = 0; i < p->Info->UnitCount; ++i)
      if (p->Info->Units[i].Register) {
        FModuleLog.push_back(std::string("register ") + p->Info->Units[i].Name);
        p->Info->Units[i].Register();
      }
  } catch (const std::exception& e) {
    FLoading = nullptr;
    const std::string why = std::string("package ") + FileName + ": " + e.what();
    UnloadPackage(p);
    return fail(why);
  }
  FLoading = nullptr;
  return p;
}

void TIDEHost::Drop(const TPackage* Package) {
  FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                [&](const TRecord& r) { return r.Owner == Package; }),
                 FRecords.end());
  // Runs backwards so that an erase does not shift entries still to be checked. Both vectors lose
  // the same index, which keeps each splash entry beside its owner.
  for (size_t i = FSplash.size(); i-- > 0;)
    if (FSplashOwners[i] == Package) {
      FSplash.erase(FSplash.begin() + static_cast<std::ptrdiff_t>(i));
      FSplashOwners.erase(FSplashOwners.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool TIDEHost::UnloadPackage(TPackage* Package) {
  // Compares addresses without reading through Package, so null simply gives false.
  auto it = std::find_if(FPackages.begin(), FPackages.end(), [&](const auto& p) { return p.get() == Package; });
  if (it == FPackages.end()) return false;
  Drop(Package);
  FLoading = Package;
  for (size_t i = Package->Started; i-- > 0;) {
    FModuleLog.push_back(std::string("end ") + Package->Info->Units[i].Name);
    // An exception from one module's end is swallowed so that the remaining modules still end and
    // the library is closed; ~TIDEHost also comes through here and must not throw.
    try {
      if (Package->Info->Units[i].Finalization) Package->Info->Units[i].Finalization();
    } catch (...) {
    }
  }
  FLoading = nullptr;
  // The host's own menu is "HelpMenu" with "HelpThirdPartyMenuItem": anything else was left behind.
  std::vector<TMenuItem*> stack{&FMainMenu};
  while (!stack.empty()) {
    TMenuItem* m = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < m->Count(); ++i) {
      TMenuItem* item = m->Items(i);
      if (item->Name != "HelpMenu" && item->Name != "HelpThirdPartyMenuItem") {
        // The name is copied before the delete. Sub-items are deleted along with the item and are
        // not listed themselves.
        FLeftItems.push_back(item->Name);
        delete item;  // its code is about to go
        // The destructor took the item out of m, so the next one has moved to index i and must be
        // looked at again.
        --i;
      } else {
        stack.push_back(item);
      }
    }
  }
  ::dlclose(Package->Library);
  FPackages.erase(it);
  return true;
}

std::vector<TIDEHost::TPackage*> TIDEHost::GetPackages() const {
  std::vector<TPackage*> out;
  for (const auto& p : FPackages) out.push_back(p.get());
  return out;
}

std::string TIDEHost::GetDescription(const TPackage* Package) const {
  return Package && Package->Info->Description ? Package->Info->Description : "";
}

TDemandLoadState TIDEHost::GetDemandLoadState(const TPackage* Package) const {
  return Package ? Package->DemandLoad : dlDefault;
}

// Kind is an int because Host.h only forward-declares TRecord and cannot name its enum. The
// reference returned is good until the next AddRecord, which may move the vector, so callers fill
// it at once.
TIDEHost::TRecord& TIDEHost::AddRecord(int Kind, TComponentClass AClass) {
  FRecords.emplace_back();
  TRecord& r = FRecords.back();
  r.Kind = static_cast<TRecord::TKind>(Kind);
  r.Owner = FLoading;
  r.Class = AClass;
  return r;
}

void TIDEHost::AddPalette(const std::string& Page, const std::vector<TComponentClass>& Classes) {
  for (TComponentClass c : Classes) {
    if (!c) continue;
    TRecord& r = AddRecord(TRecord::kPalette, c);
    r.PaletteEntry.Page = Page;
    r.PaletteEntry.ClassName = c->Name;
    std::string upper = c->Name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (FLoading && FLoading->Info->FindBitmap) {
      // Class TZNCamera is looked up as "TZNCAMERA" and "TZNCAMERA16". A failed lookup resets the
      // bitmap, so Width 0 reliably means none even if the call wrote to it.
      if (!FLoading->Info->FindBitmap(upper.c_str(), &r.PaletteEntry.Bitmap24)) r.PaletteEntry.Bitmap24 = {};
      if (!FLoading->Info->FindBitmap((upper + "16").c_str(), &r.PaletteEntry.Bitmap16)) r.PaletteEntry.Bitmap16 = {};
    }
  }
}

void TIDEHost::AddGroup(TComponentClass AClass, TComponentClass AGroup) {
  if (!AClass || !AGroup) return;
  AddRecord(TRecord::kGroup, AClass).GroupEntry = {AClass->Name, AGroup->Name};
}

void TIDEHost::AddEditor(TComponentClass AClass, TComponentEditorClass AEditor) {
  if (!AClass || !AEditor) return;
  TRecord& r = AddRecord(TRecord::kEditor, AClass);
  r.EditorClass = AEditor;
  r.EditorEntry = {AClass->Name, AEditor->Name};
}

void TIDEHost::SetDemandLoadState(TDemandLoadState State) {
  if (FLoading) FLoading->DemandLoad = State;
}

void TIDEHost::AddSplash(const std::string& Caption, const TBitmapData& Bitmap) {
  FSplash.push_back({Caption, Bitmap});
  // Must be pushed together with the entry above: Drop matches the two vectors by index.
  FSplashOwners.push_back(FLoading);
}

std::vector<TIDEHost::TPaletteEntry> TIDEHost::GetPalette() const {
  std::vector<TPaletteEntry> out;
  for (const TRecord& r : FRecords)
    if (r.Kind == TRecord::kPalette) out.push_back(r.PaletteEntry);
  return out;
}

std::vector<TIDEHost::TGroupEntry> TIDEHost::GetGroups() const {
  std::vector<TGroupEntry> out;
  for (const TRecord& r : FRecords)
    if (r.Kind == TRecord::kGroup) out.push_back(r.GroupEntry);
  return out;
}

std::vector<TIDEHost::TEditorEntry> TIDEHost::GetEditors() const {
  std::vector<TEditorEntry> out;
  for (const TRecord& r : FRecords)
    if (r.Kind == TRecord::kEditor) out.push_back(r.EditorEntry);
  return out;
}

std::vector<TIDEHost::TSplashEntry> TIDEHost::GetSplashEntries() const { return FSplash; }

bool TIDEHost::Empty() const {
  if (!FRecords.empty() || !FSplash.empty()) return false;
  // Compares the menu's shape, not its names: one top item with one childless child. The count is
  // tested first because Items raises on a bad index.
  const TMenuItem* help = FMainMenu.Count() == 1 ? FMainMenu.Items(0) : nullptr;
  return help && help->Count() == 1 && help->Items(0)->Count() == 0;
}

vcl::TComponent* TIDEHost::CreateComponent(const std::string& ClassName, vcl::TComponent* Owner) {
  // The match is case-sensitive and the first usable registration decides; if its Create answers
  // nullptr, as for an abstract class, the search does not go on.
  for (const TRecord& r : FRecords)
    if (r.Kind == TRecord::kPalette && r.PaletteEntry.ClassName == ClassName && r.Class->Create)
      return r.Class->Create(Owner);
  return nullptr;
}

std::unique_ptr<TComponentEditor> TIDEHost::GetComponentEditor(vcl::TComponent* Component) {
  // Goes from newest to oldest, and IsInstance also accepts derived classes, so an editor
  // registered later for a base class wins over an earlier one for the exact class. The editor
  // gets no designer, and one from a package must be destroyed before that package is unloaded.
  for (auto it = FRecords.rbegin(); it != FRecords.rend(); ++it)
    if (it->Kind == TRecord::kEditor && it->Class->IsInstance(Component))
      return std::unique_ptr<TComponentEditor>(it->EditorClass->Create(Component, nullptr));
  return std::make_unique<TDefaultEditor>(Component, nullptr);
}

}  // namespace ide
