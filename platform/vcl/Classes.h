#pragma once
// The run-time library's object model: objects, persistent objects that copy themselves with
// Assign, pointer lists, components with an owner and free notifications, and collections.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/vcl/Set.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class's own name without namespaces ("TZNCamera").
  virtual std::string ClassName() const;
};

// An event that takes only its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// BeginUpdate now, EndUpdate when the scope ends (also when it ends by an exception).
template <typename T>
class TUpdateScope {
 public:
  explicit TUpdateScope(T* Target) : FTarget(Target) { FTarget->BeginUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;
  ~TUpdateScope() { FTarget->EndUpdate(); }

 private:
  T* FTarget;
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object; raises EConvertError "Cannot assign a X to a Y" when neither
  // side knows how.
  virtual void Assign(TPersistent* Source);
  // The object this one belongs to (a component's owner, an item's collection), or nullptr.
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

// ---------------------------------------------------------------------------------------------
// Lists

// What a list does when an item that is already in it is added again.
enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };

// Compares two items of a list: <0, 0 or >0.
using TListSortCompare = int (*)(void* Item1, void* Item2);

// A list of untyped pointers. A wrong index raises EListError "List index out of bounds (%d)".
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override;

  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  // Removes the first occurrence of Item; its former index, or -1.
  int Remove(void* Item);
  // Takes Item out of the list without it counting as deleted; Item, or nullptr when absent.
  void* Extract(void* Item);
  int IndexOf(void* Item) const;
  virtual void Clear();

  int Count() const { return static_cast<int>(FList.size()); }
  int GetCount() const { return Count(); }
  // Shorter deletes from the end; longer appends nullptrs.
  void SetCount(int NewCount);
  int GetCapacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity);

  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* operator[](int Index) const { return Get(Index); }

  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  // Removes every nullptr.
  void Pack();
  void Sort(TListSortCompare Compare);

  // Raises EListError with the message and the value formatted into it ("%d").
  [[noreturn]] static void Error(const std::string& Msg, intptr_t Data);

 protected:
  // Called for every non-null item that enters (lnAdded) or leaves (lnExtracted, lnDeleted).
  virtual void Notify(void* Ptr, TListNotification Action);

 private:
  void CheckIndex(int Index) const;
  std::vector<void*> FList;
};

// A list of T* over TList: the same operations, typed.
template <typename T>
class TListT : public TList {
 public:
  int Add(T* Item) { return TList::Add(Item); }
  void Insert(int Index, T* Item) { TList::Insert(Index, Item); }
  int Remove(T* Item) { return TList::Remove(Item); }
  T* Extract(T* Item) { return static_cast<T*>(TList::Extract(Item)); }
  int IndexOf(T* Item) const { return TList::IndexOf(Item); }
  T* Get(int Index) const { return static_cast<T*>(TList::Get(Index)); }
  void Put(int Index, T* Item) { TList::Put(Index, Item); }
  T* operator[](int Index) const { return Get(Index); }
  T* First() const { return Get(0); }
  T* Last() const { return Get(Count() - 1); }
};

// A list of objects that deletes the objects it loses (Delete, Remove, Clear, Put, its own
// destruction) while OwnsObjects is true; Extract hands an object back without deleting it.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TObjectList() override;

  int Add(TObject* Item) { return TList::Add(Item); }
  void Insert(int Index, TObject* Item) { TList::Insert(Index, Item); }
  int Remove(TObject* Item) { return TList::Remove(Item); }
  TObject* Extract(TObject* Item) { return static_cast<TObject*>(TList::Extract(Item)); }
  int IndexOf(TObject* Item) const { return TList::IndexOf(Item); }
  TObject* Get(int Index) const { return static_cast<TObject*>(TList::Get(Index)); }
  void Put(int Index, TObject* Item) { TList::Put(Index, Item); }
  TObject* operator[](int Index) const { return Get(Index); }
  TObject* First() const { return Get(0); }
  TObject* Last() const { return Get(Count() - 1); }

  bool GetOwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

 protected:
  void Notify(void* Ptr, TListNotification Action) override;

 private:
  bool FOwnsObjects;
};

// A list guarded by a re-entrant lock. LockList returns the list with the lock held until the
// matching UnlockList; Add, Remove and Clear take the lock themselves. Duplicates (dupIgnore by
// default) applies to Add: dupError raises EListError "List does not allow duplicates ($0%x)".
class TThreadList : public TObject {
 public:
  TThreadList() = default;
  ~TThreadList() override;

  void Add(void* Item);
  void Remove(void* Item);
  void Clear();
  TList* LockList();
  void UnlockList();

  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

 private:
  std::recursive_mutex FLock;
  TList FList;
  TDuplicates FDuplicates = dupIgnore;
};

// ---------------------------------------------------------------------------------------------
// Components

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSet<TComponentStateItem, 11>;

// A component: it belongs to its owner, which deletes it, and deletes the components it owns.
//
// Life cycle. Create components with new and delete them with delete (directly, through an owner
// or a smart pointer). When one is deleted, while it is still whole:
//   1. BeforeDestruction() runs (virtual; TComponent's marks it and all it owns csDestroying);
//   2. every component that asked for its free notification gets Notification(it, opRemove);
//   3. it leaves its owner, which passes Notification(it, opRemove) to itself and to all the
//      components it owns (from here on GetOwner() is nullptr);
// then the destructors run, and TComponent's deletes the owned components, the last inserted
// first. So a receiver may still call any virtual of the component it is told about. The one
// rule for this to hold: TComponent must be the first base class of a class that has several
// (the compiler warns about the other order). Notification(AComponent, opInsert) reaches the owner's
// tree from TComponent's constructor, before AComponent's derived parts exist.
// A component that is not on the heap (a member, a local) sends the same notifications from its
// TComponent destructor, when only its TComponent part is left.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  // Runs steps 1 to 3 above before the destructors; see the class comment. (The plain new and
  // delete pair serves a constructor that throws.)
  void operator delete(TComponent* Ptr, std::destroying_delete_t);
  static void* operator new(std::size_t Size);
  static void operator delete(void* Ptr);

  TComponent* GetOwner() const override { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  int GetComponentCount() const { return ComponentCount(); }
  // The owned component at Index; EListError when out of range.
  TComponent* GetComponent(int Index) const;
  // The owned component with that name (case-insensitive), or nullptr; nullptr for "".
  TComponent* FindComponent(const std::string& AName) const;
  // Index among the owner's components, -1 without an owner.
  int GetComponentIndex() const;

  const std::string& GetName() const { return FName; }
  // Names are empty or valid identifiers, unique among the owner's components (case-insensitive);
  // else EComponentError "'%s' is not a valid component name" / "A component named %s already
  // exists".
  virtual void SetName(const std::string& NewName);
  intptr_t GetTag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }

  // Takes AComponent into this component's ownership (out of its former owner's) and tells the
  // owned components with Notification(AComponent, opInsert).
  void InsertComponent(TComponent* AComponent);
  // Releases AComponent from this component's ownership after Notification(AComponent, opRemove).
  void RemoveComponent(TComponent* AComponent);
  // Deletes the owned components, the last inserted first.
  void DestroyComponents();

  // AComponent will get Notification(this, opRemove) when this component goes, and this one when
  // AComponent goes. Components with the same owner hear of each other through the owner.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  // Called on every component concerned when a component is inserted or removed. Overrides call
  // the inherited one first: it drops the free-notification link to a removed component and passes
  // the notice on to the owned components.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  const TComponentState& ComponentState() const { return FComponentState; }
  const TComponentState& GetComponentState() const { return FComponentState; }

  // Before the destructors run (see the class comment); overrides call the inherited one.
  virtual void BeforeDestruction();
  // Marks this component and all it owns csDestroying.
  void Destroying();

  // Reading from a stored form: BeginLoading marks this component and all it owns csLoading;
  // EndLoading calls Loaded on each of them that is still loading, this one first.
  void BeginLoading();
  void EndLoading();

  // Puts this component and all it owns in or out of design state (csDesigning), as the designer
  // does for the form it opens.
  void SetDesignMode(bool Value) { SetDesigning(Value, true); }

  // A component that is a property of another and stored with it.
  void SetSubComponent(bool Value) { FSubComponent = Value; }
  bool IsSubComponent() const { return FSubComponent; }

 protected:
  // Sets csLoading.
  virtual void Loading();
  // After loading: clears csLoading.
  virtual void Loaded();
  void SetDesigning(bool Value, bool SetChildren = true);
  void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);
  void RemoveFreeNotifications();
  void Announce();
  void CollectLoading(std::vector<TComponent*>& List);

  TComponent* FOwner = nullptr;
  std::string FName;
  intptr_t FTag = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  bool FSubComponent = false;
  bool FAnnounced = false;
};

// ---------------------------------------------------------------------------------------------
// Collections

class TCollection;

enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

// An item of a collection. Its constructor puts it at the end of Collection (when given), so its
// index is valid in the constructors of derived classes.
//
// When an item is deleted with delete (directly or by Delete or Clear), its collection gets
// Notify(item, cnExtracting) while the item is still whole and still in the collection; then the
// destructors run and the item leaves. TCollectionItem must be the first base class of a class
// that has several. An item that is not on the heap sends cnExtracting from its TCollectionItem
// destructor, when only its TCollectionItem part is left.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;

  void operator delete(TCollectionItem* Ptr, std::destroying_delete_t);
  static void* operator new(std::size_t Size);
  static void operator delete(void* Ptr);

  TCollection* GetCollection() const { return FCollection; }
  // Moves the item to the end of another collection (or out of any with nullptr): the old one gets
  // cnExtracting, the new one cnAdded; the item gets a new ID there.
  virtual void SetCollection(TCollection* Value);
  // Unique in the collection, increasing, never reused.
  int GetID() const { return FID; }
  int GetIndex() const;
  // Moves the item to Index; EListError when out of range.
  virtual void SetIndex(int Value);
  // The class name unless overridden.
  virtual std::string GetDisplayName() const;
  virtual void SetDisplayName(const std::string& Value);
  TPersistent* GetOwner() const override;

  // Tells the collection that this item (AllItems false) or every item changed: its
  // Update(this or nullptr), unless the collection is inside BeginUpdate/EndUpdate.
  void Changed(bool AllItems = false);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
  bool FExtractSent = false;
};

// A list of items of one class. Hooks for derived collections:
//   Notify(Item, cnAdded): the item joined and is whole (sent by Add and Insert once the item is
//     constructed, and by SetCollection); an item constructed directly with new joins silently.
//   Update(Item): Item changed, or with nullptr the whole collection changed (an item joined or
//     left, an index moved, EndUpdate); not sent inside BeginUpdate/EndUpdate.
//   Notify(Item, cnDeleting): Delete is about to delete the item.
//   Notify(Item, cnExtracting): the item is about to leave (deleted, Clear, moved away); whole.
// A collection deleted with delete deletes its items first, while it is still whole, with the
// update count raised (so the items go with Notify(cnExtracting) but no Update). A collection that
// is not on the heap (a member, a local) deletes them in its TCollection destructor, when only its
// TCollection part is left: a derived collection whose items reach its own members as they go
// calls Clear in its destructor. TCollection must be the first base class of a class that has
// several.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
  // The factory that makes items of class T (T's constructor takes the collection).
  template <typename T>
  static TItemFactory ItemClassOf() {
    return [](TCollection* Collection) -> TCollectionItem* { return new T(Collection); };
  }

  // Items are made by ItemClass (TCollectionItem itself when it is empty).
  explicit TCollection(TItemFactory ItemClass = {});
  ~TCollection() override;

  void operator delete(TCollection* Ptr, std::destroying_delete_t);
  static void* operator new(std::size_t Size);
  static void operator delete(void* Ptr);

  void Assign(TPersistent* Source) override;

  TCollectionItem* Add();
  // A new item at Index (0..Count).
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  int GetCount() const { return Count(); }
  // EListError when out of range.
  TCollectionItem* GetItem(int Index) const;
  // Assigns Value to the item at Index.
  void SetItem(int Index, TCollectionItem* Value);
  TCollectionItem* FindItemID(int ID) const;
  int IndexOf(const TCollectionItem* Item) const;

  virtual void BeginUpdate();
  // Ends one BeginUpdate; the last one calls Update(nullptr).
  virtual void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount; }

 protected:
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  // Update(nullptr) unless updating.
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item, bool Notified);
  void RemoveItem(TCollectionItem* Item, bool Notified);
  TCollectionItem* NewItem();

  TItemFactory FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
};

// A collection that names the object it belongs to.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory ItemClass) : TCollection(std::move(ItemClass)), FOwner(AOwner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace vcl
