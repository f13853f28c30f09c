/*
 * Stands in for a camera: a test fills Props, calls the overridden property methods directly or
 * through the code under test, then reads Writes, AutoWrites and the two counters. Nearly all
 * property access goes through Get, the one place where a failure is raised. The thread only runs
 * the base class's command loop.
 */
#pragma once
// A web camera worker whose properties live in memory, for the tests of the worker base and of
// the property form. A property listed in Failing raises on every access.

#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/ZNUType.h"
#include "devices/ZNUCustomWebCam.h"

struct TFakeProp {
  int32_t Value = 0, Min = 0, Max = 0, Step = 1, Default = 0, Flags = 2;
  bool Auto = false;
};

class TMemoryWebCam : public TZNCustomWebCam {
 public:
  TMemoryWebCam() : TZNCustomWebCam(nullptr) { CreateEvent(false, false); }
  // Ends the thread while this class's members and overrides still exist. The base destructor
  // would be too late.
  ~TMemoryWebCam() override { TerminateAndWait(); }
  std::map<TZNWebCamProperty, TFakeProp> Props;
  std::set<TZNWebCamProperty> Failing;
  std::vector<std::pair<TZNWebCamProperty, int32_t>> Writes;
  std::vector<std::pair<TZNWebCamProperty, bool>> AutoWrites;
  bool FlipH = false, FlipV = false;
  std::atomic<int> Plays{0}, Stops{0};

  TZNWebCamProperties GetAvailableProperties() override {
    TZNWebCamProperties s;
    for (auto& [p, v] : Props) s.Include(p);
    return s;
  }
  int32_t GetPropertyValue(TZNWebCamProperty P) override { return Get(P).Value; }
  // Setting a value by hand switches the automatic mode off. A failing property raises in Get, so
  // the write is not recorded.
  void SetPropertyValue(TZNWebCamProperty P, int32_t V) override {
    Get(P).Value = V;
    Get(P).Auto = false;
    Writes.emplace_back(P, V);
  }
  bool GetPropertyAutoMode(TZNWebCamProperty P) override { return Get(P).Auto; }
  void SetPropertyAutoMode(TZNWebCamProperty P, bool A) override {
    Get(P).Auto = A;
    AutoWrites.emplace_back(P, A);
  }
  void GetPropertyRange(TZNWebCamProperty P, int32_t& Min, int32_t& Max, int32_t& Step, int32_t& Flags) override {
    const TFakeProp& f = Get(P);
    Min = f.Min, Max = f.Max, Step = f.Step, Flags = f.Flags;
  }
  int32_t GetPropertyDefaultValue(TZNWebCamProperty P) override { return Get(P).Default; }
  bool GetFlipHorizontally() override { return FlipH; }
  bool GetFlipVertically() override { return FlipV; }
  void PlayVideoStream() override { ++Plays; }
  void Stop() override { ++Stops; }

 protected:
  void Execute() override { RunCommandLoop(); }

 private:
  TFakeProp& Get(TZNWebCamProperty P) {
    if (Failing.count(P)) throw EZNMediaError("Error when accessing a web camera property");
    // A property that is in neither Failing nor Props raises std::out_of_range instead of being
    // added.
    return Props.at(P);
  }
};

inline TFakeProp Range(int32_t Value, int32_t Min, int32_t Max, int32_t Step = 1, int32_t Default = 0, int32_t Flags = 2) {
  TFakeProp p;
  p.Value = Value, p.Min = Min, p.Max = Max, p.Step = Step, p.Default = Default, p.Flags = Flags;
  return p;
}

