#include "core/ZNUBitmap.h"
