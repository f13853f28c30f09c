// Fuzzes the readers of identification and search replies: each make's detector (Foscam 1 and
// 1.2, Panasonic, D-Link with its model groups, Axis, Mobotix) and the camera-table probes (the
// Motion-JPEG probe of an http:// row, OPTIONS and DESCRIBE of an rtsp:// row), run on this
// thread against a camera whose requests go to a memory transport. The first byte picks the
// detector or probe and how the script is sent; the rest is the script: the answer of each
// connection, separated by "\n|NEXT|\n" (with bit 3 each part is a body sent as a 200 answer with
// its length). What a detector found must be consistent: no access level without a make.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUSearchCamThreads.h"
#include "support/MemoryTransport.h"

namespace {

using inet_memory::TMemoryTransport;

const char kSeparator[] = "\n|NEXT|\n";

// A detector run on the calling thread.
template <class T>
struct TOnThisThread : T {
  using T::T;
  using T::Execute;
};

template <class T>
void Detect(IZNCamera* Cam) {
  TOnThisThread<T> d(Cam, "cam", 8080);
  d.Execute();
  if (!d.GetResult() && d.GetUserAccess() != uaNone) __builtin_trap();
}

void Probe(IZNCamera* Cam, const std::string& URL) {
  TOnThisThread<TIsCamDeviceThread> p(Cam, URL);
  p.Execute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string script(reinterpret_cast<const char*>(data + 1), size - 1);
  TMemoryTransport transport(inet_memory::ScriptAnswers(script, kSeparator, mode & 8), (mode & 0x80) ? 7 : 0);
  glZNInetTransport.store(&transport);
  {
    camtest::TFakeCamera cam;
    cam.Set(&camtest::TFakeCamera::TState::Host, std::string("cam"));
    cam.Set(&camtest::TFakeCamera::TState::Port, uint16_t(8080));
    switch (mode % 8) {
      case 0: Detect<TIsFoscamThread>(&cam); break;
      case 1: Detect<TIsPanasonicThread>(&cam); break;
      case 2: Detect<TIsDLinkThread>(&cam); break;
      case 3: Detect<TIsAxisThread>(&cam); break;
      case 4: Detect<TIsMobotixThread>(&cam); break;
      case 5: Probe(&cam, "http://cam:8080/videostream.cgi?user=[USERNAME]&pwd=[PASSWORD]"); break;
      case 6: Probe(&cam, "rtsp://cam:554/live/ch[CHANNEL]"); break;
      default: Probe(&cam, CamAnyMJPEG[(mode >> 4) % CamAnyMJPEGCount].URL); break;
    }
  }
  glZNInetTransport.store(nullptr);
  return 0;
}
