// Motion-detector parameter objects: defaults, setters reaching the detectors, per-source items,
// the collection's hooks and string-list view, Assign.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ZNUFuncImg.h"
#include "core/ZNUGUIDFuncs.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/SysUtils.h"
#include "tests/core/MotionFrames.h"

using namespace motiontest;
using vcl::TRect;

namespace {

const vcl::TGUID kA = StringToGUIDA("{0A0A0A0A-1111-2222-3333-444455556666}");
const vcl::TGUID kB = StringToGUIDA("{0B0B0B0B-1111-2222-3333-444455556666}");

// The item joins the collection with an empty GUID and gets its GUID and threshold afterwards, so
// a detector that already exists for G picks up the threshold only because later changes to an
// item are applied too. The collection owns the returned item; deleting it also takes it out of
// the collection.
TZNDetectionRegionItem* AddItem(TZNMultiMotionDetectorProperties& P, const vcl::TGUID& G, int32_t Threshold) {
  TZNDetectionRegionItem* item = P.GetItems()->Add();
  item->SetGUIDFrom(GUIDToStringA(G));
  item->SetPixelColorThreshold(Threshold);
  return item;
}

// Both kinds of owner start from the same detector settings, and the resize flag starts raised. A
// new item matches a default-constructed parameter set, so an item added for a source does not
// take over values set on the object that holds it.
TEST(MotionDetectorProperties, Defaults) {
  vcl::TPersistent owner;
  TZNGlobalMotionDetectorProperties p(&owner);
  EXPECT_EQ(p.Parent, &owner);
  EXPECT_FALSE(p.GetSearchRegion());
  EXPECT_EQ(p.GetMinChangeAreaSize(), 10);
  EXPECT_EQ(p.GetMaxChangeAreaCount(), 30);
  EXPECT_EQ(p.GetChangedAreaProcessingMode(), zncapmAuto);
  EXPECT_EQ(p.GetPixelColorThreshold(), 8);
  EXPECT_EQ(p.GetPixelColorThresholdR(), 8);
  EXPECT_EQ(p.GetPixelColorThresholdG(), 8);
  EXPECT_EQ(p.GetPixelColorThresholdB(), 8);
  EXPECT_EQ(p.GetTestMode(), znstmNone);
  EXPECT_TRUE(p.NeedResizeArea);

  TZNMultiMotionDetectorProperties m(nullptr);
  EXPECT_TRUE(m.GetUseGlobalParams());
  EXPECT_EQ(m.GetItems()->Count(), 0);
  EXPECT_EQ(m.GetItems()->GetOwner(), &m);

  TZNDetectionRegionItem* item = m.GetItems()->Add();
  EXPECT_EQ(item->GetGUIDFrom(), "");
  EXPECT_FALSE(item->GetSearchRegion());
  EXPECT_EQ(item->GetParameters(), TZNMotionDetectorParameters());
  EXPECT_TRUE(item->NeedResizeArea);
  EXPECT_EQ(item->GetOwner(), m.GetItems());
}

// The detector is created on the first request, with the settings made before it, and the same
// pointer is handed out from then on. That identity matters because the detector carries state
// from one frame to the next.
TEST(MotionDetectorProperties, GlobalDetectorIsMadeOnceAndKeepsItsState) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  p.SetChangedAreaProcessingMode(zncapmOriginalSize);
  TZNMotionDetector* d = p.GetMotionDetector();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(p.GetMotionDetector(), d);
  EXPECT_EQ(d->GetChangedAreaProcessingMode(), zncapmOriginalSize);
  // Its remembered rectangles survive between frames.
  const TFrame ref(160, 120);
  ASSERT_EQ(Detect(*p.GetMotionDetector(), TFrame(160, 120).Fill(40, 40, 30, 30), ref).size(), 1u);
  // Comparing ref with itself gives no difference, so this rectangle can only be the one
  // remembered from the call before. The square filled at 40, 40 with sides of 30 ends at 70, 70.
  EXPECT_EQ(Detect(*p.GetMotionDetector(), ref, ref), std::vector<TRect>{TRect(40, 40, 70, 70)});
}

TEST(MotionDetectorProperties, SettersReachTheDetector) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  // The detector is taken before any setter runs, so the values below can only arrive by being
  // pushed into an existing detector, not by being read when it is created.
  TZNMotionDetector* d = p.GetMotionDetector();
  p.SetMinChangeAreaSize(50);
  p.SetMaxChangeAreaCount(7);
  p.SetPixelColorThreshold(-1);
  // Each channel gets its own value, so a setter wired to the wrong channel would show up.
  p.SetPixelColorThresholdR(1);
  p.SetPixelColorThresholdG(2);
  p.SetPixelColorThresholdB(3);
  p.SetTestMode(znstmRectangles);
  p.SetChangedAreaProcessingMode(zncapmOriginalSize);
  p.SetSearchRegion(true);
  const TZNMotionDetectorParameters got = d->GetParameters();
  EXPECT_EQ(got.MinChangeAreaSize, 50);
  EXPECT_EQ(got.MaxChangeAreaCount, 7);
  EXPECT_EQ(got.PixelColorThreshold, -1);
  EXPECT_EQ(got.PixelColorThresholdR, 1);
  EXPECT_EQ(got.PixelColorThresholdG, 2);
  EXPECT_EQ(got.PixelColorThresholdB, 3);
  EXPECT_EQ(got.TestMode, znstmRectangles);
  EXPECT_EQ(got.ChangedAreaProcessingMode, zncapmOriginalSize);
  // Comparing the whole parameter set also covers a field that has no check of its own above.
  EXPECT_EQ(got, p.GetParameters());
}

TEST(MotionDetectorProperties, SameProcessingModeChangesNothing) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  // The flag starts raised, so it is lowered by hand first; otherwise a setter that raises it
  // needlessly would go unnoticed. Auto is the default mode, which makes the next call a change to
  // the same value.
  p.NeedResizeArea = false;
  p.SetChangedAreaProcessingMode(zncapmAuto);
  EXPECT_FALSE(p.NeedResizeArea);
  p.SetChangedAreaProcessingMode(zncapmOriginalSize);
  EXPECT_TRUE(p.NeedResizeArea);

  TZNMultiMotionDetectorProperties m(nullptr);
  TZNDetectionRegionItem* item = m.GetItems()->Add();
  int modified = 0;
  // The counter is attached after Add, so creating the item is not counted. Setting the mode it
  // already has must leave the count at 0, and the real change must bring it to exactly 1.
  m.GetItems()->OnModify = [&](vcl::TObject*) { ++modified; };
  item->NeedResizeArea = false;
  item->SetChangedAreaProcessingMode(zncapmAuto);
  EXPECT_FALSE(item->NeedResizeArea);
  EXPECT_EQ(modified, 0);
  item->SetChangedAreaProcessingMode(zncapmOriginalSize);
  EXPECT_TRUE(item->NeedResizeArea);
  EXPECT_EQ(modified, 1);
}

// With global parameters off, a source uses the first item that matches its GUID and falls back to
// the shared settings when it has none. Here kA has an item with threshold 20, while kB has none
// and gets the default 8.
TEST(MotionDetectorProperties, PerSourceParametersAndGlobalOnes) {
  TZNMultiMotionDetectorProperties p(nullptr);
  p.SetUseGlobalParams(false);
  AddItem(p, kA, 20);
  TZNMotionDetector* a = p.GetMotionDetector(kA);
  TZNMotionDetector* b = p.GetMotionDetector(kB);
  ASSERT_NE(a, b);
  EXPECT_EQ(p.GetMotionDetector(kA), a);
  EXPECT_EQ(p.GetMotionDetectorByStr(GUIDToStringA(kA)), a);
  EXPECT_EQ(a->GetPixelColorThreshold(), 20);
  EXPECT_EQ(b->GetPixelColorThreshold(), 8);
  p.SetMinChangeAreaSize(50);
  // The shared area size of 50 reaches kB, which has no item, while kA keeps the 10 of its own
  // item.
  EXPECT_EQ(b->GetMinChangeAreaSize(), 50);
  EXPECT_EQ(a->GetMinChangeAreaSize(), 10);
  // With the global parameters in use every source has them.
  p.SetUseGlobalParams(true);
  // Switching back to global parameters updates detectors that already exist: kA drops its item's
  // 20 for the shared 8 and takes the shared size of 50, though its item is still in the
  // collection.
  EXPECT_EQ(a->GetPixelColorThreshold(), 8);
  EXPECT_EQ(a->GetMinChangeAreaSize(), 50);
  // The repeated requests for kA, by GUID and by text, found the existing detector; only the first
  // request for each source made one.
  EXPECT_EQ(p.GetMotionDetectorCount(), 2);
}

TEST(MotionDetectorProperties, AddingChangingRemovingAnItemReappliesParameters) {
  TZNMultiMotionDetectorProperties p(nullptr);
  p.SetUseGlobalParams(false);
  // Both detectors exist before any item does, so each later check shows that a change in the
  // collection is carried into a live detector.
  TZNMotionDetector* a = p.GetMotionDetector(kA);
  TZNMotionDetector* b = p.GetMotionDetector(kB);
  EXPECT_EQ(a->GetPixelColorThreshold(), 8);
  TZNDetectionRegionItem* item = AddItem(p, kA, 20);
  EXPECT_EQ(a->GetPixelColorThreshold(), 20);
  item->SetMaxChangeAreaCount(3);
  item->SetTestMode(znstmChangedFragments);
  EXPECT_EQ(a->GetMaxChangeAreaCount(), 3);
  EXPECT_EQ(a->GetTestMode(), znstmChangedFragments);
  // kB has no item, so the edits to kA's item must leave it on the shared settings.
  EXPECT_EQ(b->GetParameters(), p.GetParameters());
  // Once the item is gone the source has the global parameters again.
  delete item;
  EXPECT_EQ(a->GetParameters(), p.GetParameters());
  TZNDetectionRegionItem* again = AddItem(p, kA, 30);
  EXPECT_EQ(a->GetPixelColorThreshold(), 30);
  // Removal through the collection by index has to have the same effect as deleting the item
  // directly, as was done above.
  p.GetItems()->Delete(again->GetIndex());
  EXPECT_EQ(a->GetPixelColorThreshold(), 8);
}

// Expected trace: adding is reported from within construction, when the GUID is still empty, so
// both entries read "add " with nothing after it. Setting "x" gives "modify x", and the search
// flag of the second item gives "modify ". Removal is reported while the GUID can still be read,
// hence "remove x".
TEST(MotionDetectorProperties, ItemHooksFireOnCreationChangeAndRemoval) {
  TZNDetectionRegionCollection items(vcl::TCollection::ItemClassOf<TZNDetectionRegionItem>(), nullptr);
  std::vector<std::string> log;
  // The handlers hold log by reference, and log is destroyed before items because it is declared
  // later. Clear at the end empties the collection first, so no removal is left to be reported to
  // a dead log.
  items.OnAdd = [&](vcl::TObject* s) { log.push_back("add " + static_cast<TZNDetectionRegionItem*>(s)->GetGUIDFrom()); };
  items.OnModify = [&](vcl::TObject* s) { log.push_back("modify " + static_cast<TZNDetectionRegionItem*>(s)->GetGUIDFrom()); };
  items.OnRemove = [&](vcl::TObject* s) { log.push_back("remove " + static_cast<TZNDetectionRegionItem*>(s)->GetGUIDFrom()); };
  // Made directly, as well as through the collection.
  auto* first = new TZNDetectionRegionItem(&items);
  first->SetGUIDFrom("x");
  items.Add()->SetSearchRegion(true);
  delete first;
  items.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"add ", "modify x", "add ", "modify ", "remove x", "remove "}));
}

TEST(MotionDetectorProperties, LookUpIgnoresCaseAndTakesTheFirstItem) {
  TZNMultiMotionDetectorProperties p(nullptr);
  TZNDetectionRegionItem* lower = p.GetItems()->Add();
  // Formatting a GUID gives upper-case text, so this lower-case copy is matched only if the
  // comparison ignores case.
  lower->SetGUIDFrom(vcl::LowerCase(GUIDToStringA(kA)));
  TZNDetectionRegionItem* second = AddItem(p, kA, 40);
  EXPECT_EQ(p.GetProperty(kA), lower);
  EXPECT_EQ(p.GetProperty(GUIDToStringA(kA)), lower);
  EXPECT_EQ(p.GetProperty(kB), nullptr);
  // Two items may carry the same GUID, and the position decides between them. Moving the second
  // one to the front makes it the match.
  second->SetIndex(0);
  EXPECT_EQ(p.GetProperty(kA), second);
  p.SetUseGlobalParams(false);
  // The detector follows the same first-match rule: 40 comes from the moved item, while the other
  // one still has the default 8.
  EXPECT_EQ(p.GetMotionDetector(kA)->GetPixelColorThreshold(), 40);
}

TEST(MotionDetectorProperties, CollectionToStringListGivesOneLinePerItem) {
  TZNMultiMotionDetectorProperties p(nullptr);
  AddItem(p, kA, 8);
  AddItem(p, kB, 8);
  vcl::TStringList list;
  // This line must be gone after Assign, which replaces the content of the list instead of
  // appending to it.
  list.Add("old line");
  list.Assign(p.GetItems());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], GUIDToStringA(kA));
  EXPECT_EQ(list[1], GUIDToStringA(kB));
  EXPECT_EQ(p.GetItems()->GetItem(1)->GetDisplayName(), GUIDToStringA(kB));
  // Anything else is refused.
  TZNGlobalMotionDetectorProperties other(nullptr);
  EXPECT_THROW(other.Assign(p.GetItems()), vcl::EConvertError);
}

TEST(MotionDetectorProperties, AssignCopiesTheParametersButNotTheFlagOrParent) {
  vcl::TPersistent ownerA, ownerB;
  TZNGlobalMotionDetectorProperties src(&ownerA), dst(&ownerB);
  src.SetSearchRegion(true);
  src.SetMinChangeAreaSize(3);
  src.SetMaxChangeAreaCount(4);
  src.SetChangedAreaProcessingMode(zncapmOriginalSize);
  src.SetPixelColorThreshold(5);
  src.SetPixelColorThresholdR(6);
  src.SetPixelColorThresholdG(7);
  src.SetPixelColorThresholdB(9);
  src.SetTestMode(znstmRectangles);
  // Made before Assign, this detector still has the defaults, so its final values show that Assign
  // also updates a detector already in use.
  TZNMotionDetector* d = dst.GetMotionDetector();
  // The flag of src is raised, so lowering this one reveals a copied flag. The mode changes from
  // auto to original size during Assign, yet unlike the mode setter Assign must not raise the
  // flag.
  dst.NeedResizeArea = false;
  dst.Assign(&src);
  EXPECT_TRUE(dst.GetSearchRegion());
  EXPECT_EQ(dst.GetParameters(), src.GetParameters());
  EXPECT_FALSE(dst.NeedResizeArea);
  EXPECT_EQ(dst.Parent, &ownerB);
  // The existing detector has the new parameters.
  EXPECT_EQ(d->GetParameters(), src.GetParameters());
  vcl::TStringList notProperties;
  EXPECT_THROW(dst.Assign(&notProperties), vcl::EConvertError);
}

TEST(MotionDetectorProperties, PerSourceAssignResetsDetectorsInPlace) {
  TZNMultiMotionDetectorProperties src(nullptr), dst(nullptr);
  src.SetUseGlobalParams(false);
  src.SetChangedAreaProcessingMode(zncapmOriginalSize);
  AddItem(src, kA, 25)->SetChangedAreaProcessingMode(zncapmOriginalSize);
  dst.SetChangedAreaProcessingMode(zncapmOriginalSize);
  TZNMotionDetector* a = dst.GetMotionDetector(kA);
  const TFrame ref(160, 120);
  // This detection leaves a remembered rectangle in the detector, so that the reset done by Assign
  // can be observed below.
  ASSERT_EQ(Detect(*a, TFrame(160, 120).Fill(40, 40, 30, 30), ref).size(), 1u);

  dst.Assign(&src);
  EXPECT_FALSE(dst.GetUseGlobalParams());
  ASSERT_EQ(dst.GetItems()->Count(), 1);
  EXPECT_EQ(dst.GetItems()->GetItem(0)->GetPixelColorThreshold(), 25);
  // The detector a worker may still hold stays valid, has the new parameters and starts afresh:
  // no remembered rectangle, a first call against an empty reference finds the whole frame.
  EXPECT_EQ(dst.GetMotionDetector(kA), a);
  EXPECT_EQ(a->GetPixelColorThreshold(), 25);
  EXPECT_EQ(Detect(*a, ref, TZNMotionFrame()), std::vector<TRect>{TRect(0, 0, 160, 120)});
  // The copied items are the destination's own.
  src.GetItems()->Clear();
  // Had Assign shared the item objects, emptying the source would have emptied the destination as
  // well.
  EXPECT_EQ(dst.GetItems()->Count(), 1);
}

TEST(MotionDetectorProperties, SetItemsCopiesAndReapplies) {
  TZNMultiMotionDetectorProperties p(nullptr), other(nullptr);
  p.SetUseGlobalParams(false);
  // The detector is created while p has no items, so the 33 at the end shows that replacing the
  // whole collection reapplies the parameters.
  TZNMotionDetector* a = p.GetMotionDetector(kA);
  AddItem(other, kA, 33);
  p.SetItems(other.GetItems());
  EXPECT_EQ(p.GetItems()->Count(), 1);
  // Different pointers prove that the items were copied, so each collection keeps ownership of its
  // own.
  EXPECT_NE(p.GetItems()->GetItem(0), other.GetItems()->GetItem(0));
  EXPECT_EQ(a->GetPixelColorThreshold(), 33);
}

// Nearly every setting gets a value other than its default, so a field left out of the copy would
// differ. The GUID is copied too, which leaves two items for the same source in one collection.
TEST(MotionDetectorProperties, ItemAssignCopiesEverySetting) {
  TZNMultiMotionDetectorProperties p(nullptr);
  TZNDetectionRegionItem* src = AddItem(p, kA, -1);
  src->SetSearchRegion(true);
  src->SetMinChangeAreaSize(1);
  src->SetMaxChangeAreaCount(2);
  src->SetChangedAreaProcessingMode(zncapmOriginalSize);
  src->SetPixelColorThresholdR(3);
  src->SetPixelColorThresholdG(4);
  src->SetPixelColorThresholdB(5);
  src->SetTestMode(znstmChangedFragments);
  TZNDetectionRegionItem* dst = p.GetItems()->Add();
  dst->Assign(src);
  EXPECT_EQ(dst->GetGUIDFrom(), src->GetGUIDFrom());
  EXPECT_TRUE(dst->GetSearchRegion());
  EXPECT_EQ(dst->GetParameters(), src->GetParameters());
  EXPECT_THROW(dst->Assign(&p), vcl::EConvertError);
}

TEST(MotionDetectorProperties, UpdateMotionDetectorOfNothingDoesNothing) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  const TZNMotionDetectorParameters before = p.GetParameters();
  // A null detector is accepted and ignored, and Update has no detector to write to yet. Neither
  // call may create side effects in the settings.
  p.UpdateMotionDetector(nullptr);
  p.Update();
  EXPECT_EQ(p.GetParameters(), before);
  // A setting changed while there is no detector yet reaches the detector made afterwards.
  p.SetPixelColorThresholdR(40);
  TZNMotionDetector* detector = p.GetMotionDetector();
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->GetParameters(), p.GetParameters());
  EXPECT_EQ(detector->GetPixelColorThresholdR(), 40);
  EXPECT_EQ(p.GetMotionDetector(), detector);
}

}  // namespace
