/*
 * Draws the package's bitmaps in code: a table gives each picture's name, size, depth and colour,
 * and Paint builds the pixels from one row of it. ZNDsgnFindBitmap looks a row up by name and
 * paints into the caller's bitmap. The module start fetches the splash picture the same way and
 * hands it to the IDE's splash screen, if there is one. Nothing is cached, so each successful
 * lookup paints afresh.
 */
#include "design/ZNUDsgnSplash.h"

#include <sched.h>

#include <cstring>
#include <string>

namespace {

struct TResource {
  const char* Name;
  // Width and height in pixels, as the pictures are square.
  int32_t Size;
  // Passed on to the bitmap as it is; the pixel values Paint writes don't depend on it.
  uint16_t BitsPerPixel;
  uint32_t Colour;  // 0xRRGGBB of the picture's face
};

// The palette pictures of the fourteen palette classes (24 x 24 and 16 x 16) and the splash
// picture.
const TResource kResources[] = {
    {"TZNCAMERA", 24, 8, 0x2F6FB5},         {"TZNCAMERA16", 16, 8, 0x2F6FB5},
    {"TZNCAMVIEW", 24, 8, 0x3C9A4A},        {"TZNCAMVIEW16", 16, 8, 0x3C9A4A},
    {"TZNCAMCONTROL", 24, 8, 0x8A5BB8},     {"TZNCAMCONTROL16", 16, 8, 0x8A5BB8},
    {"TZNCAMMULTIVIEW", 24, 8, 0x2E9C96},   {"TZNCAMMULTIVIEW16", 16, 8, 0x2E9C96},
    {"TZNCAMSENDER", 24, 8, 0xD0792A},      {"TZNCAMSENDER16", 16, 8, 0xD0792A},
    {"TZNCAMRECEIVER", 24, 8, 0xC24E3A},    {"TZNCAMRECEIVER16", 16, 8, 0xC24E3A},
    {"TZNMICROPHONE", 24, 8, 0x5A6B7C},     {"TZNMICROPHONE16", 16, 8, 0x5A6B7C},
    {"TZNMICROPHONEVIEW", 24, 8, 0x6E8E2F}, {"TZNMICROPHONEVIEW16", 16, 8, 0x6E8E2F},
    {"TZNMEDIASERVER", 24, 8, 0x4A4FA8},    {"TZNMEDIASERVER16", 16, 8, 0x4A4FA8},
    {"TZNTRAFFICMETER", 24, 8, 0xB8A02E},   {"TZNTRAFFICMETER16", 16, 8, 0xB8A02E},
    {"TZNAUDIOPLAYER", 24, 8, 0xA83E7A},    {"TZNAUDIOPLAYER16", 16, 8, 0xA83E7A},
    {"TZNWEBCAMDIALOG", 24, 8, 0x3E87A8},   {"TZNWEBCAMDIALOG16", 16, 8, 0x3E87A8},
    {"TZNCAMRECORDER", 24, 24, 0xC8302C},   {"TZNCAMRECORDER16", 16, 24, 0xC8302C},
    {"TZNCAMSOUND", 24, 8, 0x7A5A3A},       {"TZNCAMSOUND16", 16, 24, 0x7A5A3A},
    {"ZENTRIOBDSSPLASH", 24, 24, 0x867722},
};

// A face of the colour with a darker frame and a light "Z" across it.
void Paint(const TResource& R, ide::TBitmapData* B) {
  B->Width = R.Size;
  B->Height = R.Size;
  B->BitsPerPixel = R.BitsPerPixel;
  B->Pixels.assign(static_cast<size_t>(R.Size) * static_cast<size_t>(R.Size), 0xFF000000u | R.Colour);
  // Halves each channel. The mask clears the bit that the shift carries in from the channel above:
  // 0x2F6FB5 becomes 0x17B7DA, then 0x17375A.
  const uint32_t frame = 0xFF000000u | ((R.Colour >> 1) & 0x7F7F7F);
  const uint32_t mark = 0xFFFFFFFFu;
  const int32_t n = R.Size;
  for (int32_t i = 0; i < n; ++i) {
    B->Pixels[static_cast<size_t>(i)] = frame;
    B->Pixels[static_cast<size_t>((n - 1) * n + i)] = frame;
    B->Pixels[static_cast<size_t>(i * n)] = frame;
    B->Pixels[static_cast<size_t>(i * n + n - 1)] = frame;
  }
  // The bars keep a quarter of the size free on both sides: 6 to 17 for 24 pixels, 4 to 11 for 16.
  const int32_t lo = n / 4, hi = n - 1 - n / 4;
  for (int32_t x = lo; x <= hi; ++x) {
    B->Pixels[static_cast<size_t>(lo * n + x)] = mark;
    B->Pixels[static_cast<size_t>(hi * n + x)] = mark;
    // The diagonal runs against x, from row hi at column lo to row lo at column hi, so it joins
    // the ends of the two bars.
    const int32_t y = hi - (x - lo);
    B->Pixels[static_cast<size_t>(y * n + x)] = mark;
  }
}

}  // namespace

bool ZNDsgnFindBitmap(const char* Name, ide::TBitmapData* Bitmap) {
  if (!Name || !Bitmap) return false;
  // The match is exact, case included. When no row matches, the caller's bitmap is left as it was.
  for (const TResource& r : kResources)
    if (std::strcmp(r.Name, Name) == 0) {
      Paint(r, Bitmap);
      return true;
    }
  return false;
}

void ZNUDsgnSplashInitialization() {
  ide::TBitmapData bitmap;
  if (!ZNDsgnFindBitmap("ZENTRIOBDSSPLASH", &bitmap)) return;
  if (ide::SplashScreenServices) ide::SplashScreenServices->AddPluginBitmap(cZNXSplashCaption, bitmap);
  sched_yield();
}

void ZNUDsgnSplashRegister() { ide::ForceDemandLoadState(ide::dlDisable); }
