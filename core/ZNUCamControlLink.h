#pragma once
// The link between a camera and the pan/tilt control that drives it.

#include "platform/vcl/Classes.h"

class TZNCamControl;

// What a camera asks of the pan/tilt control linked to it. The control implements it, and the
// camera reaches the control only through ZNCamControlLink, so it needs nothing of the views.
class IZNCamControlLink {
 public:
  virtual void RegisterCamera(vcl::TComponent* Camera) = 0;
  virtual void UnRegisterCamera(vcl::TComponent* Camera) = 0;
  // The control as a component, for free notifications.
  virtual vcl::TComponent* LinkComponent() = 0;

 protected:
  ~IZNCamControlLink() = default;
};

// Control's link (nullptr for nullptr); defined with the control.
IZNCamControlLink* ZNCamControlLink(TZNCamControl* Control);
