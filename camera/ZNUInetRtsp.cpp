// RTSP/1.0 session control on the client record (OPTIONS, DESCRIBE with the media lines of the
// session description, SETUP per track, PLAY, TEARDOWN) and the URL probes.

#include <algorithm>

#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "core/ZNUSocket.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"

using namespace winsock;

namespace {

// Runs RTSP commands on a PInet record and probes whether a URL answers. RTSPCommand is the core:
// RtspOpenRequest has CreateHeaderRTSP build the text into req, RtspSendRequest sends it,
// RtspQueryInfo fetches the status, and a 401 can lead to one more try with credentials.
// ParseRTSPHead stores what the answers tell, such as content base, channels and session value, on
// the record from which later requests are built, so DESCRIBE has to come before SETUP and SETUP
// before PLAY. The probes open a session and a connection of their own and close both before they
// return.
constexpr int32_t kMaxChannels = 64;  // media lines taken from one session description

// A null pointer becomes an empty string; constructing std::string from null would be undefined.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Finds characters that would split a request line or start a new one. Callers refuse such text
// instead of escaping it.
bool HasBadChar(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t') return true;
  return false;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && vcl::SameText(s.substr(0, prefix.size()), prefix);
}

// The number at the start of s (digits only); 0 when there is none or it is too long.
int32_t LeadingNumber(std::string_view s) {
  int64_t v = 0;
  std::size_t i = 0;
  // Reading stops after nine digits, so the largest result is 999999999 and the cast to 32 bits
  // cannot overflow.
  for (; i < s.size() && i < 9 && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return i == 0 ? 0 : static_cast<int32_t>(v);
}

// The value after Key in a Transport header ("client_port=5000-5001": 5000).
int32_t TransportPort(const std::string& Transport, std::string_view Key) {
  const std::size_t at = Transport.find(Key);
  if (at == std::string::npos) return 0;
  // Key has to end in "=", so that the digits follow at once. Only the first port of a range is
  // read.
  return LeadingNumber(std::string_view(Transport).substr(at + Key.size()));
}

// The request URI of a track: its control, joined to the session's base.
std::string TrackURI(PInet Inet, const std::string& Control) {
  if (StartsNoCase(Control, "rtsp://")) return Control;
  if (!Inet->ContentBase.empty()) return Inet->ContentBase + Control;
  if (Control.empty() || Control == "*") return Inet->URL;
  // Control is not empty here, as the line above has returned in that case, so front() is valid. A
  // slash is added when neither side has one: live and track1 give live/track1.
  if (!Inet->URL.empty() && Inet->URL.back() != '/' && Control.front() != '/') return Inet->URL + "/" + Control;
  return Inet->URL + Control;
}

// The media lines of a session description: a channel per "m=" line, with the block's
// "a=control:" value.
void ReadMediaList(PInet Inet, std::string_view Sdp) {
  // The old list is given up first, so a description without media lines leaves no channels and no
  // current one.
  Inet->CurChannel = -1;
  Inet->ChannelCount = 0;
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < Sdp.size()) {
    std::size_t j = Sdp.find('\n', i);
    if (j == std::string_view::npos) j = Sdp.size();
    std::string_view line = Sdp.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = j + 1;
  }
  for (std::size_t k = 0; k < lines.size() && Inet->ChannelCount < kMaxChannels; ++k) {
    if (!lines[k].starts_with("m=")) continue;
    // Room grows by doubling, from 2 when the vector is empty. The vector can be longer than the
    // list, so ChannelCount and not size() tells how many entries the last description filled.
    if (Inet->ChannelCount >= static_cast<int32_t>(Inet->ChannelRTSP.size()))
      Inet->ChannelRTSP.resize(std::max<std::size_t>(2, Inet->ChannelRTSP.size() * 2));
    TZNXChannelRTSP ch;
    std::string_view media = lines[k].substr(2);
    // For m=video 0 RTP/AVP 96 this keeps video.
    ch.TypeMedia = std::string(media.substr(0, media.find(' ')));
    // The search stops at the next "m=" line, so a track without a control of its own does not
    // take over that of its neighbour. Control lines in front of the first "m=" line are not read.
    for (std::size_t b = k + 1; b < lines.size() && !lines[b].starts_with("m="); ++b) {
      if (lines[b].starts_with("a=control:")) {
        ch.Control = vcl::Trim(lines[b].substr(10));
        break;
      }
    }
    // The whole entry is replaced, so transport and ports from an earlier description do not
    // linger.
    Inet->ChannelRTSP[static_cast<std::size_t>(Inet->ChannelCount)] = ch;
    ++Inet->ChannelCount;
  }
}

// Without an Application object the program counts as still running.
bool Terminated() { return vcl::Application && vcl::Application->Terminated(); }

// The protocol of a URL is the given one, or none.
bool SchemeIs(const std::string& URL, std::string_view Scheme) {
  std::string protocol, host, path, user, password, port;
  ParseURL(URL, protocol, host, path, user, password, port);
  return protocol.empty() || vcl::SameText(protocol, Scheme);
}

}  // namespace

// ---- Answers ---------------------------------------------------------------------------------

void ZNUInet::ParseRTSPHead(PInet Inet, uint32_t& Status) {
  const std::string& answer = Inet->Header;
  std::string version;
  int32_t code = 0;
  // Stays 0 for an unreadable answer and for codes other than the four below, so a caller cannot
  // tell these from no answer.
  Status = 0;
  // A status counts when it comes with the version in use before this answer.
  if (ZNXParseStatusLine(answer, version, code) && version == Inet->VersionProtocol &&
      (code == 200 || code == 400 || code == 401 || code == 501))
    Status = static_cast<uint32_t>(code);
  // Has to follow the comparison above, which needs the old value. An answer in the other version
  // gives status 0, but the next request already uses that version. An unreadable status line
  // leads back to RTSP/1.0.
  Inet->VersionProtocol = version == "RTSP/1.1" ? "RTSP/1.1" : "RTSP/1.0";
  if (Status == 200) {
    std::string value;
    if (Inet->Query == "DESCRIBE") {
      ZNXHeaderValue(answer, "Content-Base", value);
      // Assigned even when the header is absent: value is then empty, and the base of an earlier
      // description does not survive.
      Inet->ContentBase = value;
      // The description is read from the same text as the head, behind its first empty line. The
      // offset may still point at a line end, which ReadMediaList sees as a line without meaning.
      std::size_t bodyStart = answer.find("\r\n\r\n");
      bodyStart = bodyStart == std::string::npos ? answer.find("\n\n") : bodyStart + 2;
      ReadMediaList(Inet, bodyStart == std::string::npos ? std::string_view() : std::string_view(answer).substr(bodyStart));
    } else if (Inet->Query == "SETUP") {
      if (ZNXHeaderValue(answer, "Session", value)) Inet->SessionNum = value;
      const int32_t c = Inet->CurChannel;
      // CurChannel must still be the channel the request was built for. When it is out of range,
      // the answer changes no channel.
      if (c >= 0 && c < Inet->ChannelCount && c < static_cast<int32_t>(Inet->ChannelRTSP.size()) &&
          ZNXHeaderValue(answer, "Transport", value)) {
        TZNXChannelRTSP& ch = Inet->ChannelRTSP[static_cast<std::size_t>(c)];
        const std::size_t rtp = value.find("RTP/");
        // RTP/AVP;unicast gives RTP/AVP. Without a semicolon, npos minus rtp is still more than
        // what is left, so substr takes the rest.
        ch.Transport = rtp == std::string::npos ? std::string() : value.substr(rtp, value.find(';', rtp) - rtp);
        // A key that the header lacks yields 0, which replaces the port stored so far.
        ch.ClientPort = TransportPort(value, "client_port=");
        ch.ServerPort = TransportPort(value, "server_port=");
      }
    } else if (Inet->Query == "PLAY") {
      if (ZNXHeaderValue(answer, "Session", value)) Inet->SessionNum = value;
    }
  }
  SaveHostProperty(Inet);
}

// ---- Requests --------------------------------------------------------------------------------

std::string CreateHeaderRTSP(PInet Inet) {
  if (!Inet) return {};
  const std::string& verb = Inet->Query;
  std::string uri;
  if (verb == "OPTIONS" || verb == "DESCRIBE") {
    uri = Inet->URL;
  } else if (verb == "SETUP") {
    const int32_t c = Inet->CurChannel;
    uri = c >= 0 && c < static_cast<int32_t>(Inet->ChannelRTSP.size())
              ? TrackURI(Inet, Inet->ChannelRTSP[static_cast<std::size_t>(c)].Control)
              : TrackURI(Inet, "");
  } else {
    // PLAY, TEARDOWN and verbs not named above address the session as a whole, not one track.
    uri = Inet->ContentBase.empty() ? Inet->URL : Inet->ContentBase;
  }
  const std::string agent = "User-Agent: " + (Inet->Agent.empty() ? std::string("ZENTRIO") : Inet->Agent) + "\r\n";
  std::string h = verb + " " + uri + " " + Inet->VersionProtocol + "\r\n";
  h += NextSeq(Inet) + "\r\n";
  if (verb == "OPTIONS") {
    h += agent;
  } else if (verb == "DESCRIBE") {
    h += "Accept: application/sdp\r\n" + agent;
  } else if (verb == "SETUP") {
    const int32_t c = Inet->CurChannel;
    const int32_t p = c >= 0 && c < static_cast<int32_t>(Inet->ChannelRTSP.size())
                          ? Inet->ChannelRTSP[static_cast<std::size_t>(c)].ClientPort
                          : 0;
    // RTP takes the first port and RTCP the one above it: ClientPort 5000 is announced as
    // 5000-5001.
    h += "Transport: RTP/AVP;unicast;client_port=" + vcl::IntToStr(p) + "-" + vcl::IntToStr(p + 1) + "\r\n" + agent;
  } else if (verb == "PLAY") {
    Inet->FileName = uri;
    h += "Session: " + Inet->SessionNum + "\r\nRange: npt=0.000-\r\n" + agent;
  } else if (verb == "TEARDOWN") {
    h += "Session: " + Inet->SessionNum + "\r\nRange: npt=0.000-\r\n" + agent;
  }
  // Once the camera has asked for credentials, every request carries them.
  if (Inet->isAuthorize && !Inet->AuthInfo.UserName.empty() && Inet->AuthInfo.TypeAuth != znxttaUnknow) {
    // Verb and URI must be the same as in the request line, because a Digest response is computed
    // over both.
    const std::string line = ZNUInet::AuthorizationLine(Inet, verb, uri);
    if (!line.empty()) h += line + "\r\n";
  }
  // The empty line closes the head; without it the camera would go on waiting for headers.
  h += "\r\n";
  return h;
}

PInet RtspInternetConnect(PInet Inet, const char* Host, uint16_t Port, const char* Path, const char* User,
                          const char* Password) {
  if (!Inet) return nullptr;
  const std::string path = Text(Path);
  // The path reaches the request line through URL, so it is checked before the record is changed.
  if (HasBadChar(path)) return nullptr;
  // The credentials go to the connection, never into the URL (it is written in every request).
  Inet->URL = "rtsp://" + Text(Host);
  if (Port != 0) Inet->URL.append(1, ':').append(vcl::IntToStr(Port));
  Inet->URL += path;
  return InternetConnect(Inet, Host, Port, User, Password, INTERNET_SERVICE_RTSP, 0, 0);
}

// Prepares the record and the request text but sends nothing. The parameters behind the verb are
// ignored.
PInet RtspOpenRequest(PInet Inet, const char* lpszVerb, const char*, const char*, const void*, uint32_t, uint32_t) {
  if (!Inet) return nullptr;
  const std::string verb = Text(lpszVerb);
  if (verb.empty() || HasBadChar(verb)) return nullptr;
  Inet->Query = verb;
  Inet->Params.clear();
  Inet->Header.clear();
  const std::size_t colon = Inet->ReceiverHost.find(':');
  if (colon != std::string::npos) {
    int32_t n = 0;
    // cam:8554 gives port 8554 and, after the cut below, host cam. Text that is no number from 1
    // to 65535 gives 554, the default port of RTSP.
    const bool number = vcl::TryStrToInt(Inet->ReceiverHost.substr(colon + 1), n) && n > 0 && n <= 65535;
    Inet->ReceiverPort = number ? static_cast<uint16_t>(n) : 554;
    Inet->ReceiverHost.erase(colon);
  }
  // Has to come before CreateHeaderRTSP, which reads the record to build the request.
  LoadHostProperty(Inet);
  Inet->req = CreateHeaderRTSP(Inet);
  // RTSPCommand and SendRTSPClosingCmd close the request only from step 3 on, so this marks it as
  // open.
  Inet->StepConnect = 3;
  return Inet;
}

bool RtspSendRequest(PInet Inet, const void*, uint32_t) { return Inet && SendRequest(Inet, Inet->req); }

bool RtspQueryInfo(PInet Inet, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength) {
  Status = 0;
  // Status is already 0 here, so a lost socket or a fourth redirect looks like a missing answer.
  if (!Inet || Inet->Socket == -1 || Inet->RedirectCount > 3) return false;
  return QueryInfo(Inet, dwInfoLevel, Status, BufferLength);
}

uint32_t RTSPCommand(PInet Inet, const char* Verb) {
  if (!Inet) return 0;
  uint32_t status = 0;
  for (;;) {
    status = 0;
    // Each pass builds the request anew, so the second one can carry an Authorization line that
    // was not possible before the challenge.
    if (RtspOpenRequest(Inet, Verb, nullptr, nullptr, nullptr, 0, 0) && RtspSendRequest(Inet, nullptr, 0)) {
      uint32_t length = 0;
      RtspQueryInfo(Inet, 0, status, length);
    }
    if (status == 401) {
      ZNUInet::AnalyseChallenge(Inet);
      Inet->isAuthorize = true;
      SaveHostProperty(Inet);
      // Counting from 0, the first 401 gives 1 and allows another pass; the second gives 2 and
      // ends the loop.
      ++Inet->AuthInfo.TryCount;
    }
    PInet request = Inet;
    // Closes this request before another pass opens the next. Inet is read again below, so the
    // call must leave the record itself alive.
    if (Inet->StepConnect >= 3) InternetCloseHandle(request);
    // The challenge is answered once with the session's credentials; a second refusal stands.
    if (status != 401 || Inet->AuthInfo.TryCount >= 2 || Inet->AuthInfo.UserName.empty() ||
        Inet->AuthInfo.TypeAuth == znxttaUnknow || ZNUInet::Aborted(Inet))
      break;
  }
  // Only success resets the count. After a refusal it stays, and a 401 to a later command ends
  // that command without a second try.
  if (status == 200) Inet->AuthInfo.TryCount = 0;
  return status;
}

bool SendRTSPCmd(PInet Inet, const char* Verb) { return RTSPCommand(Inet, Verb) == 200; }

namespace {

// Sends Text whole on the connection the session has, by Deadline. The first try is made also
// when the session is aborted; a full send buffer is waited for only while it is not.
bool SendOnConnection(PInet Inet, const std::string& Text, int64_t Deadline) {
  std::size_t sent = 0;
  while (sent < Text.size()) {
    const int32_t n = ZNXSend(Inet->Socket, Text.data() + sent, static_cast<int32_t>(Text.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A full send buffer leads to the wait below, as does a return of 0; any other socket error
    // ends the attempt.
    if (n == -1 && ZNXSocketError() != WSAEWOULDBLOCK) return false;
    const int64_t left = Deadline - ZNUInet::Now();
    if (left <= 0 || ZNUInet::Aborted(Inet)) return false;
    // Waits at most 100 ms at a time, so that an abort is noticed long before a distant deadline.
    ZNUInet::WaitSocket(Inet->Socket, true, std::min<int64_t>(left, 100));
  }
  // On success ErrCode holds the number of bytes sent, not an error code.
  Inet->ErrCode = static_cast<int32_t>(sent);
  Inet->LastUpdate = ZNUInet::Now();
  Inet->BodyDone = false;
  return true;
}

}  // namespace

// Unlike RTSPCommand it sends on the existing socket only, makes a single attempt and does not
// answer a challenge, so that closing a session stays short.
bool SendRTSPClosingCmd(PInet Inet, const char* Verb, int64_t AnswerMs) {
  if (!Inet || Inet->Socket == -1) return false;
  bool result = false;
  if (RtspOpenRequest(Inet, Verb, nullptr, nullptr, nullptr, 0, 0)) {
    // One deadline covers both directions: with AnswerMs at 500 and 120 ms spent on sending, 380
    // ms remain for the answer. A negative AnswerMs counts as 0.
    const int64_t deadline = ZNUInet::Now() + std::max<int64_t>(AnswerMs, 0);
    if (SendOnConnection(Inet, Inet->req, deadline)) {
      // The answer within what is left of AnswerMs (the session's own window comes back after);
      // a connection the camera closed is not opened again for it.
      const int64_t waitRecv = Inet->WaitRecv;
      Inet->WaitRecv = std::max<int64_t>(deadline - ZNUInet::Now(), 0);
      Inet->IsReused = false;
      uint32_t status = 0, length = 0;
      QueryInfo(Inet, 0, status, length);
      Inet->WaitRecv = waitRecv;
      // A 401 counts too, as it shows that the camera received the command and answered it.
      result = status == 200 || status == 401;
    }
  }
  PInet request = Inet;
  if (Inet->StepConnect >= 3) InternetCloseHandle(request);
  return result;
}

// ---- Probes ----------------------------------------------------------------------------------

namespace {

// Opens the probe's session for URL when it has the scheme and a host: the host, path and port
// are taken from URL (DefaultPort when it names none and Port is 0); nullptr otherwise.
PInet OpenProbeSession(const std::string& Agent, const std::string& URL, const char* Scheme, uint16_t DefaultPort,
                       uint16_t Port, TZNTimeOut TimeOut, std::string& Host, std::string& Path, uint16_t& HostPort) {
  // These checks come before InternetOpen, so a URL that is turned down leaves no session to
  // close.
  if (URL.empty() || !SchemeIs(URL, Scheme)) return nullptr;
  ParseURL2(URL, Host, Path, HostPort, Port != 0 ? Port : DefaultPort);
  if (Host.empty() || Terminated()) return nullptr;
  PInet session = InternetOpen(Agent.c_str(), 0, nullptr, nullptr, 0);
  if (session) SetInetTimeOut(session, TimeOut);
  return session;
}

// The HTTP request of a probe on a new connection of Session; Connect is set when connected.
PInet OpenProbeRequest(PInet Session, const std::string& Host, uint16_t HostPort, const std::string& Path,
                       const char* Verb, const std::string& UserName, const std::string& Password, PInet& Connect) {
  Connect = Terminated() ? nullptr
                         : InternetConnect(Session, Host.c_str(), HostPort, UserName.c_str(), Password.c_str(),
                                           INTERNET_SERVICE_HTTP, 0, 0);
  // Connect can be set although the result is nullptr, so the caller has to close it separately.
  return Connect && !Terminated()
             ? HttpOpenRequest(Connect, Verb, Path.c_str(), nullptr, nullptr, nullptr, 0x4400000, 0)
             : nullptr;
}

// Hands the caller's abort flag to a probe's session for its life, and gives the session its own
// flag back before the session is closed (the session frees its own).
class TProbeAbort {
 public:
  TProbeAbort(PInet Session, std::atomic<bool>* Abort) : FSession(Session) {
    // Without a flag from the caller nothing is swapped; FOwn stays null and the destructor leaves
    // the session alone.
    if (FSession != nullptr && Abort != nullptr) {
      FOwn = FSession->Abort;
      FSession->Abort = Abort;
    }
  }
  // A copy would put the flag back a second time, perhaps into a session that is already closed.
  TProbeAbort(const TProbeAbort&) = delete;
  TProbeAbort& operator=(const TProbeAbort&) = delete;
  ~TProbeAbort() {
    if (FOwn != nullptr) FSession->Abort = FOwn;
  }
  // Asks the session, which holds the caller's flag while this object lives, or its own when none
  // was given.
  bool Aborted() const { return FSession != nullptr && ZNUInet::Aborted(FSession); }

 private:
  PInet FSession;
  std::atomic<bool>* FOwn = nullptr;
};

}  // namespace

bool CheckHTTP_URL(const std::string& Agent, const std::string& URL, const std::string& UserName,
                   const std::string& Password, TZNTimeOut TimeOut, uint16_t Port) {
  std::string host, path;
  uint16_t port = 0;
  PInet session = OpenProbeSession(Agent, URL, "http://", 80, Port, TimeOut, host, path, port);
  if (!session) return false;
  bool result = false;
  PInet connect = nullptr;
  PInet request = OpenProbeRequest(session, host, port, path, "GET", UserName, Password, connect);
  if (request && !Terminated() && HttpSendRequest(request, nullptr, 0, nullptr, 0) && !Terminated()) {
    uint32_t status = 0, length = 0;
    HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE_NUMBER, status, length);
    if (status == 401 || status == 407) {
      // 401 comes from the server and 407 from a proxy, so the credentials go into the matching
      // pair of options before the same request is sent again.
      const bool server = status == 401;
      InternetSetOption(request, server ? INTERNET_OPTION_USERNAME : INTERNET_OPTION_PROXY_USERNAME, UserName.c_str(),
                        static_cast<uint32_t>(UserName.size()));
      InternetSetOption(request, server ? INTERNET_OPTION_PASSWORD : INTERNET_OPTION_PROXY_PASSWORD, Password.c_str(),
                        static_cast<uint32_t>(Password.size()));
      // The result is that of the second send; its status code is not read.
      result = !Terminated() && HttpSendRequest(request, nullptr, 0, nullptr, 0);
    } else {
      result = true;
    }
  }
  if (request) InternetCloseHandle(request);
  if (connect) InternetCloseHandle(connect);
  InternetCloseHandle(session);
  return result;
}

bool CheckRTSP_URL(const std::string& Agent, const std::string& URL, const std::string& UserName,
                   const std::string& Password, TZNTimeOut TimeOut, uint16_t Port, std::atomic<bool>* Abort) {
  std::string host, path;
  uint16_t port = 0;
  PInet session = OpenProbeSession(Agent, URL, "rtsp://", 554, Port, TimeOut, host, path, port);
  if (!session) return false;
  bool result = false;
  PInet connect = nullptr;
  {
    // The block around this object ends before the session is closed. Otherwise the session would
    // still hold the caller's flag when it frees its own.
    TProbeAbort abort(session, Abort);
    const auto stop = [&] { return Terminated() || abort.Aborted(); };
    connect = stop() ? nullptr
                     : RtspInternetConnect(session, host.c_str(), port, path.c_str(), UserName.c_str(),
                                           Password.c_str());
    // A camera that asks for other credentials than these is still an RTSP camera at this URL.
    const auto answered = [&](const char* Verb) {
      const uint32_t status = RTSPCommand(connect, Verb);
      return status == 200 || status == 401;
    };
    // Both commands must be answered, in this order; when OPTIONS gets no answer, DESCRIBE is not
    // sent.
    if (connect && !stop() && answered("OPTIONS") && !stop()) result = answered("DESCRIBE");
    if (connect) InternetCloseHandle(connect);
    // An abort during the last command also voids the result, so a probe that was stopped reports
    // no camera.
    result = result && !abort.Aborted();
  }
  InternetCloseHandle(session);
  return result;
}

bool CheckConnect(const std::string& Agent, const std::string& URL, const std::string& UserName,
                  const std::string& Password, TZNTimeOut TimeOut, uint16_t Port, std::atomic<bool>* Abort) {
  std::string host, path;
  uint16_t port = 0;
  PInet session = OpenProbeSession(Agent, URL, "http://", 80, Port, TimeOut, host, path, port);
  if (!session) return false;
  bool result = false;
  PInet connect = nullptr;
  PInet request = nullptr;
  {
    TProbeAbort abort(session, Abort);
    if (!abort.Aborted()) request = OpenProbeRequest(session, host, port, path, "HEAD", UserName, Password, connect);
    if (request && !Terminated() && !abort.Aborted() && HttpSendRequest(request, nullptr, 0, nullptr, 0)) {
      // A request that could be sent is enough. The status is fetched afterwards but does not
      // change the result.
      result = true;
      uint32_t status = 0, length = 0;
      if (!Terminated() && !abort.Aborted()) HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE_NUMBER, status, length);
    }
    if (request) InternetCloseHandle(request);
    if (connect) InternetCloseHandle(connect);
    // Must stay inside the block: behind it the session has its own flag again and the caller's
    // abort would go unseen.
    result = result && !abort.Aborted();
  }
  InternetCloseHandle(session);
  return result;
}
