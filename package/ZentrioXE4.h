#pragma once
// Loading and unloading of the runtime library. The library runs its modules' start routines once,
// in a fixed order, on the thread that loads it (that thread is the main thread), and their end
// routines in reverse when it unloads. Both run by themselves when the shared library is loaded
// and unloaded; calling them again is harmless.

namespace zentrio {

void LibraryLoad();
void LibraryUnload();
bool LibraryLoaded();

}  // namespace zentrio
