#include "platform/vcl/Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vcl;

namespace {

// ---------------------------------------------------------------------------------------------
// Components

using Log = std::vector<std::string>;

// A component that logs what happens to it and keeps derived state (a vector and a string) that a
// notification handler reads, so that a call on a half-destroyed object shows under the sanitizer.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* AOwner, std::string Label, Log* L) : TComponent(AOwner), FLabel(std::move(Label)), FLog(L) {
    FWatchers.reserve(4);
  }
  ~TProbe() override {
    if (FLog) FLog->push_back("~" + FLabel);
  }

  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    if (FLog) FLog->push_back("before " + FLabel);
  }

  // Derived state that a watcher reaches through a virtual call while this component goes.
  virtual void Unwatch(TProbe* Watcher) {
    FWatchers.erase(std::remove(FWatchers.begin(), FWatchers.end(), Watcher), FWatchers.end());
  }
  void Watch(TProbe* Source) {
    if (FSource) {
      FSource->Unwatch(this);
      FSource->RemoveFreeNotification(this);
    }
    FSource = Source;
    if (Source) {
      Source->FWatchers.push_back(this);
      Source->FreeNotification(this);
    }
  }
  TProbe* Source() const { return FSource; }
  const std::string& Label() const { return FLabel; }
  size_t WatcherCount() const { return FWatchers.size(); }

  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    auto* probe = dynamic_cast<TProbe*>(AComponent);
    if (FLog && probe && probe != this) {
      std::string state = AComponent->ComponentState().Contains(csDestroying) ? " destroying" : "";
      FLog->push_back(FLabel + " told " + probe->Label() + state);
    }
    if (AComponent == FSource) {
      // The source is still whole: its derived state can be used to unregister.
      FSource->Unwatch(this);
      FSource = nullptr;
    }
  }

 private:
  std::string FLabel;
  Log* FLog;
  TProbe* FSource = nullptr;
  std::vector<TProbe*> FWatchers;
};

TEST(Component, OwnerDeletesOwnedLastInsertedFirst) {
  Log log;
  auto* form = new TProbe(nullptr, "form", &log);
  auto* a = new TProbe(form, "a", &log);
  auto* b = new TProbe(form, "b", &log);
  auto* c = new TProbe(form, "c", &log);
  auto* d = new TProbe(form, "d", &log);
  ASSERT_EQ(form->ComponentCount(), 4);
  EXPECT_EQ(form->GetComponent(2), c);
  EXPECT_EQ(c->GetOwner(), form);
  EXPECT_EQ(c->GetComponentIndex(), 2);

  delete b;  // a component deleted on its own leaves its owner
  ASSERT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(form->GetComponent(1), c);

  log.clear();
  delete form;
  std::vector<std::string> destructions;
  for (auto& e : log)
    if (e[0] == '~') destructions.push_back(e);
  // The owner's destructor runs first and then deletes d, c, a.
  EXPECT_EQ(destructions, (std::vector<std::string>{"~form", "~d", "~c", "~a"}));
  (void)a;
  (void)b;
  (void)d;
}

TEST(Component, MoveBetweenOwnersAndDuplicateNames) {
  TComponent* one = new TComponent(nullptr);
  TComponent* two = new TComponent(nullptr);
  auto* x = new TComponent(one);
  x->SetName("Button1");
  EXPECT_EQ(one->FindComponent("BUTTON1"), x);
  EXPECT_EQ(one->FindComponent(""), nullptr);

  auto* y = new TComponent(one);
  try {
    y->SetName("button1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named button1 already exists");
  }
  // A rename that only changes case is no clash with itself.
  x->SetName("BUTTON1");
  EXPECT_EQ(x->GetName(), "BUTTON1");

  // A component of the same name can't join another owner that has one.
  auto* z = new TComponent(two);
  z->SetName("Button1");
  EXPECT_THROW(one->InsertComponent(z), EComponentError);
  EXPECT_EQ(z->GetOwner(), two);

  z->SetName("Other");
  one->InsertComponent(z);
  EXPECT_EQ(z->GetOwner(), one);
  EXPECT_EQ(two->ComponentCount(), 0);
  EXPECT_EQ(one->ComponentCount(), 3);
  delete two;
  delete one;  // deletes x, y, z once each
}

TEST(Component, InvalidNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"", true},      {"a", true},       {"_x1", true}, {"Camera_2", true}, {"1abc", false},
               {"a b", false},  {"a-b", false},    {"a.b", false}, {"é", false},      {" a", false}};
  for (const auto& c : cases) {
    TComponent comp(nullptr);
    if (c.valid) {
      EXPECT_NO_THROW(comp.SetName(c.name)) << c.name;
      EXPECT_EQ(comp.GetName(), c.name);
    } else {
      try {
        comp.SetName(c.name);
        ADD_FAILURE() << "accepted " << c.name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.name + "' is not a valid component name");
      }
    }
  }
}

TEST(Component, TagAndOutOfRange) {
  TComponent owner(nullptr);
  owner.SetTag(-42);
  EXPECT_EQ(owner.GetTag(), -42);
  try {
    owner.GetComponent(0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

// Sources and watchers on different owners: the free-notification lists carry the notices.
TEST(FreeNotification, WatcherHearsOfSourceWhileTheSourceIsWhole) {
  Log log;
  auto* formA = new TComponent(nullptr);
  auto* formB = new TComponent(nullptr);
  auto* source = new TProbe(formA, "source", &log);
  auto* view = new TProbe(formB, "view", &log);
  view->Watch(source);
  EXPECT_TRUE(source->ComponentState().Contains(csFreeNotification));
  EXPECT_EQ(source->WatcherCount(), 1u);

  delete source;
  EXPECT_EQ(view->Source(), nullptr);
  // Told while whole, marked as destroying, after its BeforeDestruction, before its destructor.
  EXPECT_EQ(log, (Log{"before source", "view told source destroying", "~source"}));
  EXPECT_EQ(formA->ComponentCount(), 0);
  delete formB;
  delete formA;
}

TEST(FreeNotification, WorksBothWaysAndLeavesNoDanglingLink) {
  Log log;
  auto* source = new TProbe(nullptr, "source", &log);
  auto* view = new TProbe(nullptr, "view", &log);
  view->Watch(source);
  // The watcher goes first: the source hears of it and drops it from its list.
  delete view;
  EXPECT_NE(std::find(log.begin(), log.end(), "source told view destroying"), log.end());
  log.clear();
  // No notice may reach the deleted watcher now (the sanitizer would see it).
  delete source;
  EXPECT_EQ(log, (Log{"before source", "~source"}));
}

TEST(FreeNotification, RemoveFreeNotificationStopsTheNotices) {
  Log log;
  auto* source = new TProbe(nullptr, "source", &log);
  auto* view = new TProbe(nullptr, "view", &log);
  view->Watch(source);
  view->Watch(nullptr);
  delete source;
  EXPECT_EQ(log, (Log{"before source", "~source"}));
  delete view;
}

TEST(FreeNotification, SiblingsHearThroughTheOwner) {
  Log log;
  auto* form = new TProbe(nullptr, "form", nullptr);
  auto* view = new TProbe(form, "view", &log);
  auto* source = new TProbe(form, "source", &log);
  auto* other = new TProbe(form, "other", &log);
  view->Watch(source);
  // Same owner: no list entry, but the source is marked so that its owner announces it.
  delete source;
  EXPECT_EQ(view->Source(), nullptr);
  EXPECT_NE(std::find(log.begin(), log.end(), "view told source destroying"), log.end());
  // The owner passes the notice to all its components.
  EXPECT_NE(std::find(log.begin(), log.end(), "other told source destroying"), log.end());
  (void)other;

  // When the owner deletes a watched source, the watcher (inserted earlier, so still there) hears.
  auto* source2 = new TProbe(form, "source2", &log);
  view->Watch(source2);
  log.clear();
  delete form;
  EXPECT_NE(std::find(log.begin(), log.end(), "view told source2 destroying"), log.end());
}

// An override that doesn't call the inherited Notification must not keep the destruction looping.
TEST(FreeNotification, OverrideWithoutInheritedDoesNotHang) {
  struct TDeaf : TComponent {
    using TComponent::TComponent;
    int heard = 0;
    void Notification(TComponent*, TOperation Operation) override { heard += Operation == opRemove; }
  };
  auto* deaf = new TDeaf(nullptr);
  auto* source = new TComponent(nullptr);
  source->FreeNotification(deaf);
  delete source;
  EXPECT_EQ(deaf->heard, 1);
  delete deaf;
}

// A local owner: it deletes its heap components on the way out, and they are announced whole.
TEST(Component, OwnerOnTheStackIsSafe) {
  Log log;
  auto outside = std::make_unique<TProbe>(nullptr, "outside", &log);
  {
    TComponent form(nullptr);
    auto* source = new TProbe(&form, "source", &log);
    outside->Watch(source);
  }
  EXPECT_EQ(outside->Source(), nullptr);
  EXPECT_NE(std::find(log.begin(), log.end(), "outside told source destroying"), log.end());
}

// A component that also answers an interface, deleted through the interface.
struct IProxyLike {
  virtual void UpdateProxy() = 0;
  virtual ~IProxyLike() = default;
};
struct TWithInterface : TProbe, IProxyLike {
  using TProbe::TProbe;
  void UpdateProxy() override {}
};

TEST(Component, DeletedThroughASecondBase) {
  Log log;
  auto* watcher = new TProbe(nullptr, "watcher", &log);
  IProxyLike* source = new TWithInterface(nullptr, "source", &log);
  watcher->Watch(static_cast<TWithInterface*>(source));
  delete source;
  EXPECT_EQ(watcher->Source(), nullptr);
  EXPECT_NE(std::find(log.begin(), log.end(), "watcher told source destroying"), log.end());
  delete watcher;
}

TEST(Component, LoadingAndDesignState) {
  struct TLoad : TComponent {
    TLoad(TComponent* O, Log* L, std::string N) : TComponent(O), log(L), name(std::move(N)) {}
    Log* log;
    std::string name;
    void Loaded() override {
      TComponent::Loaded();
      log->push_back(name);
    }
  };
  Log log;
  auto form = std::make_unique<TLoad>(nullptr, &log, "form");
  auto* a = new TLoad(form.get(), &log, "a");
  new TLoad(a, &log, "a1");
  new TLoad(form.get(), &log, "b");
  form->BeginLoading();
  EXPECT_TRUE(form->ComponentState().Contains(csLoading));
  EXPECT_TRUE(a->GetComponent(0)->ComponentState().Contains(csLoading));
  form->EndLoading();
  EXPECT_EQ(log, (Log{"form", "a", "a1", "b"}));
  EXPECT_FALSE(a->GetComponent(0)->ComponentState().Contains(csLoading));

  form->SetDesignMode(true);
  EXPECT_TRUE(a->GetComponent(0)->ComponentState().Contains(csDesigning));
  auto* late = new TComponent(form.get());
  EXPECT_TRUE(late->ComponentState().Contains(csDesigning));
  form->SetDesignMode(false);
  EXPECT_FALSE(late->ComponentState().Contains(csDesigning));
}

TEST(Component, InsertNoticeReachesTheOwnerTree) {
  struct TCount : TComponent {
    using TComponent::TComponent;
    int inserts = 0;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      inserts += Op == opInsert;
    }
  };
  auto form = std::make_unique<TCount>(nullptr);
  auto* first = new TCount(form.get());
  new TComponent(form.get());
  EXPECT_EQ(form->inserts, 2);
  EXPECT_EQ(first->inserts, 1);  // heard of the second
}

// ---------------------------------------------------------------------------------------------
// Collections

struct Event {
  std::string what;
  int id;
  bool whole;  // the item was of its full class when the hook ran
  bool operator==(const Event&) const = default;
};

class TRegionItem : public TCollectionItem {
 public:
  explicit TRegionItem(TCollection* C) : TCollectionItem(C), FName("region" + std::to_string(GetIndex())) {}
  void Assign(TPersistent* Source) override {
    if (auto* s = dynamic_cast<TRegionItem*>(Source)) {
      FName = s->FName;
      FValue = s->FValue;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  std::string GetDisplayName() const override { return FName; }
  void SetValue(int V) {
    FValue = V;
    Changed();
  }
  int Value() const { return FValue; }
  std::string FName;

 private:
  int FValue = 0;
};

class TRegionCollection : public TOwnedCollection {
 public:
  explicit TRegionCollection(TPersistent* Owner = nullptr)
      : TOwnedCollection(Owner, ItemClassOf<TRegionItem>()) {}
  ~TRegionCollection() override { Clear(); }
  std::vector<Event> events;
  TRegionItem* Item(int i) const { return static_cast<TRegionItem*>(GetItem(i)); }

 protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    static const char* names[] = {"added", "extracting", "deleting"};
    auto* region = dynamic_cast<TRegionItem*>(Item);
    // Reading derived state proves the item is whole.
    events.push_back({names[Action], Item->GetID(), region != nullptr && !region->FName.empty()});
  }
  void Update(TCollectionItem* Item) override {
    events.push_back({"update", Item ? Item->GetID() : -1, Item == nullptr || dynamic_cast<TRegionItem*>(Item)});
  }
};

TEST(Collection, HooksFireInOrderWithWholeItems) {
  TRegionCollection c;
  auto* a = static_cast<TRegionItem*>(c.Add());
  auto* b = static_cast<TRegionItem*>(c.Add());
  EXPECT_EQ(a->GetDisplayName(), "region0");
  EXPECT_EQ(b->GetDisplayName(), "region1");
  EXPECT_EQ(b->GetIndex(), 1);
  b->SetValue(5);
  c.Delete(0);
  EXPECT_EQ(c.events, (std::vector<Event>{{"added", 0, true},
                                         {"update", -1, true},
                                         {"added", 1, true},
                                         {"update", -1, true},
                                         {"update", 1, true},
                                         {"deleting", 0, true},
                                         {"extracting", 0, true},
                                         {"update", -1, true}}));
  c.events.clear();

  // Inside an update bracket nothing but Notify; one Update(nullptr) at the end.
  c.BeginUpdate();
  c.Item(0)->SetValue(6);
  c.Add();
  c.EndUpdate();
  EXPECT_EQ(c.events, (std::vector<Event>{{"added", 2, true}, {"update", -1, true}}));
  c.events.clear();

  // Deleting an item directly still lets the collection see it whole.
  delete c.Item(0);
  EXPECT_EQ(c.events, (std::vector<Event>{{"extracting", 1, true}, {"update", -1, true}}));
  EXPECT_EQ(c.Count(), 1);
  c.events.clear();

  c.Clear();
  EXPECT_EQ(c.events, (std::vector<Event>{{"extracting", 2, true}, {"update", -1, true}}));
}

TEST(Collection, IdsIncreaseAndAreNeverReused) {
  TRegionCollection c;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(c.Add()->GetID());
  c.Delete(2);
  c.Clear();
  ids.push_back(c.Add()->GetID());
  ids.push_back(c.Insert(0)->GetID());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c.FindItemID(4), c.GetItem(0));
  EXPECT_EQ(c.FindItemID(3), c.GetItem(1));
  EXPECT_EQ(c.FindItemID(1), nullptr);
}

TEST(Collection, IndexMovesAndCollectionsExchangeItems) {
  TRegionCollection one, two;
  for (int i = 0; i < 3; ++i) one.Add();
  TCollectionItem* last = one.GetItem(2);
  last->SetIndex(0);
  EXPECT_EQ(one.GetItem(0), last);
  EXPECT_EQ(last->GetIndex(), 0);
  try {
    last->SetIndex(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
  one.events.clear();
  two.Add();
  two.events.clear();

  last->SetCollection(&two);
  EXPECT_EQ(one.Count(), 2);
  EXPECT_EQ(two.Count(), 2);
  EXPECT_EQ(last->GetCollection(), &two);
  EXPECT_EQ(last->GetOwner(), &two);
  EXPECT_EQ(last->GetID(), 1);  // a new ID in its new collection
  EXPECT_EQ(one.events, (std::vector<Event>{{"extracting", 2, true}, {"update", -1, true}}));
  EXPECT_EQ(two.events, (std::vector<Event>{{"added", 1, true}, {"update", -1, true}}));

  try {
    one.GetItem(7);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (7)");
  }
  EXPECT_THROW(one.Insert(3), EListError);
  EXPECT_EQ(one.Count(), 2);
}

TEST(Collection, AssignCopiesItemByItem) {
  TRegionCollection source, dest;
  for (int i = 0; i < 3; ++i) static_cast<TRegionItem*>(source.Add())->SetValue(10 + i);
  dest.Add();
  dest.events.clear();
  dest.Assign(&source);
  ASSERT_EQ(dest.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dest.Item(i)->Value(), 10 + i);
    EXPECT_EQ(dest.Item(i)->GetDisplayName(), "region" + std::to_string(i));
  }
  // One update at the end for the whole copy.
  EXPECT_EQ(std::count(dest.events.begin(), dest.events.end(), Event{"update", -1, true}), 1);

  dest.Assign(&dest);  // to itself: unchanged
  EXPECT_EQ(dest.Count(), 3);

  TCollection plain;
  try {
    plain.Assign(&source);  // plain items don't know how to copy regions
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TRegionItem to a TCollectionItem");
  }
  TComponent notACollection(nullptr);
  EXPECT_THROW(dest.Assign(&notACollection), EConvertError);
}

TEST(Collection, OwnedCollectionNamesItsOwner) {
  TComponent owner(nullptr);
  TRegionCollection c(&owner);
  EXPECT_EQ(c.GetOwner(), &owner);
  TCollection plain;
  EXPECT_EQ(plain.GetOwner(), nullptr);
  EXPECT_EQ(plain.Add()->GetDisplayName(), "TCollectionItem");
}

// Items that fire their collection's own events from their constructor and destructor, as the
// library's collections do: the index is valid at both ends, and the item is still listed.
struct THookCollection : TCollection {
  THookCollection();
  TNotifyEvent OnAdd, OnRemove;
};

struct THookItem : TCollectionItem {
  explicit THookItem(TCollection* C) : TCollectionItem(C) {
    auto* hc = static_cast<THookCollection*>(C);
    if (hc->GetUpdateCount() == 0 && hc->OnAdd) hc->OnAdd(this);
  }
  ~THookItem() override {
    auto* hc = static_cast<THookCollection*>(GetCollection());
    if (hc && hc->OnRemove) hc->OnRemove(this);
  }
};

THookCollection::THookCollection() : TCollection(ItemClassOf<THookItem>()) {}

TEST(Collection, ItemHooksFromConstructorAndDestructor) {
  auto c = std::make_unique<THookCollection>();
  std::vector<std::string> log;
  c->OnAdd = [&](TObject* s) {
    auto* item = static_cast<TCollectionItem*>(s);
    log.push_back("add " + std::to_string(item->GetIndex()));
  };
  c->OnRemove = [&](TObject* s) {
    auto* item = static_cast<TCollectionItem*>(s);
    log.push_back("remove " + std::to_string(item->GetIndex()) + " of " + std::to_string(c->Count()));
  };
  c->Add();
  c->Add();
  c->BeginUpdate();
  c->Add();  // no hook inside the bracket
  c->EndUpdate();
  c->Delete(0);
  EXPECT_EQ(log, (std::vector<std::string>{"add 0", "add 1", "remove 0 of 3"}));
  log.clear();
  // Deleting the collection deletes its items while the collection is whole: their destructors
  // reach its members safely. The last item goes first.
  auto* raw = c.release();
  c.reset();
  struct Count {
    THookCollection* c;
    std::vector<std::string>* log;
  } ctx{raw, &log};
  raw->OnRemove = [ctx](TObject* s) {
    ctx.log->push_back("remove " + std::to_string(static_cast<TCollectionItem*>(s)->GetIndex()) + " of " +
                       std::to_string(ctx.c->Count()));
  };
  delete raw;
  EXPECT_EQ(log, (std::vector<std::string>{"remove 1 of 2", "remove 0 of 1"}));
}

// ---------------------------------------------------------------------------------------------
// Lists

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(List, OutOfRangeErrors) {
  TList list;
  list.Add(P(1));
  list.Add(P(2));
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {"Get", [&] { list.Get(2); }, "List index out of bounds (2)"},
      {"Get negative", [&] { list.Get(-1); }, "List index out of bounds (-1)"},
      {"Put", [&] { list.Put(5, nullptr); }, "List index out of bounds (5)"},
      {"Delete", [&] { list.Delete(2); }, "List index out of bounds (2)"},
      {"Insert", [&] { list.Insert(3, nullptr); }, "List index out of bounds (3)"},
      {"Exchange", [&] { list.Exchange(0, 9); }, "List index out of bounds (9)"},
      {"Move", [&] { list.Move(0, 4); }, "List index out of bounds (4)"},
      {"SetCount", [&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
      {"SetCapacity", [&] { list.SetCapacity(1); }, "List capacity out of bounds (1)"},
  };
  for (auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << " did not raise";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  EXPECT_EQ(list.Count(), 2);
  TList empty;
  EXPECT_THROW(empty.First(), EListError);
  try {
    empty.Last();
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
}

TEST(List, Operations) {
  TListT<int> list;
  int v[6] = {0, 1, 2, 3, 4, 5};
  for (int& x : v) list.Add(&x);
  list.Move(0, 5);  // 1 2 3 4 5 0
  list.Exchange(0, 1);  // 2 1 3 4 5 0
  EXPECT_EQ(*list.First(), 2);
  EXPECT_EQ(*list.Last(), 0);
  EXPECT_EQ(list.Extract(&v[3]), &v[3]);
  EXPECT_EQ(list.Extract(&v[3]), nullptr);
  EXPECT_EQ(list.Remove(&v[4]), 2);
  EXPECT_EQ(list.Remove(&v[4]), -1);
  list.Insert(1, nullptr);
  list.SetCount(7);  // two more nullptrs at the end
  EXPECT_EQ(list.Count(), 7);
  list.Pack();
  std::vector<int> got;
  for (int i = 0; i < list.Count(); ++i) got.push_back(*list[i]);
  EXPECT_EQ(got, (std::vector<int>{2, 1, 5, 0}));
  list.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  got.clear();
  for (int i = 0; i < list.Count(); ++i) got.push_back(*list.Get(i));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 5}));
  list.SetCapacity(100);
  EXPECT_GE(list.GetCapacity(), 100);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// A comparison that answers at random must not make the sort leave the list.
TEST(List, SortSurvivesAnInconsistentComparison) {
  static std::mt19937 rng(7);
  TList list;
  std::vector<int> values(500);
  for (int i = 0; i < 500; ++i) {
    values[i] = i;
    list.Add(&values[i]);
  }
  list.Sort([](void*, void*) { return static_cast<int>(rng() % 3) - 1; });
  std::vector<int> got;
  for (int i = 0; i < list.Count(); ++i) got.push_back(*static_cast<int*>(list.Get(i)));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, values);  // a permutation: nothing lost, nothing doubled
}

struct TCounted : TObject {
  explicit TCounted(int* D) : deaths(D) {}
  ~TCounted() override { ++*deaths; }
  int* deaths;
};

TEST(ObjectList, OwnsItsObjectsUnlessToldNot) {
  int deaths = 0;
  {
    TObjectList list;
    for (int i = 0; i < 5; ++i) list.Add(new TCounted(&deaths));
    list.Delete(0);
    EXPECT_EQ(deaths, 1);
    list.Remove(list.Get(0));
    EXPECT_EQ(deaths, 2);
    list.Put(0, new TCounted(&deaths));  // the replaced one goes
    EXPECT_EQ(deaths, 3);
    std::unique_ptr<TObject> kept(list.Extract(list.Last()));
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.Count(), 2);
  }
  EXPECT_EQ(deaths, 6);  // two by the list, one by the unique_ptr

  TCounted local(&deaths);
  {
    TObjectList list(false);
    list.Add(&local);
    list.Clear();
  }
  EXPECT_EQ(deaths, 6);
}

// Components in an object list go through their whole destruction.
TEST(ObjectList, DeletesComponentsThroughTheirOwnSteps) {
  Log log;
  auto* watcher = new TProbe(nullptr, "watcher", &log);
  {
    TObjectList list;
    auto* source = new TProbe(nullptr, "source", &log);
    watcher->Watch(source);
    list.Add(source);
  }
  EXPECT_EQ(watcher->Source(), nullptr);
  delete watcher;
}

TEST(ThreadList, DuplicatesPolicy) {
  TThreadList list;
  list.Add(P(1));
  list.Add(P(1));  // dupIgnore by default
  EXPECT_EQ(list.LockList()->Count(), 1);
  list.UnlockList();
  list.SetDuplicates(dupAccept);
  list.Add(P(1));
  EXPECT_EQ(list.LockList()->Count(), 2);
  list.UnlockList();
  list.SetDuplicates(dupError);
  try {
    list.Add(P(0x1f));
    list.Add(P(0x1f));
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List does not allow duplicates ($01f)");
  }
  list.Remove(P(1));
  TList* locked = list.LockList();
  EXPECT_EQ(locked->Count(), 2);
  // The lock is re-entrant: the owner of the lock may use the list's own operations.
  list.Clear();
  EXPECT_EQ(locked->Count(), 0);
  list.UnlockList();
}

TEST(ThreadList, ConcurrentAddsAndLockedReads) {
  TThreadList list;
  list.SetDuplicates(dupAccept);
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kEach; ++i) list.Add(P(t * kEach + i + 1));
    });
  std::thread reader([&] {
    while (!stop.load()) {
      TList* l = list.LockList();
      for (int i = 0; i < l->Count(); ++i) EXPECT_NE(l->Get(i), nullptr);
      list.UnlockList();
    }
  });
  for (auto& th : threads) th.join();
  stop = true;
  reader.join();
  TList* l = list.LockList();
  EXPECT_EQ(l->Count(), kThreads * kEach);
  list.UnlockList();
}

}  // namespace
