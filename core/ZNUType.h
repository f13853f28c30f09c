#pragma once
// What the whole library shares: its exception class, the basic types, the enumerations and sets
// that travel between components, their workers and the network, the records and the event types
// of the components; and the small services every part of the library calls: the library clock,
// the frame-rate meter, run-time binding of outside libraries with the PATH handling that goes with
// it, temporary files, memory and checksum routines, the proxy and buffer options, the request head
// of the streaming protocol behind HTTP, the name-look-up forwarders, and the process-wide list of
// video capture devices.
//
// Every enumeration is stored in one byte; an enumerator's value is its ordinal, which is also what
// forms store and what the wire carries where the protocol says so. A set has bit n for the value
// with ordinal n; its width is the number of bits it occupies when stored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Set.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// Ownership
// ---------------------------------------------------------------------------------------------

// A pointer that does not own what it points at: another object frees it, and the holder drops the
// pointer when told (a free notification, a reset) or outlives it by design. An owned sub-object is
// a std::unique_ptr instead.
template <class T>
using TZNNotOwned = T*;

// ---------------------------------------------------------------------------------------------
// The library's exception
// ---------------------------------------------------------------------------------------------

// The library's one exception class; raised with a text of the message table (core/ZNUStr.h) on
// misuse of a library operation, never from a worker thread to the application.
class EZNMediaError : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

using TZNSessionKey = uint32_t;        // key of a network session
using TZNXAnsiString = std::string;    // 8-bit text (GUID texts of views and receivers, thread names)
using TZNXUnicodeString = std::u16string;  // UTF-16 text (file names in packet headers)
using TZNSocket = int32_t;             // a socket descriptor; -1 is no socket

// ---------------------------------------------------------------------------------------------
// Sources and formats
// ---------------------------------------------------------------------------------------------

enum TZNDeviceType : uint8_t {
  zndtIPCamera, zndtWebCamera, zndtDesktop, zndtFile, zndtRTSP, zndtHTTP, zndtUserData
};

enum TZNVideoFormat : uint8_t {
  znvfMJPEG, znvfH264, znvfAVI_H264, znvfMP4_H264, znvfAVI_MPEG, znvfMP4_MPEG
};

enum TZNCameraType : uint8_t {
  znctFoscam, znctPanasonic, znctAviosys, znctSmartec, znctACTi, znctArcVision, znctAxis, znctDLink,
  znctBeward, znctGenius, znctPlanet, znctSamsung, znctTrendnet, znctVivotek, znctMobotix, znctUnknown
};

enum TZNProtocolVersion : uint8_t { znpvVer1, znpvVer1_2 };

enum TZNVideoResolution : uint8_t {
  znDefault, zn160_120, zn320_240, zn640_480, zn1024_768, zn1280_720, zn1900_1280
};

enum TZNRotation : uint8_t { znrNone, znr90, znr180, znr270 };

enum TZNJpegIntegrity : uint8_t { znjiNone, znjiFast, znjiFull };

enum TZNDesktopMode : uint8_t { zndmFull, zndmRect, zndmWindow };

enum TZNDeviceOperation : uint8_t { zndoInit, zndoOpen, zndoClose };

// zncesUserPlayer: an exception raised by the application's OnNewImage handler.
enum TZNCamErrorSource : uint8_t { zncesFFmpeg, zncesGStreamer, zncesWebCamera, zncesFilePlayer, zncesUserPlayer };

// ---------------------------------------------------------------------------------------------
// Network streaming
// ---------------------------------------------------------------------------------------------

enum TZNMediaType : uint8_t { znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData };

enum TZNEncodingType : uint8_t {
  znetJPEG, znetJPEGChange, znetHWL, znetHWLChange, znetBMP, znetBMPChange, znetPNG, znetPNGChange,
  znetMixFormat, znetMixFormatChange
};

enum TZNProtocol : uint8_t { znpTCP, znpUDP, znpHTTP };

enum TZNProtocolEx : uint8_t { znpeTCP, znpeUDP, znpeHTTP, znpeUDPMulticast };

enum TZNTCPConnectionType : uint8_t { zntcpSenderToReceiver, zntcpReceiverToSender };

enum TZNCompressionType : uint8_t { zntcNone, zntcParts, zntcFully };

enum TZNStreamType : uint8_t { znstMemory, znstFile };

enum TZNBufferLimitType : uint8_t { znbltNo, znbltLimitAll, znbltLimitMemory };

enum TZNKindLimit : uint8_t { znmklWarrning, znmklClearBuffer };

enum TZNXState : uint8_t { znxsDisconnect, znxsConnecting, znxsConnect, znxsDisconnecting };

enum TZNParamType : uint8_t {
  znptNone, znptString, znptInteger, znptFloat, znptDateTime, znptBin, znptBoolean
};

enum TZNBoundsTestMode : uint8_t { znstmNone, znstmChangedFragments, znstmRectangles };

// ---------------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------------

enum TZNSamplesPerSec : uint8_t {
  znsps8000, znsps11025, znsps22050, znsps44100, znsps48000, znsps96000, znsps192000
};

enum TZNBitsPerSample : uint8_t { znbps8, znbps16 };

enum TZNSampleFormat : uint8_t { znsf8, znsf16, znsf32, znsfFloat, znsfDouble };

enum TZNSoundSourceType : uint8_t { znsstMicrophone, znsstWav };

// ---------------------------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------------------------

enum TZNVideoCodec : uint8_t {
  znvcDefault, znvcMPEG1, znvcMPEG2, znvcMPEG4, znvcH263P, znvcH264, znvcMJPEG, znvcWMV1, znvcWMV2,
  znvcFLV1, znvcRV1, znvcRV2, znvcHEVC
};

enum TZNAudioCodec : uint8_t {
  znacDefault, znacWAV, znacMP2, znacMP3, znacAC3, znacVorbis, znacFLAC, znacOpus, znacWMAv1,
  znacWMAv2, znacAAC, znacRA1, znacG723_1, znacSpeex, znacWavPack, znacALAC, znacAMR
};

enum TZNFFMpegFilter : uint8_t {
  znffNone, znffFastBilinear, znffBilinear, znffBicubic, znffX, znffPoint, znffArea, znffBicublin,
  znffGauss, znffSinc, znffLaczos, znffSpline
};

enum TZNRTSPFlag : uint8_t { znfPreferTCP, znfListen, znfFilterSrc };

enum TZNXFProxyMode : uint8_t { znxNoProxy, znxManualSettings };

// ---------------------------------------------------------------------------------------------
// Camera control and settings
// ---------------------------------------------------------------------------------------------

enum TZNQualityType : uint8_t { qtStandard, qtFavorMotion, qtFavorClarity };

enum TZNCamFocus : uint8_t { zncfFocusAuto, zncfFocusNear, zncfFocusFar };

enum TZNVideoMode : uint8_t { vm50HZ, vm60HZ, vmOutdoor };

enum TZNColorControlProperty : uint8_t {
  znccpBrightness, znccpContrast, znccpSaturation, znccpHue, znccpSharpness
};

enum TZNCamMovementEx : uint8_t {
  zndHome, zndHPatrol, zndVPatrol, zndLeft, zndUp, zndRight, zndDown, zndUpLeft, zndUpRight,
  zndDownLeft, zndDownRight
};

enum TZNCamCommand : uint8_t {
  zncmdNone, zncmdMoveLeft, zncmdMoveRight, zncmdMoveUp, zncmdMoveDown, zncmdMoveLeftUp,
  zncmdMoveLeftDown, zncmdMoveRightUp, zncmdMoveRightDown, zncmdMoveHPatrol, zncmdMoveVPatrol,
  zncmdFlipHorizontallyFlipVertically, zncmdVideoResolution, zncmdVideoMode, zncmdBrightness,
  zncmdContrast, zncmdHue, zncmdSaturation, zncmdSharpness, zncmdBitrate, zncmdFrameRate,
  zncmdSubVideoFormat, zncmdFocusType, zncmdFocusDist
};

enum TZNCamPropertyGroup : uint8_t {
  zncpNone, zncpAll, zncpDateTimeParameter, zncpNetwork, zncpWirelessLan, zncpADSL, zncpMailService,
  zncpFtpService, zncpAlarmService, zncpDecoder, zncpPTZSettings, zncpPTZSettingsLed, zncpParameters,
  zncpImageSettings, zncpUsers
};

enum TZNCamMethod : uint8_t {
  znul_dtpGetTimeZoneStr, zncm_wlScan, zncm_wlScanResults, zncm_dmUpgradeDeviceFirmware, zncm_dmBackup,
  zncm_dmRestore, zncm_dmRestoreFactorySettings, zncm_dmRebootDevice, zncm_dmLog, zncm_VideoStream,
  zncm_SnapShot, zncm_Move, zncm_LedOn, zncm_LedOff, zncm_Flip, zncm_ResetImageSettings
};

enum TZNProtocolType : uint8_t { zntpHTTP, zntpFTP };

enum TZNUserAccess : uint8_t { uaNone, uaPresent, uaVisitor, uaOperator, uaAdmin };

enum TZNTLS : uint8_t { zntlsNone, zntlsTLS, zntlsStartTLS };

enum TZNWiFiNetworkType : uint8_t { znntInfra, znntAdhoc };

enum TZNWiFiEncryption : uint8_t {
  znetNone, znetWEP, znetWPA_Personal_TKIP, znetWPA_Personal_AES, znetWPA2_Personal_AES,
  znetWPA2_Personal_TKIP
};

enum TZNWiFiEncryptionBits : uint8_t { zneb64bits, zneb128bits };

enum TZNWiFiAuthenticationEncryption : uint8_t { znaeOpenSystem, znaeShareKey };

enum TZNWiFiEncryptionKeyFormat : uint8_t { znefHex, znefAscii };

enum TZNXPicQuality : uint8_t { znxpqLow, znxpqNormal, znxpqHigh };

enum TZNXSaveLocation : uint8_t { znxslSDcard, znxslNotUse, znxslFTP };

enum TZNFTPMode : uint8_t { ftpmPORT, ftpmPASV };

enum TZNBaudrate : uint8_t {
  brtNone, brt1200, brt2400, brt4800, brt9600, brt19200, brt38400, brt57600, brt115200
};

enum TZNAlarmLevel : uint8_t { znalLow, znalHigh };

enum TZNLedMode : uint8_t { lmOn, lmBlink, lmOff };

enum TZNPatrolType : uint8_t { ptNone, ptHorizontal, ptVertical, ptBoth };

// One setting of a camera (100 values), grouped by prefix: date and time, network, Wi-Fi, ADSL,
// mail, FTP, alarm, decoder, pan/tilt, device, image parameters.
enum TZNCamProperty : uint8_t {
  zncp_DateTimeParameter, zncp_dtpSyncWithPC, zncp_dtpNow, zncp_dtpTimeZone, zncp_dtpNTPEnabled,
  zncp_dtpNTPServer,
  zncp_Network, zncp_netDynamicIP, zncp_netIPAddr, zncp_netSubnetMask, zncp_netGateway,
  zncp_netDNSServer, zncp_netHttpPort,
  zncp_WirelessLan, zncp_wlSSID, zncp_wlEncryption, zncp_wlNetworkType, zncp_wlWEP, zncp_wlWPA,
  zncp_wlShareKey, zncp_wlAuthentication, zncp_wlKeyFormat, zncp_wlDefaultTXKey, zncp_wlKey,
  zncp_wlKeyBits,
  zncp_ADSL, zncp_adslUser, zncp_adslPassword,
  zncp_MailService, zncp_TLS, zncp_msSender, zncp_msReceivers, zncp_msSMTPServer, zncp_msSMTPPort,
  zncp_msReportInternetIPbyMail, zncp_msNeedAuthentication, zncp_msSMTPUser, zncp_msSMTPPassword,
  zncp_FtpService, zncp_fsServer, zncp_fsPort, zncp_fsUser, zncp_fsPassword, zncp_fsUploadFolder,
  zncp_fsMode, zncp_fsUploadImageEnabled, zncp_fsUploadInterval,
  zncp_AlarmService, zncp_asSchedulerSnapPicQuality, zncp_asArea, zncp_asSchedulerSaveLocation,
  zncp_asMotionDetectEnabled, zncp_asMotionDetectSensitivity, zncp_asAlarmInputEnabled,
  zncp_asAlarmRecord, zncp_asRecordSecs, zncp_asRing, zncp_asAlarmTriggerLevel, zncp_asIOLinkage,
  zncp_asOutputLevel, zncp_asSendMail, zncp_asUploadImageEnabled, zncp_asUploadImageInterval,
  zncp_asSchedulerEnabled,
  zncp_Decoder, zncp_dBaudrate,
  zncp_PTZSettings, zncp_ptzsLedMode, zncp_ptzsAutoLed, zncp_ptzsCenterOnStart,
  zncp_ptzsAutoPatrolInterval, zncp_ptzsAutoPatrolType, zncp_ptzsPatrolHoriz, zncp_ptzsPatrolVert,
  zncp_ptzsPatrolRate, zncp_ptzsPatrolUpRate, zncp_ptzsPatrolDownRate, zncp_ptzsPatrolLeftRate,
  zncp_ptzsPatrolRightRate,
  zncp_dmID, zncp_dmVersion, zncp_dmAlias, zncp_dmUPnPtoMapPort, zncp_Users, zncp_Switch,
  zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution, zncp_VideoMode, zncp_Brightness,
  zncp_Contrast, zncp_Hue, zncp_Saturation, zncp_Sharpness, zncp_Bitrate, zncp_FrameRate,
  zncp_SubVideoFormat, zncp_FocusType, zncp_FocusDist, zncp_Parameters
};

// How a camera runs its command, settings and identification threads: the caller waits for the
// result, or the call returns once the thread runs.
enum TZNSendMode : uint8_t { znsmWait, znsmNoWait };

// ---------------------------------------------------------------------------------------------
// Views and meters
// ---------------------------------------------------------------------------------------------

enum TZNXRenderMode : uint8_t { znxrmSoftware, znxrmOpenGL, znxrmSkia, znxrmAuto };

enum TZNXFrameScaleQuality : uint8_t { znxfscLow, znxfscNormal };

enum TZNCamViewMode : uint8_t { vvmNormal, vvmCenter, vvmCut, vvmAspect, vvmStretch };

enum TZNCamMoveMode : uint8_t { vcmmNone, vcmmToCursor, vcmmDrag };

enum TZNCameraCaptionPart : uint8_t { znccpAddress, znccpAlias, znccpDate, znccpTime };

enum TZNMicrophoneOrientation : uint8_t { znmpoHorizontal, znmpoVertical };

enum TZNMicrophoneStyle : uint8_t { znmpsSimple, znmpsHistogram, znmpsGradient, znmpsOwnerDraw };

// Window dragging of the multi view (stored and copied).
enum TWindowDragMode : uint8_t { mwmNone, mwmAny, mwmCaption };

// Sides a multi-view item keeps its distance to when the view is resized.
enum TZNXAnchor : uint8_t { znxaLeft, znxaTop, znxaRight, znxaBottom };

// Docking of a multi-view item; znavvNone places it by its own bounds and anchors.
enum TZNAlignVideoViewer : uint8_t {
  znavvTop, znavvBottom, znavvLeft, znavvRight, znavvClient, znavvNone
};

// Side of a multi-view item's level meter.
enum TZNAlignAudioViewer : uint8_t { znaavTop, znaavBottom, znaavLeft, znaavRight, znaavClient };

// ---------------------------------------------------------------------------------------------
// Sets
// ---------------------------------------------------------------------------------------------

using TZNCameraTypes = vcl::TSet<TZNCameraType, 16>;
using TZNMediaTypes = vcl::TSet<TZNMediaType, 8>;
using TZNRTSPFlags = vcl::TSet<TZNRTSPFlag, 8>;
using TZNCamMethods = vcl::TSet<TZNCamMethod, 16>;
using TZNCameraCaptionParts = vcl::TSet<TZNCameraCaptionPart, 8>;
using TZNXAnchors = vcl::TSet<TZNXAnchor, 8>;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One display mode (camera and desktop capture).
struct TZNDesktopVideoMode {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t ColorDepth = 0;
};

// One row of the camera URL tables.
struct TZNCamFormat {
  TZNCameraTypes Device;
  std::string Model;
  std::string VideoFormat;
  std::string URL;
};

// A frame-rate meter, owned by its user (ZNInitFPS, ZNRecalcFPS).
struct TZNFPS {
  double LastFPS = 0;      // the rate last computed (frames per window)
  int64_t LastUpdate = 0;  // library-clock time in ms of the last window change
  int32_t nCount = 0;      // frames counted in the current window
};

// Per-block media descriptions of the streaming protocol.
struct TZNVideoInfo {
  TZNEncodingType Encoding = znetJPEG;
};

struct TZNAudioInfo {
  int32_t SamplesPerSec = 0;
  TZNBitsPerSample BitsPerSample = znbps8;
  int32_t Channels = 0;
};

struct TZNFileInfo {
  std::string FileName;
  vcl::TGUID FileGUID{};
  int64_t FileOffs = 0;
  int64_t TotalFileSize = 0;
};

struct TZNInfo {
  uint16_t MediaIndex = 0;
  TZNVideoInfo VideoInfo;
  TZNAudioInfo AudioInfo;
  TZNFileInfo FileInfo;
};

// Handed to file-sent notifications.
struct TZNHeaderInfo {
  TZNSessionKey SessionKey = 0;
  TZNSocket ClientSocket = -1;
  vcl::TGUID GUIDTo{};
  vcl::TGUID GUIDFrom{};
  vcl::TGUID GUIDGroup{};
};

// ---------------------------------------------------------------------------------------------
// Event types of the components; Sender is the component that fires the event
// ---------------------------------------------------------------------------------------------

using TZNOnLoginEvent = std::function<void(vcl::TObject* Sender, const std::string& ARealm,
                                           std::string& AUserName, std::string& APassword, bool& Proceed)>;
using TZNOnLoginFailedEvent = std::function<void(vcl::TObject* Sender, const std::string& AURL)>;
using TZNFullScreenEvent = std::function<void(vcl::TObject* Sender, bool AShow)>;
using TZNDeviceOperationEvent = std::function<void(vcl::TObject* Sender, TZNDeviceOperation AOperation)>;
using TZNSessionEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey)>;
using TZNSocketEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey,
                                          TZNMediaTypes MediaTypes, TZNSessionKey RemoteSessionKey)>;
using TZNClientEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey,
                                          TZNMediaType MediaType, const vcl::TGUID& AGUIDTo)>;
using TZNXGStreamerLogEvent = std::function<void(vcl::TObject* Sender, const std::string& strLog)>;
using TZNCamPaintEvent = std::function<void(vcl::TObject* Sender, vcl::TBitmap* VideoFrame,
                                            vcl::TCanvas* ACanvas, bool& CanDrawFrame)>;
using TZNMultiCamPaintEvent = std::function<void(vcl::TObject* Sender, vcl::TBitmap* VideoFrame,
                                                 vcl::TCanvas* ACanvas, int32_t offX, int32_t offY,
                                                 bool& CanDrawFrame)>;
using TZNCamProgressEvent = std::function<void(vcl::TObject* Sender, int32_t BytesRead)>;
using TZNCamDownloadEvent = std::function<void(vcl::TObject* Sender, int32_t Size, int32_t BytesRead)>;
// Status 0 is success, 1 failure.
using TZNCamDoneEvent = std::function<void(vcl::TObject* Sender, int32_t Status)>;
using TZNDataReadEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey, vcl::TStream* AData,
                                            TZNSocket ASocket, const vcl::TGUID& AGUIDFrom,
                                            const vcl::TGUID& AGUIDTo, const vcl::TGUID& AGUIDGroup,
                                            uint16_t AMediaIndex)>;
using TZNServerDataReadEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey,
                                                  uint16_t ADataType, vcl::TStream* AData, TZNSocket ASocket,
                                                  const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo,
                                                  const vcl::TGUID& AGUIDGroup)>;
using TZNLimitBufferEvent = std::function<void(vcl::TObject* Sender, const vcl::TGUID& AGUIDTo, uint16_t ADataType,
                                               int32_t ABufferSize, int32_t AMaxSize, TZNKindLimit AKindLimit)>;
using TZNDataReadDebugEvent = std::function<void(vcl::TObject* Sender, int64_t TotalSize, const std::string& Text)>;
using TZNFileReadEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey,
                                            const std::string& FileName, int64_t FileOffs, int64_t TotalFileSize,
                                            vcl::TStream* AData, TZNSocket ASocket, const vcl::TGUID& AGUIDFrom,
                                            const vcl::TGUID& AGUIDTo, const vcl::TGUID& AGUIDGroup,
                                            uint16_t AMediaIndex)>;
using TZNFileEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey, const std::string& FileName,
                                        int64_t TotalFileSize, TZNSocket ASocket, const vcl::TGUID& AGUIDFrom,
                                        const vcl::TGUID& AGUIDTo, const vcl::TGUID& AGUIDGroup)>;
using TZNSendDataEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey, uint16_t ADataType,
                                            const TZNInfo& AInfo, TZNSocket ASocket, const vcl::TGUID& AGUIDFrom,
                                            const vcl::TGUID& AGUIDTo, const vcl::TGUID& AGUIDGroup)>;
using TZNMicrophonePaintEvent = std::function<void(vcl::TObject* Sender, int32_t Level)>;
using TZNCountConnectedChange = std::function<void(int32_t Count)>;
using TZNAudioEvent = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t& ADataSize,
                                         uint16_t AAudioIndex, int64_t& AStartTime, uint32_t& ADuration,
                                         int32_t& ASamplesPerSec, TZNBitsPerSample& ABitsPerSample,
                                         int32_t& AChannels)>;
using TZNAudioEventEx = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t& ADataSize,
                                           uint16_t AAudioIndex, int64_t& AStartTime, uint32_t& ADuration,
                                           int32_t& ASamplesPerSec, TZNBitsPerSample& ABitsPerSample,
                                           int32_t& AChannels, bool AAllowUpdateTime)>;
using TZNDecodeAudioEvent = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream,
                                               int32_t& ADataSize, uint16_t AAudioIndex, int64_t& AStartTime,
                                               uint32_t& ADuration, int32_t& ASamplesPerSec,
                                               TZNBitsPerSample& ABitsPerSample, int32_t& AChannels,
                                               bool& DoDefault)>;
using TZNEncodeVideoEvent = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream,
                                               int32_t& ADataSize, uint16_t AVideoIndex, uint8_t ImageType)>;
using TZNDecodeVideoEvent = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream, uint8_t& ImageType)>;
using TZNCamErrorEvent = std::function<void(vcl::TObject* Sender, TZNCamErrorSource Source, int32_t ErrorCode,
                                            const std::string& ErrorString, bool& IsCritical)>;
using TZNLostCommandEvent = std::function<void(vcl::TObject* Sender, vcl::TObjectList* ACmdStack, int32_t ACodeError)>;
using TZNOpenWavFileEvent = std::function<void(vcl::TObject* Sender, int32_t WavSampleCount, int32_t WavSamplesPerSec,
                                               int32_t WavBitsPerSample, int32_t WavChanneles)>;
using TZNReadWavFileEvent = std::function<void(vcl::TObject* Sender, int32_t CurSample, int32_t SampleCount)>;
using TZNCloseWavFileEvent = std::function<void(vcl::TObject* Sender, int32_t CurSample, int32_t SampleCount)>;
using TZNGetMediaStreamIndexEvent = std::function<void(vcl::TObject* Sender, int32_t StreamCount, int32_t& StreamIndex)>;

// ---------------------------------------------------------------------------------------------
// Clock and frame rate
// ---------------------------------------------------------------------------------------------

// The library's clock: milliseconds, 64-bit, monotonic; it never wraps.
int64_t ZNXGetTickCount();
// Milliseconds since the first call. Should the clock ever step back, the origin restarts at now.
int64_t ZNXGetTickCountSinceStart();

void ZNInitFPS(TZNFPS& FPS);
// Count >= 0 adds frames; a window closes once more than 1000 ms have passed since its start and
// its count becomes the rate, whatever its length. Count < 0 corrects rate and count (never below
// 0). Returns LastFPS.
double ZNRecalcFPS(int32_t Count, TZNFPS& FPS);

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

// The file stream of the network streaming's file transfers.
class TZNUFileStream : public vcl::TFileStream {
 public:
  using vcl::TFileStream::TFileStream;
};

// ---------------------------------------------------------------------------------------------
// Outside libraries and the environment
// ---------------------------------------------------------------------------------------------

// Loads a library by its Windows name (the platform maps it to the local library); 0 on failure.
uintptr_t ZNXLoadLibrary(const std::string& Name);
// The address of an entry point; nullptr when absent.
void* ZNXGetProcAddress(uintptr_t Module, const char* Name);
bool ZNXFreeLibrary(uintptr_t Module);

// How a search path is written: the separator between entries, the folder delimiter and whether
// names compare without regard to case.
struct TZNPathConventions {
  char ListSeparator;
  char PathDelimiter;
  bool IgnoreCase;
};
// The Windows way (";", "\", case-insensitive) and the way of this system.
inline constexpr TZNPathConventions ZNWindowsPathConventions{';', '\\', true};
inline constexpr TZNPathConventions ZNNativePathConventions{':', '/', false};

// The search path with Folder in front, or nothing when Folder is empty or already an entry (with
// or without a trailing delimiter). One trailing delimiter is removed from Folder first.
std::optional<std::string> ZNXPathWithFolder(std::string_view Path, std::string_view Folder,
                                             const TZNPathConventions& Conventions);
// Puts a folder in front of the process's PATH unless it is there already.
void ZNXAddToPathEnvironmentVar(const std::string& Folder);

// The system's temporary folder, with a trailing delimiter; empty when there is none.
std::string ZNXGetSysTempPath();
// Creates a new, empty file in the temporary folder whose name begins with Prefix and goes on with
// characters nobody can predict; the file is made by this call alone (it never opens an existing
// file) and is readable only by its owner. Returns its full name; empty when it cannot be created.
std::string ZNXGetTempFileName(const std::string& Prefix);
// The size of a file in bytes; -1 when there is no such file.
int64_t GetFileSize(const std::string& FileName);
// The library's own module handle (its load address).
uintptr_t GetHInstance();

// ---------------------------------------------------------------------------------------------
// Memory, checksum and colour
// ---------------------------------------------------------------------------------------------

void zeromemory(void* P, uint32_t Count);
// Both copy Count bytes; the blocks may overlap.
void copymemory(void* Dest, const void* Source, uint32_t Count);
void movememory(void* Dest, const void* Source, uint32_t Count);
// CRC-32 of ISO 3309 / ITU-T V.42, as zlib computes it; 0 for Len 0.
uint32_t Crc32(const char* Data, uint32_t Len);

// The colour that views and controls draw a colour with: the active visual style's colour for it
// when a style is in force; there are no styles here, so the colour itself. Flag has no effect.
vcl::TColor ZNUGetSysColor(vcl::TColor Color, bool Flag);

bool IsSupportedOpenGL();
bool IsSupportedDirectX();

// ---------------------------------------------------------------------------------------------
// Option classes
// ---------------------------------------------------------------------------------------------

// Implemented by whoever publishes proxy settings; told of every change.
class IProxyProperty {
 public:
  virtual void UpdateProxy() = 0;

 protected:
  ~IProxyProperty() = default;
};

// Proxy settings of the camera, the sender and the receiver. Every setter tells the parent, also
// when the value did not change.
class TZNProxyProperty : public vcl::TPersistent {
 public:
  explicit TZNProxyProperty(IProxyProperty* Parent);

  // From another TZNProxyProperty: the five settings (not the parent), without telling the parent.
  void Assign(vcl::TPersistent* Source) override;

  IProxyProperty* GetParent() const { return FParent; }

  TZNXFProxyMode GetProxyMode() const { return FProxyMode; }
  void SetProxyMode(TZNXFProxyMode Value);
  const std::string& GetHost() const { return FHost; }
  void SetHost(const std::string& Value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  const std::string& GetUsername() const { return FUsername; }
  void SetUsername(const std::string& Value);
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value);

 private:
  void Changed();

  TZNNotOwned<IProxyProperty> FParent;  // the parent owns this object
  TZNXFProxyMode FProxyMode = znxNoProxy;
  std::string FHost;
  int32_t FPort = 8080;
  std::string FUsername;
  std::string FPassword;
};

// Per data type the kind and the size limit of the media server's buffers. Data types are the
// data-type bits of the streaming protocol: 1 video, 2 audio, 4 user data, 8 commands, 16 files.
class TZNBufferOptions : public vcl::TPersistent {
 public:
  explicit TZNBufferOptions(vcl::TPersistent* Parent);

  // From another TZNBufferOptions: the five kinds, the five sizes and the limit type.
  void Assign(vcl::TPersistent* Source) override;

  vcl::TPersistent* GetOwner() const override { return FParent; }

  // Raise EZNMediaError "Unknown data type" for anything but the five data-type bits.
  TZNStreamType GetStreamType(uint16_t DataType) const;
  uint32_t GetMaxBufferSize(uint16_t DataType) const;

  TZNStreamType GetVideo() const { return FVideo; }
  void SetVideo(TZNStreamType Value) { FVideo = Value; }
  TZNStreamType GetAudio() const { return FAudio; }
  void SetAudio(TZNStreamType Value) { FAudio = Value; }
  TZNStreamType GetUserData() const { return FUserData; }
  void SetUserData(TZNStreamType Value) { FUserData = Value; }
  TZNStreamType GetCmd() const { return FCmd; }
  void SetCmd(TZNStreamType Value) { FCmd = Value; }
  TZNStreamType GetFileData() const { return FFileData; }
  void SetFileData(TZNStreamType Value) { FFileData = Value; }
  uint32_t GetVideoBufferSize() const { return FVideoBufferSize; }
  void SetVideoBufferSize(uint32_t Value) { FVideoBufferSize = Value; }
  uint32_t GetAudioBufferSize() const { return FAudioBufferSize; }
  void SetAudioBufferSize(uint32_t Value) { FAudioBufferSize = Value; }
  uint32_t GetUserDataBufferSize() const { return FUserDataBufferSize; }
  void SetUserDataBufferSize(uint32_t Value) { FUserDataBufferSize = Value; }
  uint32_t GetCmdBufferSize() const { return FCmdBufferSize; }
  void SetCmdBufferSize(uint32_t Value) { FCmdBufferSize = Value; }
  uint32_t GetFileDataBufferSize() const { return FFileDataBufferSize; }
  void SetFileDataBufferSize(uint32_t Value) { FFileDataBufferSize = Value; }
  TZNBufferLimitType GetLimitType() const { return FLimitType; }
  void SetLimitType(TZNBufferLimitType Value) { FLimitType = Value; }

 private:
  TZNNotOwned<vcl::TPersistent> FParent;
  TZNStreamType FVideo = znstMemory;
  TZNStreamType FAudio = znstMemory;
  TZNStreamType FUserData = znstMemory;
  TZNStreamType FCmd = znstMemory;
  TZNStreamType FFileData = znstFile;
  uint32_t FVideoBufferSize = 819200;
  uint32_t FAudioBufferSize = 1638400;
  uint32_t FUserDataBufferSize = 8192000;
  uint32_t FCmdBufferSize = 819200;
  uint32_t FFileDataBufferSize = 10485760;
  TZNBufferLimitType FLimitType = znbltLimitMemory;
};

// ---------------------------------------------------------------------------------------------
// The sender's base
// ---------------------------------------------------------------------------------------------

class TZNImageWrapper;

// The base component of the sender, through which sources and pipelines address senders: they
// register a sender with themselves and hand it frames, sound and stream notices on their own
// threads. Frames and sound are lent for the call only. The entry points must be ready to run off
// the main thread and raise nothing to the caller.
class TCustomZNSender : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;

  // Stores the data-sent hook (an empty one removes it).
  virtual void SetDebugDataSend(TZNDataReadDebugEvent Value);
  const TZNDataReadDebugEvent& GetDebugDataSend() const { return F_DebugDataSend; }

  // One frame of a source (Sender) with the source's GUID and video index; the wrapper's frame may
  // be converted during the call.
  virtual void SenderGetImage(vcl::TObject* Sender, TZNImageWrapper* Image, const vcl::TGUID& GUID,
                              uint16_t Index) = 0;
  // One block of interleaved PCM, the stream rewound to 0; AStartTime is on this sender's clock.
  virtual void SenderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize,
                              const vcl::TGUID& AGUID, uint16_t AAudioIndex, int64_t AStartTime,
                              uint32_t ADuration, int32_t ASamplesPerSec, TZNBitsPerSample ABitsPerSample,
                              int32_t AChannels) = 0;
  // Milliseconds since the sender's start on the library clock: the time that audio sources stamp
  // their blocks with for this sender.
  virtual int64_t GetTickCountSinceStart() = 0;

  // Notices of a camera: its stream began or ended, a pan/tilt command finished, a camera search
  // started or ended (status 0 success, 1 failure). Nothing here.
  virtual void SenderBeginVideoStream(vcl::TObject* Sender);
  virtual void SenderDoneVideoStream(vcl::TObject* Sender, int32_t Status);
  virtual void SenderDoneControl(vcl::TObject* Sender, int32_t Status);
  virtual void SenderSearchCamera(vcl::TObject* Sender);
  virtual void SenderDoneSearchCamera(vcl::TObject* Sender, int32_t Status);

 protected:
  TZNDataReadDebugEvent F_DebugDataSend;
};

// ---------------------------------------------------------------------------------------------
// Request head and name look-up
// ---------------------------------------------------------------------------------------------

// The request head the streaming protocol sends before its binary stream when it runs behind
// HTTP, followed by Body. Raises EZNMediaError "Wrong parameters" when Method, Address or Host
// holds CR, LF or NUL (they would end the line and start headers of their own).
std::string CreateHeader(const std::string& Address, const std::string& Host, const std::string& Body,
                         const std::string& Method);

// The look-up routines of the HTTP client, which registers them when the library loads. Until then
// GetLocalHostAddress gives "" and LookupName 0.
using TZNGetLocalHostAddressFunc = std::string (*)();
using TZNLookupNameFunc = uint32_t (*)(const std::string& Name);
void ZNRegisterNameLookup(TZNGetLocalHostAddressFunc GetLocalHostAddressFunc, TZNLookupNameFunc LookupNameFunc);

// The local host's dotted IPv4 text; "" when it does not resolve.
std::string GetLocalHostAddress();
// The IPv4 address (network byte order) of a dotted text or a host name; 0 when neither works.
uint32_t LookupName(const std::string& Name);

// ---------------------------------------------------------------------------------------------
// Capture device list
// ---------------------------------------------------------------------------------------------

enum TZNColorModel : uint8_t { zncmARGB, zncmRGB, zncmYV, zncmOther };

// One mode of a capture device. The three GUIDs identify the mode's media type to the capture
// layer, so that the device can select the mode again.
struct TZNCamVideoMode {
  int32_t Index = 0;  // the mode's number in the device's own list of formats
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t ColorDepth = 0;  // bits per pixel
  TZNColorModel ColorModel = zncmARGB;
  std::string VideoFormat;  // name of the pixel format
  vcl::TGUID majortype{};
  vcl::TGUID subtype{};
  vcl::TGUID formattype{};
};

class TZNXVideoDevice : public vcl::TObject {
 public:
  TZNXVideoDevice();

  int32_t GetVideoModeCount() const;
  // A copy of mode Index; an index outside the list raises the list index error.
  TZNCamVideoMode GetVideoModeList(int32_t Index) const;
  // Appends a copy of Mode; no check for duplicates.
  void AddVideoMode(const TZNCamVideoMode& Mode);
  // The index of the mode that best fits Width x Height: an exact match; else, of the modes no
  // larger in either dimension, the one whose area is closest to the requested one; else the
  // closest area of all. Earlier modes win ties. -1 only when the device has no modes.
  int32_t FindMostAppropriateVideoMode(int32_t Width, int32_t Height) const;

  std::string DeviceName;  // display name
  std::string DeviceId;    // tells two devices of the same name apart
  TZNCamVideoMode DeviceCurVideoMode;  // the mode in use

 private:
  std::vector<TZNCamVideoMode> FVideoModeList;
};

class TZNXVideoDeviceList : public vcl::TObject {
 public:
  int32_t GetVideoDeviceCount() const;
  // The device at Index (not a copy); an index outside the list raises the list index error.
  TZNXVideoDevice* GetVideoDeviceList(int32_t Index) const;
  // Frees every device; references to them become invalid.
  void Clear();
  // Adds a device unless one with exactly this name and id is listed.
  void AddVideoDevice(const std::string& Name, const std::string& Id);
  // The first device whose name and id equal Name and Id (case-sensitive); nullptr when none.
  TZNXVideoDevice* FindVideoDevice(const std::string& Name, const std::string& Id) const;

 private:
  std::vector<std::unique_ptr<TZNXVideoDevice>> FVideoDeviceList;
};

// The process's one list of video capture devices, from library load to unload. It has no lock of
// its own: whoever fills it holds its own lock.
extern TZNXVideoDeviceList* VideoDevices;

// Start and end of the module, run when the library loads and unloads.
void ZNUTypeInitialization();
void ZNUTypeFinalization();
