#include "devices/ZNUMicrophone.h"
