/*
 * Loading first drops any library already held, then resolves each entry point through the one
 * shared handle; freeing resets the pointers and the handle together.
 */
#include "core/ZNU_IJL.h"

#include "core/ZNUType.h"

TijlInit ijlInit = nullptr;
TijlFree ijlFree = nullptr;
TijlRead ijlRead = nullptr;
TijlWrite ijlWrite = nullptr;
TijlErrorStr ijlErrorStr = nullptr;
TijlGetLibVersion ijlGetLibVersion = nullptr;

namespace {

uintptr_t gIJLHandle = 0;

template <typename T>
void Bind(T& Entry, const char* Name) {
  Entry = reinterpret_cast<T>(ZNXGetProcAddress(gIJLHandle, Name));
}

}  // namespace

void ijlFreeDll() {
  ijlInit = nullptr;
  ijlFree = nullptr;
  ijlRead = nullptr;
  ijlWrite = nullptr;
  ijlErrorStr = nullptr;
  ijlGetLibVersion = nullptr;
  // The pointers are already null here, so none outlasts the library; a zero handle skips the
  // release, which makes repeated calls harmless.
  if (gIJLHandle != 0) ZNXFreeLibrary(gIJLHandle);
  gIJLHandle = 0;
}

bool ijlLoadDll(const std::string& FileName) {
  ijlFreeDll();
  gIJLHandle = ZNXLoadLibrary(FileName);
  if (gIJLHandle == 0) return false;
  Bind(ijlInit, "ijlInit");
  Bind(ijlFree, "ijlFree");
  Bind(ijlRead, "ijlRead");
  Bind(ijlWrite, "ijlWrite");
  Bind(ijlErrorStr, "ijlErrorStr");
  Bind(ijlGetLibVersion, "ijlGetLibVersion");
  // False here, unlike after a zero handle, leaves the library held and any entry points found set
  // until ijlFreeDll; true says nothing about the other four.
  return ijlRead != nullptr && ijlWrite != nullptr;
}

uintptr_t ijlLibHandle() { return gIJLHandle; }

void ZNU_IJLInitialization() { ijlLoadDll("IJL15.DLL"); }

void ZNU_IJLFinalization() { ijlFreeDll(); }
