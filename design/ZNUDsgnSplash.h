#pragma once
// The product's entry on the IDE's splash screen.

#include "platform/ide/DesignIntf.h"

inline constexpr char cZNXSplashCaption[] = "Zentrio VCL v11.2";

// The package's bitmap resources: the palette pictures ("TZNCAMERA", "TZNCAMERA16", ...) and the
// splash picture "ZENTRIOBDSSPLASH". False for any other name.
bool ZNDsgnFindBitmap(const char* Name, ide::TBitmapData* Bitmap);

// Module start: adds the splash entry. Registration: demand loading off.
void ZNUDsgnSplashInitialization();
void ZNUDsgnSplashRegister();
