#pragma once
// The run-time library's object model: objects, persistent objects that copy themselves with
// Assign, components with an owner, lists and collections.

#include <string>

#include "platform/vcl/SysUtils.h"

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class's own name without namespaces ("TZNCamera").
  virtual std::string ClassName() const;
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object; raises EConvertError "Cannot assign a X to a Y" when neither
  // side knows how.
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

}  // namespace vcl
