/*
 * Carries camera settings between an in-memory model and a simulated camera over HTTP, so that
 * tests can check what was sent, what came back and on which thread. A write turns the model into
 * key and value pairs (FakeGroupFields) and then into a request URL (SetURL); a read fetches
 * /get.cgi, splits it into a map (ParseStore) and puts it into the model (Store). FakeGroupFields
 * and Store must therefore agree on every key they share. TFakeVendor registers the function table
 * that leads into this code and puts the former tables back when it goes. The switches in
 * FakeVendorOptions are shared by the whole process and steer failures and delays.
 */
#include "camera/CameraTestSupport.h"

#include <dirent.h>

#include <map>
#include <sstream>

#include "camera/ZNUInetUtils.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace camtest {

// ---------------------------------------------------------------------------------------------
// The camera

TFakeCamera::TFakeCamera()
    : vcl::TComponent(nullptr), FParameters(new TZNCameraParameters(this)), FUsers(new TZNCamUserCollection(this)) {}

// The vendor functions reach the model through GetParameters, so commands are stopped before the
// model and the user list are deleted. With the order reversed, a command still running could
// touch a deleted object.
TFakeCamera::~TFakeCamera() {
  StopCommands();
  delete FParameters;
  delete FUsers;
}

// Copies all fields under a single lock, so the result is one consistent state even while another
// thread calls Set. The getters must not be used in here: each takes FLock itself, and a
// std::mutex cannot be locked twice by the same thread.
TZNCamURLSettings TFakeCamera::GetURLSettings() {
  std::lock_guard<std::mutex> lock(FLock);
  TZNCamURLSettings s;
  s.CameraHost = FState.Host;
  s.CameraPort = FState.Port;
  s.RTSPPort = FState.RTSPPort;
  s.VideoResolution = FState.Resolution;
  s.CameraChannel = FState.Channel;
  s.FramePerSec = FState.FramePerSec;
  s.UserName = FState.User;
  s.UserPassword = FState.Password;
  return s;
}

template <class T>
void TFakeCamera::Twin(T TState::*Member, T Value) {
  // A call from another thread is only counted, and the value is stored all the same. The test
  // goes on and can check the counter at its end.
  if (!vcl::IsMainThread()) TwinsOffMainThread.fetch_add(1);
  Set(Member, std::move(Value));
}

// ---------------------------------------------------------------------------------------------
// The simulator

std::string RawGet(uint16_t Port, const std::string& Path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // With HTTP/1.0 and no keep-alive asked for, the server closes the connection after its reply.
    // That close is what ends the receive loop, so no Content-Length has to be parsed.
    const std::string request = "GET " + Path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    inet_test::TRawServer::Send(fd, request);
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The 5000 ms limit applies to each wait for data, not to the whole reply. After a timeout
      // the bytes received so far are still used.
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  // The body starts after the first blank line. For "HTTP/1.0 200 OK\r\n\r\nok" the blank line is
  // found at 15 and the body "ok" starts at 19. A failed connection, a reply without a blank line
  // and an empty body all give an empty string, so callers cannot tell them apart.
  const std::size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The authentication scheme goes to the simulator and is also kept in FAuth, because Targets needs
// it to judge the entries of the log.
TCameraSim::TCameraSim(const std::string& Auth, const std::string& User, const std::string& Password)
    : FPeer("camera_sim.py", {"--auth", Auth, "--user", User, "--password", Password}), FAuth(Auth) {}

std::vector<std::string> TCameraSim::Log() {
  std::vector<std::string> lines;
  std::istringstream in(RawGet(Port(), "/__log"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// Splits each log line at white space, so "3 GET /get.cgi ok" yields "/get.cgi". An entry marked
// "none" counts only if the simulator was started without authentication; under any other scheme
// it is a request that came without credentials. A line with fewer than four words leaves auth
// empty and is skipped.
std::vector<std::string> TCameraSim::Targets() {
  std::vector<std::string> out;
  for (const std::string& line : Log()) {
    std::istringstream ls(line);
    std::string n, method, target, auth;
    ls >> n >> method >> target >> auth;
    if (auth == "ok" || (FAuth == "none" && auth == "none")) out.push_back(target);
  }
  return out;
}

void TCameraSim::Reset() { RawGet(Port(), "/__reset"); }

// ---------------------------------------------------------------------------------------------
// The vendor interface of the tests

TFakeVendorOptions& FakeVendorOptions() {
  // Built at the first call and alive until the process ends, so threads that are still running
  // commands can read it at any time. FailingParam is a plain string without a lock: set it before
  // commands run.
  static TFakeVendorOptions options;
  return options;
}

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

std::string I(int64_t v) { return vcl::IntToStr(v); }
std::string B(bool v) { return v ? "1" : "0"; }

// Host and port are read from the camera at each call, so a change of either applies from the next
// request on.
std::string Base(IZNCamera* C) { return "http://" + GetHTTPHost(C->GetCameraHost(), C->GetCameraPort()); }

// Separators inside a part are not escaped, so a part must not contain Sep, or Split will cut it
// in two.
std::string Join(const std::vector<std::string>& Parts, char Sep) {
  std::string s;
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    if (i) s += Sep;
    s += Parts[i];
  }
  return s;
}

std::vector<std::string> Split(const std::string& S, char Sep) {
  std::vector<std::string> out;
  // Empty text means an empty list, not a list with one empty part. This makes Split undo Join for
  // a list without entries.
  if (S.empty()) return out;
  std::string cur;
  for (char c : S) {
    if (c == Sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part has no separator after it and is added here. Empty parts are kept: "a,,b" gives
  // "a", "" and "b", and "a," gives "a" and "".
  out.push_back(cur);
  return out;
}

// The settings the simulator holds, from its "var k='v';" lines.
std::map<std::string, std::string> ParseStore(const std::string& Reply) {
  std::map<std::string, std::string> m;
  std::istringstream in(Reply);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("var ", 0) != 0) continue;
    const std::size_t eq = line.find("='");
    const std::size_t end = line.rfind("';");
    if (eq == std::string::npos || end == std::string::npos || end < eq) continue;
    m[line.substr(4, eq - 4)] = line.substr(eq + 2, end - eq - 2);
  }
  return m;
}

// Default is returned for a missing key and also for text that is not a number, so an unreadable
// value leaves the model as it was when the caller passes the present value.
int32_t Int(const std::map<std::string, std::string>& M, const std::string& K, int32_t Default) {
  auto it = M.find(K);
  return it == M.end() ? Default : vcl::StrToIntDef(it->second, Default);
}
// Goes through Int, so any number except 0 is true, while a word such as "yes" counts as
// unreadable and gives Default.
bool Bool(const std::map<std::string, std::string>& M, const std::string& K, bool Default) {
  return Int(M, K, Default ? 1 : 0) != 0;
}
// A key that is present with an empty value returns the empty string, not Default. That is how a
// cleared text, such as a password, gets back into the model.
std::string Str(const std::map<std::string, std::string>& M, const std::string& K, const std::string& Default) {
  auto it = M.find(K);
  return it == M.end() ? Default : it->second;
}

template <TZNCamPropertyGroup G>
std::string SetURL(IZNCamera* C, int32_t Index) {
  // The group is a template argument because the function type in the vendor table passes only the
  // camera and an index. Valid indexes run from 0 to FakeGroupParts(G) - 1; beyond that the URL is
  // empty.
  if (Index >= FakeGroupParts(G)) return {};
  const TFakeVendorOptions& o = FakeVendorOptions();
  std::string url = Base(C);
  // A refused write takes precedence over a delayed one when both options are set. All three forms
  // end in "g=", so the group, part and fields that follow are the same and the log shows what
  // would have been written.
  if (o.FailWrites.load())
    url += "/status.cgi?code=500&g=";
  else if (o.WriteDelayMs.load() > 0)
    url += "/slow.cgi?ms=" + I(o.WriteDelayMs.load()) + "&g=";
  else
    url += "/set.cgi?g=";
  url += I(G) + "&i=" + I(Index);
  // Values are encoded because an SSID or password may contain "&" or "=", which would otherwise
  // split the query. The keys are fixed plain names and need no encoding.
  for (const auto& [k, v] : FakeGroupFields(C, G, Index)) url += "&" + k + "=" + URLEncodeComponent(v);
  return url;
}

// Stores the simulator's values of one group into the model, with commands locked.
void Store(IZNCamera* C, TZNCamPropertyGroup G, const std::map<std::string, std::string>& M) {
  TZNCommandLockGuard lock(C);
  TZNCameraParameters* p = C->GetParameters();
  // Nearly every value below falls back to the one the model holds now, so a key that the
  // simulator does not hold leaves its property unchanged. A new property needs its key both here
  // and in FakeGroupFields.
  switch (G) {
    case zncpNetwork: {
      TZNCamNetworkProperties* n = p->GetNetwork();
      n->Init(Bool(M, "net_dyn", n->GetDynamicIP()), Str(M, "net_ip", n->GetIPAddr()),
              Str(M, "net_mask", n->GetSubnetMask()), Str(M, "net_gw", n->GetGateway()),
              Str(M, "net_dns", n->GetDNSServer()), Str(M, "net_port", n->GetHttpPort()));
      break;
    }
    case zncpDateTimeParameter: {
      TZNDateTimeParameter* d = p->GetDateTimeParameter();
      d->SetSyncWithPC(Bool(M, "dt_sync", d->GetSyncWithPC()));
      d->DoSetTimeZone(Int(M, "dt_tz", d->GetTimeZone()));
      d->DoSetNTPEnabled(Bool(M, "dt_ntp", d->GetNTPEnabled()));
      d->DoSetNTPServer(Str(M, "dt_ntps", d->GetNTPServer()));
      // The camera's time has no fallback, so it is set only if the simulator sent one. It is
      // stored together with the local time of this moment, which ties the two clocks to each
      // other.
      if (M.count("dt_now"))
        d->DoSetNowCam(TZNDateTimeParameter::SecondToTime(vcl::StrToInt64Def(M.at("dt_now"), 0)), vcl::Now());
      break;
    }
    case zncpWirelessLan: {
      TZNWirelessLan* w = p->GetWirelessLan();
      w->DoSetIsUsed(Bool(M, "wl_used", w->GetIsUsed()));
      // The network list is replaced as a whole, but only if a count was sent; without "wl_n" the
      // present list stays. A count of 0 empties it.
      if (M.count("wl_n")) {
        TZNWirelessNetworkCollection* list = w->GetNetworks();
        vcl::TUpdateScope<vcl::TCollection> update(list);
        list->Clear();
        const int32_t n = Int(M, "wl_n", 0);
        // The index is part of the key: network 0 reads "wl0_ssid", and the size of its second key
        // is "wl0_b1". The limits of 16 networks and 8 keys bound the loops whatever counts the
        // reply contains.
        for (int32_t i = 0; i < n && i < 16; ++i) {
          const std::string k = "wl" + I(i) + "_";
          auto* item = static_cast<TZNWirelessNetworkItem*>(list->Add());
          // The "mac" and "q" values are not among the fields FakeGroupFields sends, so a network
          // that was only written by the tests comes back with an empty address and a quality of
          // -1.
          item->Init(Str(M, k + "ssid", ""), static_cast<TZNWiFiEncryption>(Int(M, k + "enc", 0)),
                     static_cast<TZNWiFiNetworkType>(Int(M, k + "type", 0)), Str(M, k + "mac", ""),
                     Int(M, k + "q", -1));
          item->GetWEP()->Init(static_cast<TZNWiFiAuthenticationEncryption>(Int(M, k + "auth", 0)),
                               static_cast<TZNWiFiEncryptionKeyFormat>(Int(M, k + "fmt", 0)), Int(M, k + "tx", 1));
          item->GetWPA()->Init(Str(M, k + "psk", ""));
          item->GetWEP()->GetKeys()->Clear();
          const int32_t nk = Int(M, k + "nk", 0);
          for (int32_t j = 0; j < nk && j < 8; ++j)
            item->GetWEP()->GetKeys()->AddKey(Str(M, k + "k" + I(j), ""),
                                              static_cast<TZNWiFiEncryptionBits>(Int(M, k + "b" + I(j), 0)));
        }
      }
      // Stored after the list has been rebuilt, since the index refers to the networks now in it.
      w->DoSetCurrentConnectionIndex(Int(M, "wl_cur", w->GetCurrentConnectionIndex()));
      break;
    }
    case zncpADSL: {
      TZNADSL* a = p->GetADSL();
      a->Init(Bool(M, "ad_used", a->GetIsUsed()), Str(M, "ad_user", a->GetUser()), Str(M, "ad_pwd", a->GetPassword()));
      break;
    }
    case zncpMailService: {
      TZNMailService* m = p->GetMailService();
      m->Init(Str(M, "ms_sender", m->GetSender()), Str(M, "ms_srv", m->GetSMTPServer()),
              Str(M, "ms_port", m->GetSMTPPort()), Bool(M, "ms_rep", m->GetReportInternetIPbyMail()));
      TZNMailAuthentication* a = m->GetAuthentication();
      a->Init(Bool(M, "ms_auth", a->GetNeedAuthentication()), Str(M, "ms_user", a->GetSMTPUser()),
              Str(M, "ms_pwd", a->GetSMTPPassword()), static_cast<TZNTLS>(Int(M, "ms_tls", a->GetSMTPTLS())));
      // A separate count tells "no receivers" from "nothing known": "ms_nr" of 0 clears the list,
      // a missing "ms_nr" leaves it alone.
      if (M.count("ms_nr")) {
        TZNMailReceiverCollection* r = m->GetReceivers();
        vcl::TUpdateScope<vcl::TCollection> update(r);
        r->Clear();
        const std::vector<std::string> list = Split(Str(M, "ms_rcv", ""), '|');
        // Bounded by both the count and the entries present. With "ms_nr" 3 and "ms_rcv"
        // "one|two", two receivers are added.
        for (int32_t i = 0; i < Int(M, "ms_nr", 0) && i < static_cast<int32_t>(list.size()); ++i)
          r->AddReceiver(list[i]);
      }
      break;
    }
    case zncpFtpService: {
      TZNFtpService* f = p->GetFtpService();
      f->Init(Str(M, "fs_srv", f->GetServer()), Str(M, "fs_port", f->GetPort()), Str(M, "fs_user", f->GetUser()),
              Str(M, "fs_pwd", f->GetPassword()), Str(M, "fs_dir", f->GetUploadFolder()),
              static_cast<TZNFTPMode>(Int(M, "fs_mode", f->GetMode())), Int(M, "fs_int", f->GetUploadInterval()),
              Bool(M, "fs_up", f->GetUploadImageEnabled()));
      break;
    }
    case zncpAlarmService: {
      TZNAlarmService* a = p->GetAlarmService();
      // The group is written in three parts but read in one go, because the simulator's reply
      // holds the keys of all parts together. Parts not yet written keep their values through the
      // fallbacks.
      a->Init(Bool(M, "al_md", a->GetMotionDetectEnabled()), Int(M, "al_sens", a->GetMotionDetectSensitivity()),
              Bool(M, "al_ain", a->GetAlarmInputEnabled()),
              static_cast<TZNAlarmLevel>(Int(M, "al_trig", a->GetAlarmTriggerLevel())),
              Int(M, "al_tint", a->GetAlarmTriggerInterval()),
              static_cast<TZNXPicQuality>(Int(M, "al_q", a->GetSchedulerSnapPicQuality())),
              static_cast<TZNXSaveLocation>(Int(M, "al_loc", a->GetSchedulerSaveLocation())),
              static_cast<TZNAlarmLevel>(Int(M, "al_out", a->GetOutputLevel())), Bool(M, "al_io", a->GetIOLinkage()),
              Bool(M, "al_mail", a->GetSendMail()), Bool(M, "al_upl", a->GetUploadImageEnabled()),
              Int(M, "al_uint", a->GetUploadImageInterval()), Bool(M, "al_ring", a->GetRing()),
              Bool(M, "al_rec", a->GetAlarmRecord()), Int(M, "al_secs", a->GetRecordSec()),
              Bool(M, "al_sch", a->GetScheduler()));
      // A missing or short list changes only the entries it covers, and surplus entries are
      // ignored. An entry that is not a number becomes 0 in the schedule but -1 in the area data
      // below.
      const std::vector<std::string> sd = Split(Str(M, "al_sd", ""), ',');
      for (std::size_t i = 0; i < sd.size() && i < a->SchedulerData.size(); ++i)
        a->SchedulerData[i] = vcl::StrToIntDef(sd[i], 0);
      const std::vector<std::string> area = Split(Str(M, "al_area", ""), ',');
      for (std::size_t i = 0; i < area.size() && i < a->AreaData.size(); ++i)
        a->AreaData[i] = vcl::StrToIntDef(area[i], -1);
      break;
    }
    case zncpDecoder:
      p->GetDecoder()->Init(Int(M, "dc_rate", p->GetDecoder()->GetBitrate()));
      break;
    case zncpPTZSettings: {
      TZNPTZSettings* t = p->GetPTZSettings();
      t->InitMovement(Bool(M, "pt_center", t->GetCenterOnStart()), Int(M, "pt_pint", t->GetAutoPatrolInterval()),
                      static_cast<TZNPatrolType>(Int(M, "pt_ptype", t->GetAutoPatrolType())),
                      Int(M, "pt_ph", t->GetPatrolHoriz()), Int(M, "pt_pv", t->GetPatrolVert()),
                      Int(M, "pt_pr", t->GetPatrolRate()), Int(M, "pt_pu", t->GetPatrolUpRate()),
                      Int(M, "pt_pd", t->GetPatrolDownRate()), Int(M, "pt_pl", t->GetPatrolLeftRate()),
                      Int(M, "pt_prr", t->GetPatrolRightRate()));
      break;
    }
    case zncpPTZSettingsLed: {
      // The LED values live in the same settings object as the movement values but form a group of
      // their own. The separate Init calls let a read of one group leave the other's values alone.
      TZNPTZSettings* t = p->GetPTZSettings();
      t->InitLed(static_cast<TZNLedMode>(Int(M, "pt_led", t->GetLedMode())), Bool(M, "pt_autoled", t->GetAutoLed()));
      break;
    }
    case zncpParameters:
      p->SetID(Str(M, "dm_id", p->GetID()));
      p->SetVersion(Str(M, "dm_ver", p->GetVersion()));
      p->SetAliasFromAPI(Str(M, "alias", p->GetAlias()));
      p->DoSetUPnPtoMapPort(Bool(M, "upnp", p->GetUPnPtoMapPort()));
      break;
    default:
      break;
  }
}

template <TZNCamPropertyGroup G>
bool Get(IZNCamera* C, bool& Aborted) {
  // Aborted is cleared and not set again, so a failure shows only in the return value. The full
  // store is fetched even for one group, and Store picks out what belongs to G. Only an empty
  // reply counts as a failure; a reply without any known key succeeds and changes nothing.
  Aborted = false;
  const std::string reply = C->ExecuteStr(Base(C) + "/get.cgi");
  if (reply.empty()) return false;
  Store(C, G, ParseStore(reply));
  return true;
}

// A group without a reader gives a null pointer. The groups listed here are the same ones Prepare
// stores, so a new group has to be added in both places.
TZNCamAPIGetFunction GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return &Get<zncpDateTimeParameter>;
    case zncpNetwork: return &Get<zncpNetwork>;
    case zncpWirelessLan: return &Get<zncpWirelessLan>;
    case zncpADSL: return &Get<zncpADSL>;
    case zncpMailService: return &Get<zncpMailService>;
    case zncpFtpService: return &Get<zncpFtpService>;
    case zncpAlarmService: return &Get<zncpAlarmService>;
    case zncpDecoder: return &Get<zncpDecoder>;
    case zncpPTZSettings: return &Get<zncpPTZSettings>;
    case zncpPTZSettingsLed: return &Get<zncpPTZSettingsLed>;
    case zncpParameters: return &Get<zncpParameters>;
    default: return nullptr;
  }
}

// zncpParameters can be read but has no entry here: its writable values, the alias and the UPnP
// mapping, are sent one at a time through SetPropURL.
TZNCamAPIURLFunction GetSetURLFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return &SetURL<zncpDateTimeParameter>;
    case zncpNetwork: return &SetURL<zncpNetwork>;
    case zncpWirelessLan: return &SetURL<zncpWirelessLan>;
    case zncpADSL: return &SetURL<zncpADSL>;
    case zncpMailService: return &SetURL<zncpMailService>;
    case zncpFtpService: return &SetURL<zncpFtpService>;
    case zncpAlarmService: return &SetURL<zncpAlarmService>;
    case zncpDecoder: return &SetURL<zncpDecoder>;
    case zncpPTZSettings: return &SetURL<zncpPTZSettings>;
    case zncpPTZSettingsLed: return &SetURL<zncpPTZSettingsLed>;
    default: return nullptr;
  }
}

// Any property other than these two gives an empty URL. The value is sent as the text passed in;
// for "upnp" that must be a number such as 0 or 1, because Store reads it back through Bool and
// would keep the old setting for a word.
std::string SetPropURL(IZNCamera* C, TZNCamProperty Prop, const std::string& Value) {
  std::string key;
  if (Prop == zncp_dmAlias) key = "alias";
  else if (Prop == zncp_dmUPnPtoMapPort) key = "upnp";
  else return {};
  return Base(C) + "/set.cgi?g=" + I(zncpParameters) + "&" + key + "=" + URLEncodeComponent(Value);
}

bool CallMethod(IZNCamera* C, TZNCamMethod Method, const std::string& Param, std::string& Res) {
  // Checked before anything is sent, so this failure leaves no entry in the simulator's log and
  // cannot be mistaken for a refused request.
  if (Param == FakeVendorOptions().FailingParam) return false;
  const std::string reply =
      C->ExecuteStr(Base(C) + "/set.cgi?m=" + I(Method) + "&p=" + URLEncodeComponent(Param));
  // Res is set before success is judged, so a caller also gets the text of a reply that counts as
  // failed. Success needs a body of exactly "ok"; for other methods Res is left untouched.
  if (Method == zncm_dmLog) Res = reply;
  return reply == "ok";
}

// Reads all groups at once. The run is counted on entry, so aborted and failed runs are included
// in PrepareRuns.
bool Prepare(IZNCamera* C, std::atomic<bool>& Aborted) {
  FakeVendorOptions().PrepareRuns.fetch_add(1);
  const int32_t delay = FakeVendorOptions().PrepareDelayMs.load();
  if (delay > 0) {
    // Only the waiting time matters here, and the reply is dropped. The abort flag is passed along
    // so that an abort can end the wait, and it is checked afterwards so that no further request
    // follows.
    C->ExecuteStr(Base(C) + "/slow.cgi?ms=" + I(delay), &Aborted);
    if (Aborted.load()) return false;
  }
  const std::string reply = C->ExecuteStr(Base(C) + "/get.cgi", &Aborted);
  // Leaving here on an abort or an empty reply means the model has not been touched; from the next
  // step on, every group is stored.
  if (reply.empty() || Aborted.load()) return false;
  // The model belongs to the main thread: the values are stored there.
  const auto store = ParseStore(reply);
  // Synchronize returns only after the main thread has run the lambda, which is why it may capture
  // the local store by reference. The main thread must keep serving synchronized calls while a
  // preparation runs; if it just blocks waiting for this thread, both stand still.
  vcl::TThread::Synchronize(vcl::TThread::CurrentThread(), [&] {
    for (TZNCamPropertyGroup g : {zncpNetwork, zncpDateTimeParameter, zncpWirelessLan, zncpADSL, zncpMailService,
                                  zncpFtpService, zncpAlarmService, zncpDecoder, zncpPTZSettings,
                                  zncpPTZSettingsLed, zncpParameters})
      Store(C, g, store);
  });
  return true;
}

const TZNCamAPIInterface& FakeInterface() {
  // RegisterInterface is given the address of this table, so the table is static and stays valid
  // for as long as it may be registered. The same table serves every vendor type.
  static const TZNCamAPIInterface table = [] {
    TZNCamAPIInterface t;
    t.GetGetFunc = &GetGetFunc;
    t.GetSetURLFunc = &GetSetURLFunc;
    t.SetPropURL = &SetPropURL;
    t.CallMethod = &CallMethod;
    t.Prepare = &Prepare;
    return t;
  }();
  return table;
}

}  // namespace

// SetURL uses this as its limit, so the number must match the branches on Part in FakeGroupFields.
int32_t FakeGroupParts(TZNCamPropertyGroup Group) { return Group == zncpAlarmService ? 3 : 1; }

// The pairs appear in the URL in the order given here. Part matters only for the alarm group;
// other groups return all their fields whatever it is, and an unknown group returns none. The
// caller has to keep Part within FakeGroupParts.
std::vector<std::pair<std::string, std::string>> FakeGroupFields(IZNCamera* C, TZNCamPropertyGroup G,
                                                                 int32_t Part) {
  TZNCameraParameters* p = C->GetParameters();
  TFields f;
  switch (G) {
    case zncpNetwork: {
      TZNCamNetworkProperties* n = p->GetNetwork();
      f = {{"net_dyn", B(n->GetDynamicIP())}, {"net_ip", n->GetIPAddr()},   {"net_mask", n->GetSubnetMask()},
           {"net_gw", n->GetGateway()},       {"net_dns", n->GetDNSServer()}, {"net_port", n->GetHttpPort()}};
      break;
    }
    case zncpDateTimeParameter: {
      TZNDateTimeParameter* d = p->GetDateTimeParameter();
      f = {{"dt_sync", B(d->GetSyncWithPC())},
           {"dt_tz", I(d->GetTimeZone())},
           {"dt_ntp", B(d->GetNTPEnabled())},
           {"dt_ntps", d->GetNTPServer()},
           {"dt_now", I(TZNDateTimeParameter::ConvertDateTimeToSec(d->GetNowCamera()))}};
      break;
    }
    case zncpWirelessLan: {
      TZNWirelessLan* w = p->GetWirelessLan();
      f = {{"wl_used", B(w->GetIsUsed())}, {"wl_cur", I(w->GetCurrentConnectionIndex())},
           {"wl_n", I(w->GetNetworks()->Count())}};
      for (int i = 0; i < w->GetNetworks()->Count(); ++i) {
        TZNWirelessNetworkItem* item = w->GetNetworks()->GetItems(i);
        // Builds the same indexed keys that Store takes apart. The counts "wl_n" and "nk" must go
        // along with the items, as Store reads only as many as they announce.
        const std::string k = "wl" + I(i) + "_";
        f.push_back({k + "ssid", item->GetSSID()});
        f.push_back({k + "enc", I(item->GetEncryption())});
        f.push_back({k + "type", I(item->GetNetworkType())});
        f.push_back({k + "auth", I(item->GetWEP()->GetAuthentication())});
        f.push_back({k + "fmt", I(item->GetWEP()->GetKeyFormat())});
        f.push_back({k + "tx", I(item->GetWEP()->GetDefaultTXKey())});
        f.push_back({k + "psk", item->GetWPA()->GetShareKey()});
        TZNWEPKeyCollection* keys = item->GetWEP()->GetKeys();
        f.push_back({k + "nk", I(keys->Count())});
        for (int j = 0; j < keys->Count(); ++j) {
          f.push_back({k + "k" + I(j), keys->GetItems(j)->GetKey()});
          f.push_back({k + "b" + I(j), I(keys->GetItems(j)->GetKeyBits())});
        }
      }
      break;
    }
    case zncpADSL: {
      TZNADSL* a = p->GetADSL();
      f = {{"ad_used", B(a->GetIsUsed())}, {"ad_user", a->GetUser()}, {"ad_pwd", a->GetPassword()}};
      break;
    }
    case zncpMailService: {
      TZNMailService* m = p->GetMailService();
      TZNMailAuthentication* a = m->GetAuthentication();
      const std::vector<std::string> receivers = m->GetReceivers()->GetReceiverList();
      f = {{"ms_sender", m->GetSender()},
           {"ms_srv", m->GetSMTPServer()},
           {"ms_port", m->GetSMTPPort()},
           {"ms_rep", B(m->GetReportInternetIPbyMail())},
           {"ms_auth", B(a->GetNeedAuthentication())},
           {"ms_user", a->GetSMTPUser()},
           {"ms_pwd", a->GetSMTPPassword()},
           {"ms_tls", I(a->GetSMTPTLS())},
           {"ms_nr", I(static_cast<int64_t>(receivers.size()))},
           {"ms_rcv", Join(receivers, '|')}};
      break;
    }
    case zncpFtpService: {
      TZNFtpService* s = p->GetFtpService();
      f = {{"fs_srv", s->GetServer()},     {"fs_port", s->GetPort()},  {"fs_user", s->GetUser()},
           {"fs_pwd", s->GetPassword()},   {"fs_dir", s->GetUploadFolder()}, {"fs_mode", I(s->GetMode())},
           {"fs_up", B(s->GetUploadImageEnabled())}, {"fs_int", I(s->GetUploadInterval())}};
      break;
    }
    case zncpAlarmService: {
      TZNAlarmService* a = p->GetAlarmService();
      // Parts 0, 1 and 2 carry different keys, six each, so no value is sent twice. A new alarm
      // key belongs in exactly one of them.
      if (Part == 0) {
        f = {{"al_md", B(a->GetMotionDetectEnabled())}, {"al_sens", I(a->GetMotionDetectSensitivity())},
             {"al_ain", B(a->GetAlarmInputEnabled())},  {"al_trig", I(a->GetAlarmTriggerLevel())},
             {"al_tint", I(a->GetAlarmTriggerInterval())}, {"al_q", I(a->GetSchedulerSnapPicQuality())}};
      } else if (Part == 1) {
        f = {{"al_loc", I(a->GetSchedulerSaveLocation())}, {"al_out", I(a->GetOutputLevel())},
             {"al_io", B(a->GetIOLinkage())},             {"al_mail", B(a->GetSendMail())},
             {"al_upl", B(a->GetUploadImageEnabled())},   {"al_uint", I(a->GetUploadImageInterval())}};
      } else {
        // Each array travels as one value with commas, for example "1,0,5", and Split takes it
        // apart again in Store.
        std::vector<std::string> sd, area;
        for (int32_t v : a->SchedulerData) sd.push_back(I(v));
        for (int32_t v : a->AreaData) area.push_back(I(v));
        f = {{"al_ring", B(a->GetRing())},  {"al_rec", B(a->GetAlarmRecord())}, {"al_secs", I(a->GetRecordSec())},
             {"al_sch", B(a->GetScheduler())}, {"al_sd", Join(sd, ',')},        {"al_area", Join(area, ',')}};
      }
      break;
    }
    case zncpDecoder:
      f = {{"dc_rate", I(p->GetDecoder()->GetBitrate())}};
      break;
    case zncpPTZSettings: {
      TZNPTZSettings* t = p->GetPTZSettings();
      f = {{"pt_center", B(t->GetCenterOnStart())}, {"pt_pint", I(t->GetAutoPatrolInterval())},
           {"pt_ptype", I(t->GetAutoPatrolType())}, {"pt_ph", I(t->GetPatrolHoriz())},
           {"pt_pv", I(t->GetPatrolVert())},        {"pt_pr", I(t->GetPatrolRate())},
           {"pt_pu", I(t->GetPatrolUpRate())},      {"pt_pd", I(t->GetPatrolDownRate())},
           {"pt_pl", I(t->GetPatrolLeftRate())},    {"pt_prr", I(t->GetPatrolRightRate())}};
      break;
    }
    case zncpPTZSettingsLed: {
      TZNPTZSettings* t = p->GetPTZSettings();
      f = {{"pt_led", I(t->GetLedMode())}, {"pt_autoled", B(t->GetAutoLed())}};
      break;
    }
    default:
      break;
  }
  return f;
}

// Remembers the table that each of the 7 types had before, null included. The count must match the
// size of FPrevious. If two of these objects exist at once, the later one has to go first, or the
// tables put back will be the wrong ones.
TFakeVendor::TFakeVendor() {
  for (int t = 0; t < 7; ++t)
    FPrevious[t] = TZNIPCameraAPI::RegisterInterface(static_cast<TZNIPCamAPIType>(t), &FakeInterface());
}

TFakeVendor::~TFakeVendor() {
  for (int t = 0; t < 7; ++t) TZNIPCameraAPI::RegisterInterface(static_cast<TZNIPCamAPIType>(t), FPrevious[t]);
  // The options outlive this object, so delays, refusals and the run count are set back for the
  // next test. Read PrepareRuns before the object goes out of scope.
  TFakeVendorOptions& o = FakeVendorOptions();
  o.FailWrites = false;
  o.PrepareDelayMs = 0;
  o.WriteDelayMs = 0;
  o.PrepareRuns = 0;
}

// On Linux /proc/self/task holds one directory per thread, named by its number, so skipping names
// that start with a dot leaves out "." and "..". The calling thread is included, and 0 means the
// directory could not be opened. The number is a snapshot: threads may start or end while it is
// taken.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace camtest
