// A program built against an installed library, as an application would be: it includes the
// installed headers, links the installed library and checks a few results.
#include <cstdio>
#include <memory>
#include <string>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUMD5.h"
#include "core/ZNUType.h"
#include "package/ZentrioXE4.h"

namespace {

int failures = 0;

void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::fprintf(stderr, "consumer: %s failed\n", What);
    ++failures;
  }
}

}  // namespace

int main() {
  Check(zentrio::LibraryLoaded(), "the library loaded before main");
  Check(MD5Print(MD5String("abc")) == "900150983cd24fb0d6963f7d28e17f72", "MD5 of \"abc\"");
  const std::string text = "123456789";
  Check(Crc32(text.data(), static_cast<uint32_t>(text.size())) != 0, "CRC-32");
  {
    auto camera = std::make_unique<TZNCamera>(nullptr);
    camera->SetURL("http://127.0.0.1:8080/video.mjpg");
    Check(camera->GetURL() == "http://127.0.0.1:8080/video.mjpg", "the camera keeps its URL");
  }
  if (failures == 0) std::printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
