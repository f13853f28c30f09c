/*
 * Holds two constant tables of stream URL templates for IP cameras, grouped by make and model, and
 * turns one template into the URL of a particular camera. PrepareURL takes a template and the
 * camera's settings and fills the placeholders one kind at a time, each step working on the text
 * the step before it left. The replacing is done by ReplaceAllNoCase, which ignores letter case,
 * so a template may spell its placeholders in either case. User name and password go in last and
 * pass through EncodeComponent first. The tables never change and the functions keep no state, so
 * calls do not depend on one another; no request is made here.
 */
#include "camera/ZNUIPCamList.h"

#include <cstddef>
#include <string_view>

// The rows are stored exactly as collected from users of these cameras, stray characters in
// model names included; "[AUTH]" in one H.264 row is no placeholder and stays in the URL.

// clang-format off
const TZNCamFormat CamAnyMJPEG[CamAnyMJPEGCount] = {
    {{znctTrendnet},
     "TV-IP501W, TV-IP422W",
     "MJPEG", "http://IPADDRESS/cgi/mjpg/mjpg.cgi"},
    {{znctTrendnet},
     "TV-IP572WI, TV-IP551W, TV-IP512WN, TV-IP512P, TV-IP422WN, TV-IP422W, TV-IP422, TV-IP410W, TV-IP410, TV-IP400, TV-IP322P, TV-IP312, TV-IP301, TV-IP300, TV-IP252P, TV-IP212W, TV-IP210W, TV-IP201W, TV-IP201, TV-IP110W, TV-IP100 / 100W, TV-IP100, Other, Unknown",
     "MJPEG", "http://IPADDRESS/goform/video2"},
    {{znctTrendnet},
     "TV-IP672P, TV-IP612WN, TV-IP612P, TV-IP572WI, TV-IP551W, TV-IP522P, TV-IP512WN, TV-IP512P, TV-IP442W, TV-IP422WN, TV-IP422W, TV-IP422, TV-IP410, TV-IP322P, TV-IP312W, TV-IP312, TV-IP301, TV-IP252P, TV-IP212W, TV-IP212, TV-IP201W, TV-IP121W, TV-IP110WN, TV-IP110W, TVIP110W, TV-IP100, Other, Unknown",
     "MJPEG", "http://IPADDRESS/view2.cgi"},
    {{znctPanasonic},
     "BL-C111A",
     "MJPEG", "http://IPADDRESS/image.jpg?type=motion"},
    {{znctPanasonic},
     "WV-SF*, WV-SC385, WV-NW502S, WV_NW484, VL-CM210, Other, KX SERIES, DG-SC385, BL-C30A, BL-C30, bl-c230, BL-C1A, BL-C140A, BL-C131A, BL-C111A, BL-C111, BL-C10A, BL SERIES, BB-HCM547, BB-HCM531A, BB SERIES, Unknown",
     "MJPEG", "http://IPADDRESS/cgi-bin/nphContinuousServerPush"},
    {{znctPanasonic},
     "WV-SP306, WV-SP105, WV-SF*, WV-SC385, WV-NW964, WV-NW502S, WV-NS202, WV-NP240, WV-NP1000, WV_NW484, WV SERIES, WJ-HD220, Other, KX SERIES, DG-SC385, BL-C30A, BL-C30, BL-C1A, BL-C131A, BL-C111A, BL-C10A, BL SERIES, BL C210, BB-HCM547, BB-HCM531A, BB SERIES, Unknown",
     "MJPEG", "http://IPADDRESS/cgi-bin/camera"},
    {{znctPanasonic},
     "WV-SP306, WV-NW484S, WV-NS324, WV-NP244, WV-NP240, WV-NP1000, WV-NM100, WV_NW484, WV Series np502",
     "MJPEG", "http://IPADDRESS/cgi-bin/jpeg?connect=start&vmdinfo=none&UID=9&ch=[CHANNEL]"},
    {{znctPanasonic},
     "WV-SP508, WV-SF346, WV-SC385, WV-NW964, WV-NW502S, WV-NS202, WV-NP304, WV-NP1004, wv-NF302, WV Series, DG-SC385, BL-VP101, BL-C30, BL-C230A, BB-HCM547, BB Series",
     "MJPEG", "http://IPADDRESS/nphMotionJpeg"},
    {{znctPanasonic},
     "WV-SW172, WV-SP306, wv-sp105, WV-SF336, WV-SF284, WV-SF*, WV-SC385, WV-NW964, WV-NW484S, WV-NS202, WV_NW484, WV SERIES, WJ-NV200, WJ-HD500, WJ-HD220, SF135, Other",
     "MJPEG", "http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]"},
    {{znctPanasonic},
     "WV-SW175, WV-SW155, WV-SF138, WV-SC384, WV-NP304, Other, bl-vp104, BL-VP101",
     "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg"},
    {{znctPanasonic},
     "WV-SW396, WV-sw174w, WV-SW152, WV-st165, WV-SP509, WV-SP305, wv-sp105, WV-NW502S, WV Series, BL-VP101, AW-HE2",
     "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg?stream=[CHANNEL]"},
    {{znctPanasonic},
     "WV-SW396E, WV-SP105E, Other, BL-VP101",
     "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg?session_id=[CHANNEL]"},
    {{znctPanasonic, znctAxis},
     "1_Generic, WV-SW598, WV-SW558, WV-SW396, WV-SF346, WV-SF284, wv-sc385, WV-SC384, WV-NS954, WV-NS202A, WV-NS202, wv-np244, VP104, SW316, Other",
     "MJPEG", "http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]"},
    {{znctAxis},
     "AXIS M1114",
     "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi?VideoFormat=mjpeg&resolution=[WIDTH]x[HEIGHT]&camera=[CHANNEL]&compression=25"},
    {{znctAxis},
     "2401 Server Series",
     "MJPEG", "http://IPADDRESS/cgi-bin/halfsize.jpg?camera=[CHANNEL]"},
    {{znctAxis},
     "2401 Server Series, 2400, 2100",
     "MJPEG", "http://IPADDRESS/cgi-bin/fullsize.jpg?camera=[CHANNEL]"},
    {{znctAxis},
     "2401 Server Series, 2100",
     "MJPEG", "http://IPADDRESS/cgi-bin/hugesize.jpg?camera=[CHANNEL]"},
    {{znctAxis},
     "Web Cam, Q7404, Q7041, Q6044, Q6035-E",
     "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi"},
    {{znctPlanet},
     "ICA-HM132/136/316, ICA-HM101, ICA-550, ICA-150",
     "MJPEG", "http://IPADDRESS/img/mjpeg.jpg"},
    {{znctPlanet},
     "ICA-M220",
     "MJPEG", "http://IPADDRESS/snapshot.cgi"},
    {{znctPlanet},
     "Other, ICA-108W, ICA-108, ICA-100C, Unknown",
     "MJPEG", "http://IPADDRESS/img/mjpeg.cgi"},
    {{znctPlanet},
     "Other, Ica-108w, Unknown, Q7404, Q6230, Q6035e, Q6034, Q6032, Q1756, Q1614, Q1604-E, P5534-E",
     "MJPEG", "http://IPADDRESS/mjpg/video.mjpg"},
    {{znctPlanet},
     "Other, ICA-8350, ICA-5350v, ICA-510, ICA-108, Unknown",
     "MJPEG", "http://IPADDRESS/mjpg/video.cgi"},
    {{znctPlanet},
     "Other",
     "MJPEG", "http://IPADDRESS/mjpg/1/video.mjpg"},
    {{znctDLink},
     "DCS-7413, DCS3710B1, dcs-2332l",
     "MJPEG", "http://IPADDRESS/ipcam/stream.cgi"},
    {{znctDLink},
     "Other",
     "MJPEG", "http://IPADDRESS/mjpeg.cgi"},
    {{znctDLink},
     "TV-IP572PI, Other",
     "MJPEG", "http://IPADDRESS/video/mjpg.cgi"},
    {{znctArcVision},
     "Other",
     "MJPEG", "http://IPADDRESS/image?res=half"},
    {{znctACTi, znctDLink},
     "ACM-4201, Other, DSC-931L, DSC-920, DCS933L, DCS-933l, DCS-932L, DCS-931L, DCS-930L, DCS-910, DCS-5300, DCS-5220, DCS-5020L, DCS-5010L, dcs5010l, DCS-5009L, DCS-2100, DCS- 930L, DCS- 930, 933-L, 933L, 933, 932-L, 932L, 930L, 5009, TV-IP851WIC, TV-IP672WI, TV-IP651W, TV-IP551WI, TV-IP551W, TV-IP512WN, TV-IP400, TV-IP100 / 100W, TV-IP100, IP Camera",
     "MJPEG", "http://IPADDRESS/mjpeg.cgi?user=[USERNAME]&password=[PASSWORD]&channel=[CHANNEL]"},
    {{znctACTi},
     "tcm-7811, TCM5311, TCM3011, TCM 4511, Other, kcm-8111, KCM7211, KCM-5611, E93, E77, E441A, E33 chan2, E12, D32, d31, d11, B41, ACM-7411, ACM-5601, ACM-4201, ACM-4200, ACM-3511, ACM-3401, ACM3211, ACM-3001, ACM-1511, ACM-1011, 4200, 1511, 1231, Unknown",
     "MJPEG", "http://IPADDRESS/cgi-bin/cmd/system?GET_STREAM&USER=[USERNAME]&PWD=[PASSWORD]"},
    {{znctFoscam},
     "FI8904W",
     "MJPEG", "http://IPADDRESS/user/videostream.cgi"},
    {{znctFoscam, znctArcVision},
     "FI8909W, C735, ARC-19220",
     "MJPEG", "http://IPADDRESS/cgi-bin/net_jpeg.cgi?CH=[CHANNEL]"},
    {{znctFoscam},
     "FI8918W",
     "MJPEG", "http://IPADDRESS/getimage?camera=[CHANNEL]"},
    {{znctFoscam},
     "FI8918W, FI8908, FI18905W, 241S",
     "MJPEG", "http://IPADDRESS/videostream.cgi?usr=[USERNAME]&pwd=[PASSWORD]"},
    {{znctFoscam},
     "FI9821W, FI9802W, FI9801W",
     "MJPEG", "http://IPADDRESS/cgi-bin/CGIStream.cgi?cmd=GetMJStream"},
    {{znctFoscam},
     "Other",
     "MJPEG", "http://IPADDRESS/videostream.cgi?user=[USERNAME]&pwd=[PASSWORD]"},
    {{znctFoscam},
     "Other, FI8919W, FI8918W, FI8916W, FI8910W, fi8906w, FI8905w, FI8606W, FI18919W, FI18918W, FI18916W, FI18905E, F18918W, F18910W, DCS-930L, DCS 910, 241S, BL-C131A",
     "MJPEG", "http://IPADDRESS/videostream.cgi?&user=[USERNAME]&pwd=[PASSWORD]"},
    {{znctFoscam},
     "Other",
     "MJPEG", "http://IPADDRESS/cgi/mjpg/mjpeg.cgi"},
    {{znctFoscam},
     "Other, FI8910W, FI8905W, FI8903W_Elita, FI8602W, FI8601W, FI 8910W, F18918W, F18910W",
     "MJPEG", "http://IPADDRESS/videostream.cgi?user=[USERNAME]&password=[PASSWORD]"},
    {{znctFoscam},
     "Other",
     "MJPEG", "http://IPADDRESS/videostream.cgi"},
    {{znctGenius},
     "Other",
     "MJPEG", "http://IPADDRESS/video.cgi"},
    {{znctAviosys},
     "9060-I",
     "MJPEG", "http://IPADDRESS/cgi-bin/Stream?Video"},
    {{znctAviosys},
     "9100a",
     "MJPEG", "http://IPADDRESS/GetData.cgi?CH=[CHANNEL]"},
    {{znctAviosys},
     "9100a",
     "MJPEG", "http://IPADDRESS/GetData.cgi?camera=[CHANNEL]"},
    {{znctAviosys},
     "Kamera 9070 Series",
     "MJPEG", "http://IPADDRESS/ipcam/mjpeg.cgi"},
    {{znctFoscam, znctVivotek},
     "NCL612W, Porongueta Plus, Other",
     "MJPEG", "http://IPADDRESS/videostream.cgi"},
    {{znctVivotek},
     "other, nc1600, IP Kamera 9060A, 9070",
     "MJPEG", "http://IPADDRESS/GetData.cgi"},
    {{znctAxis, znctVivotek},
     "Zap, Other, Axis, 241s, 241Q, 240Q, 2401+ Video Server, 2400 Server Series, 2400, 240, 221, 214ptz, 2100, 206, 1_Generic",
     "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi?camera=[CHANNEL]"},
    {{znctVivotek},
     "pz8111W, Other, IP8331, fd8136, 8151V, DCS-2332L, DCS-2132L, DCS-2130, 2132L",
     "MJPEG", "http://IPADDRESS/video2.mjpg"},
    {{znctVivotek},
     "PZ8111W, PZ-71X1, PZ61X2, PZ6114, PT8133, PT3112/3122 SERIES, Other, IP7361, IP7160, IP7142, IP7138, IP7135, FD81XX, 83XX, 8161, Unknown",
     "MJPEG", "http://IPADDRESS/video.jpg"},
    {{znctVivotek},
     "SD-7313, PZ8111W, PZ-71X1, PZ71X1, PZ61X2, PZ6114, PT8133, PT3112/3122 SER?ES, PT3112/3122 SERIES, Other",
     "MJPEG", "http://IPADDRESS/video.mjpg"},
    {{znctVivotek},
     "SD81x1, SD-7313, PZ-71x1, PZ-7122, PT8133, ip8332-c, IP7160, FD81xx, 83xx, 8161",
     "MJPEG", "http://IPADDRESS/video[CHANNEL].mjpg"},
    {{znctVivotek},
     "VS2403 Video Server, PZ-71X1, PT3122, PT3112/3122 SER?ES, Other, 0301g, IP Camera, TV-IP301, TV-IP300",
     "MJPEG", "http://IPADDRESS/cgi-bin/video.jpg?cam=[CHANNEL]"},
    {{znctVivotek},
     "VS8401 Video Server, PZ-71X1, PZ-7122, PZ61X2, PZ6114, PT8133, PT3112/3122 SERIES, Other, IP8362, ip8332, IP7361, IP7330, IP7160, IP7138, FD81XX, 83XX, 8161, Unknown",
     "MJPEG", "http://IPADDRESS/cgi-bin/viewer/video.jpg"},
    {{znctAviosys, znctSamsung},
     "2080r, Other, 9100A, 9070, 9000/9100 Series",
     "MJPEG", "http://IPADDRESS/GetData.cgi?CH=[CHANNEL]&Codec=jpeg&Size=[WIDTH]x[HEIGHT]"},
    {{znctFoscam, znctSamsung},
     "Camera, FI9805W, FI8910W, Other",
     "MJPEG", "http://IPADDRESS/?camid=[CHANNEL]"},
    {{znctSamsung},
     "Camera",
     "MJPEG", "http://IPADDRESS/?action=stream"},
    {{znctSamsung},
     "GT-i0980, Camera, Other",
     "MJPEG", "http://IPADDRESS/"},
    {{znctPanasonic, znctSamsung, znctTrendnet},
     "Other, WV Series, TV-IP751WC",
     "MJPEG", "http://IPADDRESS/img/video.mjpeg"},
    {{znctSamsung},
     "SC-D353, DC-D353",
     "MJPEG", "http://IPADDRESS/?&AUDIO=YES&CHOPIMAGE=YES&STREAM=YES&WANTIMAGE=[CHANNEL].JPG&SENDEMPTYIMAGES=NO"},
    {{znctSamsung},
     "SMT DVR",
     "MJPEG", "http://IPADDRESS/cgi-bin/fwstream.cgi?ServerId=0&AppKey=0x5A3C91B2&PortId=0&CameraId=[CHANNEL]&PauseTime=0&FwCgiVer=0x0001"},
    {{znctSamsung},
     "SN\?-\?\?\?\? Camera, Camera (2)",
     "MJPEG", "http://IPADDRESS/cgi-bin/video.cgi?msubmenu=mjpg"},
    {{znctSamsung},
     "SNP-3301, Galaxy admire",
     "MJPEG", "http://IPADDRESS/mjpeg?res=full&x0=0&y0=0&x1=100%&y1=100%&2&doublescan=0"},
    {{znctSamsung},
     "STW Camera, SNP-3301",
     "MJPEG", "http://IPADDRESS/public/video.cgi?ch=[CHANNEL]"},
    {{znctSamsung},
     "Ultra",
     "MJPEG", "http://IPADDRESS/video?profile=[CHANNEL]"},
    {{znctSamsung},
     "we, Ultra, Tab3, Stratosphere, SGH-i727, samsung, S38050i, s3 mini, S3, phone, Other",
     "MJPEG", "http://IPADDRESS/videofeed"},
    {{znctSamsung},
     "xxx, SNP-3301, SND-7080, SNC-B5395, SNC7478, SNB-2000, SN\?-\?\?\?\? CAMERA, SMT DVR, SME DVR, SGH-S959G, SC-D353, samsung, phne, Other, Nexus S, IP WebCAM, i997, GT-I9070, GS3 android phone, GS2, Galaxy Tab, Galaxy S5, Galaxy s3, Galaxy, F, CAMERA (2), CAMERA, Unknown",
     "MJPEG", "http://IPADDRESS/video?submenu=mjpg"},
    {{znctUnknown},
     "Other",
     "MJPEG", "http://IPADDRESS/webcapture.jpg?command=snap&channel=[CHANNEL]"},
};

const TZNCamFormat CamAnyH264[CamAnyH264Count] = {
    {{znctTrendnet},
     "IP312WN",
     "FFMPEG", "rtsp://IPADDRESS/cam/realmonitor"},
    {{znctTrendnet},
     "TV-312W/A",
     "VLC", "rtsp://IPADDRESS/cam/realmonitor?channel=[CHANNEL]&authbasic=[AUTH]"},
    {{znctTrendnet},
     "TV-IP310PI",
     "VLC", "rtsp://IPADDRESS/[CHANNEL]/1:1/main"},
    {{znctTrendnet},
     "TV-IP310PI H264",
     "FFMPEG", "rtsp://IPADDRESS/Streaming/Channels/2"},
    {{znctTrendnet},
     "TV-IP311PI, TV-IP310PI",
     "VLC", "rtsp://IPADDRESS/PSIA/Streaming/channels/1?videoCodecType=MPEG4"},
    {{znctTrendnet},
     "TV-IP312, TV-IP311PI, TV-IP311, TV-IP310PI_dk, TV-IP310PI, IP-TV1311PI, 311, 310",
     "FFMPEG", "rtsp://IPADDRESS/Streaming/Channels/1"},
    {{znctTrendnet},
     "TV-IP672WI, TV-IP672PI, TVIP672PI, TV-IP662PI",
     "FFMPEG", "rtsp://IPADDRESS/OVProfile00"},
    {{znctPanasonic},
     "BL-C131A, BL-C111A, BL-C10A, BB-HCM531A",
     "VLC", "rtsp://IPADDRESS/nphMpeg4/g726-640x48"},
    {{znctPanasonic, znctTrendnet},
     "Other, TV-312W/A",
     "VLC", "rtsp://IPADDRESS/cam/realmonitor?channel=[CHANNEL]"},
    {{znctPanasonic},
     "WV-SW355, WV-SF335, WV-NW502S, WV-NW484S, WV-NS954, WV-NS202A, WV-NP244, WV-NP240, WV-NP1004, Other, bl-c230-1, bl-c230, BL-C210A, bl-c210, BL C230, BL C210, BB-HCM735",
     "VLC", "rtsp://IPADDRESS/MediaInput/mpeg4"},
    {{znctPanasonic},
     "WV-SW458E, WV-SW458, WV-SW355E, WV-SW355, WV-SW352, WV-SW316, WV-SW175",
     "FFMPEG", "rtsp://IPADDRESS/ONVIF/MediaInput"},
    {{znctPlanet},
     "ICA-510",
     "VLC", "rtsp://IPADDRESS/ipcam_h264.sdp"},
    {{znctPlanet},
     "ICA-HM120",
     "VLC", "rtsp://IPADDRESS/media/media.amp"},
    {{znctPlanet},
     "Other, ICA-M220, ICA-HM230, ICA-HM132/136/316, ICA-HM132, ICA-HM120, ICA-HM100, ICA-510, ICA-500, ICA-210, ICA-150 MPEG4, ICA-108W, ICA-108, ICA-100C, 211, Unknown",
     "FFMPEG", "http://IPADDRESS/h264"},
    {{znctPlanet},
     "Other, ICA-510",
     "VLC", "rtsp://IPADDRESS/img/media.sav"},
    {{znctPlanet},
     "Other",
     "VLC", "rtsp://IPADDRESS/video"},
    {{znctPlanet},
     "Other, ICA-HM132/136/316",
     "VLC", "rtsp://IPADDRESS/v2"},
    {{znctPlanet},
     "Other, ICA-HM132/136/316",
     "VLC", "rtsp://IPADDRESS/h264/ch1/sub/"},
    {{znctPlanet},
     "Other, ICA-HM100, ICA-108W, Unknown",
     "VLC", "rtsp://IPADDRESS/jpeg"},
    {{znctPlanet},
     "Other, ICA-HM230, ICA-HM132/136/316, ICA-HM100, ICA-150 MPEG4, ICA-108W, ICA-108, ICA107, 107, Unknown",
     "VLC", "rtsp://IPADDRESS/ipcam.sdp"},
    {{znctPlanet},
     "Planet, Kamera, HM126",
     "VLC", "rtsp://IPADDRESS/cam[CHANNEL]/h264"},
    {{znctPlanet},
     "PLANET, OTHER, ICA-M220, ICA-HM230, ICA-HM132/136/316, ICA-HM120, ICA-HM100, ICA-500, ICA-210, ICA-108W, ICA-108, ICA-100C, Unknown",
     "FFMPEG", "http://IPADDRESS/jpeg"},
    {{znctACTi, znctPlanet},
     "ACM-4200, Other, ICA-M220, ICA-HM620, ICA-HM132/136/316, ICA-HM101, ICA-HM100, ICA-500, ICA-2200, ICA-150 MPEG4, ICA-108W, HM-351, HM126, H652, Unknown",
     "VLC", "rtsp://IPADDRESS/h264"},
    {{znctACTi},
     "B95",
     "FFMPEG", "rtsp://IPADDRESS/onvif-stream1"},
    {{znctACTi},
     "Other, KCM-3311, E96, E84, E82, E73, E65, E63, E52, E51, E46, E43A, E43, E33 chan2, E33, E32, E12, D72, D55, D52, D51, D42, D32, D31, D21",
     "FFMPEG", "rtsp://IPADDRESS/stream1"},
    {{znctBeward},
     "B1710RV",
     "FFMPEG", "rtsp://IPADDRESS/av0_0"},
    {{znctBeward},
     "xxx, Other, bd4330dh, BD Series",
     "VLC", "rtsp://IPADDRESS/live/h264"},
    {{znctGenius},
     "350TR, 310R",
     "VLC", "rtsp://IPADDRESS/avn=2"},
    {{znctVivotek},
     "IP8362, 8332, 8134V",
     "FFMPEG", "rtsp://IPADDRESS/live4.sdp"},
    {{znctVivotek},
     "NR8x01 NVR",
     "VLC", "rtsp://IPADDRESS/[USERNAME]/stream0"},
    {{znctBeward, znctVivotek},
     "VS2403 Video Server, Other",
     "VLC", "rtsp://IPADDRESS/live/ch00_0"},
    {{znctPanasonic, znctSamsung},
     "Other",
     "VLC", "rtsp://IPADDRESS/MediaInput/h264"},
    {{znctSamsung},
     "Others",
     "FFMPEG", "rtsp://IPADDRESS/profile[CHANNEL]/media.smp"},
    {{znctSamsung},
     "SNB-2000",
     "VLC", "http://IPADDRESS/video/cam[CHANNEL]/2.0?audio=0&stream=0"},
    {{znctSamsung},
     "SNP-3370/TH, SNP-3301/H",
     "FFMPEG", "rtsp://IPADDRESS/mjpegunicast"},
    {{znctSamsung},
     "SNP-3370/TH, SNP-3301/H",
     "FFMPEG", "rtsp://IPADDRESS/h264unicast"},
    {{znctSamsung},
     "SNV-3081, SNV-3080",
     "FFMPEG", "rtsp://IPADDRESS/MPEG4/media.smp"},
    {{znctSamsung},
     "SNV-3081, SNV-3080, SND-3080/F, SNB-3000",
     "FFMPEG", "rtsp://IPADDRESS/H264/media.smp"},
    {{znctSamsung},
     "SNV-6013",
     "FFMPEG", "rtsp://IPADDRESS/onvif/profile2/media.smp"},
    {{znctSamsung},
     "SNV-6084R, SNV-3081, SNB-3000, SNB-2000",
     "FFMPEG", "rtsp://IPADDRESS/MJPEG/media.smp"},
    {{znctSamsung},
     "SNV-6084R, SNV-6013, SNO-6019 Camera, SNO-6011R, SND-6084R, SND-6048R, SND-6011R, SNB-7000, SNB-6400, SN0-6084 Camera, Other, 6084rp",
     "FFMPEG", "rtsp://IPADDRESS/onvif/profile1/media.smp"},
    {{znctSamsung},
     "STW CAMERA, SNP-3370/TH",
     "VLC", "rtsp://IPADDRESS/mpeg4unicast"},
    {{znctAviosys, znctAxis},
     "206, Other, KAMERA 9070 SERIES, KAMERA 9060 I/O/MP, IP KAMERA 9060A, 9070, 9060-I, 9000/9100 SERIES, Unknown, TV-VS1, TV-IP442W, TV-IP422WN, TV-IP422W, TV-IP422 / 422W, TV-IP422, TV-IP322P, TV-IP312WN, TV-IP312W, TV-IP312, TV-IP311PI, TV-IP311, TV-IP310PI, TV-IP310, TV-IP262PI, TV-IP252P, TV-IP212W, TV-IP212, TV-312W/A, IP-TV422, IP-TV1312, IP Camera",
     "VLC", "rtsp://IPADDRESS/mpeg4"},
    {{znctAxis},
     "M1114",
     "FFMPEG", "rtsp://IPADDRESS/axis-media/media.amp?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&streamprofile=Quality&tcp&compression=0"},
    {{znctAxis},
     "ILS",
     "FFMPEG", "http://IPADDRESS/stream.asf"},
    {{znctAxis},
     "m1103, 1_Generic, HM126",
     "VLC", "rtsp://IPADDRESS/axis-media/media.amp?videocodec=h264"},
    {{znctAxis},
     "Other",
     "VLC", "rtsp://IPADDRESS/mpeg4cif"},
    {{znctAxis},
     "Q7401, Q6032-E, P8514, P5512-E, p3384, P3353, P3344, P1354, P1346, P1344",
     "FFMPEG", "rtsp://IPADDRESS/onvif-media/media.amp"},
    {{znctAxis},
     "WEB CAM, Q7404, Q6035-E, Q1755",
     "VLC", "rtsp://IPADDRESS/axis-media/media.amp"},
    {{znctAxis},
     "yes, WEB CAM, P5512, P3367, P3344, P1311, Other, M3114-VE, M1054 NETWORK CAMERA, M-1034W, M1031-W, M1031W, M1011-W, m1011, IP VIDEO SERVER, IP CAMERA, Common, Axis216FD, AXIS, 243Q Video Server, 241S, 241Q, 2401+ VIDEO SERVER, 2401 SERVER SERIES, 2400 SERVER SERIES, 232D, 223m, 221, 216FD, 216 MFD, 215PTZ, 215 PTZ, 213PTZ, 2120, 212 PTZ, 211W, 211M, 211a, 2110, 211, 210A, 2100, 210, 209FD, 207W, 207MW, 207mine, 207, 206W, 206M, 206, 205, 1_GENERIC, Unknown",
     "VLC", "rtsp://IPADDRESS/mpeg4/media.amp"},
    {{znctDLink},
     "DCS-7413, DCS-7110, DCS-7010L, DCS-6010L, DCS-3110, DCS-3010, DCS-2230, DCS-2210, 6113, SD8362E, IP8332, garden, FD8161, 8362, 8332, 8133",
     "FFMPEG", "rtsp://IPADDRESS/live2.sdp"},
    {{znctDLink},
     "DCS-932L",
     "VLC", "rtsp://IPADDRESS/HighResolutionVideo"},
    {{znctDLink},
     "DSC-942L, D-Link, DCS-942Lcar, DCS-942L, dcs-5222l, 942L, 932L, 5222L, TV-IP862IC, TV-IP762IC, TV-IP672WI, TV-IP672W, TV-IP672PI, TV-IP572WI, TV-IP572P, TV-IP551WI, TV-IP512WN, tvip 572pi, tv510ip, IP-672WI, IP-672, IP Camera",
     "VLC", "rtsp://IPADDRESS/play2.sdp"},
    {{znctDLink},
     "Other",
     "VLC", "rtsp://IPADDRESS/play3.sdp"},
    {{znctDLink},
     "Other",
     "VLC", "http://IPADDRESS/cgi-bin/view.cgi?chn=[CHANNEL]&u=[USERNAME]&p=[PASSWORD]"},
    {{znctDLink},
     "Other",
     "VLC", "rtsp://IPADDRESS/play1.sdp"},
    {{znctDLink},
     "Other",
     "VLC", "rtsp://IPADDRESS/live3.sdp"},
    {{znctSmartec, znctACTi, znctSamsung},
     "3096, SRD-165, TCM5111, TCM3511, TCM-1231, TCM 4511, TCM 3511, Other, KCM-7211, KCM7211, KCM-5611, E73, E33 chan2, E32, E12, D72, D55, D52, d31, D21, D12, d11, B87, ACM5611, acm-5601, ACM-3511, ACM-3401, ACM1231, ACM-1011",
     "VLC", "rtsp://IPADDRESS/"},
    {{znctFoscam, znctTrendnet},
     "720p-rtsp-554, TV-IP310PI",
     "VLC", "rtsp://IPADDRESS/cam1/mpeg4"},
    {{znctFoscam, znctDLink},
     "DCS-5222LB1",
     "FFMPEG", "rtsp://IPADDRESS/live1.sdp"},
    {{znctFoscam},
     "FI8608W",
     "FFMPEG", "rtsp://IPADDRESS/cam1/onvif-h264"},
    {{znctFoscam, znctDLink},
     "FI8905W, D-Link, DCS-5220 FFMPEG, DCS-5220, DCS 7110, 7110, VS8401 VIDEO SERVER, VS8102 Video Server, VS7100 Video Server, VS2403 VIDEO SERVER, TV-IP512P, TC5331, SD8362E, SD81X1",
     "VLC", "rtsp://IPADDRESS/live.sdp"},
    {{znctFoscam, znctPlanet},
     "FI8909W, OTHER, IVS-H125, ICA-220-nr1, ICA-210, ICA-108W, ICA HM-312",
     "VLC", "http://IPADDRESS/cgi-bin/net_video.cgi?channel=[CHANNEL]"},
    {{znctFoscam, znctTrendnet},
     "FI9820w, TV-IP310PI",
     "VLC", "rtsp://IPADDRESS/ch0_0.h264"},
    {{znctFoscam},
     "FI9820w",
     "VLC", "http://IPADDRESS/iphone/11?[USERNAME]:[PASSWORD]"},
    {{znctFoscam},
     "FI9820W, FI8910W, RC4010, Other, ICA-550, ICA-510, ICA-150 MPEG4, ICA-106",
     "VLC", "http://IPADDRESS/img/video.asf"},
    {{znctFoscam},
     "FR4020A2, FI8905W, FI8902W, FI18918W, FI 8910W, Other",
     "VLC", "rtsp://IPADDRESS/video.mp4"},
    {{znctFoscam},
     "Other, FI9820, FI8910W, FI8908W, FI8905W, FI8904W, FI8602W",
     "FFMPEG", "http://IPADDRESS/videostream.cgi"},
    {{znctFoscam},
     "Other, FI9820, FI9802W, FI8919W, FI8918W_TD, FI8918W, FI8918E, FI8910W",
     "FFMPEG", "http://IPADDRESS/videostream.asf?usr=[USERNAME]&pwd=[PASSWORD]"},
    {{znctFoscam},
     "Other, FI9820w, FI9820, FI9802W-RTSP-H264, FI8905W, FI8620, FI8609W, FI8608W, FI8605W, FI8602W, FI8601W, FI18905W, F18920W",
     "VLC", "rtsp://IPADDRESS/11"},
    {{znctFoscam},
     "Outside, Other",
     "FFMPEG", "rtsp://IPADDRESS/videoMain"},
    {{znctFoscam},
     "poczta, Out.Ip CAM, Other, noname, LivingRoom, Indoor PTZ, In_IP CAM, FR4020AZ",
     "FFMPEG", "http://IPADDRESS/videostream.asf"},
    {{znctFoscam},
     "Valami, SPECIALIZED, SPECIAL, Other",
     "FFMPEG", "http://IPADDRESS/videostream.asf?user=[USERNAME]&pwd=[PASSWORD]"},
    {{znctDLink},
     "DCS-8630LH",
     "FFMPEG", "rtsp://IPADDRESS/live/profile.0"},
    {{znctUnknown},
     "IP-Buddy",
     "FFMPEG", "rtsp://IPADDRESS/user=[USERNAME]_password=[PASSWORD]_channel=0_stream=0.sdp?real_stream"},
};
// clang-format on

namespace {

// Shifts only 'A' to 'Z', for example 'Q' (81) - 65 + 97 = 113, which is 'q'. Bytes outside that
// range, those of UTF-8 sequences included, pass unchanged, and the locale has no influence. One
// byte in gives one byte out, which ReplaceAllNoCase relies on when it uses positions of the
// lowered text in the original.
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Works on its own copy, so the caller's text keeps its case. The result has exactly the length of
// S, and byte i of it belongs to byte i of S.
std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = LowerAscii(C);
  return R;
}

// Replaces every occurrence of Pattern (ignoring the case of ASCII letters) by Value; the
// replaced text is not searched again.
std::string ReplaceAllNoCase(const std::string& Text, std::string_view Pattern, std::string_view Value) {
  // An empty pattern would be found at every position and would move the search on by 0
  // characters, so the loop below would never end and the result would grow without limit.
  if (Pattern.empty()) return Text;
  // The search runs on lowered copies, while the output is cut from Text itself. The parts around
  // a match therefore keep their case, which matters because paths and queries such as
  // "/nphMotionJpeg" can be case-sensitive on the camera.
  const std::string lowerText = LowerCase(Text);
  const std::string lowerPattern = LowerCase(Pattern);
  std::string result;
  // A starting size only: the result still grows by itself when the values are longer than the
  // placeholders.
  result.reserve(Text.size());
  // The position of the first character of Text that has not been copied or replaced yet. It only
  // moves forward and never passes Text.size().
  std::size_t from = 0;
  for (;;) {
    // Valid as a position in Text too, because lowering changes no length. In "a[Width]b" the
    // pattern "[WIDTH]" is found at 1.
    const std::size_t at = lowerText.find(lowerPattern, from);
    // Leaves the loop with the rest of the text after the last match still uncopied; the append
    // below the loop takes it over. With no match at all, that rest is the whole text.
    if (at == std::string::npos) break;
    // Copies the stretch between the previous match and this one; the count is 0 when two matches
    // touch or the text starts with one.
    result.append(Text, from, at - from);
    // The value goes into the result and not into the text being searched, so a value that
    // contains the pattern itself cannot cause endless replacing.
    result.append(Value);
    // Steps over the whole match. In "a[Width]b" this gives 1 + 7 = 8, the index of "b", so with
    // the value "640" the result becomes "a640b".
    from = at + Pattern.size();
  }
  // When the text ends with a match, from equals Text.size(); append accepts that position and
  // adds nothing. Only a larger position would throw.
  result.append(Text, from, std::string::npos);
  return result;
}

// Takes an unsigned char and compares plain ranges, so the answer is the same in every locale and
// bytes from 0x80 up are never taken for letters. Characters that divide a URL, such as '&', '=',
// '@', '/', '?' and '%', are not in the set and so get encoded.
bool IsUnreserved(unsigned char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
         C == '.' || C == '_' || C == '~';
}

// A value as one URL component: unreserved characters as they are, every other byte as %XX.
std::string EncodeComponent(const std::string& S) {
  // Indexed by a value from 0 to 15, so the order of the digits is what makes the encoding right.
  static const char kHex[] = "0123456789ABCDEF";
  std::string R;
  // Room for the worst case, in which every byte becomes three characters, so the appends below
  // need no further allocation.
  R.reserve(S.size() * 3);
  // Reading each byte as unsigned char keeps the index into kHex in range: 0xE9 gives 14 and 9,
  // hence "%E9". As a signed char the same byte would be negative and the shift would give a
  // negative index. A character of several UTF-8 bytes gives one %XX for each byte.
  for (unsigned char C : S) {
    if (IsUnreserved(C)) {
      R += static_cast<char>(C);
    } else {
      // The percent sign itself also comes this way and becomes "%25", so the value must arrive
      // unencoded: "a%40" would turn into "a%2540". A space becomes "%20", not '+'.
      R += '%';
      // The high half of the byte comes first, then the low half: '@' is 0x40, which gives '4' and
      // '0', so "p@ss" becomes "p%40ss".
      R += kHex[C >> 4];
      R += kHex[C & 0x0F];
    }
  }
  // An empty value gives an empty text, so its placeholder simply disappears, as in "user=&pwd=".
  return R;
}

// Hands back pointers to string literals, which live as long as the program, so the caller frees
// nothing and may keep them. Both outputs are set on every path, and PrepareURL depends on this
// because it passes pointers it has not initialised.
void SizeOf(TZNVideoResolution Resolution, const char*& Width, const char*& Height) {
  switch (Resolution) {
    case zn160_120: Width = "160"; Height = "120"; break;
    case zn320_240: Width = "320"; Height = "240"; break;
    case zn640_480: Width = "640"; Height = "480"; break;
    case zn1024_768: Width = "1024"; Height = "768"; break;
    case zn1280_720: Width = "1280"; Height = "720"; break;
    case zn1900_1280: Width = "1900"; Height = "1280"; break;
    // Any value without a case of its own gets 640 by 480. That includes znDefault, but PrepareURL
    // handles znDefault in another branch and does not call this function for it. A new resolution
    // needs its own case above, or it quietly gets this size.
    default: Width = "640"; Height = "480"; break;
  }
}

}  // namespace

std::string PrepareURL(const TZNCamURLSettings& Settings, const std::string& URL) {
  // 1. The address, with the port of the template's protocol.
  const bool isRTSP = LowerCase(URL).find("rtsp://") != std::string::npos;
  const int32_t port = isRTSP ? Settings.RTSPPort : Settings.CameraPort;
  std::string address = Settings.CameraHost;
  // Port 0 stands for no port: the address is then the host alone, and the default port of the
  // protocol applies. Otherwise the port is always written, even when it is the usual one, as in
  // "cam:80".
  if (port != 0) address += ":" + std::to_string(port);
  // This placeholder has no brackets, so the word is replaced wherever it stands in the template,
  // in any case. The host goes in as it is, without encoding, because the ':' before the port has
  // to stay a separator.
  std::string result = ReplaceAllNoCase(URL, "IPADDRESS", address);

  // 2. The picture size.
  if (Settings.VideoResolution == znDefault) {
    // Without a chosen size the request leaves the size out, so the separator in front has to go
    // with the placeholders. "/nphMotionJpeg?[WIDTH]x[HEIGHT]" becomes "/nphMotionJpeg", with no
    // '?' left at the end.
    result = ReplaceAllNoCase(result, "?[WIDTH]x[HEIGHT]", "");
    // Here the size is a named parameter after others, so the name and its '&' are removed as
    // well: "?CH=1&Codec=jpeg&Size=[WIDTH]x[HEIGHT]" is cut to "?CH=1&Codec=jpeg".
    result = ReplaceAllNoCase(result, "&Size=[WIDTH]x[HEIGHT]", "");
    // Matches the H.264 template whose width and height are divided by "%C3%97", the encoded
    // multiplication sign, instead of the letter x. The parameters behind it stay:
    // "?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&streamprofile=Quality" becomes
    // "?videocodec=h264&streamprofile=Quality". The match is literal, so the row in the table and
    // this text must be changed together.
    result = ReplaceAllNoCase(result, "&resolution=[WIDTH]%C3%97[HEIGHT]", "");
  } else {
    // Left without a value on purpose of the call below: SizeOf fills both before they are read.
    const char* width;
    const char* height;
    SizeOf(Settings.VideoResolution, width, height);
    // Width and height are replaced separately, so whatever the template puts between them, "x" or
    // "%C3%97", is kept.
    result = ReplaceAllNoCase(result, "[WIDTH]", width);
    result = ReplaceAllNoCase(result, "[HEIGHT]", height);
  }

  // 3., 4. Channel and frame rate.
  result = ReplaceAllNoCase(result, "[CHANNEL]", std::to_string(Settings.CameraChannel));
  // A rate below 1 is raised to 1, so 0 and negative settings both give "1", while 25 gives "25".
  // There is no upper limit here.
  result = ReplaceAllNoCase(result, "[FPS]", std::to_string(Settings.FramePerSec < 1 ? 1 : Settings.FramePerSec));

  // 5. The credentials, encoded so that they stay inside their own component.
  result = ReplaceAllNoCase(result, "[USERNAME]", EncodeComponent(Settings.UserName));
  // Being last, the password is not searched by any further replacement. A new placeholder step is
  // best put before the two credential steps, so that it works on the template's own text and not
  // on what the user entered.
  result = ReplaceAllNoCase(result, "[PASSWORD]", EncodeComponent(Settings.UserPassword));
  return result;
}
