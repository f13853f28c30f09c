#pragma once
// The IDE's design-time interfaces, as a design-time package sees them: class references, the
// registration calls, component editors, menu items, and the IDE's services (menus and actions,
// the splash screen). They are carried by the IDE host (platform/ide/Host.h), a library of its
// own that the package links; the package's registration calls go to the host that is loading it.
// Everything here is for the main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

namespace vcl {
class TComponent;
}

namespace ide {

// ---- Class references ----

// A class as the IDE knows it: its name, whether an object is one of it, and, for a class that
// can be placed on a form, how to make one.
struct TComponentClassInfo {
  const char* Name;
  bool (*IsInstance)(const vcl::TComponent* Component);
  vcl::TComponent* (*Create)(vcl::TComponent* Owner);  // nullptr: not made by the IDE
};
using TComponentClass = const TComponentClassInfo*;

template <typename T>
TComponentClass ClassInfo(const char* Name) {
  static const TComponentClassInfo info{
      Name, [](const vcl::TComponent* c) { return dynamic_cast<const T*>(c) != nullptr; },
      [](vcl::TComponent* Owner) -> vcl::TComponent* {
        if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, vcl::TComponent*>)
          return new T(Owner);
        else
          return nullptr;
      }};
  return &info;
}
// The reference of class T, named as in the code: ZN_CLASS_OF(TZNCamera).
#define ZN_CLASS_OF(T) (::ide::ClassInfo<T>(#T))

// ---- Component editors ----

class IDesigner;  // the form designer the editor works for (opaque)

// What the IDE asks about a component on a form: its verbs (the items of its context menu) and
// what a double click does.
class TComponentEditor {
 public:
  TComponentEditor(vcl::TComponent* AComponent, IDesigner* ADesigner) : FComponent(AComponent), FDesigner(ADesigner) {}
  virtual ~TComponentEditor() = default;
  TComponentEditor(const TComponentEditor&) = delete;
  TComponentEditor& operator=(const TComponentEditor&) = delete;

  // A double click on the component: the first verb, when there is one.
  virtual void Edit();
  virtual void ExecuteVerb(int32_t Index);
  virtual std::string GetVerb(int32_t Index);
  virtual int32_t GetVerbCount();

  vcl::TComponent* GetComponent() const { return FComponent; }
  IDesigner* GetDesigner() const { return FDesigner; }

 private:
  vcl::TComponent* FComponent;
  IDesigner* FDesigner;
};

// The editor of components without one of their own: a double click opens the component's
// default event (the host records it) instead of running a verb.
class TDefaultEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  void Edit() override;
};

struct TComponentEditorClassInfo {
  const char* Name;
  TComponentEditor* (*Create)(vcl::TComponent* Component, IDesigner* Designer);
};
using TComponentEditorClass = const TComponentEditorClassInfo*;

template <typename T>
TComponentEditorClass EditorClassInfo(const char* Name) {
  static const TComponentEditorClassInfo info{
      Name, [](vcl::TComponent* c, IDesigner* d) -> TComponentEditor* { return new T(c, d); }};
  return &info;
}
#define ZN_EDITOR_CLASS_OF(T) (::ide::EditorClassInfo<T>(#T))

// ---- Registration (each goes to the package that is being loaded) ----

// Puts the classes on the palette page, in this order.
void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes);
// Offers AClass only where the classes of AClassGroup are offered.
void GroupDescendentsWith(TComponentClass AClass, TComponentClass AClassGroup);
void RegisterComponentEditor(TComponentClass ComponentClass, TComponentEditorClass EditorClass);

enum TDemandLoadState : uint8_t { dlDefault, dlDisable };
// dlDisable: the package is loaded whole when the IDE starts, never on demand.
void ForceDemandLoadState(TDemandLoadState State);

// ---- Menus ----

// An item of a menu. It owns its sub-items; deleting an item takes it out of its parent first.
class TMenuItem {
 public:
  TMenuItem() = default;
  virtual ~TMenuItem();
  TMenuItem(const TMenuItem&) = delete;
  TMenuItem& operator=(const TMenuItem&) = delete;

  std::string Name;
  std::string Caption;
  int32_t ImageIndex = -1;
  std::function<void(TMenuItem* Sender)> OnClick;
  // Runs OnClick when set.
  virtual void Click();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TMenuItem* Items(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TMenuItem* Parent() const { return FParent; }
  int32_t IndexOf(const TMenuItem* Item) const;
  // Takes Item (out of its former parent) at Index (clamped) / at the end.
  void Insert(int32_t Index, TMenuItem* Item);
  void Add(TMenuItem* Item) { Insert(Count(), Item); }
  // Gives Item up (the caller owns it then).
  void Remove(TMenuItem* Item);
  // This item or one below it with that name (case-insensitive), or nullptr.
  TMenuItem* FindByName(const std::string& AName);

 private:
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
};

// ---- The IDE's services ----

class IInterface {
 public:
  virtual ~IInterface() = default;
};

// The IDE's services object: hands out the interfaces it supports by their identifier.
class IBorlandIDEServices : public IInterface {
 public:
  // The interface with that identifier ("{8209041F-...}", any case), or nullptr.
  virtual IInterface* Supports(const std::string& IID) = 0;
};
// Null while no IDE is there.
extern IBorlandIDEServices* BorlandIDEServices;

// The IDE's menus and actions.
inline constexpr char IID_INTAServices[] = "{8209041F-F37F-4570-88B8-6C310FFFF81A}";
class INTAServices : public IInterface {
 public:
  virtual TMenuItem* GetMainMenu() = 0;
  // Puts MenuItem next to the main menu's item named Name: after it (InsertAfter) or before it,
  // or as its child (InsertAsChild: last child when InsertAfter, else first). Raises
  // std::invalid_argument when no item has that name.
  virtual void AddActionMenu(const std::string& Name, void* Action, TMenuItem* MenuItem, bool InsertAfter,
                             bool InsertAsChild) = 0;
};

// A picture handed to the IDE: 32-bit pixels (0xAARRGGBB), rows top first.
struct TBitmapData {
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t BitsPerPixel = 24;  // of the picture as the package stores it
  std::vector<uint32_t> Pixels;
};

// The splash screen the IDE shows while it starts.
class IOTASplashScreenServices : public IInterface {
 public:
  virtual void AddPluginBitmap(const std::string& Caption, const TBitmapData& Bitmap, bool IsUnRegistered = false,
                               const std::string& LicenseStatus = "", const std::string& SKUName = "") = 0;
};
// Null while no IDE is there.
extern IOTASplashScreenServices* SplashScreenServices;

// ---- What a package shows the IDE ----

// One module of a package: its start and end (the package's load and unload) and its
// registration, which the IDE calls after every module has started. Any of them may be null.
struct TPackageUnit {
  const char* Name;
  void (*Initialization)();
  void (*Finalization)();
  void (*Register)();
};

struct TPackageInfo {
  const char* Description;  // shown in the list of installed packages
  const TPackageUnit* Units;  // in start order
  size_t UnitCount;
  // The package's bitmap resource of that name (upper case), false when it has none.
  bool (*FindBitmap)(const char* Name, TBitmapData* Bitmap);
};

// The function a package exports, by this name, with C linkage: const TPackageInfo* (void).
inline constexpr char kPackageInfoSymbol[] = "IDEPackageInfo";
using TPackageInfoFunction = const TPackageInfo* (*)();

}  // namespace ide
