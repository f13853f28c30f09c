/*
 * Implements ownership and change notices for lists, components and collections. List edits funnel
 * into a virtual Notify, which is how an owning list comes to delete what it loses. Components
 * form a tree through FOwner and FComponents, with FFreeNotifies linking components across owners.
 * Deleting a component or collection item sends its notices first, while virtual calls still reach
 * the derived class, and then runs the destructors, which repeat the steps for objects that were
 * not deleted that way. Collections hold back Update while FUpdateCount is above 0.
 */
#include "platform/vcl/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/vcl/ListSupport.h"

namespace vcl {

// Uses the dynamic type, so derived classes need no override: "vcl::TList" is cut after the last
// "::" to "TList". If demangling fails, the mangled name is used instead.
std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

namespace {
[[noreturn]] void AssignError(const TObject* Source, const TObject* Dest) {
  throw EConvertError("Cannot assign a " + (Source ? Source->ClassName() : std::string("nil")) + " to a " +
                      (Dest ? Dest->ClassName() : std::string("nil")));
}

// 2147483647 / 16 gives 134217727 items, well inside the int range that Count and the indexes use.
constexpr int kMaxListSize = 0x7FFFFFFF / 16;
}  // namespace

// The source gets the call when this class has no Assign of its own, so a conversion can be
// written on either side: override Assign in the target or AssignTo in the source.
void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) AssignError(nullptr, this);
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) { AssignError(this, Dest); }

// ---------------------------------------------------------------------------------------------
// TList

void TList::Error(const std::string& Msg, intptr_t Data) {
  // Replaces one placeholder, looking for "%d" first and for "%x" only when there is none. With
  // Data 255, "($0%x)" becomes "($0ff)".
  std::string text = Msg;
  char number[32];
  if (auto pos = text.find("%d"); pos != std::string::npos) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(Data));
    text.replace(pos, 2, number);
  } else if (auto hex = text.find("%x"); hex != std::string::npos) {
    std::snprintf(number, sizeof number, "%llx", static_cast<unsigned long long>(static_cast<uintptr_t>(Data)));
    text.replace(hex, 2, number);
  }
  throw EListError(text);
}

// Notify no longer reaches a derived override from here. A derived list that reacts to losses has
// to call Clear in its own destructor, as TObjectList does.
TList::~TList() { Clear(); }

void TList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) Error("List index out of bounds (%d)", Index);
}

void TList::Notify(void*, TListNotification) {}

int TList::Add(void* Item) {
  if (Count() >= kMaxListSize) Error("List count out of bounds (%d)", Count() + 1);
  int index = Count();
  FList.push_back(Item);
  if (Item != nullptr) Notify(Item, lnAdded);
  return index;
}

void TList::Insert(int Index, void* Item) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) Error("List index out of bounds (%d)", Index);
  if (Count() >= kMaxListSize) Error("List count out of bounds (%d)", Count() + 1);
  FList.insert(FList.begin() + Index, Item);
  if (Item != nullptr) Notify(Item, lnAdded);
}

void TList::Delete(int Index) {
  CheckIndex(Index);
  void* item = FList[Index];
  // The item leaves the list before the notice, so a handler that frees it or looks at the list
  // finds no stale entry.
  FList.erase(FList.begin() + Index);
  if (item != nullptr) Notify(item, lnDeleted);
}

int TList::Remove(void* Item) {
  int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* Item) {
  int index = IndexOf(Item);
  if (index < 0) return nullptr;
  FList.erase(FList.begin() + index);
  // Differs from Delete in the action sent: TObjectList frees on lnDeleted, so an extracted object
  // survives and belongs to the caller.
  if (Item != nullptr) Notify(Item, lnExtracted);
  return Item;
}

int TList::IndexOf(void* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Clear() {
  // The count has to drop first, since SetCapacity refuses a value below Count. Capacity 0 then
  // releases the storage.
  SetCount(0);
  SetCapacity(0);
}

void TList::SetCount(int NewCount) {
  if (NewCount < 0 || NewCount > kMaxListSize) Error("List count out of bounds (%d)", NewCount);
  if (NewCount > Count()) {
    // The new slots are null, and null items are not notified.
    FList.resize(NewCount, nullptr);
    return;
  }
  // Delete from the end, one at a time, so each loss is notified with the list consistent.
  while (Count() > NewCount) Delete(Count() - 1);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count() || NewCapacity > kMaxListSize) Error("List capacity out of bounds (%d)", NewCapacity);
  if (NewCapacity > GetCapacity()) {
    FList.reserve(NewCapacity);
  } else if (NewCapacity < GetCapacity()) {
    // A vector does not give up capacity when asked to reserve less, so the items are copied to a
    // smaller one that takes its place.
    std::vector<void*> smaller;
    smaller.reserve(NewCapacity);
    smaller.assign(FList.begin(), FList.end());
    FList.swap(smaller);
  }
}

void* TList::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index];
}

void TList::Put(int Index, void* Item) {
  CheckIndex(Index);
  void* old = FList[Index];
  // Without this, storing the same pointer again would report it as deleted, and an owning list
  // would free an object it still holds.
  if (old == Item) return;
  FList[Index] = Item;
  if (old != nullptr) Notify(old, lnDeleted);
  if (Item != nullptr) Notify(Item, lnAdded);
}

void TList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

// NewIndex is the position after the item has been taken out: in A B C D, Move(0, 2) leaves B C D,
// then gives B C A D. FList is edited directly, so no notice is sent and an owning list keeps the
// object.
void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(NewIndex);
  CheckIndex(CurIndex);
  void* item = FList[CurIndex];
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, item);
}

// Keeps the order of the remaining items and needs no notices, as only nulls go.
void TList::Pack() { FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end()); }

// Swaps the pointers in place without notices. Compare may be handed null items unless Pack has
// run before.
void TList::Sort(TListSortCompare Compare) {
  if (Compare == nullptr || Count() < 2) return;
  detail::QuickSortIndexes(
      0, Count() - 1, [&](int i, int j) { return Compare(FList[i], FList[j]); },
      [&](int i, int j) { std::swap(FList[i], FList[j]); });
}

// ---------------------------------------------------------------------------------------------
// TObjectList

TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(void* Ptr, TListNotification Action) {
  // The cast from void* is right only for a pointer stored as a TObject*. The typed Add, Insert
  // and Put do that conversion; going through TList with a derived pointer could skip a base class
  // offset.
  if (FOwnsObjects && Action == lnDeleted) delete static_cast<TObject*>(Ptr);
  TList::Notify(Ptr, Action);
}

// ---------------------------------------------------------------------------------------------
// TThreadList

TThreadList::~TThreadList() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FList.Clear();
}

void TThreadList::Add(void* Item) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // dupAccept skips the linear search. Under dupIgnore a duplicate falls through both branches and
  // is dropped silently.
  if (FDuplicates == dupAccept || FList.IndexOf(Item) < 0) {
    FList.Add(Item);
  } else if (FDuplicates == dupError) {
    TList::Error("List does not allow duplicates ($0%x)", reinterpret_cast<intptr_t>(Item));
  }
}

void TThreadList::Remove(void* Item) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FList.Remove(Item);
}

void TThreadList::Clear() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FList.Clear();
}

// The lock outlives this call, so the same thread must call UnlockList, on exception paths too.
// Being recursive, the lock lets the holder still call Add, Remove or Clear.
TList* TThreadList::LockList() {
  FLock.lock();
  return &FList;
}

void TThreadList::UnlockList() { FLock.unlock(); }

// ---------------------------------------------------------------------------------------------
// TComponent

namespace {
// ASCII only: "Button1" passes, "1Button" fails on its first character. Empty is false here, so
// SetName lets the empty name through itself.
bool IsValidIdent(const std::string& Name) {
  if (Name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(Name[0])) return false;
  for (char c : Name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}
}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  // The name is still empty, so the duplicate-name test in InsertComponent finds nothing.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

void TComponent::operator delete(TComponent* Ptr, std::destroying_delete_t) {
  // The start of the whole object, for freeing it once the destructors have run.
  void* block = dynamic_cast<void*>(Ptr);
  // A destroying delete takes over the destructor call, so these two run on the whole object. The
  // order matters: watchers already see csDestroying when their notice arrives.
  Ptr->BeforeDestruction();
  Ptr->Announce();
  Ptr->~TComponent();
  ::operator delete(block);
}

void* TComponent::operator new(std::size_t Size) { return ::operator new(Size); }

void TComponent::operator delete(void* Ptr) { ::operator delete(Ptr); }

TComponent::~TComponent() {
  // Does nothing when the delete operator has already marked the component.
  Destroying();
  // Heap components have been announced already; this covers the rest and late requests.
  RemoveFreeNotifications();
  DestroyComponents();
  // FOwner is null by now for a component that was announced, so the owner is not told twice.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() { Destroying(); }

void TComponent::Announce() {
  if (FAnnounced) return;
  // Set before the notices go out, so that a nested call returns at once.
  FAnnounced = true;
  Destroying();
  RemoveFreeNotifications();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  // Also ends the descent: a component inserted into an owner already marked is not marked by a
  // second call on that owner.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

TComponent* TComponent::GetComponent(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) TList::Error("List index out of bounds (%d)", Index);
  return FComponents[Index];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // Lets an owner hold many unnamed components, since the duplicate tests on insertion and
  // renaming come through here.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (detail::SameTextAscii(c->FName, AName)) return c;
  return nullptr;
}

int TComponent::GetComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetName(const std::string& NewName) {
  // The comparison is exact, so a change of case alone goes on. The checks below may throw, and
  // FName keeps its old value until they have passed.
  if (FName == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (FOwner != nullptr)
    FOwner->ValidateRename(this, FName, NewName);
  else
    ValidateRename(nullptr, FName, NewName);
  FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName) {
  // A rename from "button1" to "Button1" skips the search, which would otherwise find the
  // component itself and report a duplicate.
  if (AComponent != nullptr && !detail::SameTextAscii(CurName, NewName) && AComponent->FOwner == this &&
      FindComponent(NewName) != nullptr)
    throw EComponentError("A component named " + NewName + " already exists");
  if (FComponentState.Contains(csDesigning) && FOwner != nullptr) FOwner->ValidateRename(AComponent, CurName, NewName);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // Tested before the former owner lets go, so a name clash leaves the ownership as it was.
  if (TComponent* same = FindComponent(AComponent->FName); same != nullptr)
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  // Comes before the notice, so AComponent is in the list and receives its own opInsert too.
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  // Sent while AComponent is still listed, so it hears of its own removal along with its siblings.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  // Searched from the back because DestroyComponents removes the last one first.
  // std::next(it).base() is the forward iterator to the element that the reverse iterator points
  // at.
  auto it = std::find(FComponents.rbegin(), FComponents.rend(), AComponent);
  if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
  AComponent->FOwner = nullptr;
}

// Either branch unlinks the component before it is deleted, so the loop advances and the
// component's own announcement finds no owner to tell again. The last element is read afresh each
// time, as a deletion may take others with it.
void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* instance = FComponents.back();
    // A component that someone watches leaves with a notice to the owner's other components.
    if (instance->FComponentState.Contains(csFreeNotification) ||
        (FComponentState.Contains(csDesigning) && FComponentState.Contains(csInline)))
      RemoveComponent(instance);
    else
      Remove(instance);
    delete instance;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  // Components with a common owner need no link, but two without an owner do, although their
  // FOwner values are equal.
  if (AComponent != nullptr && AComponent != this && (FOwner == nullptr || AComponent->FOwner != FOwner)) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      // Stored before the call back, which ends the mutual recursion: a stores b, b stores a, and
      // the third call finds b already present.
      FFreeNotifies.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  // Set for components with the same owner too, so that DestroyComponents takes the branch that
  // tells the siblings.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

// Drops the link on both sides but leaves csFreeNotification set, so a later deletion by the owner
// still sends notices.
void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  // Each link is dropped on both sides before its notice goes out, so an override that does not
  // call the inherited Notification can't keep this loop going.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    c->RemoveNotification(this);
    c->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Runs from the last component to the first. If the receiver at 4 of 5 deletes three, the count
  // is 2, i goes from 4 to 3 and is then pulled back to 1.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    FComponents[i]->Notification(AComponent, Operation);
    --i;
    // A receiver may have deleted components of this one.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

void TComponent::Loading() { FComponentState.Include(csLoading); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::BeginLoading() {
  Loading();
  for (TComponent* c : FComponents) c->BeginLoading();
}

// Lists a component before those it owns, which gives EndLoading its parent-first order.
void TComponent::CollectLoading(std::vector<TComponent*>& List) {
  if (FComponentState.Contains(csLoading)) List.push_back(this);
  for (TComponent* c : FComponents) c->CollectLoading(List);
}

void TComponent::EndLoading() {
  // This snapshot fixes the order and bounds the loop even if a Loaded override leaves csLoading
  // set. Its pointers are compared with a fresh list before use, so a deleted component is not
  // dereferenced.
  std::vector<TComponent*> loading;
  CollectLoading(loading);
  for (TComponent* c : loading) {
    // A Loaded may delete components; only those still in the tree are called.
    std::vector<TComponent*> now;
    CollectLoading(now);
    if (std::find(now.begin(), now.end(), c) != now.end()) c->Loaded();
  }
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(Value, true);
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
  // Joins without a notice because the derived parts do not exist yet; NewItem sends cnAdded
  // afterwards.
  if (Collection != nullptr) Collection->InsertItem(this, false);
}

void TCollectionItem::operator delete(TCollectionItem* Ptr, std::destroying_delete_t) {
  void* block = dynamic_cast<void*>(Ptr);
  if (Ptr->FCollection != nullptr && !Ptr->FExtractSent) {
    // Tells the destructor's RemoveItem call that cnExtracting has already gone out.
    Ptr->FExtractSent = true;
    Ptr->FCollection->Notify(Ptr, cnExtracting);
  }
  Ptr->~TCollectionItem();
  ::operator delete(block);
}

void* TCollectionItem::operator new(std::size_t Size) { return ::operator new(Size); }

void TCollectionItem::operator delete(void* Ptr) { ::operator delete(Ptr); }

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this, FExtractSent);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this, false);
  // Cleared so that leaving the new collection is announced again.
  FExtractSent = false;
  if (Value != nullptr) Value->InsertItem(this, true);
}

int TCollectionItem::GetIndex() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TCollectionItem::SetIndex(int Value) {
  int current = GetIndex();
  if (current < 0 || current == Value) return;
  // An item is moved, not added, so Count itself is out of range here.
  if (Value < 0 || Value >= FCollection->Count()) TList::Error("List index out of bounds (%d)", Value);
  auto& items = FCollection->FItems;
  items.erase(items.begin() + current);
  items.insert(items.begin() + Value, this);
  // Other items shift too, so the whole collection is reported as changed.
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

// Stores nothing here; it only reports a change of this item.
void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TItemFactory ItemClass) : FItemClass(std::move(ItemClass)) {}

void TCollection::operator delete(TCollection* Ptr, std::destroying_delete_t) {
  void* block = dynamic_cast<void*>(Ptr);
  // Keeps Update silent while the items go: Clear raises the count from 1 to 2 and EndUpdate
  // brings it back to 1, not 0.
  Ptr->FUpdateCount = 1;
  Ptr->Clear();
  Ptr->~TCollection();
  ::operator delete(block);
}

void* TCollection::operator new(std::size_t Size) { return ::operator new(Size); }

void TCollection::operator delete(void* Ptr) { ::operator delete(Ptr); }

TCollection::~TCollection() {
  FUpdateCount = 1;
  // Finds nothing to do after a delete, which has emptied the collection already.
  Clear();
}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clear would otherwise empty the source before it is copied.
  if (source == this) return;
  TUpdateScope<TCollection> update(this);
  Clear();
  // Copies get new IDs. The item class must support Assign or AssignTo, or the first item raises
  // EConvertError with the old items already gone.
  for (int i = 0; i < source->Count(); ++i) Add()->Assign(source->GetItem(i));
}

TCollectionItem* TCollection::NewItem() {
  TCollectionItem* item = FItemClass ? FItemClass(this) : new TCollectionItem(this);
  // A factory may return an item that has not joined this collection; SetCollection then both
  // inserts and announces it.
  if (item->FCollection != this) {
    item->SetCollection(this);
    return item;
  }
  // The item joined in its constructor, before it was whole: announce it now.
  Notify(item, cnAdded);
  Changed();
  return item;
}

TCollectionItem* TCollection::Add() { return NewItem(); }

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) TList::Error("List index out of bounds (%d)", Index);
  TCollectionItem* item = NewItem();
  // The item is announced at the end and then moved: Insert(0) with two items sends cnAdded at
  // index 2, and Update runs once for joining and once for moving.
  item->SetIndex(Index);
  return item;
}

void TCollection::Delete(int Index) {
  TCollectionItem* item = GetItem(Index);
  // The delete that follows sends cnExtracting as well, so handlers see both notices in this
  // order.
  Notify(item, cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Groups the removals into one Update at the end. An already empty collection returned above
  // without one.
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) TList::Error("List index out of bounds (%d)", Index);
  return FItems[Index];
}

// Copies the contents; the item at Index stays the same object, and Value does not join the
// collection.
void TCollection::SetItem(int Index, TCollectionItem* Value) { GetItem(Index)->Assign(Value); }

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == ID) return item;
  return nullptr;
}

int TCollection::IndexOf(const TCollectionItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // Ignores a surplus call: a negative count would keep Update from running, since that needs
  // exactly 0.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  Changed();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* Item, bool Notified) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // The counter is not lowered on removal: after IDs 0, 1 and 2, deleting 2 makes the next item 3.
  Item->FID = FNextID++;
  if (Notified) {
    Notify(Item, cnAdded);
    Changed();
  }
}

void TCollection::RemoveItem(TCollectionItem* Item, bool Notified) {
  // Sent before the erase, so the handler can still ask for the item's index.
  if (!Notified) Notify(Item, cnExtracting);
  auto it = std::find(FItems.rbegin(), FItems.rend(), Item);
  if (it != FItems.rend()) FItems.erase(std::next(it).base());
  // Cleared before Changed, so an Update handler sees the item detached.
  Item->FCollection = nullptr;
  Changed();
}

}  // namespace vcl
