#pragma once
// Reading and writing one of the camera component's fields under the lock that guards it (the
// settings that any thread may read are kept behind one mutex).

#include <mutex>

namespace zncamera {

// A copy of Field taken while Lock is held.
template <class T>
T LockedRead(std::mutex& Lock, const T& Field) {
  std::lock_guard<std::mutex> lock(Lock);
  return Field;
}

// Field set to Value while Lock is held.
template <class T>
void LockedWrite(std::mutex& Lock, T& Field, const T& Value) {
  std::lock_guard<std::mutex> lock(Lock);
  Field = Value;
}

}  // namespace zncamera
