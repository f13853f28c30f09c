#pragma once
// Registration of the library's components with the IDE: the palette page "Zentrio", the classes
// offered only where VCL controls are, and the automatic update check at package load.

#include <cstdint>
#include <vector>

#include "platform/ide/DesignIntf.h"

// One class the package registers, and its place in each list it belongs to (0: not in it).
struct TZNRegisteredClass {
  ide::TComponentClass Class;
  uint8_t Palette;  // on the palette page "Zentrio"
  uint8_t Group;    // grouped with TControl
  uint8_t Editor;   // has the component editor TZNXEditor
};

// Every class the package registers (one table, see ZNUReg.cpp).
const std::vector<TZNRegisteredClass>& ZNRegisteredClasses();
// The classes of one list, in its order: the member is Palette, Group or Editor.
std::vector<ide::TComponentClass> ZNRegisteredList(uint8_t TZNRegisteredClass::*List);

inline constexpr char cZNPalettePage[] = "Zentrio";

// Module start: the automatic update check. Registration: the groups, then the palette.
void ZNURegInitialization();
void ZNURegRegister();
