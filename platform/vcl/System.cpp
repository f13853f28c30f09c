#include "platform/vcl/System.h"

#include <atomic>

namespace vcl {

namespace {
std::thread::id gMainThread;
}

std::thread::id MainThreadID() { return gMainThread; }

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void InitPlatform() { gMainThread = std::this_thread::get_id(); }

void DonePlatform() {}

}  // namespace vcl
