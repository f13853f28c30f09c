#pragma once
// A host standing for the IDE's services: it loads design-time packages (shared libraries that
// export ide::kPackageInfoSymbol), starts their modules, calls their registration, and keeps what
// they register: palette pages, class groups, component editors, items of its main menu, splash
// screen entries, demand-load states. Unloading a package drops all it registered and ends its
// modules; what a module left in the menu after its end is reported. While a host lives it is the
// IDE (BorlandIDEServices and SplashScreenServices lead to it); one host at a time. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/ide/DesignIntf.h"

namespace ide {

class TIDEHost {
 public:
  // Main menu: "HelpMenu" ("&Help") holding "HelpThirdPartyMenuItem" ("Third-Party Help").
  TIDEHost();
  // Unloads every package still loaded, the last loaded first.
  ~TIDEHost();
  TIDEHost(const TIDEHost&) = delete;
  TIDEHost& operator=(const TIDEHost&) = delete;

  struct TPackage;
  // Loads the shared library, starts its modules in their order and calls their registration.
  // nullptr with Error set when it can't be loaded, exports no package information, or a module's
  // start or registration raised (the package is unloaded again).
  TPackage* LoadPackage(const std::string& FileName, std::string* Error = nullptr);
  // Drops what the package registered, ends its modules in reverse order and unloads the library.
  // False for a package that is not loaded.
  bool UnloadPackage(TPackage* Package);
  std::vector<TPackage*> GetPackages() const;
  std::string GetDescription(const TPackage* Package) const;
  // The demand-load state the package asked for (dlDefault unless it called ForceDemandLoadState).
  TDemandLoadState GetDemandLoadState(const TPackage* Package) const;
  // What the host ran of the packages' modules, in order: "start NAME", "register NAME", "end NAME".
  const std::vector<std::string>& GetModuleLog() const { return FModuleLog; }
  // The items a package's modules left in the main menu after their end (should be none).
  std::vector<std::string> GetLeftMenuItems() const { return FLeftItems; }

  struct TPaletteEntry {
    std::string Page;
    std::string ClassName;
    TBitmapData Bitmap24;  // the package's "CLASSNAME" bitmap (Width 0: none)
    TBitmapData Bitmap16;  // its "CLASSNAME16" bitmap
  };
  struct TGroupEntry {
    std::string ClassName;
    std::string GroupClassName;
  };
  struct TEditorEntry {
    std::string ClassName;
    std::string EditorClassName;
  };
  struct TSplashEntry {
    std::string Caption;
    TBitmapData Bitmap;
  };
  std::vector<TPaletteEntry> GetPalette() const;
  std::vector<TGroupEntry> GetGroups() const;
  std::vector<TEditorEntry> GetEditors() const;
  std::vector<TSplashEntry> GetSplashEntries() const;
  TMenuItem* GetMainMenu() { return &FMainMenu; }
  // Whether anything at all is registered (palette, groups, editors, splash entries, menu items
  // beyond the host's own).
  bool Empty() const;

  // What the designer does with a palette class: makes a component of it (nullptr for a class not
  // on the palette or one the IDE can't make).
  vcl::TComponent* CreateComponent(const std::string& ClassName, vcl::TComponent* Owner);
  // The editor the IDE would use for Component: the one registered last for a class that
  // Component is an instance of, else a TDefaultEditor.
  std::unique_ptr<TComponentEditor> GetComponentEditor(vcl::TComponent* Component);
  // The components whose default event a TDefaultEditor's Edit asked to open.
  const std::vector<vcl::TComponent*>& GetDefaultEventRequests() const { return FDefaultEvents; }

  // For the registration calls of DesignIntf.h.
  static TIDEHost* Current();
  void AddPalette(const std::string& Page, const std::vector<TComponentClass>& Classes);
  void AddGroup(TComponentClass AClass, TComponentClass AGroup);
  void AddEditor(TComponentClass AClass, TComponentEditorClass AEditor);
  void SetDemandLoadState(TDemandLoadState State);
  void AddSplash(const std::string& Caption, const TBitmapData& Bitmap);
  void DefaultEventRequested(vcl::TComponent* Component) { FDefaultEvents.push_back(Component); }

 private:
  struct TServices;
  struct TRecord;
  void Drop(const TPackage* Package);
  TRecord& AddRecord(int Kind, TComponentClass AClass);

  TMenuItem FMainMenu;
  std::unique_ptr<TServices> FServices;
  std::vector<std::unique_ptr<TPackage>> FPackages;
  TPackage* FLoading = nullptr;  // whose registration runs now
  std::vector<TRecord> FRecords;
  std::vector<TSplashEntry> FSplash;
  std::vector<const TPackage*> FSplashOwners;
  std::vector<std::string> FLeftItems;
  std::vector<std::string> FModuleLog;
  std::vector<vcl::TComponent*> FDefaultEvents;
};

}  // namespace ide
