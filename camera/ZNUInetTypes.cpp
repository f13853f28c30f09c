/*
 * Copies one of four fixed rows of time-outs and retry counts into a session record, and numbers
 * its RTSP requests. Both functions write straight into the caller's record.
 */
#include "camera/ZNUInetTypes.h"

#include "platform/vcl/SysUtils.h"

int32_t glZNInetMaxConnect = 8;
std::atomic<TZNInetTransport*> glZNInetTransport{nullptr};

namespace {

struct TPreset {
  int32_t OpenConnect, TryRead, AddConnect, ConnectTimeOut, ConnectTry, WaitRecv, WaitSend, SleepTime, ReadTry;
};

// The ordinal of TZNTimeOut is the row index, so the rows must keep the order of the enum.
constexpr TPreset kPresets[4] = {
    {6, 2, 1, 2000, 2, 500, 500, 50, 4},      // zntShort
    {4, 2, 1, 3000, 2, 1500, 1000, 300, 2},   // zntMedium
    {4, 8, 1, 3000, 2, 1500, 1500, 50, 5},    // zntLong
    {2, 12, 1, 8000, 4, 4000, 4000, 50, 10},  // zntHuge
};

}  // namespace

void SetInetTimeOut(PInet Inet, TZNTimeOut TimeOut) {
  if (!Inet || static_cast<unsigned>(TimeOut) > 3) return;
  const TPreset& p = kPresets[TimeOut];
  Inet->cOPEN_CONNECT = p.OpenConnect;
  Inet->cTRY_READ = p.TryRead;
  Inet->cADD_CONNECT = p.AddConnect;
  Inet->cZNINET_CONNECT_TIMEOUT = p.ConnectTimeOut;
  Inet->cZNINET_CONNECT_TRY = p.ConnectTry;
  Inet->cZNINET_WAIT_RECV = p.WaitRecv;
  Inet->cZNINET_WAIT_SEND = p.WaitSend;
  Inet->cZNINET_SLEEP_TIME = p.SleepTime;
  Inet->cZNINET_READ_TRY = p.ReadTry;
  // The working values start equal to the tunables: zntHuge gives 8000 and 4 tries.
  Inet->ConnectTimeOut = p.ConnectTimeOut;
  Inet->ConnectTry = static_cast<uint32_t>(p.ConnectTry);
  Inet->WaitSend = p.WaitSend;
  Inet->WaitRecv = p.WaitRecv;
}

std::string NextSeq(PInet Inet) {
  // Incremented before use, so a new record, with CSeq 0, yields "CSeq: 1".
  ++Inet->CSeq;
  return "CSeq: " + vcl::IntToStr(Inet->CSeq);
}
