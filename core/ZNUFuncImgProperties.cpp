// Motion-detector parameter objects, the per-source items and their collection.
#include "core/ZNUFuncImg.h"

#include "core/ZNUGUIDFuncs.h"
#include "platform/vcl/SysUtils.h"

using vcl::TCriticalSectionGuard;

// ---------------------------------------------------------------------------------------------
// TCustomZNMotionDetectorProperties

TCustomZNMotionDetectorProperties::TCustomZNMotionDetectorProperties(vcl::TPersistent* Owner) : Parent(Owner) {}

TCustomZNMotionDetectorProperties::~TCustomZNMotionDetectorProperties() = default;

// Storing and pushing happen under one lock hold, so when two threads set values the last push
// carries both. Update is virtual, and the overrides take the same lock again, which works only
// because the lock is re-entrant. The value is stored as given, without a range check, and setting
// an equal value still pushes.
template <typename T, typename V>
void TCustomZNMotionDetectorProperties::Store(std::atomic<T>& Field, V Value) {
  TCriticalSectionGuard guard(FLock);
  Field.store(static_cast<T>(Value));
  Update();
}

void TCustomZNMotionDetectorProperties::SetSearchRegion(bool Value) { Store(FSearchRegion, Value); }
void TCustomZNMotionDetectorProperties::SetMinChangeAreaSize(int32_t Value) { Store(FMinChangeAreaSize, Value); }
void TCustomZNMotionDetectorProperties::SetMaxChangeAreaCount(int32_t Value) { Store(FMaxChangeAreaCount, Value); }
void TCustomZNMotionDetectorProperties::SetPixelColorThreshold(int32_t Value) { Store(FPixelColorThreshold, Value); }
void TCustomZNMotionDetectorProperties::SetPixelColorThresholdR(int32_t Value) { Store(FPixelColorThresholdR, Value); }
void TCustomZNMotionDetectorProperties::SetPixelColorThresholdG(int32_t Value) { Store(FPixelColorThresholdG, Value); }
void TCustomZNMotionDetectorProperties::SetPixelColorThresholdB(int32_t Value) { Store(FPixelColorThresholdB, Value); }
void TCustomZNMotionDetectorProperties::SetTestMode(TZNBoundsTestMode Value) { Store(FTestMode, Value); }

// Does not go through Store because an equal value must neither raise the flag nor push. The
// comparison sits inside the lock so that it and the write form one step.
void TCustomZNMotionDetectorProperties::SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value) {
  TCriticalSectionGuard guard(FLock);
  if (FChangedAreaProcessingMode == Value) return;
  FChangedAreaProcessingMode = Value;
  // Raised before Update and under the lock, so a worker that holds the lock sees the new mode and
  // the flag together.
  NeedResizeArea = true;
  Update();
}

// A Source that is nullptr or of another class fails the cast and goes to the inherited Assign.
// Assigning an object to itself returns without a push.
void TCustomZNMotionDetectorProperties::Assign(vcl::TPersistent* Source) {
  auto* source = dynamic_cast<TCustomZNMotionDetectorProperties*>(Source);
  if (source == nullptr) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  if (source == this) return;
  // Only this object's lock is taken; the source is read through its atomic fields. Two objects
  // assigned to each other on two threads therefore cannot wait for one another here.
  TCriticalSectionGuard guard(FLock);
  AssignParameters(source);
  Update();
}

// Kept apart from Assign so that the per-source class can copy its flag and items as well before
// it pushes. Both callers already hold the lock, so the guard here only enters it again.
// NeedResizeArea is left as it was, even when the mode changes.
void TCustomZNMotionDetectorProperties::AssignParameters(TCustomZNMotionDetectorProperties* Source) {
  TCriticalSectionGuard guard(FLock);
  FSearchRegion = Source->GetSearchRegion();
  const TZNMotionDetectorParameters p = Source->GetParameters();
  FMinChangeAreaSize = p.MinChangeAreaSize;
  FMaxChangeAreaCount = p.MaxChangeAreaCount;
  FChangedAreaProcessingMode = p.ChangedAreaProcessingMode;
  FPixelColorThreshold = p.PixelColorThreshold;
  FPixelColorThresholdR = p.PixelColorThresholdR;
  FPixelColorThresholdG = p.PixelColorThresholdG;
  FPixelColorThresholdB = p.PixelColorThresholdB;
  FTestMode = p.TestMode;
}

void TCustomZNMotionDetectorProperties::Update() {}

// Each field is read atomically but the set as a whole is not, so a caller that needs values
// belonging together holds the lock, as the Update overrides do. SearchRegion has no place in the
// structure and has to be read separately.
TZNMotionDetectorParameters TCustomZNMotionDetectorProperties::GetParameters() const {
  TZNMotionDetectorParameters p;
  p.ChangedAreaProcessingMode = FChangedAreaProcessingMode;
  p.TestMode = FTestMode;
  p.PixelColorThreshold = FPixelColorThreshold;
  p.PixelColorThresholdR = FPixelColorThresholdR;
  p.PixelColorThresholdG = FPixelColorThresholdG;
  p.PixelColorThresholdB = FPixelColorThresholdB;
  p.MinChangeAreaSize = FMinChangeAreaSize;
  p.MaxChangeAreaCount = FMaxChangeAreaCount;
  return p;
}

void TCustomZNMotionDetectorProperties::UpdateMotionDetector(TZNMotionDetector* Detector) {
  // The null test matters for the global class, whose Update also runs before its detector has
  // been made.
  if (Detector != nullptr) Detector->SetParameters(GetParameters());
}

// ---------------------------------------------------------------------------------------------
// TZNGlobalMotionDetectorProperties

TZNGlobalMotionDetectorProperties::TZNGlobalMotionDetectorProperties(vcl::TPersistent* Owner)
    : TCustomZNMotionDetectorProperties(Owner) {}

TZNGlobalMotionDetectorProperties::~TZNGlobalMotionDetectorProperties() = default;

// The lock keeps two workers that ask at the same moment from making two detectors.
TZNMotionDetector* TZNGlobalMotionDetectorProperties::GetMotionDetector() {
  TZNMotionDetectorPropertiesLock lock(this);
  if (!FMotionDetector) {
    auto detector = std::make_unique<TZNMotionDetector>();
    UpdateMotionDetector(detector.get());
    // Stored only after the parameters are set. If making or setting up the detector throws, the
    // field stays empty and the next call tries again.
    FMotionDetector = std::move(detector);
  }
  return FMotionDetector.get();
}

// Before the first GetMotionDetector there is nothing to push to. No change is lost by that,
// because the detector is given the values current at the time it is made.
void TZNGlobalMotionDetectorProperties::Update() {
  TZNMotionDetectorPropertiesLock lock(this);
  UpdateMotionDetector(FMotionDetector.get());
}

// ---------------------------------------------------------------------------------------------
// TZNDetectionRegionItem

TZNDetectionRegionItem::TZNDetectionRegionItem(vcl::TCollection* Collection)
    : vcl::TCollectionItem(Collection), FOwner(dynamic_cast<TZNDetectionRegionCollection*>(Collection)) {
  // An item made without a collection, or in one of another class, has no owner: it fires no
  // events and its setters work without a lock.
  if (FOwner == nullptr) return;
  // Joined comes before OnAdd because the handler may look items up, as the per-source object does
  // when it pushes parameters again. The GUID is still to be set at this point; SetGUIDFrom fires
  // OnModify and so causes another push.
  FOwner->Joined(this);
  if (FOwner->OnAdd) FOwner->OnAdd(this);
}

TZNDetectionRegionItem::~TZNDetectionRegionItem() {
  if (FOwner == nullptr) return;
  // Out of the look-up first, so that what OnRemove sets off sees the collection without it.
  FOwner->Left(this);
  // In the per-source object this leads to Update. As the item can no longer be found, its
  // source's detector gets the next item with the same GUID or, failing that, the owner's
  // parameters.
  if (FOwner->OnRemove) FOwner->OnRemove(this);
}

// The result is nullptr for an item without an owner; each caller tests for that and then works
// unlocked. Otherwise it is the lock FindItem takes, so a look-up and a change to an item exclude
// each other.
vcl::TCriticalSection* TZNDetectionRegionItem::OwnerLock() const { return FOwner ? FOwner->Lock() : nullptr; }

// Unlike the parameter object's Store, this one leaves its guard before Update, so OnModify does
// not run inside it. Another setter may slip in between, but the per-source object's handler reads
// all values afresh under the lock, so the last push still carries every change.
template <typename T, typename V>
void TZNDetectionRegionItem::Store(std::atomic<T>& Field, V Value) {
  if (vcl::TCriticalSection* lock = OwnerLock()) {
    TCriticalSectionGuard guard(*lock);
    Field.store(static_cast<T>(Value));
  } else {
    Field.store(static_cast<T>(Value));
  }
  Update();
}

void TZNDetectionRegionItem::Update() {
  if (FOwner != nullptr && FOwner->OnModify) FOwner->OnModify(this);
}

// The text is a plain string, not an atomic, so it must be read under the lock. The caller gets a
// copy made there, which a later SetGUIDFrom does not touch.
std::string TZNDetectionRegionItem::GetGUIDFrom() const {
  if (vcl::TCriticalSection* lock = OwnerLock()) {
    TCriticalSectionGuard guard(*lock);
    return FGUIDFrom;
  }
  return FGUIDFrom;
}

// A new GUID moves the parameters from one source to another. If an item goes from A to B while
// UseGlobalParams is off, the push gives B's detector this item's values and returns A's to the
// owner's, unless other items name those sources. Duplicates are accepted, and the first in item
// order counts.
void TZNDetectionRegionItem::SetGUIDFrom(const std::string& Value) {
  if (vcl::TCriticalSection* lock = OwnerLock()) {
    TCriticalSectionGuard guard(*lock);
    FGUIDFrom = Value;
  } else {
    FGUIDFrom = Value;
  }
  Update();
}

void TZNDetectionRegionItem::SetSearchRegion(bool Value) { Store(FSearchRegion, Value); }
void TZNDetectionRegionItem::SetMinChangeAreaSize(int32_t Value) { Store(FMinChangeAreaSize, Value); }
void TZNDetectionRegionItem::SetMaxChangeAreaCount(int32_t Value) { Store(FMaxChangeAreaCount, Value); }
void TZNDetectionRegionItem::SetPixelColorThreshold(int32_t Value) { Store(FPixelColorThreshold, Value); }
void TZNDetectionRegionItem::SetPixelColorThresholdR(int32_t Value) { Store(FPixelColorThresholdR, Value); }
void TZNDetectionRegionItem::SetPixelColorThresholdG(int32_t Value) { Store(FPixelColorThresholdG, Value); }
void TZNDetectionRegionItem::SetPixelColorThresholdB(int32_t Value) { Store(FPixelColorThresholdB, Value); }
void TZNDetectionRegionItem::SetTestMode(TZNBoundsTestMode Value) { Store(FTestMode, Value); }

// An unchanged mode returns before any event is fired.
void TZNDetectionRegionItem::SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value) {
  if (FChangedAreaProcessingMode == Value) return;
  // The mode and the flag change under one lock hold, so a worker that reads the item under the
  // lock sees both or neither.
  if (vcl::TCriticalSection* lock = OwnerLock()) {
    TCriticalSectionGuard guard(*lock);
    FChangedAreaProcessingMode = Value;
    NeedResizeArea = true;
  } else {
    FChangedAreaProcessingMode = Value;
    NeedResizeArea = true;
  }
  Update();
}

TZNMotionDetectorParameters TZNDetectionRegionItem::GetParameters() const {
  TZNMotionDetectorParameters p;
  p.ChangedAreaProcessingMode = FChangedAreaProcessingMode;
  p.TestMode = FTestMode;
  p.PixelColorThreshold = FPixelColorThreshold;
  p.PixelColorThresholdR = FPixelColorThresholdR;
  p.PixelColorThresholdG = FPixelColorThresholdG;
  p.PixelColorThresholdB = FPixelColorThresholdB;
  p.MinChangeAreaSize = FMinChangeAreaSize;
  p.MaxChangeAreaCount = FMaxChangeAreaCount;
  return p;
}

void TZNDetectionRegionItem::Assign(vcl::TPersistent* Source) {
  auto* source = dynamic_cast<TZNDetectionRegionItem*>(Source);
  if (source == nullptr) {
    vcl::TCollectionItem::Assign(Source);
    return;
  }
  if (source == this) return;
  // The source is read in full before this item's lock is taken. GetGUIDFrom takes and releases
  // the source's own lock, so this method does not itself hold one lock while waiting for the
  // other.
  const std::string guid = source->GetGUIDFrom();
  const bool searchRegion = source->GetSearchRegion();
  const TZNMotionDetectorParameters p = source->GetParameters();
  // One body serves both the locked and the ownerless case below. NeedResizeArea is neither copied
  // nor raised.
  auto copy = [&] {
    FGUIDFrom = guid;
    FSearchRegion = searchRegion;
    FMinChangeAreaSize = p.MinChangeAreaSize;
    FMaxChangeAreaCount = p.MaxChangeAreaCount;
    FChangedAreaProcessingMode = p.ChangedAreaProcessingMode;
    FPixelColorThreshold = p.PixelColorThreshold;
    FPixelColorThresholdR = p.PixelColorThresholdR;
    FPixelColorThresholdG = p.PixelColorThresholdG;
    FPixelColorThresholdB = p.PixelColorThresholdB;
    FTestMode = p.TestMode;
  };
  if (vcl::TCriticalSection* lock = OwnerLock()) {
    TCriticalSectionGuard guard(*lock);
    copy();
  } else {
    copy();
  }
  // A single event for the whole copy, where calling the setters one after another would fire one
  // for each.
  Update();
}

std::string TZNDetectionRegionItem::GetDisplayName() const { return GetGUIDFrom(); }

// The look-up index has to follow the new order, because FindItem returns the first match: when
// two items name the same source, their order decides which one is used.
void TZNDetectionRegionItem::SetIndex(int Value) {
  vcl::TCollectionItem::SetIndex(Value);
  if (FOwner != nullptr) FOwner->Reordered();
}

// The order matters: the item leaves the old look-up while FOwner still points to it, the base
// class then moves it, and only after that can Joined find its position in the new collection.
// FOwner becomes nullptr when Value is nullptr or a collection of another class.
void TZNDetectionRegionItem::SetCollection(vcl::TCollection* Value) {
  if (Value == GetCollection()) return;
  if (FOwner != nullptr) FOwner->Left(this);
  vcl::TCollectionItem::SetCollection(Value);
  FOwner = dynamic_cast<TZNDetectionRegionCollection*>(Value);
  if (FOwner != nullptr) FOwner->Joined(this);
}

// ---------------------------------------------------------------------------------------------
// TZNDetectionRegionCollection

TZNDetectionRegionCollection::TZNDetectionRegionCollection(TItemFactory ItemClass, vcl::TPersistent* Owner)
    : vcl::TCollection(std::move(ItemClass)), FOwner(Owner) {
  // Sharing the parameter object's lock puts items, look-ups and detector pushes under one lock.
  // The lock belongs to the owner's base part, so it exists before the per-source object makes its
  // collection and outlives it. With any other owner the collection uses a lock of its own.
  auto* properties = dynamic_cast<TCustomZNMotionDetectorProperties*>(Owner);
  FLock = properties != nullptr ? &properties->GetLock() : &FOwnLock;
}

// The items are cleared here and not left to the base destructor, because each item's destructor
// calls Left and OnRemove, which need this class's index and events to exist still.
TZNDetectionRegionCollection::~TZNDetectionRegionCollection() {
  // The items reach the look-up as they go.
  Clear();
}

// Gives nullptr for an item of another class, so callers test the result.
TZNDetectionRegionItem* TZNDetectionRegionCollection::GetItem(int Index) const {
  return dynamic_cast<TZNDetectionRegionItem*>(vcl::TCollection::GetItem(Index));
}

// A linear search in item order. The guard ends on return, so a worker that goes on to use the
// item must hold the lock around the call.
TZNDetectionRegionItem* TZNDetectionRegionCollection::FindItem(const std::string& Key) const {
  TCriticalSectionGuard guard(*FLock);
  for (TZNDetectionRegionItem* item : FIndex)
    if (vcl::SameText(item->FGUIDFrom, Key)) return item;
  return nullptr;
}

void TZNDetectionRegionCollection::Joined(TZNDetectionRegionItem* Item) {
  TCriticalSectionGuard guard(*FLock);
  // The base class must already have listed the item. One at the end is simply appended: with 3
  // items, index 2 equals 3 - 1. One at index 0 of 3 would be out of order at the back, so the
  // whole index is rebuilt.
  if (IndexOf(Item) == Count() - 1)
    FIndex.push_back(Item);
  else
    Reordered();
}

void TZNDetectionRegionCollection::Left(TZNDetectionRegionItem* Item) {
  TCriticalSectionGuard guard(*FLock);
  std::erase(FIndex, Item);
}

// The new index is built aside and then moved in, so running out of memory leaves the old one
// intact. Items of another class are left out.
void TZNDetectionRegionCollection::Reordered() {
  TCriticalSectionGuard guard(*FLock);
  std::vector<TZNDetectionRegionItem*> index;
  index.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i)
    if (auto* item = dynamic_cast<TZNDetectionRegionItem*>(vcl::TCollection::GetItem(i)); item != nullptr)
      index.push_back(item);
  FIndex = std::move(index);
}

void TZNDetectionRegionCollection::AssignTo(vcl::TPersistent* Dest) {
  if (auto* strings = dynamic_cast<vcl::TStrings*>(Dest); strings != nullptr) {
    vcl::TUpdateScope<vcl::TStrings> update(strings);
    strings->Clear();
    // Items of another class are skipped, so a string's position equals the item index only when
    // there are none.
    for (int i = 0; i < Count(); ++i)
      if (TZNDetectionRegionItem* item = GetItem(i)) strings->Add(item->GetGUIDFrom());
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// TZNMultiMotionDetectorProperties

TZNMultiMotionDetectorProperties::TZNMultiMotionDetectorProperties(vcl::TPersistent* Owner)
    : TCustomZNMotionDetectorProperties(Owner),
      FItems(new TZNDetectionRegionCollection(vcl::TCollection::ItemClassOf<TZNDetectionRegionItem>(), this)) {
  // All three events end in Update, so a detector already made follows each item that is added,
  // changed or removed.
  FItems->OnAdd = [this](vcl::TObject* Sender) { HookAppendItem(Sender); };
  FItems->OnModify = [this](vcl::TObject* Sender) { HookModifyItem(Sender); };
  FItems->OnRemove = [this](vcl::TObject* Sender) { HookRemoveItem(Sender); };
}

// The handlers must go first. FItems is declared before FMotionDetectorList and is therefore
// destroyed after it; items removed at that stage would otherwise call Update on a list that no
// longer exists.
TZNMultiMotionDetectorProperties::~TZNMultiMotionDetectorProperties() {
  {
    TZNMotionDetectorPropertiesLock lock(this);
    FItems->OnAdd = nullptr;
    FItems->OnModify = nullptr;
    FItems->OnRemove = nullptr;
  }
  TZNMotionDetectorPropertiesLock lock(this);
  // The list owns the detectors, so every pointer handed out by GetMotionDetector ends here.
  FMotionDetectorList.Clear();
}

// The hooks ignore which item sent the event and refresh every detector, because one change, such
// as a new GUID, can affect two sources.
void TZNMultiMotionDetectorProperties::HookAppendItem(vcl::TObject*) { Update(); }
void TZNMultiMotionDetectorProperties::HookModifyItem(vcl::TObject*) { Update(); }
void TZNMultiMotionDetectorProperties::HookRemoveItem(vcl::TObject*) { Update(); }

// An item replaces the whole set; nothing is mixed field by field. With UseGlobalParams off, a
// minimum area of 10 here and 50 in the item for A, A's detector gets 50 and a source without an
// item gets 10. Callers hold the lock, so the item cannot go between look-up and reading.
TZNMotionDetectorParameters TZNMultiMotionDetectorProperties::ParametersFor(const std::string& Key) {
  if (!FUseGlobalParams)
    if (TZNDetectionRegionItem* item = FItems->FindItem(Key)) return item->GetParameters();
  return GetParameters();
}

TZNMotionDetector* TZNMultiMotionDetectorProperties::GetMotionDetector(const vcl::TGUID& AGUIDFrom) {
  return GetMotionDetectorByStr(GUIDToStringA(AGUIDFrom));
}

TZNMotionDetector* TZNMultiMotionDetectorProperties::GetMotionDetectorByStr(const std::string& AGUIDFrom) {
  TZNMotionDetectorPropertiesLock lock(this);
  const int i = FMotionDetectorList.IndexOf(AGUIDFrom);
  if (i >= 0) return static_cast<TZNMotionDetector*>(FMotionDetectorList.GetObject(i));
  // The local pointer keeps ownership until the list has taken the detector, so it is freed if
  // setting the parameters or adding it throws. Only then does release give it up.
  auto detector = std::make_unique<TZNMotionDetector>();
  detector->SetParameters(ParametersFor(AGUIDFrom));
  FMotionDetectorList.AddObject(AGUIDFrom, detector.get());
  return detector.release();
}

TZNDetectionRegionItem* TZNMultiMotionDetectorProperties::GetProperty(const std::string& AGUIDFrom) {
  return FItems->FindItem(AGUIDFrom);
}

TZNDetectionRegionItem* TZNMultiMotionDetectorProperties::GetProperty(const vcl::TGUID& AGUIDFrom) {
  return GetProperty(GUIDToStringA(AGUIDFrom));
}

int TZNMultiMotionDetectorProperties::GetMotionDetectorCount() {
  TZNMotionDetectorPropertiesLock lock(this);
  return FMotionDetectorList.Count();
}

// Each detector gets one complete set, chosen by the text it is listed under. SetParameters only
// leaves the values for the detector's next operation, so a detection under way on a worker is not
// disturbed.
void TZNMultiMotionDetectorProperties::Update() {
  TZNMotionDetectorPropertiesLock lock(this);
  for (int i = 0; i < FMotionDetectorList.Count(); ++i)
    static_cast<TZNMotionDetector*>(FMotionDetectorList.GetObject(i))
        ->SetParameters(ParametersFor(FMotionDetectorList.Get(i)));
}

// The items are kept when the flag is turned on; they just stop being consulted, and turning it
// off brings them back into use.
void TZNMultiMotionDetectorProperties::SetUseGlobalParams(bool Value) {
  TZNMotionDetectorPropertiesLock lock(this);
  FUseGlobalParams = Value;
  Update();
}

// Only the contents change: FItems is const, so a pointer from GetItems stays valid. The lock
// spans the copy and the push, so no worker can look up an item or detector halfway through.
void TZNMultiMotionDetectorProperties::SetItems(TZNDetectionRegionCollection* Value) {
  TZNMotionDetectorPropertiesLock lock(this);
  FItems->Assign(Value);
  Update();
}

void TZNMultiMotionDetectorProperties::Assign(vcl::TPersistent* Source) {
  auto* source = dynamic_cast<TZNMultiMotionDetectorProperties*>(Source);
  // From a parameter object of another class only the common values are taken; UseGlobalParams and
  // the items stay as they are.
  if (source == nullptr || source == this) {
    TCustomZNMotionDetectorProperties::Assign(Source);
    return;
  }
  TZNMotionDetectorPropertiesLock lock(this);
  // AssignParameters instead of Assign, because a push at this point would combine the new values
  // with the old items.
  AssignParameters(source);
  FUseGlobalParams = source->GetUseGlobalParams();
  FItems->Assign(source->GetItems());
  // The detectors start again with the new parameters, as new ones would; they stay in place
  // because a worker may be holding one.
  for (int i = 0; i < FMotionDetectorList.Count(); ++i)
    static_cast<TZNMotionDetector*>(FMotionDetectorList.GetObject(i))->Reset();
  // Copying the items can already set off pushes through the hooks. This last one follows every
  // Reset and sees the finished state, so it decides what the detectors start with.
  Update();
}
