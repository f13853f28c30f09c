// The list of camera makes with a vendor interface, by interface type. Each make's table is a
// constant in the make's own file; a new make adds its table there and its line here.

#include "camera/ZNUIPCamAPI.h"

constinit const std::array<const TZNCamAPIInterface*, kZNIPCamAPITypeCount> kZNIPCamAPIMakes = {
    &kZNFoscamVer1API,    // zncatFoscam_ver1
    &kZNFoscamVer1_2API,  // zncatFoscam_ver1_2
    &kZNPanasonicAPI,     // zncatPanasonic
    &kZNDLinkAPI,         // zncatDLink
    &kZNAxisAPI,          // zncatAxis
    nullptr,              // zncatTrendnet: the dispatcher answers for it itself
    &kZNMobotixAPI,       // zncatMobotix
};
