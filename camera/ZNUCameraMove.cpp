// The camera's pan/tilt movement.

#include "camera/ZNUCameraComponent.h"

// The move timer is created disabled and nothing enables it yet: a tick does nothing.
void TZNCamera::DoTimerMove(vcl::TObject*) {}
