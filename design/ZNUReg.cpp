/*
 * Holds the table of the library's component classes and registers them with the IDE. Each row
 * carries a position for three lists (palette, group, editor), and ZNRegisteredList turns one of
 * those columns into an ordered list of classes. Registration groups the classes with TControl and
 * then fills the palette page from the same table. The module start also triggers the automatic
 * update check.
 */
#include "design/ZNUReg.h"

#include <algorithm>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUWebCamDlg.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "design/ZNUUpdateFrm.h"
#include "devices/ZNUAudioOutput.h"
#include "devices/ZNUAudioPlayer.h"
#include "devices/ZNUCamSound.h"
#include "devices/ZNUCustomMic.h"
#include "devices/ZNUMicrophone.h"
#include "devices/ZNUWinMicrophone.h"
#include "engines/ZNUCamRecorder.h"
#include "network/ZNUCustomReceiver.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "platform/vcl/Controls.h"
#include "views/ZNUAudioViewer.h"
#include "views/ZNUCamControl.h"
#include "views/ZNUCamMultiView.h"
#include "views/ZNUCamView.h"
#include "views/ZNUMicrophoneViewer.h"
#include "views/ZNUTrafficMeter.h"

// The table is built on the first call and not changed afterwards, so the reference and pointers
// into it stay valid. The numbers are positions, not flags: TZNCamControl is third on the palette
// but eleventh among the editors. 0 keeps a class out of a list, as for TZNCamSound in Group and
// TZNMicrophoneView in Editor. A new class placed in the middle of a list needs the later numbers
// of that column moved up.
const std::vector<TZNRegisteredClass>& ZNRegisteredClasses() {
  // Adding a class: one line with its places in the three lists.
  static const std::vector<TZNRegisteredClass> classes = {
      {.Class = ZN_CLASS_OF(TZNMediaSource), .Palette = 0, .Group = 1, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNVideoSource), .Palette = 0, .Group = 2, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNAudioSource), .Palette = 0, .Group = 3, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNCamera), .Palette = 1, .Group = 4, .Editor = 1},
      {.Class = ZN_CLASS_OF(TCustomZNSender), .Palette = 0, .Group = 5, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNCamSender), .Palette = 5, .Group = 6, .Editor = 4},
      {.Class = ZN_CLASS_OF(TCustomZNReceiver), .Palette = 0, .Group = 7, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNCamReceiver), .Palette = 6, .Group = 8, .Editor = 5},
      {.Class = ZN_CLASS_OF(TCustomZNMicrophone), .Palette = 0, .Group = 9, .Editor = 0},
      {.Class = ZN_CLASS_OF(TCustomZNMicrophonePlatform), .Palette = 0, .Group = 10, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNWebCamDialog), .Palette = 12, .Group = 11, .Editor = 13},
      {.Class = ZN_CLASS_OF(TZNMicrophone), .Palette = 7, .Group = 12, .Editor = 7},
      {.Class = ZN_CLASS_OF(TZNMediaServer), .Palette = 9, .Group = 13, .Editor = 6},
      {.Class = ZN_CLASS_OF(TCustomZNAudioOutput), .Palette = 0, .Group = 14, .Editor = 0},
      {.Class = ZN_CLASS_OF(TCustomZNAudioPlayer), .Palette = 0, .Group = 15, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNAudioPlayer), .Palette = 11, .Group = 16, .Editor = 9},
      {.Class = ZN_CLASS_OF(TZNCamRecorder), .Palette = 13, .Group = 17, .Editor = 10},
      {.Class = ZN_CLASS_OF(TZNCamView), .Palette = 2, .Group = 18, .Editor = 2},
      {.Class = ZN_CLASS_OF(TZNCamControl), .Palette = 3, .Group = 19, .Editor = 11},
      {.Class = ZN_CLASS_OF(TZNCamMultiView), .Palette = 4, .Group = 20, .Editor = 3},
      {.Class = ZN_CLASS_OF(TZNAudioViewer), .Palette = 0, .Group = 21, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNMicrophoneView), .Palette = 8, .Group = 22, .Editor = 0},
      {.Class = ZN_CLASS_OF(TZNTrafficMeter), .Palette = 10, .Group = 23, .Editor = 8},
      {.Class = ZN_CLASS_OF(TZNCamSound), .Palette = 14, .Group = 0, .Editor = 12},
  };
  return classes;
}

// List is a pointer to one of the three number members, so one function serves all three lists.
// For Palette it gives TZNCamera (1), TZNCamView (2), TZNCamControl (3) and so on, whatever the
// order of the rows.
std::vector<ide::TComponentClass> ZNRegisteredList(uint8_t TZNRegisteredClass::*List) {
  std::vector<const TZNRegisteredClass*> rows;
  // Rows are collected by address and not copied, which works because the table outlives this
  // call.
  for (const TZNRegisteredClass& c : ZNRegisteredClasses())
    if (c.*List != 0) rows.push_back(&c);
  // A stable sort leaves rows with equal numbers in table order, so a duplicate number still gives
  // the same result each time.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto* a, const auto* b) { return a->*List < b->*List; });
  std::vector<ide::TComponentClass> out;
  for (const TZNRegisteredClass* c : rows) out.push_back(c->Class);
  return out;
}

// Not forced: the stored settings decide whether a fetch starts, and the form may stay hidden.
void ZNURegInitialization() { CheckForNewZNXVersion(false); }

void ZNURegRegister() {
  // The group list is tied to this class, so the IDE offers its members where TControl descendants
  // belong.
  const ide::TComponentClass control = ide::ClassInfo<vcl::TControl>("TControl");
  for (ide::TComponentClass c : ZNRegisteredList(&TZNRegisteredClass::Group)) ide::GroupDescendentsWith(c, control);
  ide::RegisterComponents(cZNPalettePage, ZNRegisteredList(&TZNRegisteredClass::Palette));
}
