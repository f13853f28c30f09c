// The design-time package: its modules in start order, and what it shows the IDE.

#include "design/ZNUDsgn.h"
#include "design/ZNUDsgnSplash.h"
#include "design/ZNUReg.h"
#include "design/ZNUUpdateFrm.h"
#include "platform/ide/DesignIntf.h"

namespace {

const ide::TPackageUnit kUnits[] = {
    // Binds the Internet calls of the update check.
    {"ZNUUpdateFrm", ZNUUpdateFrmInitialization, ZNUUpdateFrmFinalization, nullptr},
    // Sets the automatic update check off.
    {"ZNUReg", ZNURegInitialization, nullptr, ZNURegRegister},
    // The Help menu item.
    {"ZNUDsgn", ZNUDsgnInitialization, ZNUDsgnFinalization, ZNUDsgnRegister},
    // The splash entry.
    {"ZNUDsgnSplash", ZNUDsgnSplashInitialization, nullptr, ZNUDsgnSplashRegister},
};

const ide::TPackageInfo kPackage = {
    "Zentrio VCL v11.2 components, design time (IDE 18.0)",
    kUnits,
    sizeof kUnits / sizeof kUnits[0],
    ZNDsgnFindBitmap,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ide::TPackageInfo* IDEPackageInfo() { return &kPackage; }
