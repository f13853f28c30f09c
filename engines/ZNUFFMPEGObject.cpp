// The FFmpeg engine object: construction, states, errors, the URL and the opening of an input
// with its options, login retries and interrupt. The play itself is in ZNUFFMPEGObjectDecode.cpp.

#include "engines/ZNUFFMPEGObject.h"

#include <cctype>

#include "core/ZNUStr.h"
#include "core/ZNUStrFuncs.h"
#include "core/ZNUURL.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegErrors.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegQueues.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/vcl/SysUtils.h"

namespace ff = ZNUFFMpeg;

// ---------------------------------------------------------------------------------------------
// Message table of the engine (ids of the library's string table)
// ---------------------------------------------------------------------------------------------

namespace {

// Looked up by position, so the order is the contract: engine error n takes entry n - 1, whatever
// its string id. The ids jump between blocks: the first 13 entries are 65443 to 65455, so error 14
// gets id 65424. Insert an entry in the middle and each later code reports the wrong text. A
// placeholder such as %s or %d has to match the arguments handed to ShowErrorEx for that code.
constexpr TZNResString kEngineMessages[] = {
    {65443, "Unable to open input file or stream"},
    {65444, "Unable to find stream info"},
    {65445, "Unable to find video stream"},
    {65446, "Unable to open video codec for decoding"},
    {65447, "Cannot initialize the conversion context"},
    {65448, "Cannot allocate an AVFrame structure"},
    {65449, "Codec not found"},
    {65450, "Could not allocate video codec context"},
    {65451, "Could not allocate raw picture buffer"},
    {65452, "Error encoding video frame: %s"},
    {65453, "Error while decoding"},
    {65454, "Encoder does not support sample format"},
    {65455, "Could not get sample buffer size"},
    {65424, "Could not setup audio frame"},
    {65425, "Error while writing video frame: %s"},
    {65426, "Could not open \"%s\": %s"},
    {65427, "Error occurred when opening output file: %se"},
    {65428, "Could not open video codec for encoding: %s"},
    {65429, "Could not allocate video frame"},
    {65430, "Could not open audio codec: %s for encoding"},
    {65431, "Could not allocate audio frame"},
    {65432, "Could not allocate frame data."},
    {65433, "Could not find encoder for %s"},
    {65434, "Could not allocate stream"},
    {65435, "Could not allocate resampler context"},
    {65436, "Failed to initialize the resampling context"},
    {65437, "Error while converting audio"},
    {65438, "Cannot get video output format"},
    {65439, "Error writable data"},
    {65408, "Wrong codec type (video codec is required)"},
    {65409, "Error on supplying a video frame to an encoder"},
    {65410, "Error on Supplying raw packet data to a decoder"},
    {65411, "Could not allocate video codec context for remuxing"},
    {65412, "Could not allocate video stream for remuxing"},
    {65413, "Failed to copy video codec parameters for remuxing"},
    {65414, "Error writing a video or an audio frame to a file when remuxing"},
    {65415, "Unable to find audio stream"},
    {65416, "Wrong codec type (audio codec is required)"},
    {65417, "Unable to open audio codec for decoding"},
    {65418, "Could not allocate audio stream for remuxing"},
    {65419, "Failed to copy audio codec parameters for remuxing"},
    {65420, "Invalid input video frame parameters"},
    {65421, "Wrong username or password. Login attempts left: %d"},
    {65422, "Could not allocate audio codec context"},
    {65423, "Cannot get audio output format"},
    {65392, "Cannot get video output format for remuxing"},
    {65393, "Error on supplying an audio frame to an encoder"},
    {65394, "Error encoding audio frame: %s"},
    {65395, "Error while writing audio frame: %s"},
    {65396, "No picture within %d bytes of the input"},
    {65397, "No picture within %d ms of the input"},
};
// Ties the table to the number of error codes, so a code added without a text fails the build
// instead of shifting or truncating the lookup.
static_assert(std::size(kEngineMessages) == kZNFFmpegErrorCount);

// Percent-encodes everything but the unreserved characters, for a user name or password in the
// user information of a URL.
std::string EncodeUserInfo(const std::string& S) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 127 as a negative char would be an invalid argument for isalnum
  // and a negative index into kHex below.
  for (unsigned char c : S) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // One escape per byte, high half first: '@' (0x40) becomes %40 and ':' (0x3A) becomes %3A. A
      // multi-byte character gives one escape for each of its bytes.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// True when Host ends with a port part ("host:port", "[::1]:port").
bool HostHasPortPart(const std::string& Host) {
  // The colons inside an IPv6 literal are not port separators, so the search starts at the closing
  // bracket: "[::1]" has none after it and gives False, "[::1]:554" gives True. Without a bracket
  // the whole host is searched.
  const size_t bracket = Host.rfind(']');
  return Host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------------------------

TZNXFFMPEG::TZNXFFMPEG(vcl::TObject* Owner, bool) : FOwner(Owner), FInterrupt(new TZNFFmpegInterruptState) {
  // Written directly rather than through StateChanged, so construction raises no event. PlayVideo
  // starts only from znffmsInit, which makes znffmsNone a lasting refusal.
  FState = IsSupportedFFmpeg() ? znffmsInit : znffmsNone;
}

TZNXFFMPEG::~TZNXFFMPEG() {
  if (IsSupportedFFmpeg() && ff::avformat_network_deinit != nullptr) StateChanged(znffmsNone);
}

// The flag lives in the interrupt state that PerformOpenFile also hands to each format context, so
// a blocking call and the play loop look at the same value.
bool TZNXFFMPEG::Terminated() const { return FInterrupt->Terminated.load(); }

int64_t TZNXFFMPEG::GetDecCurTime() const { return FInterrupt->DecCurTime.load(); }

// Has to come right before a blocking call, as in OpenFile, or the time without progress would be
// counted from an earlier call.
void TZNXFFMPEG::StampDecCurTime() { FInterrupt->DecCurTime = ZNXGetTickCount(); }

// Runs for every login attempt, so time and bytes spent on a refused attempt do not count against
// the next one, and a bound noted earlier is cleared before ShowBoundError can report it. Negative
// limits become 0, which means no bound.
void TZNXFFMPEG::StartInputBounds(AVFormatContext* Context) {
  FInterrupt->Context = Context;
  FInterrupt->Bound = znfibNone;
  FInterrupt->MaxBytes = std::max<int64_t>(MaxBytesWithoutPicture, 0);
  FInterrupt->MaxTime = std::max<int64_t>(MaxTimeWithoutPicture, 0);
  FInterrupt->PictureBytes = 0;
  FInterrupt->PictureTime = ZNXGetTickCount();
}

void TZNXFFMPEG::MarkPacket() {
  // Stores the running total as a new base, not the size of a packet: with a bound of 1000000 and
  // 5000000 bytes read so far, the input may reach 6000000 before the next whole video packet is
  // due.
  FInterrupt->PictureBytes = FFmpegInputBytesRead(FFormatContext);
  // A Motion-JPEG packet is a picture only once it decodes; other codecs make pictures of a run of
  // packets (a long group of pictures waits for its key frame).
  if (!FVideoIsJpeg) FInterrupt->PictureTime = ZNXGetTickCount();
}

// Needed for Motion-JPEG, where MarkPacket leaves the time alone: packets that arrive but never
// decode do not postpone the time bound.
void TZNXFFMPEG::MarkPicture() { FInterrupt->PictureTime = ZNXGetTickCount(); }

// True means the specific error was already reported, so the caller must not add a general one;
// PerformOpenFile relies on this.
bool TZNXFFMPEG::ShowBoundError() {
  switch (FInterrupt->Bound.load()) {
    case znfibBytes:
      ShowErrorEx(znfeNoPictureBytes, {static_cast<int64_t>(FInterrupt->MaxBytes.load())}, true);
      return true;
    case znfibTime:
      ShowErrorEx(znfeNoPictureTime, {static_cast<int64_t>(FInterrupt->MaxTime.load())}, true);
      return true;
    default:
      return false;
  }
}

void TZNXFFMPEG::Abort() {
  // Set before the event, so that a thread woken by it already finds Terminated true. Neither is
  // reset here, so a later wait on the event returns at once.
  FInterrupt->Terminated = true;
  FAbortEvent.SetEvent();
}

void TZNXFFMPEG::SetCustomProperties(const vcl::TStrings* Lines) {
  if (!FCustomProperties) FCustomProperties = std::make_unique<vcl::TStringList>();
  // The new lines replace the old ones; nil leaves an empty list rather than none.
  FCustomProperties->Clear();
  if (Lines) FCustomProperties->AddStrings(const_cast<vcl::TStrings*>(Lines));
}

void TZNXFFMPEG::Lock() { FLock.SafeEnter(); }

void TZNXFFMPEG::Unlock() { FLock.Release(); }

void TZNXFFMPEG::StateChanged(TZNFFMState State) {
  // Swapping in one step means that two threads asking for the same state cause one notification.
  // The handlers run on the calling thread with the new state already readable.
  if (FState.exchange(State) == State) return;
  if (OnChangeState) OnChangeState(FOwner, State);
  if ((State == znffmsStopping || State == znffmsError) && OnStopped) OnStopped(FOwner);
}

std::string TZNXFFMPEG::GetErrorCodeString(int32_t Code) {
  if (Code < 1 || Code > static_cast<int32_t>(std::size(kEngineMessages))) return {};
  return LoadResString(kEngineMessages[Code - 1]);
}

bool TZNXFFMPEG::ShowErrorEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical) {
  // The handler may change IsCritical, and the lines below act on its answer: it can let a
  // critical error pass, or turn a mere notice into one that ends the play.
  if (OnError) OnError(FOwner, zncesFFmpeg, kZNFFmpegErrorBase + Code, vcl::Format(GetErrorCodeString(Code), Args), IsCritical);
  if (IsCritical) {
    // Stored before the state changes, so that OnChangeState and OnStopped handlers already read
    // the new code.
    FErrCode = kZNFFmpegErrorBase + Code;
    StateChanged(znffmsError);
  }
  return IsCritical;
}

bool TZNXFFMPEG::ShowError(int32_t Code, bool IsCritical) { return ShowErrorEx(Code, {}, IsCritical); }

// ---------------------------------------------------------------------------------------------
// URL
// ---------------------------------------------------------------------------------------------

std::string TZNXFFMPEG::MakeURL(const std::string& URL) {
  // A file name gets neither a port nor credentials.
  if (URL.find("://") == std::string::npos) return URL;
  // The scheme is compared in any letter case; every scheme other than rtsp gets HTTPPort.
  int32_t port = vcl::LowerCase(URL.substr(0, 7)) == "rtsp://" ? RTSPPort : HTTPPort;
  bool hasPort = port != 0;
  std::string protocol, host, path, user, password, portText;
  ParseURL(URL, protocol, host, path, user, password, portText);
  // The two texts differ only when the URL carries credentials. Without this test, the empty
  // results of the parse would wipe a UserName set by the user or by the login handler.
  if (DeleteUserFromURL(URL) != URL) {
    UserName = user;
    UserPassword = password;
  }
  std::string portPart = hasPort ? std::to_string(port) : std::string();
  if (!portText.empty()) {
    portPart = portText;
    hasPort = true;
  } else if (HostHasPortPart(host)) {
    hasPort = false;  // a port that is not a number stays where it is, and no other is added
  }
  // Encoding keeps a '@', ':' or '/' in the password from being read as a delimiter: "me" with
  // "a@b" gives "me:a%40b@". An empty user name drops the password as well.
  const std::string userInfo =
      UserName.empty() ? std::string() : EncodeUserInfo(UserName) + ":" + EncodeUserInfo(UserPassword) + "@";
  return protocol + userInfo + host + (hasPort ? ":" + portPart : std::string()) + path;
}

std::string TZNXFFMPEG::HideCredentials(const std::string& URL) {
  const std::string bare = DeleteUserFromURL(URL);
  // Nothing was removed, so there is nothing to hide and no "***" is shown.
  if (bare == URL) return URL;
  const size_t p = bare.find("://");
  return bare.substr(0, p + 3) + "***@" + bare.substr(p + 3);
}

// ---------------------------------------------------------------------------------------------
// Opening an input
// ---------------------------------------------------------------------------------------------

void TZNXFFMPEG::FillOptionDictionary(AVDictionary** Dict) const {
  // The dictionary then stays nil, and the input is opened with FFmpeg's defaults.
  if (!UseFFMpegProperty) return;
  if (ProxyMode != znxNoProxy) SetDictHTTPProxy(Dict, ProxyHost, ProxyPort);
  SetDictRTSPTransport(Dict, RTSPTransport);
  SetDictRTSPFlags(Dict, RTSPFlags);
  SetDictAllowedMediaTypes(Dict, IsVideo, IsAudio);
  SetDictMaxDelay(Dict, MaxDelay);
  SetDictSTimeout(Dict, STimeout);
  SetDictBufferSize(Dict, UdpFifoBufferSize);
  if (TimeOut != -1) SetDictTimeout(Dict, TimeOut);
  SetDictThreads(Dict, CountThreads);
  SetDictRecvBufferSize(Dict, RecvBufferSize);
  SetDictTcpNodelay(Dict, IsTcpNodelay);
  SetDictBitrate(Dict, BitrateValue);
  SetDictBurstBits(Dict, BitsValue);
  SetDictPktSize(Dict, PktSize);
  SetDictOverrunNonfatal(Dict, IsOverrunNonfatal);
  // The probe reads no more than the input may deliver without a picture.
  SetDictProbeSize(Dict, MaxBytesWithoutPicture > 0 ? std::min(ProbeSize, MaxBytesWithoutPicture) : ProbeSize);
  SetDictProperties(Dict, FCustomProperties.get());
}

bool TZNXFFMPEG::OpenFile(const std::string& URL, bool& Unauthorized) {
  AVDictionary* dict = nullptr;
  FillOptionDictionary(&dict);
  const AVInputFormat* format = nullptr;
  // When no name is given or FFmpeg does not know it, format stays nil and FFmpeg detects the
  // container itself.
  if (!VideoInputFormatName.empty() && ff::av_find_input_format)
    format = ff::av_find_input_format(StringToUtf8(VideoInputFormatName).c_str());
  StampDecCurTime();
  int result = -1;
  // The entry points are looked up in the loaded FFmpeg and may be nil. The older call takes no
  // dictionary, so none of the options above reach it; with neither present, result stays -1 and
  // the open fails.
  if (ff::avformat_open_input) {
    result = ff::avformat_open_input(&FFormatContext, URL.c_str(), format, &dict);
  } else if (ff::av_open_input_file) {
    result = ff::av_open_input_file(&FFormatContext, URL.c_str(), format, 0, nullptr);
  }
  // What FFmpeg did not take stays in the dictionary; it is not needed any more.
  if (dict != nullptr) ff::av_dict_free(&dict);
  if (result < 0) {
    FFormatContext = nullptr;  // FFmpeg frees the context of a failed open
    // The interrupt state holds the same pointer and must not keep it after the context is gone.
    FInterrupt->Context = nullptr;
  }
  // Only this failure is worth new credentials; PerformOpenFile gives up on the others.
  Unauthorized = result == AVERROR_HTTP_UNAUTHORIZED;
  return result >= 0;
}

bool TZNXFFMPEG::PerformOpenFile(const std::string& URL, const std::string& OriginalURL) {
  // A count of 0 or below still allows one try.
  const int32_t attempts = std::max<int32_t>(glLoginAttemptCount, 1);
  std::string url = URL;
  bool opened = false, unauthorized = false;
  for (int32_t left = attempts; left >= 1; --left) {
    // A fresh context for each try, since a failed open has freed the last one.
    FFormatContext = MakeFormatContext(FInterrupt.get());
    if (FFormatContext == nullptr) break;
    StartInputBounds(FFormatContext);
    // Also capped here because FillOptionDictionary sets no probe size when UseFFMpegProperty is
    // False.
    if (MaxBytesWithoutPicture > 0 && FFormatContext->probesize > MaxBytesWithoutPicture)
      FFormatContext->probesize = MaxBytesWithoutPicture;
    opened = OpenFile(url, unauthorized);
    // On the last try no login is asked for, as nothing would use the answer: with 3 attempts the
    // input is opened up to three times and OnLogin called at most twice.
    if (opened || !unauthorized || left == 1 || !OnLogin) break;
    if (ShowErrorEx(znfeLoginAttempts, {left}, false)) break;
    bool proceed = false;
    // The handler edits UserName and UserPassword in place. The next URL is built from the
    // original one stripped of its credentials, because MakeURL would otherwise overwrite the new
    // ones with the old. A handler that leaves proceed False ends the retries.
    OnLogin(FOwner, DeleteUserFromURL(url), UserName, UserPassword, proceed);
    if (!proceed) break;
    // The new credentials, not the ones the URL was given with.
    url = StringToUtf8(MakeURL(DeleteUserFromURL(OriginalURL)));
  }
  if (opened) return true;
  // A passed bound is the more exact cause, so the general open error is reported only when there
  // was none.
  if (!ShowBoundError()) ShowError(znfeOpenInput, true);
  // Fires after the error, whether the attempts ran out, the handler declined or there was no
  // OnLogin at all.
  if (unauthorized && OnLoginFailed) OnLoginFailed(FOwner, DeleteUserFromURL(url));
  return false;
}

// ---------------------------------------------------------------------------------------------
// Play
// ---------------------------------------------------------------------------------------------

void TZNXFFMPEG::PlayVideo(const std::string& URL) {
  if (!IsSupportedFFmpeg() || GetState() != znffmsInit) return;
  FErrCode = 0;
  // Tests the text as given, before MakeURL; whatever is not an existing file counts as live at
  // this point.
  FLiveInput = !vcl::FileExists(URL);
  FNoDelayMode = NoDelay && FLiveInput;
  StateChanged(znffmsStarting);
  DoPlayVideo(StringToUtf8(MakeURL(URL)), URL);
  // Also after a failed play, so the object can be started again; the error code stays readable
  // until the next start.
  StateChanged(znffmsInit);
  MaxCountFrame = 0;
}

void TZNXFFMPEG::DoPlayVideo(const std::string& URL, const std::string& OriginalURL) {
  {
    // Held for the reset only: keeping it through the play would block ChangeRemuxing and other
    // users of the lock until the end. The reset comes first because DoneRemuxing runs even when
    // InitDecode fails.
    TZNSafeLock lock(FLock);
    ClearRemuxingData();
  }
  // Shared by the normal and the exception path. OnAborted comes last, so its handler finds the
  // outputs and the input already closed.
  const auto close = [this] {
    DoneRemuxing();
    DoneDecode();
    if (Terminated() && OnAborted) OnAborted(FOwner);
  };
  try {
    if (InitDecode(URL, OriginalURL) && InitRemuxing()) {
      // Checked between packets, so an abort, or an error that moved the state away from
      // znffmsPlaying, ends the play before the next read.
      while (GetState() == znffmsPlaying && !Terminated()) {
        const bool more = FDecodeWithSound ? ReadAndProcessVideoFrame_WithSound() : ReadAndProcessVideoFrame_NoSound();
        if (!more) break;
      }
    }
  } catch (...) {
    close();
    throw;
  }
  close();
}
