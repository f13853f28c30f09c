#pragma once
// A TCP relay on 127.0.0.1 that forwards one connection to 127.0.0.1:Upstream and counts the bytes
// it passed towards the client; Hold stops that direction so the counts settle.

#include <atomic>
#include <cstdint>
#include <thread>

namespace viewstest {

class TCountingRelay {
 public:
  explicit TCountingRelay(uint16_t Upstream);
  ~TCountingRelay();
  TCountingRelay(const TCountingRelay&) = delete;
  TCountingRelay& operator=(const TCountingRelay&) = delete;
  uint16_t Port() const { return FPort; }
  int64_t Forwarded() const { return FForwarded.load(); }
  void Hold() { FHold = true; }

 private:
  void Run();

  uint16_t FUpstream;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FHold{false};
  std::atomic<int64_t> FForwarded{0};
  std::thread FThread;
};

}  // namespace viewstest
