#pragma once
// Inside the graph layer: the object factory of CoCreateInstance and the capture source filter
// that device monikers bind to.

#include <string>

#include "platform/dshow/DShow.h"

namespace dshow::graph {

// A new object of the class (not yet counted), nullptr for an unknown class.
IUnknown* CreateObject(const TGUID& ClassID);
// A capture source filter over the device of that path; nullptr when no engine opens it.
IBaseFilter* CreateCaptureSource(const std::string& DevicePath, const std::string& FriendlyName);
// The device enumerator.
IUnknown* CreateDeviceEnumerator();

}  // namespace dshow::graph
