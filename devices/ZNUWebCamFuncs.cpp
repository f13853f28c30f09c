/*
 * Joins a capture mode's width, height and subtype name into one line of text for a mode list.
 */
#include "devices/ZNUWebCamFuncs.h"

#include "devices/ZNUWinWebCamera.h"

std::string DescribeVideoMode(const TZNCamVideoMode& Mode) {
  return std::to_string(Mode.Width) + " \u00D7 " + std::to_string(Mode.Height) + " (" +
         DescribeVideoModePixelFormat(Mode) + ")";
}

std::string DescribeVideoModePixelFormat(const TZNCamVideoMode& Mode) {
  return ConvertMediaSubTypeToString(Mode.subtype);
}
