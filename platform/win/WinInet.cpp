/*
 * Offers a small set of internet calls on top of libcurl, which is loaded at run time and bound by
 * name. WinInetLoad fills the table of libcurl calls, and WinInetGetProcAddress then gives out the
 * functions kept private here. A session holds settings; opening a URL copies them into a request
 * with its own libcurl transfer. No thread runs in the background: the transfer advances only
 * while a caller is inside the opening or a reading call, through Drive. Handles are numbers
 * looked up in a locked map, and closing one sets a flag that a running transfer notices.
 */
#include "platform/win/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/Library.h"

namespace win {

namespace {

// libcurl's calls, bound by name.
struct TCurl {
  // The pointer types must match libcurl's prototypes, since Bind casts a plain address to them
  // unchecked.
  CURLcode (*global_init)(long);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  void (*easy_cleanup)(CURL*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The body kept ahead of the reader; the transfer pauses above it.
constexpr size_t kBufferCap = 64 * 1024;
// Longest wait between looks at the cancel flags.
constexpr int kPollMs = 50;

// Guards the load count, the module and the filling of gCurl. Where gHandleLock is needed too,
// this one is taken first.
std::mutex gLoadLock;
int gLoads = 0;
HMODULE gModule = nullptr;
TCurl gCurl{};
// Atomic, so that InternetOpenW and WinInetGetProcAddress can test it without taking gLoadLock.
std::atomic<bool> gBound{false};

struct TSession;

// Base of what a handle can stand for. Its virtual destructor makes the type polymorphic, which
// the dynamic casts that tell a session from a request rely on. Closed is atomic because one
// thread may close the handle while another is in a transfer.
struct THandle {
  virtual ~THandle() = default;
  std::atomic<bool> Closed{false};
};

struct TSession : THandle {
  std::string Agent;
  uint32_t AccessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string Proxy;
  std::string Bypass;
  // InternetOpenUrlW reads both time-outs once for each request, so a change affects requests
  // opened later, not those already open.
  std::atomic<uint32_t> ConnectTimeoutMs{60000};
  std::atomic<uint32_t> ReceiveTimeoutMs{30000};
};

struct TRequest : THandle {
  // The order matters: the transfer leaves the multi handle before either is cleaned up, and the
  // header list goes last because libcurl uses it without copying it. Members may still be null
  // when opening failed half-way.
  ~TRequest() override {
    if (Multi && Easy) gCurl.multi_remove_handle(Multi, Easy);
    if (Easy) gCurl.easy_cleanup(Easy);
    if (Multi) gCurl.multi_cleanup(Multi);
    if (Headers) gCurl.slist_free_all(Headers);
  }
  // Keeps the session object alive after its handle is closed, so its Closed flag can still be
  // read during a transfer.
  std::shared_ptr<TSession> Session;
  std::mutex Lock;  // one call at a time on the transfer
  CURL* Easy = nullptr;
  CURLM* Multi = nullptr;
  curl_slist* Headers = nullptr;
  std::string Body;      // received, not yet read
  // The unread bytes are those from BodyStart to the end of Body; the two being equal means
  // nothing waits for the reader.
  size_t BodyStart = 0;  // read up to here
  bool Paused = false;
  bool Done = false;
  CURLcode Result = CURLE_OK;
  char Error[CURL_ERROR_SIZE] = {};
};

std::mutex gHandleLock;
std::map<uintptr_t, std::shared_ptr<THandle>> gHandles;
// Counting starts at 1, so a null handle is never found.
uintptr_t gNextHandle = 1;

HINTERNET AddHandle(std::shared_ptr<THandle> h) {
  std::lock_guard<std::mutex> lock(gHandleLock);
  const uintptr_t id = gNextHandle++;
  gHandles[id] = std::move(h);
  return reinterpret_cast<HINTERNET>(id);
}

// The caller gets a share of the object, which therefore outlives a close made by another thread
// during the call. Null for an unknown or closed handle.
std::shared_ptr<THandle> GetHandle(HINTERNET h) {
  std::lock_guard<std::mutex> lock(gHandleLock);
  auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
  return it == gHandles.end() ? nullptr : it->second;
}

// Besides libcurl's own results this gets the CURLE_RECV_ERROR that Drive records when
// multi_perform fails, which comes out as a reset connection.
uint32_t MapError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_INTERNET_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_RESET;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// libcurl calls this from inside Drive. The cap is tested before the append, so the buffer can
// pass it by one chunk: with 65,535 bytes unread, a chunk of 16,384 is still taken and leaves
// 81,919. When it answers "pause", the chunk is not consumed, and libcurl delivers it again after
// the transfer resumes.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<TRequest*>(user);
  const size_t n = size * count;
  if (r->Body.size() - r->BodyStart >= kBufferCap) {
    r->Paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Bytes already read are dropped only when nothing unread follows them, so no data has to be
  // moved.
  if (r->BodyStart > 0 && r->BodyStart == r->Body.size()) {
    r->Body.clear();
    r->BodyStart = 0;
  }
  r->Body.append(data, n);
  return n;
}

// A result other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
// MapError turns into the cancelled error.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* r = static_cast<TRequest*>(user);
  return (r->Closed.load() || r->Session->Closed.load()) ? 1 : 0;
}

bool Cancelled(const TRequest& r) { return r.Closed.load() || r.Session->Closed.load(); }

// Runs the transfer until body bytes wait for the reader, or it has ended. False (error set) when
// it was cancelled.
bool Drive(TRequest& r) {
  // The caller holds r.Lock. With bytes already waiting the loop is skipped and the network left
  // alone. True does not mean success: a failed transfer also ends the loop, so callers look at
  // Result.
  while (!r.Done && r.Body.size() == r.BodyStart) {
    if (Cancelled(r)) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    if (r.Paused) {
      // Cleared before the call, because easy_pause may deliver the held chunk at once and OnBody
      // may then set the flag again.
      r.Paused = false;
      gCurl.easy_pause(r.Easy, CURLPAUSE_CONT);
    }
    int running = 0;
    if (gCurl.multi_perform(r.Multi, &running) != CURLM_OK) {
      // Recorded as an ended transfer, so callers meet this failure in Result like any other.
      r.Done = true;
      r.Result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = gCurl.multi_info_read(r.Multi, &queued))
      if (msg->msg == CURLMSG_DONE) {
        // The multi handle carries just this one transfer, so a "done" message can only be about
        // it.
        r.Done = true;
        r.Result = msg->data.result;
      }
    // Tested again before polling; otherwise bytes that have just arrived could wait up to kPollMs
    // for no reason.
    if (r.Done || r.Body.size() > r.BodyStart) break;
    int ready = 0;
    gCurl.multi_poll(r.Multi, nullptr, 0, kPollMs, &ready);
  }
  return true;
}

// F is deduced from the field passed in, so each address is cast to that field's own type. False
// for a missing name, which ends the chain of binds in WinInetLoad.
template <typename F>
bool Bind(F& target, const char* name) {
  target = reinterpret_cast<F>(GetProcAddress(gModule, name));
  return target != nullptr;
}

HINTERNET InternetOpenW(const char* Agent, uint32_t AccessType, const char* Proxy, const char* ProxyBypass,
                        uint32_t /*Flags*/) {
  if (!gBound.load()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (AccessType != INTERNET_OPEN_TYPE_PRECONFIG && AccessType != INTERNET_OPEN_TYPE_DIRECT &&
      AccessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<TSession>();
  s->Agent = Agent ? Agent : "";
  s->AccessType = AccessType;
  s->Proxy = Proxy ? Proxy : "";
  s->Bypass = ProxyBypass ? ProxyBypass : "";
  return AddHandle(std::move(s));
}

// Counts CR, LF and tab as control characters too, so a header line or URL holding one is refused.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Returns once the first body bytes have arrived or the transfer has ended, so it can block. An
// HTTP error status is no failure here: a 404 gives a handle, and HttpQueryInfoW tells the code.
// On each early return after the request is made, its destructor frees what was set up so far.
HINTERNET InternetOpenUrlW(HINTERNET Session, const char* Url, const char* Headers, int32_t HeadersLength,
                           uint32_t /*Flags*/, uintptr_t /*Context*/) {
  auto session = std::dynamic_pointer_cast<TSession>(GetHandle(Session));
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string url = Url ? Url : "";
  std::string scheme = url.substr(0, url.find("://"));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url.find("://") == std::string::npos || HasControl(url) || url.find(' ') != std::string::npos) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (scheme != "http" && scheme != "https") {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  auto r = std::make_shared<TRequest>();
  r->Session = session;
  r->Easy = gCurl.easy_init();
  r->Multi = gCurl.multi_init();
  if (!r->Easy || !r->Multi) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  // Extra header lines, CR LF between them.
  if (Headers) {
    // A negative length means that the text ends at its terminating zero.
    const std::string all = HeadersLength < 0 ? std::string(Headers) : std::string(Headers, static_cast<size_t>(HeadersLength));
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find("\r\n", pos);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(pos, end - pos);
      // For "A: 1\r\nB: 2" the first line ends at 4 and pos moves to 6; the second ends at the
      // size, 10, and pos becomes 12, which ends the loop.
      pos = end + 2;
      if (line.empty()) continue;
      // The split is at CR LF pairs only, so a lone CR or LF is still inside the line and would
      // break up the header block.
      if (HasControl(line)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      r->Headers = gCurl.slist_append(r->Headers, line.c_str());
    }
  }
  // Always from the server: no cached copy on the way.
  r->Headers = gCurl.slist_append(r->Headers, "Cache-Control: no-cache");
  r->Headers = gCurl.slist_append(r->Headers, "Pragma: no-cache");
  CURL* e = r->Easy;
  // libcurl copies string options such as this one, so the local text may go. The header list and
  // the error buffer are not copied and live in the request.
  gCurl.easy_setopt(e, CURLOPT_URL, url.c_str());
  gCurl.easy_setopt(e, CURLOPT_USERAGENT, session->Agent.c_str());
  gCurl.easy_setopt(e, CURLOPT_HTTPHEADER, r->Headers);
  gCurl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The scheme test above sees only the first address; this holds redirects to the same two
  // schemes.
  gCurl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  gCurl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  gCurl.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // With the next option, gives each request a connection of its own that is closed afterwards.
  gCurl.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  gCurl.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  gCurl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  gCurl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  // A plain pointer is enough: the request owns the transfer and removes it in its destructor, so
  // no callback outlives it.
  gCurl.easy_setopt(e, CURLOPT_WRITEDATA, r.get());
  gCurl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  gCurl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  gCurl.easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
  gCurl.easy_setopt(e, CURLOPT_ERRORBUFFER, r->Error);
  const uint32_t connectMs = session->ConnectTimeoutMs.load();
  const uint32_t receiveMs = session->ReceiveTimeoutMs.load();
  gCurl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  if (receiveMs > 0) {
    // Less than a byte a second for the receive time-out ends the transfer.
    gCurl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here, so the value is rounded up: 30000 gives 30, 1500 gives 2
    // and 1 gives 1. Rounding down would turn 1 into 0, which switches the check off.
    gCurl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((receiveMs + 999) / 1000));
  }
  // INTERNET_OPEN_TYPE_PRECONFIG takes neither branch, which leaves libcurl to the proxy settings
  // in the environment variables.
  if (session->AccessType == INTERNET_OPEN_TYPE_DIRECT) {
    gCurl.easy_setopt(e, CURLOPT_PROXY, "");
    gCurl.easy_setopt(e, CURLOPT_NOPROXY, "*");
  } else if (session->AccessType == INTERNET_OPEN_TYPE_PROXY) {
    gCurl.easy_setopt(e, CURLOPT_PROXY, session->Proxy.c_str());
    if (!session->Bypass.empty()) gCurl.easy_setopt(e, CURLOPT_NOPROXY, session->Bypass.c_str());
  }
  if (gCurl.multi_add_handle(r->Multi, e) != CURLM_OK) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(r->Lock);
  if (!Drive(*r)) return nullptr;
  // A transfer that has already failed gives no handle, even if some body bytes came. One that has
  // ended well does, and its bytes wait in Body.
  if (r->Done && r->Result != CURLE_OK) {
    SetLastError(MapError(r->Result));
    return nullptr;
  }
  return AddHandle(r);
}

// Gives the bytes at hand, often fewer than asked for, and blocks only when there are none. The
// end of the body is true with *Read at 0, so callers read on until they see that.
bool InternetReadFile(HINTERNET File, void* Buffer, uint32_t ToRead, uint32_t* Read) {
  if (Read) *Read = 0;
  auto h = GetHandle(File);
  auto r = std::dynamic_pointer_cast<TRequest>(h);
  if (!r) {
    SetLastError(h ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return false;
  }
  if (!Buffer || !Read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> lock(r->Lock);
  if (!Drive(*r)) return false;
  const size_t avail = r->Body.size() - r->BodyStart;
  if (avail > 0) {
    // With 100 bytes waiting and ToRead 40, BodyStart moves on by 40 and the next call gets the
    // other 60 without touching the network.
    const size_t n = std::min<size_t>(avail, ToRead);
    std::memcpy(Buffer, r->Body.data() + r->BodyStart, n);
    r->BodyStart += n;
    *Read = static_cast<uint32_t>(n);
    return true;
  }
  // With no bytes at hand, Drive answers true only for an ended transfer, so Result is final.
  // Bytes received before a failure are thus handed out first and the error follows.
  if (r->Result != CURLE_OK) {
    SetLastError(MapError(r->Result));
    return false;
  }
  return true;
}

bool InternetCloseHandle(HINTERNET Handle) {
  std::shared_ptr<THandle> h;
  {
    std::lock_guard<std::mutex> lock(gHandleLock);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(Handle));
    if (it == gHandles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Moved out of the map so that the last reference, and with it the libcurl clean-up, is let go
    // after gHandleLock is released.
    h = std::move(it->second);
    gHandles.erase(it);
  }
  // A call still working on the object holds its own reference and sees this flag in Drive or
  // OnProgress. Closing a session cancels the transfers of its requests in the same way, but their
  // handles stay in the map until closed themselves.
  h->Closed.store(true);
  return true;
}

bool InternetSetOptionW(HINTERNET Handle, uint32_t Option, const void* Buffer, uint32_t Length) {
  auto h = GetHandle(Handle);
  auto s = std::dynamic_pointer_cast<TSession>(h);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The option is checked before the handle's type, so an unknown option on a request reports the
  // option, not the handle.
  if (Option != INTERNET_OPTION_CONNECT_TIMEOUT && Option != INTERNET_OPTION_RECEIVE_TIMEOUT) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  if (!s) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return false;
  }
  if (!Buffer || Length < sizeof(uint32_t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint32_t ms = 0;
  // Copied bytewise, as the caller's buffer need not be aligned for a 32-bit integer.
  std::memcpy(&ms, Buffer, sizeof ms);
  (Option == INTERNET_OPTION_CONNECT_TIMEOUT ? s->ConnectTimeoutMs : s->ReceiveTimeoutMs).store(ms);
  return true;
}

bool HttpQueryInfoW(HINTERNET Request, uint32_t InfoLevel, void* Buffer, uint32_t* Length, uint32_t* /*Index*/) {
  auto h = GetHandle(Request);
  auto r = std::dynamic_pointer_cast<TRequest>(h);
  if (!r) {
    SetLastError(h ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return false;
  }
  // The low 16 bits choose the item, and the flag for a numeric answer lies above them. Only the
  // status code is offered.
  if ((InfoLevel & 0xffff) != HTTP_QUERY_STATUS_CODE) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  if (!Length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  long code = 0;
  {
    // The transfer serves one thread at a time, so this waits while another thread is reading from
    // the same request.
    std::lock_guard<std::mutex> lock(r->Lock);
    gCurl.easy_getinfo(r->Easy, CURLINFO_RESPONSE_CODE, &code);
  }
  if (InfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    // A call with no buffer, or one too small, fails but leaves the needed size in *Length, so a
    // caller can ask first and then allocate.
    if (!Buffer || *Length < sizeof(uint32_t)) {
      *Length = sizeof(uint32_t);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    const uint32_t v = static_cast<uint32_t>(code);
    std::memcpy(Buffer, &v, sizeof v);
    *Length = sizeof v;
    return true;
  }
  const std::string text = std::to_string(code);
  // The terminating zero counts in the size asked for but not in the length returned: for "200"
  // the buffer needs 4 bytes, and *Length is 3 on success.
  if (!Buffer || *Length < text.size() + 1) {
    *Length = static_cast<uint32_t>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(Buffer, text.c_str(), text.size() + 1);
  *Length = static_cast<uint32_t>(text.size());
  return true;
}

}  // namespace

// Counted: each successful load needs its own WinInetFree. Only the first does the work.
bool WinInetLoad() {
  std::lock_guard<std::mutex> lock(gLoadLock);
  if (gLoads > 0) {
    ++gLoads;
    return true;
  }
  // The module may still be here from an earlier round, when WinInetFree left it for open
  // requests; its bindings and global set-up are then used as they are.
  if (!gModule) {
    gModule = LoadLibrary("libcurl.so.4");
    if (!gModule) return false;
    const bool ok = Bind(gCurl.global_init, "curl_global_init") && Bind(gCurl.global_cleanup, "curl_global_cleanup") &&
                    Bind(gCurl.easy_init, "curl_easy_init") && Bind(gCurl.easy_setopt, "curl_easy_setopt") &&
                    Bind(gCurl.easy_getinfo, "curl_easy_getinfo") && Bind(gCurl.easy_pause, "curl_easy_pause") &&
                    Bind(gCurl.easy_cleanup, "curl_easy_cleanup") && Bind(gCurl.multi_init, "curl_multi_init") &&
                    Bind(gCurl.multi_add_handle, "curl_multi_add_handle") &&
                    Bind(gCurl.multi_remove_handle, "curl_multi_remove_handle") &&
                    Bind(gCurl.multi_perform, "curl_multi_perform") && Bind(gCurl.multi_poll, "curl_multi_poll") &&
                    Bind(gCurl.multi_info_read, "curl_multi_info_read") &&
                    Bind(gCurl.multi_cleanup, "curl_multi_cleanup") && Bind(gCurl.slist_append, "curl_slist_append") &&
                    Bind(gCurl.slist_free_all, "curl_slist_free_all");
    // All or nothing: one missing name or a failed global set-up unloads the module and empties
    // the table, so a later load starts afresh.
    if (!ok || gCurl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      if (ok) SetLastError(ERROR_MOD_NOT_FOUND);
      FreeLibrary(gModule);
      gModule = nullptr;
      gCurl = {};
      return false;
    }
  }
  gLoads = 1;
  gBound.store(true);
  return true;
}

void WinInetFree() {
  std::lock_guard<std::mutex> lock(gLoadLock);
  // A call without a matching load does nothing, which keeps the count from going below zero.
  if (gLoads == 0 || --gLoads > 0) return;
  gBound.store(false);
  // Open handles keep libcurl; it stays loaded (bound again by the next load) until they are gone.
  {
    std::lock_guard<std::mutex> handles(gHandleLock);
    // Only requests hold libcurl objects, whose destructors call through gCurl; a session holds
    // none and does not keep the library.
    for (const auto& [id, h] : gHandles)
      if (std::dynamic_pointer_cast<TRequest>(h)) return;
  }
  gCurl.global_cleanup();
  FreeLibrary(gModule);
  gModule = nullptr;
  gCurl = {};
}

// Names are compared exactly, with regard to case. Null when nothing is loaded, for a null name
// and for one not in the table.
void* WinInetGetProcAddress(const char* Name) {
  if (!gBound.load() || !Name) return nullptr;
  struct TEntry {
    const char* Name;
    void* Proc;
  };
  // The inner casts to the declared function types make the build fail when a signature here no
  // longer matches its type; the cast to void* alone would hide that.
  static const TEntry entries[] = {
      {"InternetOpenW", reinterpret_cast<void*>(static_cast<TInternetOpen>(&InternetOpenW))},
      {"InternetOpenUrlW", reinterpret_cast<void*>(static_cast<TInternetOpenUrl>(&InternetOpenUrlW))},
      {"InternetReadFile", reinterpret_cast<void*>(static_cast<TInternetReadFile>(&InternetReadFile))},
      {"InternetCloseHandle", reinterpret_cast<void*>(static_cast<TInternetCloseHandle>(&InternetCloseHandle))},
      {"InternetSetOptionW", reinterpret_cast<void*>(static_cast<TInternetSetOption>(&InternetSetOptionW))},
      {"HttpQueryInfoW", reinterpret_cast<void*>(static_cast<THttpQueryInfo>(&HttpQueryInfoW))},
  };
  for (const TEntry& e : entries)
    if (std::strcmp(e.Name, Name) == 0) return e.Proc;
  return nullptr;
}

}  // namespace win
