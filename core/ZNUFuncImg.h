#pragma once
// Motion detection.
//
// TZNMotionDetector compares a new frame with a reference frame, marks the pixels that changed,
// groups them into connected areas, turns the areas into rectangles (regions) and reports how many
// it found; the caller then reads each region with IsRectValid and GetRect. A test mode also hands
// back an image that shows the changed pixels or the region rectangles.
//
// Components do not make detectors themselves: they publish a parameter object and ask it for a
// detector. TZNGlobalMotionDetectorProperties keeps one detector for everything a component shows;
// TZNMultiMotionDetectorProperties keeps one per video source (keyed by the source GUID's text) and
// may give single sources parameters of their own through a collection of TZNDetectionRegionItem.
// The parameter objects push every parameter change into the detectors they made.
//
// Threads. The parameter objects are set on the main thread while workers detect:
// - A detector is used by one thread at a time, the one that detects. Its parameters may be set
//   from any thread: a change is stored and taken over at the start of the detector's next
//   operation, never in the middle of a detection.
// - Each parameter object has one re-entrant lock (Lock/Unlock, or a TZNMotionDetectorPropertiesLock
//   scope) that its setters, Assign, Update, its detection-region items and their collection take.
//   A worker holds it while it looks up an item (GetProperty) and reads or clears the item's flags;
//   single parameter values can be read without it. The detector itself needs no lock while it
//   detects.
// - Detectors live as long as their parameter object; the per-source Assign resets them in place
//   rather than freeing them, so a detector a worker holds stays valid.
//
// Frames are frame buffers (TZNXBitmap), or for callers that hold plain memory TZNMotionFrame views
// of the same layout: 32-bit pixels, the bytes B, G, R, A of each pixel, rows top-down without
// padding (stride width × 4). Rectangles are TRect values; a pixel (x, y) is (x, y, x + 1, y + 1).
// A rectangle counts as empty when Right < Left or Bottom < Top, or when Right = Left and
// Bottom = Top together: one of zero width but positive height is not empty.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/ThreadSafety.h"
#include "platform/vcl/Types.h"

// Where the changed areas are looked for: in the frame as it is, or in a copy scaled down so that
// its longer side is at most 320 pixels.
enum TZNChangedAreaProcessingMode : uint8_t { zncapmOriginalSize, zncapmAuto };

// A frame in memory that the detector reads: Width × Height pixels from Pixels on.
struct TZNMotionFrame {
  const uint32_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;

  bool IsEmpty() const { return Pixels == nullptr || Width <= 0 || Height <= 0; }
};

// A picture the detector owns: its scaled work frames and the test images it hands out.
class TZNMotionImage {
 public:
  TZNMotionImage() = default;
  TZNMotionImage(int32_t AWidth, int32_t AHeight) { SetSize(AWidth, AHeight); }

  // Pixels up to the shorter length are kept, new pixels are 0.
  void SetSize(int32_t AWidth, int32_t AHeight);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }
  uint32_t* Pixels() { return FPixels.data(); }
  const uint32_t* Pixels() const { return FPixels.data(); }
  uint32_t* ScanLine(int32_t Y) { return FPixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth); }
  TZNMotionFrame Frame() const { return {FPixels.data(), FWidth, FHeight}; }

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint32_t> FPixels;
};

// The parameters of a detector, as the parameter objects hand them over all at once.
struct TZNMotionDetectorParameters {
  TZNChangedAreaProcessingMode ChangedAreaProcessingMode = zncapmAuto;
  TZNBoundsTestMode TestMode = znstmNone;
  // Mean-difference threshold; a negative value selects the per-channel test.
  int32_t PixelColorThreshold = 8;
  // Per-channel thresholds: R is compared with byte 0 of a pixel, G with byte 1, B with byte 2.
  int32_t PixelColorThresholdR = 8;
  int32_t PixelColorThresholdG = 8;
  int32_t PixelColorThresholdB = 8;
  // The smallest area in pixels that counts as a region.
  int32_t MinChangeAreaSize = 10;
  // The largest number of regions before the whole frame is reported as one.
  int32_t MaxChangeAreaCount = 30;

  bool operator==(const TZNMotionDetectorParameters&) const = default;
};

class TZNMotionDetector : public vcl::TObject {
 public:
  TZNMotionDetector();
  ~TZNMotionDetector() override;

  // Compares the new frame nImg with the reference oImg and returns the number of regions (some
  // may be empty after merging: test each with IsRectValid). In a test mode Mask receives a new
  // frame buffer of nImg's size that the caller frees, and the result is 1; otherwise Mask is set
  // to nullptr (what it held before is not freed). When oImg is this detector's own reference
  // and does not have nImg's size, it becomes a copy of nImg after the detection, so that the
  // regions the caller copies into it afterwards land in a reference of the frame's size.
  int32_t DetectChanges(TZNXBitmap* nImg, TZNXBitmap* oImg, TZNXBitmap*& Mask);
  // The same on frames in memory; Mask receives the test image or is reset.
  int32_t DetectChanges(const TZNMotionFrame& nImg, const TZNMotionFrame& oImg, std::unique_ptr<TZNMotionImage>& Mask);
  // What a component's draw stage does with each frame: DetectChanges against this detector's
  // reference oImg (no test image kept), then the reference brought up to the frame: the whole
  // frame when TestMode is not znstmNone, otherwise the rectangle of every valid region. Returns
  // the number of regions.
  int32_t DetectAndUpdateReference(TZNXBitmap* Frame, TZNBoundsTestMode TestMode);

  // The rectangle of region Index of the last detection, in the coordinates of its frame; an empty
  // rectangle (0, 0, 0, 0) for an index outside the regions.
  vcl::TRect GetRect(int32_t Index) const;
  // Region Index exists and its rectangle is not empty.
  bool IsRectValid(int32_t Index) const;

  // Parameter setters (any thread; taken over at the start of the next operation). A new mode
  // remakes the scaled work frames before the next detection; a test mode (even the same one)
  // forgets the remembered rectangles.
  void SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Mode);
  void SetTestMode(TZNBoundsTestMode Mode);
  void SetPixelColorThreshold(int32_t Value);
  void SetPixelColorThresholdR(int32_t Value);
  void SetPixelColorThresholdG(int32_t Value);
  void SetPixelColorThresholdB(int32_t Value);
  void SetMinChangeAreaSize(int32_t Value);
  void SetMaxChangeAreaCount(int32_t Value);
  // All parameters at once: the mode and the test mode as their setters do, the numbers copied.
  void SetParameters(const TZNMotionDetectorParameters& Value);
  // Forgets all the detector has kept: scaled frames, per-pixel arrays, remembered rectangles,
  // the caller's reference frame; the detector then works as a new one would.
  void Reset();

  // The parameters as last set (the next operation works with them).
  TZNMotionDetectorParameters GetParameters() const;
  TZNChangedAreaProcessingMode GetChangedAreaProcessingMode() const { return GetParameters().ChangedAreaProcessingMode; }
  TZNBoundsTestMode GetTestMode() const { return GetParameters().TestMode; }
  int32_t GetPixelColorThreshold() const { return GetParameters().PixelColorThreshold; }
  int32_t GetPixelColorThresholdR() const { return GetParameters().PixelColorThresholdR; }
  int32_t GetPixelColorThresholdG() const { return GetParameters().PixelColorThresholdG; }
  int32_t GetPixelColorThresholdB() const { return GetParameters().PixelColorThresholdB; }
  int32_t GetMinChangeAreaSize() const { return GetParameters().MinChangeAreaSize; }
  int32_t GetMaxChangeAreaCount() const { return GetParameters().MaxChangeAreaCount; }

  // Counts the changed pixels of nImg against oImg in the rectangle of bWidth × bHeight pixels at
  // (offX, offY) (clipped to the frames): whether they are at least the minimum area. False unless
  // nImg is not empty and both frames have the same size.
  bool CompareImage(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, TZNXBitmap* nImg, TZNXBitmap* oImg);
  bool CompareImage(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, const TZNMotionFrame& nImg,
                    const TZNMotionFrame& oImg);
  // In the rectangle of Mask (clipped): a black pixel becomes (B 204, G 204, R 255) and unchanged,
  // any other white and changed (the state of pixel (x, y) is Mask's width × y + x).
  void ColorizeMask(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, TZNXBitmap* Mask);
  void ColorizeMask(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, TZNMotionImage& Mask);

  // Steps of a detection. ResizeArea makes the scaled work frames (zncapmAuto) or frees them;
  // Init prepares the per-pixel arrays for W × H; RememberOldRects adds the rectangles of the
  // previous call to the countRect regions found and returns the new count (the other arguments
  // are not used); FinalizeRegion frees the arrays and forgets the sizes.
  void ResizeArea(int32_t RWidth, int32_t RHeight);
  void Init(int32_t W, int32_t H);
  int32_t RememberOldRects(int32_t countRect, double ScaleX, double ScaleY, uint16_t imgW, uint16_t imgH);
  void FinalizeRegion();

  // The size (ProcWidth, ProcHeight) at which a frame of Width × Height is searched in Mode.
  static void GetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Mode, int32_t Width, int32_t Height,
                                           int32_t& ProcWidth, int32_t& ProcHeight);

  // The reference frame kept for the caller (owned, empty at first): components pass it to
  // DetectChanges and copy the regions of each frame into it afterwards. Reset empties it. Only the
  // detecting thread touches it.
  TZNXBitmap* const oImg;
  // Set before a detection by the component that runs it (copied from its parameter object): the
  // scaled work frames must be remade first. Only the detecting thread touches it.
  bool NeedResizeArea = true;

 private:
  // Runs Change on the waiting parameters under their lock and marks them waiting.
  template <typename F>
  void Post(F&& Change);
  // Takes over the waiting parameters (at the start of each operation, on the detecting thread).
  void ApplyParameters();
  void MakeChangeLabel(const TZNMotionFrame& nImg, const TZNMotionFrame& oImg);
  void MakeChangeMask(int32_t Width, int32_t Height, const TZNMotionFrame& nImg, const TZNMotionFrame& oImg,
                      TZNMotionImage& Mask, bool KeepImage);
  int32_t Labeling(int32_t Width, int32_t Height);
  int32_t SearchRegion(TZNMotionImage* Image, int32_t Width, int32_t Height, int32_t MinArea, int32_t MinSideX,
                       int32_t MinSideY, bool Draw);
  // Merges regions 0 .. Count − 1 whose rectangles touch after growing each by one pixel; the union
  // stays with the lower region, the other becomes empty. AlsoBoxes: bd follows bd_ext.
  void MergeRegions(int32_t Count, bool AlsoBoxes);
  void EnsureRegionSlots(size_t Slots);
  void ForgetAll();
  void Colorize(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, uint32_t* Pixels, int32_t Width,
                int32_t Height);

  // Parameters in force (read by the detecting thread only).
  TZNMotionDetectorParameters FParams;

  // Parameters as set, waiting to be taken over.
  mutable vcl::TMutex FNewLock;
  TZNMotionDetectorParameters FNewParams ZN_GUARDED_BY(FNewLock);
  bool FNewMode ZN_GUARDED_BY(FNewLock) = false;
  bool FNewTestMode ZN_GUARDED_BY(FNewLock) = false;
  bool FNewReset = false;
  std::atomic<bool> FNewPending{false};

  int32_t OldCountRect = 0;
  int32_t OldW = -1;
  int32_t OldH = -1;
  int32_t OldW_s = -1;
  int32_t OldH_s = -1;
  std::unique_ptr<TZNMotionImage> nImgS;
  std::unique_ptr<TZNMotionImage> oImgS;
  // One state per pixel: -1 unchanged, 0 changed and not yet labelled, k >= 1 an area's label.
  std::vector<int32_t> Labels;
  vcl::TColor FTestMode_RectangleColor = vcl::clRed;
  // Bounding box of each connected area (labels index it from 1).
  std::vector<vcl::TRect> bd;
  // Rectangle of each region.
  std::vector<vcl::TRect> bd_ext;
  // Region number -> index into bd and bd_ext.
  std::vector<int32_t> bdi;
  std::vector<vcl::TRect> OldRect;
  std::vector<vcl::TRect> tmpRect;
  int32_t countObj = 0;
  // Regions of the last detection that GetRect may read.
  int32_t FRegionCount = 0;
  // Size of the frame of the last detection; the remembered rectangles belong to it.
  int32_t FFrameW = -1;
  int32_t FFrameH = -1;
  // Sampling tables of the scaler, reused between calls.
  std::vector<int32_t> FColTable;
  std::vector<int32_t> FRowTable;
  // Work lists of the region merge.
  std::vector<int32_t> FMergeNext;
  std::vector<int32_t> FMergePrev;
};

// ---------------------------------------------------------------------------------------------
// Parameter objects

class TZNGlobalMotionDetectorProperties;

// The parameters a component publishes for its detectors.
class TCustomZNMotionDetectorProperties : public vcl::TPersistent {
 public:
  explicit TCustomZNMotionDetectorProperties(vcl::TPersistent* Owner);
  ~TCustomZNMotionDetectorProperties() override;

  // From another parameter object: SearchRegion, MinChangeAreaSize, MaxChangeAreaCount,
  // ChangedAreaProcessingMode, the four thresholds and TestMode (not NeedResizeArea, not Parent),
  // then Update. Anything else: the cannot-assign error.
  void Assign(vcl::TPersistent* Source) override;
  // Pushes the parameters into the detectors made so far (nothing here).
  virtual void Update();
  // Gives Detector the mode, the test mode, the thresholds and both area numbers (not
  // SearchRegion); nothing for nullptr.
  void UpdateMotionDetector(TZNMotionDetector* Detector);
  // The parameters as a detector takes them.
  TZNMotionDetectorParameters GetParameters() const;

  // The lock of this object (re-entrant).
  void Lock() ZN_ACQUIRE(FLock) { FLock.Enter(); }
  void Unlock() ZN_RELEASE(FLock) { FLock.Leave(); }
  vcl::TCriticalSection& GetLock() { return FLock; }

  // Each setter stores the value and calls Update; ChangedAreaProcessingMode acts only on a new
  // value and then also raises NeedResizeArea.
  bool GetSearchRegion() const { return FSearchRegion; }
  void SetSearchRegion(bool Value);
  int32_t GetMinChangeAreaSize() const { return FMinChangeAreaSize; }
  void SetMinChangeAreaSize(int32_t Value);
  int32_t GetMaxChangeAreaCount() const { return FMaxChangeAreaCount; }
  void SetMaxChangeAreaCount(int32_t Value);
  TZNChangedAreaProcessingMode GetChangedAreaProcessingMode() const { return FChangedAreaProcessingMode; }
  void SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value);
  int32_t GetPixelColorThreshold() const { return FPixelColorThreshold; }
  void SetPixelColorThreshold(int32_t Value);
  int32_t GetPixelColorThresholdR() const { return FPixelColorThresholdR; }
  void SetPixelColorThresholdR(int32_t Value);
  int32_t GetPixelColorThresholdG() const { return FPixelColorThresholdG; }
  void SetPixelColorThresholdG(int32_t Value);
  int32_t GetPixelColorThresholdB() const { return FPixelColorThresholdB; }
  void SetPixelColorThresholdB(int32_t Value);
  TZNBoundsTestMode GetTestMode() const { return FTestMode; }
  void SetTestMode(TZNBoundsTestMode Value);

  // The owning component.
  vcl::TPersistent* Parent;
  // The next detection must remake the detector's scaled frames: raised at construction and by
  // each change of ChangedAreaProcessingMode, cleared by the component that passes it on
  // (exchange(false) reads and clears it in one step).
  std::atomic<bool> NeedResizeArea{true};

 protected:
  // The parameters of Assign, without Update.
  void AssignParameters(TCustomZNMotionDetectorProperties* Source);

 private:
  template <typename T, typename V>
  void Store(std::atomic<T>& Field, V Value);

  vcl::TCriticalSection FLock;
  std::atomic<bool> FSearchRegion{false};
  std::atomic<int32_t> FMinChangeAreaSize{10};
  std::atomic<int32_t> FMaxChangeAreaCount{30};
  std::atomic<TZNChangedAreaProcessingMode> FChangedAreaProcessingMode{zncapmAuto};
  std::atomic<int32_t> FPixelColorThreshold{8};
  std::atomic<int32_t> FPixelColorThresholdR{8};
  std::atomic<int32_t> FPixelColorThresholdG{8};
  std::atomic<int32_t> FPixelColorThresholdB{8};
  std::atomic<TZNBoundsTestMode> FTestMode{znstmNone};
};

// Holds a parameter object's lock for the life of the scope.
class TZNMotionDetectorPropertiesLock {
 public:
  explicit TZNMotionDetectorPropertiesLock(TCustomZNMotionDetectorProperties* Properties) : FProperties(Properties) {
    FProperties->Lock();
  }
  ~TZNMotionDetectorPropertiesLock() { FProperties->Unlock(); }
  TZNMotionDetectorPropertiesLock(const TZNMotionDetectorPropertiesLock&) = delete;
  TZNMotionDetectorPropertiesLock& operator=(const TZNMotionDetectorPropertiesLock&) = delete;

 private:
  TCustomZNMotionDetectorProperties* FProperties;
};

// One detector for everything a component shows.
class TZNGlobalMotionDetectorProperties : public TCustomZNMotionDetectorProperties {
 public:
  explicit TZNGlobalMotionDetectorProperties(vcl::TPersistent* Owner);
  ~TZNGlobalMotionDetectorProperties() override;

  // The detector, made with these parameters on the first call; every call returns the same one.
  TZNMotionDetector* GetMotionDetector();
  void Update() override;

 private:
  std::unique_ptr<TZNMotionDetector> FMotionDetector;
};

class TZNDetectionRegionCollection;

// The parameters of one video source, named by its GUID in text form.
class TZNDetectionRegionItem : public vcl::TCollectionItem {
 public:
  // The defaults, then the collection's OnAdd.
  explicit TZNDetectionRegionItem(vcl::TCollection* Collection);
  // The collection's OnRemove while the item is still whole.
  ~TZNDetectionRegionItem() override;

  // From another item: GUIDFrom, SearchRegion, both area numbers, the mode, the thresholds and
  // TestMode; then the collection's OnModify.
  void Assign(vcl::TPersistent* Source) override;
  // GUIDFrom.
  std::string GetDisplayName() const override;
  void SetIndex(int Value) override;
  void SetCollection(vcl::TCollection* Value) override;
  // Fires the collection's OnModify with this item.
  void Update();

  // Each setter stores the value and calls Update; ChangedAreaProcessingMode acts only on a new
  // value and then also raises NeedResizeArea.
  std::string GetGUIDFrom() const;
  void SetGUIDFrom(const std::string& Value);
  bool GetSearchRegion() const { return FSearchRegion; }
  void SetSearchRegion(bool Value);
  int32_t GetMinChangeAreaSize() const { return FMinChangeAreaSize; }
  void SetMinChangeAreaSize(int32_t Value);
  int32_t GetMaxChangeAreaCount() const { return FMaxChangeAreaCount; }
  void SetMaxChangeAreaCount(int32_t Value);
  TZNChangedAreaProcessingMode GetChangedAreaProcessingMode() const { return FChangedAreaProcessingMode; }
  void SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value);
  int32_t GetPixelColorThreshold() const { return FPixelColorThreshold; }
  void SetPixelColorThreshold(int32_t Value);
  int32_t GetPixelColorThresholdR() const { return FPixelColorThresholdR; }
  void SetPixelColorThresholdR(int32_t Value);
  int32_t GetPixelColorThresholdG() const { return FPixelColorThresholdG; }
  void SetPixelColorThresholdG(int32_t Value);
  int32_t GetPixelColorThresholdB() const { return FPixelColorThresholdB; }
  void SetPixelColorThresholdB(int32_t Value);
  TZNBoundsTestMode GetTestMode() const { return FTestMode; }
  void SetTestMode(TZNBoundsTestMode Value);

  // The mode, the test mode, the thresholds and both area numbers of this item.
  TZNMotionDetectorParameters GetParameters() const;

  // The next detection of this source must remake the detector's scaled frames; cleared by the
  // component that passes it on.
  std::atomic<bool> NeedResizeArea{true};

 private:
  friend class TZNDetectionRegionCollection;
  template <typename T, typename V>
  void Store(std::atomic<T>& Field, V Value);
  vcl::TCriticalSection* OwnerLock() const;

  TZNDetectionRegionCollection* FOwner;
  std::string FGUIDFrom;
  std::atomic<bool> FSearchRegion{false};
  std::atomic<int32_t> FMinChangeAreaSize{10};
  std::atomic<int32_t> FMaxChangeAreaCount{30};
  std::atomic<TZNChangedAreaProcessingMode> FChangedAreaProcessingMode{zncapmAuto};
  std::atomic<int32_t> FPixelColorThreshold{8};
  std::atomic<int32_t> FPixelColorThresholdR{8};
  std::atomic<int32_t> FPixelColorThresholdG{8};
  std::atomic<int32_t> FPixelColorThresholdB{8};
  std::atomic<TZNBoundsTestMode> FTestMode{znstmNone};
};

// The per-source items. Besides the list it keeps, under the lock of the parameter object that
// owns it, the items in their order, for look-ups from other threads.
class TZNDetectionRegionCollection : public vcl::TCollection {
 public:
  TZNDetectionRegionCollection(TItemFactory ItemClass, vcl::TPersistent* Owner);
  ~TZNDetectionRegionCollection() override;

  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNDetectionRegionItem* GetItem(int Index) const;
  TZNDetectionRegionItem* Add() { return static_cast<TZNDetectionRegionItem*>(vcl::TCollection::Add()); }
  // The first item whose GUIDFrom is Key (without regard to case), or nullptr. Takes the owner's
  // lock; the item stays valid while the caller holds it.
  TZNDetectionRegionItem* FindItem(const std::string& Key) const;

  // Told with the item as Sender when an item is made, changed or about to go.
  vcl::TNotifyEvent OnAdd;
  vcl::TNotifyEvent OnModify;
  vcl::TNotifyEvent OnRemove;

 protected:
  // A string list gets every item's GUIDFrom in item order; anything else: the inherited error.
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  friend class TZNDetectionRegionItem;
  vcl::TCriticalSection* Lock() const { return FLock; }
  void Joined(TZNDetectionRegionItem* Item);
  void Left(TZNDetectionRegionItem* Item);
  void Reordered();

  vcl::TPersistent* FOwner;
  vcl::TCriticalSection FOwnLock;
  vcl::TCriticalSection* FLock;
  std::vector<TZNDetectionRegionItem*> FIndex;
};

// One detector per video source, with optional per-source parameters.
class TZNMultiMotionDetectorProperties : public TCustomZNMotionDetectorProperties {
 public:
  explicit TZNMultiMotionDetectorProperties(vcl::TPersistent* Owner);
  ~TZNMultiMotionDetectorProperties() override;

  // The base copy; from another per-source object also UseGlobalParams and Items; then every
  // detector made so far is reset and given the new parameters, as a new one would be.
  void Assign(vcl::TPersistent* Source) override;
  // Every detector gets the parameters, then, without UseGlobalParams, those of its source's item.
  void Update() override;

  // The detector of a source, made on the first request.
  TZNMotionDetector* GetMotionDetector(const vcl::TGUID& AGUIDFrom);
  TZNMotionDetector* GetMotionDetectorByStr(const std::string& AGUIDFrom);
  // The first item of a source, or nullptr (hold the lock while using it from a worker).
  TZNDetectionRegionItem* GetProperty(const std::string& AGUIDFrom);
  TZNDetectionRegionItem* GetProperty(const vcl::TGUID& AGUIDFrom);

  bool GetUseGlobalParams() const { return FUseGlobalParams; }
  void SetUseGlobalParams(bool Value);
  TZNDetectionRegionCollection* GetItems() const { return FItems.get(); }
  // Copies Value's items.
  void SetItems(TZNDetectionRegionCollection* Value);
  // Number of detectors made so far.
  int GetMotionDetectorCount();

 private:
  void HookAppendItem(vcl::TObject* Sender);
  void HookModifyItem(vcl::TObject* Sender);
  void HookRemoveItem(vcl::TObject* Sender);
  TZNMotionDetectorParameters ParametersFor(const std::string& Key);

  std::atomic<bool> FUseGlobalParams{true};
  const std::unique_ptr<TZNDetectionRegionCollection> FItems;
  // Source GUID texts with their detectors (owned).
  vcl::TStringList FMotionDetectorList{true};
};

// Implemented by a component that publishes global detector parameters; its draw stage holds it.
class IGlobalMotionDetectorProperties {
 public:
  virtual TZNGlobalMotionDetectorProperties* GetMotionDetectorProperties() = 0;

 protected:
  ~IGlobalMotionDetectorProperties() = default;
};

// The events by which components hand a frame and its detector to the application after a
// detection; the application reads the regions with IsRectValid and GetRect.
using TZNGetRegionsEvent =
    std::function<void(vcl::TObject* Sender, TZNXBitmap* AImg, TZNMotionDetector* ARegionObject)>;
using TZNGetRegionsEventEx = std::function<void(vcl::TObject* Sender, TZNXBitmap* AImg, uint16_t AVideoIndex,
                                                vcl::TGUID AGUIDFrom, TZNMotionDetector* ARegionObject)>;
