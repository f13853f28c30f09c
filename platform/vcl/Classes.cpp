#include "platform/vcl/Classes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vcl {

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

namespace {
[[noreturn]] void AssignError(const TObject* Source, const TObject* Dest) {
  throw EConvertError("Cannot assign a " + (Source ? Source->ClassName() : std::string("nil")) + " to a " +
                      (Dest ? Dest->ClassName() : std::string("nil")));
}
}  // namespace

void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) AssignError(nullptr, this);
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) { AssignError(this, Dest); }

}  // namespace vcl
