// The ordinals of the shared enumerations are stored in forms and sent on the wire, and the sets'
// widths are what they occupy when stored: both are pinned here at compile time.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/ZNULocalize.h"
#include "core/ZNUType.h"

namespace {

// True when the values are the ordinals 0, 1, 2, ... in this order and the type is one byte.
template <typename E, std::size_t N>
constexpr bool Ordinals(const E (&values)[N]) {
  // A wider type would change the stored and sent layout, so it fails here before its values are
  // looked at.
  if (sizeof(E) != 1) return false;
  // Position must equal value: in the list znrNone, znr90, znr180, znr270 the third name sits at
  // index 2 and has to be 2. Swapping two enumerators, or inserting one in the middle, makes a
  // comparison fail.
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(values[i]) != i) return false;
  // This proves only the values listed. An enumerator added at the end of an enumeration has to be
  // added to its list as well, or it stays unpinned.
  return true;
}

// Sources and formats
static_assert(Ordinals({zndtIPCamera, zndtWebCamera, zndtDesktop, zndtFile, zndtRTSP, zndtHTTP, zndtUserData}));
// The element type is deduced from the braced names, so a list that mixes two enumerations does
// not compile.
static_assert(Ordinals({znvfMJPEG, znvfH264, znvfAVI_H264, znvfMP4_H264, znvfAVI_MPEG, znvfMP4_MPEG}));
// znctUnknown is ordinal 15 and takes the last place in TZNCameraTypes, whose width is pinned at
// 16 below. A further camera type would need a wider stored set.
static_assert(Ordinals({znctFoscam, znctPanasonic, znctAviosys, znctSmartec, znctACTi, znctArcVision, znctAxis,
                        znctDLink, znctBeward, znctGenius, znctPlanet, znctSamsung, znctTrendnet, znctVivotek,
                        znctMobotix, znctUnknown}));
static_assert(Ordinals({znpvVer1, znpvVer1_2}));
// A zeroed byte reads as znDefault and not as a particular size, which depends on znDefault
// staying first.
static_assert(Ordinals({znDefault, zn160_120, zn320_240, zn640_480, zn1024_768, zn1280_720, zn1900_1280}));
static_assert(Ordinals({znrNone, znr90, znr180, znr270}));
static_assert(Ordinals({znjiNone, znjiFast, znjiFull}));
static_assert(Ordinals({zndmFull, zndmRect, zndmWindow}));
static_assert(Ordinals({zndoInit, zndoOpen, zndoClose}));
static_assert(Ordinals({zncesFFmpeg, zncesGStreamer, zncesWebCamera, zncesFilePlayer}));

// Network streaming
static_assert(Ordinals({znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData}));
// The formats come in pairs, the plain one even and its Change partner one higher: znetPNG is 6
// and znetPNGChange 7. A new format has to go in as a pair at the end to keep this.
static_assert(Ordinals({znetJPEG, znetJPEGChange, znetHWL, znetHWLChange, znetBMP, znetBMPChange, znetPNG,
                        znetPNGChange, znetMixFormat, znetMixFormatChange}));
static_assert(Ordinals({znpTCP, znpUDP, znpHTTP}));
// The first three ordinals agree with znpTCP, znpUDP and znpHTTP. Multicast is 3, a value the
// shorter enumeration does not have.
static_assert(Ordinals({znpeTCP, znpeUDP, znpeHTTP, znpeUDPMulticast}));
static_assert(Ordinals({zntcpSenderToReceiver, zntcpReceiverToSender}));
static_assert(Ordinals({zntcNone, zntcParts, zntcFully}));
static_assert(Ordinals({znstMemory, znstFile}));
static_assert(Ordinals({znbltNo, znbltLimitAll, znbltLimitMemory}));
static_assert(Ordinals({znmklWarrning, znmklClearBuffer}));
static_assert(Ordinals({znxsDisconnect, znxsConnecting, znxsConnect, znxsDisconnecting}));
static_assert(Ordinals({znptNone, znptString, znptInteger, znptFloat, znptDateTime, znptBin, znptBoolean}));
static_assert(Ordinals({znstmNone, znstmChangedFragments, znstmRectangles}));

// Sound
static_assert(Ordinals({znsps8000, znsps11025, znsps22050, znsps44100, znsps48000, znsps96000, znsps192000}));
static_assert(Ordinals({znbps8, znbps16}));
static_assert(Ordinals({znsf8, znsf16, znsf32, znsfFloat, znsfDouble}));
static_assert(Ordinals({znsstMicrophone, znsstWav}));

// Engines
static_assert(Ordinals({znvcDefault, znvcMPEG1, znvcMPEG2, znvcMPEG4, znvcH263P, znvcH264, znvcMJPEG, znvcWMV1,
                        znvcWMV2, znvcFLV1, znvcRV1, znvcRV2, znvcHEVC}));
static_assert(Ordinals({znacDefault, znacWAV, znacMP2, znacMP3, znacAC3, znacVorbis, znacFLAC, znacOpus, znacWMAv1,
                        znacWMAv2, znacAAC, znacRA1, znacG723_1, znacSpeex, znacWavPack, znacALAC, znacAMR}));
static_assert(Ordinals({znffNone, znffFastBilinear, znffBilinear, znffBicubic, znffX, znffPoint, znffArea,
                        znffBicublin, znffGauss, znffSinc, znffLaczos, znffSpline}));
static_assert(Ordinals({znfPreferTCP, znfListen, znfFilterSrc}));
static_assert(Ordinals({znxNoProxy, znxManualSettings}));

// Camera control and settings
static_assert(Ordinals({qtStandard, qtFavorMotion, qtFavorClarity}));
static_assert(Ordinals({zncfFocusAuto, zncfFocusNear, zncfFocusFar}));
static_assert(Ordinals({vm50HZ, vm60HZ, vmOutdoor}));
// Saturation comes before hue here, as 2 and 3, while among the commands zncmdHue is 16 and
// zncmdSaturation 17. Converting by adding 14 would be right for brightness and contrast but would
// swap these two.
static_assert(Ordinals({znccpBrightness, znccpContrast, znccpSaturation, znccpHue, znccpSharpness}));
// The directions are ordered differently from the zncmdMove values: up is 4 and right 5 here, but
// there right is 2 and up 3. Convert by name, not by arithmetic.
static_assert(Ordinals({zndHome, zndHPatrol, zndVPatrol, zndLeft, zndUp, zndRight, zndDown, zndUpLeft, zndUpRight,
                        zndDownLeft, zndDownRight}));
static_assert(Ordinals({zncmdNone, zncmdMoveLeft, zncmdMoveRight, zncmdMoveUp, zncmdMoveDown, zncmdMoveLeftUp,
                        zncmdMoveLeftDown, zncmdMoveRightUp, zncmdMoveRightDown, zncmdMoveHPatrol,
                        zncmdMoveVPatrol, zncmdFlipHorizontallyFlipVertically, zncmdVideoResolution,
                        zncmdVideoMode, zncmdBrightness, zncmdContrast, zncmdHue, zncmdSaturation, zncmdSharpness,
                        zncmdBitrate, zncmdFrameRate, zncmdSubVideoFormat, zncmdFocusType, zncmdFocusDist}));
static_assert(Ordinals({zncpNone, zncpAll, zncpDateTimeParameter, zncpNetwork, zncpWirelessLan, zncpADSL,
                        zncpMailService, zncpFtpService, zncpAlarmService, zncpDecoder, zncpPTZSettings,
                        zncpPTZSettingsLed, zncpParameters, zncpImageSettings, zncpUsers}));
// Two prefixes share this enumeration: znul_dtpGetTimeZoneStr is 0 and the zncm_ names start at 1.
// The last, zncm_ResetImageSettings, is 15.
static_assert(Ordinals({znul_dtpGetTimeZoneStr, zncm_wlScan, zncm_wlScanResults, zncm_dmUpgradeDeviceFirmware,
                        zncm_dmBackup, zncm_dmRestore, zncm_dmRestoreFactorySettings, zncm_dmRebootDevice,
                        zncm_dmLog, zncm_VideoStream, zncm_SnapShot, zncm_Move, zncm_LedOn, zncm_LedOff, zncm_Flip,
                        zncm_ResetImageSettings}));
static_assert(Ordinals({zntpHTTP, zntpFTP}));
static_assert(Ordinals({uaNone, uaPresent, uaVisitor, uaOperator, uaAdmin}));
static_assert(Ordinals({zntlsNone, zntlsTLS, zntlsStartTLS}));
static_assert(Ordinals({znntInfra, znntAdhoc}));
// WPA lists TKIP before AES, WPA2 the other way round: 2 is TKIP and 3 AES, then 4 is AES and 5
// TKIP. Tidying the second pair into the order of the first would swap the two in settings already
// stored.
static_assert(Ordinals({znetNone, znetWEP, znetWPA_Personal_TKIP, znetWPA_Personal_AES, znetWPA2_Personal_AES,
                        znetWPA2_Personal_TKIP}));
static_assert(Ordinals({zneb64bits, zneb128bits}));
static_assert(Ordinals({znaeOpenSystem, znaeShareKey}));
static_assert(Ordinals({znefHex, znefAscii}));
static_assert(Ordinals({znxpqLow, znxpqNormal, znxpqHigh}));
// znxslNotUse sits in the middle as 1, so a zeroed byte selects znxslSDcard and does not mean
// unused.
static_assert(Ordinals({znxslSDcard, znxslNotUse, znxslFTP}));
static_assert(Ordinals({ftpmPORT, ftpmPASV}));
// The stored byte is an index, not the rate: brt9600 is 4 and brt115200 is 8.
static_assert(Ordinals({brtNone, brt1200, brt2400, brt4800, brt9600, brt19200, brt38400, brt57600, brt115200}));
static_assert(Ordinals({znalLow, znalHigh}));
// Zero is lmOn and lmOff is 2, so this byte cannot be read as a boolean.
static_assert(Ordinals({lmOn, lmBlink, lmOff}));
static_assert(Ordinals({ptNone, ptHorizontal, ptVertical, ptBoth}));
static_assert(Ordinals({znsmWait, znsmNoWait}));

// The 100 camera settings
static_assert(Ordinals({
    zncp_DateTimeParameter, zncp_dtpSyncWithPC, zncp_dtpNow, zncp_dtpTimeZone, zncp_dtpNTPEnabled,
    zncp_dtpNTPServer, zncp_Network, zncp_netDynamicIP, zncp_netIPAddr, zncp_netSubnetMask, zncp_netGateway,
    zncp_netDNSServer, zncp_netHttpPort, zncp_WirelessLan, zncp_wlSSID, zncp_wlEncryption, zncp_wlNetworkType,
    zncp_wlWEP, zncp_wlWPA, zncp_wlShareKey, zncp_wlAuthentication, zncp_wlKeyFormat, zncp_wlDefaultTXKey,
    zncp_wlKey, zncp_wlKeyBits, zncp_ADSL, zncp_adslUser, zncp_adslPassword, zncp_MailService, zncp_TLS,
    zncp_msSender, zncp_msReceivers, zncp_msSMTPServer, zncp_msSMTPPort, zncp_msReportInternetIPbyMail,
    zncp_msNeedAuthentication, zncp_msSMTPUser, zncp_msSMTPPassword, zncp_FtpService, zncp_fsServer, zncp_fsPort,
    zncp_fsUser, zncp_fsPassword, zncp_fsUploadFolder, zncp_fsMode, zncp_fsUploadImageEnabled,
    zncp_fsUploadInterval, zncp_AlarmService, zncp_asSchedulerSnapPicQuality, zncp_asArea,
    zncp_asSchedulerSaveLocation, zncp_asMotionDetectEnabled, zncp_asMotionDetectSensitivity,
    zncp_asAlarmInputEnabled, zncp_asAlarmRecord, zncp_asRecordSecs, zncp_asRing, zncp_asAlarmTriggerLevel,
    zncp_asIOLinkage, zncp_asOutputLevel, zncp_asSendMail, zncp_asUploadImageEnabled, zncp_asUploadImageInterval,
    zncp_asSchedulerEnabled, zncp_Decoder, zncp_dBaudrate, zncp_PTZSettings, zncp_ptzsLedMode, zncp_ptzsAutoLed,
    zncp_ptzsCenterOnStart, zncp_ptzsAutoPatrolInterval, zncp_ptzsAutoPatrolType, zncp_ptzsPatrolHoriz,
    zncp_ptzsPatrolVert, zncp_ptzsPatrolRate, zncp_ptzsPatrolUpRate, zncp_ptzsPatrolDownRate,
    zncp_ptzsPatrolLeftRate, zncp_ptzsPatrolRightRate, zncp_dmID, zncp_dmVersion, zncp_dmAlias,
    zncp_dmUPnPtoMapPort, zncp_Users, zncp_Switch, zncp_FlipHorizontally, zncp_FlipVertically,
    zncp_VideoResolution, zncp_VideoMode, zncp_Brightness, zncp_Contrast, zncp_Hue, zncp_Saturation,
    zncp_Sharpness, zncp_Bitrate, zncp_FrameRate, zncp_SubVideoFormat, zncp_FocusType, zncp_FocusDist,
    zncp_Parameters}));
// States the last ordinal outright. If a setting were inserted before it in both the enumeration
// and the list, the check above would still pass, but this one would stop the build.
static_assert(zncp_Parameters == 99);

// Views and meters
static_assert(Ordinals({znxrmSoftware, znxrmOpenGL, znxrmSkia, znxrmAuto}));
static_assert(Ordinals({znxfscLow, znxfscNormal}));
static_assert(Ordinals({vvmNormal, vvmCenter, vvmCut, vvmAspect, vvmStretch}));
static_assert(Ordinals({vcmmNone, vcmmToCursor, vcmmDrag}));
static_assert(Ordinals({znccpAddress, znccpAlias, znccpDate, znccpTime}));
static_assert(Ordinals({znmpoHorizontal, znmpoVertical}));
static_assert(Ordinals({znmpsSimple, znmpsHistogram, znmpsGradient, znmpsOwnerDraw}));
static_assert(Ordinals({mwmNone, mwmAny, mwmCaption}));
static_assert(Ordinals({znavvTop, znavvBottom, znavvLeft, znavvRight, znavvClient}));

// Capture devices and localisation
static_assert(Ordinals({zncmARGB, zncmRGB, zncmYV, zncmOther}));
static_assert(Ordinals({znxlEnglish, znxlFrench, znxlGerman, znxlRussian, znxlSpanish, znxlPortugueseBr,
                        znxlChineseSimplified, znxlChineseTraditional}));
// The text identifiers are not listed one by one; this single value stands for them and catches a
// shift that reaches it.
static_assert(znxm_ld_Password == 39);

// Equal prefixes, different types.
static_assert(!std::is_same_v<decltype(znetWEP), decltype(znetJPEG)>);
// Comparing with plain numbers compiles because the enumerations are unscoped. Their names
// therefore share one scope, and a new znet name has to be unused in both.
static_assert(znetWEP == 1 && znetJPEG == 0);

// Set widths as stored.
static_assert(TZNCameraTypes::Size() == 16);
// The five media types leave three places free in this width, so up to three more can be added
// without changing the stored size.
static_assert(TZNMediaTypes::Size() == 8);
// The sixteen methods fill this width completely; one more would change the stored form.
static_assert(TZNCamMethods::Size() == 16);

// Code that catches vcl::Exception relies on this base to receive the library's own errors too.
static_assert(std::is_base_of_v<vcl::Exception, EZNMediaError>);

// Each member contributes 1 shifted left by its ordinal. znctUnknown is 15, which gives 0x8000;
// znctFoscam is 0 and znctAxis 6, which gives 1 + 64 = 0x41. Reordering an enumeration would thus
// change the meaning of stored sets as well as of single values.
TEST(SharedDeclarations, SetBitNIsOrdinalN) {
  EXPECT_EQ(TZNCameraTypes({znctUnknown}).ToBits(), 0x8000u);
  EXPECT_EQ(TZNCameraTypes({znctFoscam, znctAxis}).ToBits(), 0x41u);
  EXPECT_EQ(TZNMediaTypes({znmtCmdData}).ToBits(), 0x10u);
  EXPECT_EQ(TZNCamMethods({zncm_ResetImageSettings}).ToBits(), 0x8000u);
}

}  // namespace
