#pragma once
// What the Panasonic, D-Link, Axis and Mobotix interfaces use of a camera beyond IZNCamera: the
// camera's own image properties, read for the stream and move URLs and stored back through their
// store-only twins when the camera reports them, and the values identification and preparation
// keep for a make (the D-Link model group, the Axis parameter script, the size of the user list).
//
// The camera component implements IZNVendorCamera beside IZNCamera; the interfaces reach it with
// ZNVendorCamera. A camera that lacks it still works with them: the getters answer the component's
// documented defaults (resolution znDefault, quality qtStandard, 25 frames per second, brightness
// 96, model group 0, script "param", no users) and the stores are dropped.
//
// The getters may be called from any thread. The Do-twins only store (no request, no event); the
// interfaces call them on the main thread, with the camera's commands locked.

#include <cstdint>
#include <string>

#include "camera/ZNUCamera.h"
#include "core/ZNUType.h"

class IZNVendorCamera {
 public:
  // ---- Image properties ----
  virtual TZNVideoResolution GetVideoResolution() const = 0;
  virtual TZNQualityType GetQuality() const = 0;
  // The frame rate as a whole number, at least 1.
  virtual int32_t GetFramePerSecInt() const = 0;
  virtual int32_t GetBrightness() const = 0;
  virtual void DoSetVideoResolution(TZNVideoResolution Value) = 0;
  virtual void DoSetQuality(TZNQualityType Value) = 0;
  virtual void DoSetFocusType(TZNCamFocus Value) = 0;
  virtual void DoSetFocusDistance(int32_t Value) = 0;
  virtual void DoSetVideoMode(TZNVideoMode Value) = 0;
  virtual void DoSetBrightness(int32_t Value) = 0;
  virtual void DoSetContrast(int32_t Value) = 0;
  virtual void DoSetHue(int32_t Value) = 0;
  virtual void DoSetSaturation(int32_t Value) = 0;
  virtual void DoSetSharpness(int32_t Value) = 0;
  // The flip bits: 1 vertical, 2 horizontal.
  virtual void DoSetFlip(int32_t Value) = 0;

  // ---- Per-make values ----
  // The D-Link model group (1 to 6; 0: none) that identification found.
  virtual int32_t GetDLinkModelIndex() const = 0;
  virtual void DoSetDLinkModelIndex(int32_t Value) = 0;
  // The Axis parameter script ("param" or "view/param") that preparation found.
  virtual std::string GetAxisParamScriptName() const = 0;
  virtual void DoSetAxisParamScriptName(const std::string& Value) = 0;
  // The largest number of accounts the camera keeps, as its interface read it.
  virtual int32_t GetMaxUsers() const = 0;
  virtual void DoSetMaxUsers(int32_t Value) = 0;

 protected:
  ~IZNVendorCamera() = default;
};

// The camera's IZNVendorCamera; null when it has none.
IZNVendorCamera* ZNVendorCamera(IZNCamera* Camera);
