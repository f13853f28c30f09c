// The camera's vendor fields and the helpers of the Panasonic, D-Link, Axis and Mobotix interfaces.

#include "camera/ZNUVendorCamera.h"

#include <cctype>
#include <limits>

#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUInetUtils.h"
#include "camera/ZNUVendorAPIPrivate.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Thread.h"

// Builds request and stream URLs for the vendor interfaces, picks values out of their line-based
// text replies, and carries image properties between a camera and those interfaces. The vendor
// side of a camera is reached by a cross-cast from IZNCamera, which gives null when the object
// does not implement it. The helpers that go through the cast test for that, then answer a default
// or store nothing. StoreImageDefaults takes no lock and changes no thread itself, so it relies on
// running inside StoreOnMain.
IZNVendorCamera* ZNVendorCamera(IZNCamera* Camera) { return dynamic_cast<IZNVendorCamera*>(Camera); }

namespace znvendor {

std::string Enc(const std::string& S) { return URLEncodeComponent(S); }

std::string CGIURL(const std::string& Host, uint16_t Port, const std::string& User, const std::string& Password,
                   const std::string& Path, const std::string& Params) {
  // Path must come without a leading slash, because one is added here; the question mark appears
  // only when there is a query.
  return "http://" + ZNURLUserInfo(User, Password) + GetHTTPHost(Host, Port) + "/" + Path +
         (Params.empty() ? std::string() : "?" + Params);
}

std::string CameraCGIURL(IZNCamera* Camera, const std::string& Path, const std::string& Params) {
  return CGIURL(Camera->GetCameraHost(), Camera->GetCameraPort(), Camera->GetUserName(), Camera->GetUserPassword(),
                Path, Params);
}

std::string CameraRTSPURL(IZNCamera* Camera, const std::string& Path) {
  const uint16_t port = Camera->GetRTSPPort();
  // Unlike CGIURL, this adds no slash, so Path has to bring its own.
  return "rtsp://" + ZNURLUserInfo(Camera->GetUserName(), Camera->GetUserPassword()) + Camera->GetCameraHost() +
         (port != 0 ? std::string(1, ':').append(vcl::IntToStr(port)) : std::string()) + Path;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Strip(const std::string& S) {
  std::size_t b = 0, e = S.size();
  while (b < e && IsBlank(S[b])) ++b;
  while (e > b && IsBlank(S[e - 1])) --e;
  return S.substr(b, e - b);
}

// Compares B with the part of A that starts at From. From must not exceed the size of A, because
// the subtraction is unsigned. The casts keep tolower defined for bytes above 127.
bool SameText(const std::string& A, std::size_t From, const std::string& B) {
  if (A.size() - From != B.size()) return false;
  for (std::size_t i = 0; i < B.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[From + i])) != std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

// The value of the first line whose key matches; False when none does.
bool FindLine(const std::string& Text, const std::string& Name, char Sep, std::string& Value) {
  // An empty name would match any key that is empty or ends in a dot.
  if (Name.empty()) return false;
  std::size_t pos = 0;
  while (pos < Text.size()) {
    std::size_t end = Text.find('\n', pos);
    if (end == std::string::npos) end = Text.size();
    // The search may run past this line, so the hit counts only when it lies before the line's
    // end. With "a=b=c" the key is "a" and the value "b=c".
    const std::size_t sep = Text.find(Sep, pos);
    if (sep != std::string::npos && sep < end) {
      const std::string key = Strip(Text.substr(pos, sep - pos));
      const bool whole = SameText(key, 0, Name);
      // The size test must come first, or the index would wrap. For the name "Version" and the key
      // "Firmware.Version", 16 - 7 - 1 = 8 is the dot; "SoftVersion" does not match.
      const bool dotted = key.size() > Name.size() && key[key.size() - Name.size() - 1] == '.' &&
                          SameText(key, key.size() - Name.size(), Name);
      if (whole || dotted) {
        std::string v = Strip(Text.substr(sep + 1, end - sep - 1));
        // Blanks inside the quotes survive, since stripping came first.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        Value = v;
        return true;
      }
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool ParseInt(const std::string& Text, int32_t& Value) {
  const std::string t = Strip(Text);
  std::size_t p = 0;
  bool negative = false;
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) negative = t[p++] == '-';
  // Empty text or a lone sign is no number.
  if (p >= t.size()) return false;
  int64_t v = 0;
  for (; p < t.size(); ++p) {
    if (t[p] < '0' || t[p] > '9') return false;
    v = v * 10 + (t[p] - '0');
    // Testing at each digit keeps v far from 64-bit overflow. The extra 1 lets 2147483648 through
    // for "-2147483648"; without the minus, the range test below refuses it. Value is written only
    // on success.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

bool LineHas(const std::string& Text, const std::string& Name, char Sep) {
  std::string v;
  return FindLine(Text, Name, Sep, v);
}

std::string LineGet(const std::string& Text, const std::string& Name, char Sep, const std::string& Default) {
  std::string v;
  return FindLine(Text, Name, Sep, v) ? v : Default;
}

TZNVideoResolution VideoResolution(IZNCamera* Camera) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  return v != nullptr ? v->GetVideoResolution() : znDefault;
}

TZNQualityType Quality(IZNCamera* Camera) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  return v != nullptr ? v->GetQuality() : qtStandard;
}

int32_t FramePerSecInt(IZNCamera* Camera) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  const int32_t fps = v != nullptr ? v->GetFramePerSecInt() : 25;
  return fps < 1 ? 1 : fps;
}

void StoreOnMain(IZNCamera* Camera, const std::function<void()>& Store) {
  // The lock is taken inside the closure, so it is held on the thread that runs Store and released
  // even if Store throws. Capturing by reference relies on Synchronize returning only after the
  // closure ran.
  vcl::TThread::Synchronize(vcl::TThread::CurrentThread(), [&] {
    TZNCommandLockGuard lock(Camera);
    Store();
  });
}

void StoreImageDefaults(IZNCamera* Camera, const TImageDefaults& D) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  if (v == nullptr) return;
  v->DoSetVideoResolution(D.Resolution);
  v->DoSetQuality(D.Quality);
  v->DoSetFocusType(D.Focus);
  v->DoSetFocusDistance(D.FocusDistance);
  // Zero is a real setting and is stored; only negative values mean "leave as it is".
  if (D.Brightness >= 0) v->DoSetBrightness(D.Brightness);
  if (D.Contrast >= 0) v->DoSetContrast(D.Contrast);
  if (D.Saturation >= 0) v->DoSetSaturation(D.Saturation);
  if (D.Sharpness >= 0) v->DoSetSharpness(D.Sharpness);
  if (D.Hue >= 0) v->DoSetHue(D.Hue);
  v->DoSetVideoMode(D.VideoMode);
  v->DoSetFlip(D.Flip);
}

void ClearUsers(IZNCamera* Camera) {
  TZNCamUserCollection* users = Camera->GetUsers();
  if (users == nullptr) return;
  vcl::TUpdateScope<vcl::TCollection> update(users);
  users->Clear();
}

TZNCamProperties PropertyRange(TZNCamProperty First, TZNCamProperty Last) {
  TZNCamProperties s;
  // Counts in int because the enumeration has no increment; First above Last gives an empty set.
  for (int p = First; p <= Last; ++p) s.Include(static_cast<TZNCamProperty>(p));
  return s;
}

bool BrightnessOnlyRange(TZNColorControlProperty Prop, int32_t Lo, int32_t Hi, int32_t Def, int32_t& Min,
                         int32_t& Max, int32_t& Default, int32_t& Step) {
  Step = 1;
  const bool brightness = Prop == znccpBrightness;
  Min = brightness ? Lo : 0;
  Max = brightness ? Hi : 0;
  Default = brightness ? Def : 0;
  return brightness;
}

bool NoMethod(IZNCamera*, TZNCamMethod, const std::string&, std::string& Res) {
  // Cleared so that text from an earlier call cannot pass for a result.
  Res.clear();
  return false;
}

}  // namespace znvendor
