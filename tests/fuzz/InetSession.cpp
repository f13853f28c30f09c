// Fuzzes the HTTP/RTSP client's reading loop through a memory transport: the head read over
// pieces cut anywhere, the body framing (length, chunks, the peer's close) as the reads of
// InternetReadFile deliver it, redirects and authentication retries on further connections, the
// proxy's CONNECT answer, and the RTSP answers (session description with its media lines, the
// Session and Transport values of SETUP and PLAY) both through the exchange of a whole session and
// on a record alone. The first byte picks the case and its options, the second the piece size;
// the rest is the script: the answer of each connection (with bit 3, of each request), separated
// by "\n|NEXT|\n".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/ZNUInet.h"
#include "support/MemoryTransport.h"

namespace {

using inet_memory::TMemoryTransport;

const char kSeparator[] = "\n|NEXT|\n";

void CloseAll(PInet& Session) {
  // Request, connection, session.
  for (int i = 0; i < 4 && Session; ++i) {
    const int32_t step = Session->StepConnect;
    InternetCloseHandle(Session);
    if (step <= 1) break;
  }
}

void Http(uint8_t Options, TMemoryTransport& T, size_t Served) {
  const bool viaProxy = Options & 0x10;
  PInet s = InternetOpen("fuzz", 0, viaProxy ? "proxy:3128" : nullptr, nullptr, 0);
  if (!s) __builtin_trap();
  s->Transport = &T;
  if (viaProxy) {
    s->ProxyInfo.UserName = "pu";
    s->ProxyInfo.Password = "pp";
  }
  const bool credentials = Options & 0x20;
  if (!InternetConnect(s, "cam", 8080, credentials ? "user" : nullptr, credentials ? "pass" : nullptr,
                       INTERNET_SERVICE_HTTP, 0, 0)) {
    CloseAll(s);
    return;
  }
  const char* verb = (Options & 0x40) ? "HEAD" : "GET";
  if (HttpOpenRequest(s, verb, "/cgi/a.cgi?x=1", nullptr, nullptr, nullptr, 0, 0) && HttpSendRequest(s, nullptr, 0, nullptr, 0)) {
    uint32_t status = 0, length = 0;
    if (HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, status, length)) {
      const uint32_t size = 1 + (Options & 0x80 ? 7u : 4096u);
      std::vector<uint8_t> buf(size);
      uint64_t delivered = 0;
      bool ended = false;
      for (int reads = 0;; ++reads) {
        uint32_t n = 0;
        const bool ok = InternetReadFile(s, buf.data(), size, n);
        if (n > size) __builtin_trap();
        if (!ok) break;
        delivered += n;
        if (n == 0) {
          // The end is reported again, and stays the end.
          if (!InternetReadFile(s, buf.data(), size, n) || n != 0) __builtin_trap();
          ended = true;
          break;
        }
        // Every read that gives bytes takes them from the answers: no loop without progress.
        if (reads > 100000) __builtin_trap();
      }
      if (delivered > T.Served() || delivered > Served) __builtin_trap();
      if (ended && !s->HeadOnly && s->HasLength && !s->Chunked && delivered != s->ContentLength) __builtin_trap();
    }
  }
  CloseAll(s);
}

void Rtsp(uint8_t Options, TMemoryTransport& T) {
  PInet s = InternetOpen("fuzz", 0, nullptr, nullptr, 0);
  if (!s) __builtin_trap();
  s->Transport = &T;
  const bool credentials = Options & 0x20;
  if (!RtspInternetConnect(s, "cam", 554, "/live/ch0", credentials ? "user" : nullptr, credentials ? "pass" : nullptr)) {
    CloseAll(s);
    return;
  }
  SendRTSPCmd(s, "OPTIONS");
  if (SendRTSPCmd(s, "DESCRIBE")) {
    if (s->ChannelCount < 0 || s->ChannelCount > 64 || s->ChannelCount > static_cast<int32_t>(s->ChannelRTSP.size()))
      __builtin_trap();
    for (int32_t c = 0; c < s->ChannelCount && c < 4; ++c) {
      s->CurChannel = c;
      SendRTSPCmd(s, "SETUP");
    }
    SendRTSPCmd(s, "PLAY");
    SendRTSPCmd(s, "TEARDOWN");
  }
  CloseAll(s);
}

// One answer applied to a record as the client applies it after the verb's request.
void RtspRecord(uint8_t Options, const std::string& Answer) {
  static const char* const kVerbs[] = {"DESCRIBE", "SETUP", "PLAY", "OPTIONS"};
  TInet r;
  r.Protocol = zncpRTSP;
  r.OriginHost = "fuzz.rtsp";
  r.URL = "rtsp://cam/live";
  r.VersionProtocol = Options & 0x40 ? "RTSP/1.1" : "RTSP/1.0";
  r.Query = kVerbs[(Options >> 4) & 3];
  r.ChannelRTSP.resize(2);
  r.ChannelCount = (Options & 0x80) ? 2 : 0;
  r.CurChannel = (Options & 0x80) ? 1 : -1;
  r.Header = Answer;
  uint32_t status = 0;
  ZNUInet::ParseRTSPHead(&r, status);
  if (r.ChannelCount < 0 || r.ChannelCount > static_cast<int32_t>(r.ChannelRTSP.size())) __builtin_trap();
  // The next requests are made from what the answer gave.
  for (const char* verb : {"SETUP", "PLAY", "TEARDOWN"}) {
    r.Query = verb;
    r.CurChannel = r.ChannelCount - 1;
    CreateHeaderRTSP(&r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const size_t piece = data[1] % 4 == 0 ? 0 : data[1] % 97;
  const std::string script(reinterpret_cast<const char*>(data + 2), size - 2);
  if ((options & 3) == 2) {
    RtspRecord(options, script);
    return 0;
  }
  TMemoryTransport t(inet_memory::SplitScript(script, kSeparator), piece);
  t.SetCloseAtEnd(!(options & 4));
  t.SetAnswerPerRequest(options & 8);
  if ((options & 3) == 1)
    Rtsp(options, t);
  else
    Http(options, t, script.size());
  return 0;
}
