/*
 * Splits URLs into protocol, credentials, host, port and path, and edits or builds such texts by
 * plain string searching. ParseURL does the full split by cutting pieces off a working copy from
 * the outside in, and ParseURL2 turns its port text into a usable number. ParseURL,
 * ExtractUserFromURL and DeleteUserFromURL find credentials through the same AuthorityEnd and
 * UserInfoEnd pair, so they agree on which "@" counts. Percent-decoding comes after the separators
 * are found, so an encoded ":" or "@" stays data.
 */
#include "core/ZNUURL.h"

#include "platform/vcl/SysUtils.h"

int32_t glLoginAttemptCount = 5;

namespace {

// The first Count characters of a UTF-8 text (a character is a lead byte with its continuation
// bytes), so a cut never splits a character.
std::string CutChars(const std::string& S, std::size_t Count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < S.size(); ++i) {
    if ((static_cast<unsigned char>(S[i]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte of the first character too many, so the last kept one has
      // all its bytes: "é1" (C3 A9 31) with Count 1 stops at index 2 and returns C3 A9.
      if (chars == Count) return S.substr(0, i);
      ++chars;
    }
  }
  return S;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ZNUURL::PercentDecode(const std::string& S, bool PlusAsSpace) {
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied literally. "%41" gives 4
    // * 16 + 1 = 65, "A".
    if (S[i] == '%' && i + 2 < S.size() && HexValue(S[i + 1]) >= 0 && HexValue(S[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(S[i + 1]) * 16 + HexValue(S[i + 2]));
      // Skips the digits, and decoded output is not scanned again: "%2541" becomes "%41", not "A".
      i += 2;
    } else if (PlusAsSpace && S[i] == '+') {
      out += ' ';
    } else {
      out += S[i];
    }
  }
  return out;
}

namespace {

using ZNUURL::PercentDecode;  // user information: percent-escapes only, "+" stays

// The end of the authority part that starts at From: the first "/", "\", "?" or "#".
std::size_t AuthorityEnd(const std::string& S, std::size_t From) {
  const std::size_t end = S.find_first_of("/\\?#", From);
  return end == std::string::npos ? S.size() : end;
}

// The "@" that ends the user information of the authority S[From, To): the last one there;
// npos when there is none.
std::size_t UserInfoEnd(const std::string& S, std::size_t From, std::size_t To) {
  // Also keeps To - 1 from wrapping around when To is 0.
  if (To <= From) return std::string::npos;
  const std::size_t at = S.rfind('@', To - 1);
  // rfind has no lower bound, so a match before From has to be rejected here.
  return at == std::string::npos || at < From ? std::string::npos : at;
}

// Splits a credential part at its first ":" and decodes both halves.
void SplitUserInfo(const std::string& Part, std::string& User, std::string& Password) {
  // Splitting before decoding lets a user name contain "%3A"; further colons belong to the
  // password.
  const std::size_t colon = Part.find(':');
  if (colon == std::string::npos) {
    User = PercentDecode(Part);
    Password.clear();
  } else {
    User = PercentDecode(Part.substr(0, colon));
    Password = PercentDecode(Part.substr(colon + 1));
  }
}

}  // namespace

// ---- URLs ------------------------------------------------------------------------------------

void ParseURL(std::string URL, std::string& Protocol, std::string& Host, std::string& Path,
              std::string& User, std::string& Password, std::string& Port) {
  Protocol.clear();
  Host.clear();
  Path.clear();
  User.clear();
  Password.clear();
  Port.clear();

  const std::size_t scheme = URL.find("://");
  if (scheme != std::string::npos) {
    Protocol = URL.substr(0, scheme + 3);
    URL.erase(0, scheme + 3);
  }

  const std::size_t slash = URL.find('/');
  if (slash == std::string::npos) {
    Host = URL;
  } else {
    std::size_t start = slash;
    const std::size_t back = URL.find('\\');
    if (back != std::string::npos && back < slash) start = back;
    Host = URL.substr(0, start);
    Path = URL.substr(start);
  }
  // Matters only when no "/" was found, as in "cam\"; otherwise Host already ends before the first
  // separator.
  if (!Host.empty() && (Host.back() == '/' || Host.back() == '\\')) Host.pop_back();

  // User information: only an "@" before any "?" or "#" of the host part.
  const std::size_t at = UserInfoEnd(Host, 0, AuthorityEnd(Host, 0));
  if (at != std::string::npos) {
    const std::string part = vcl::Trim(Host.substr(0, at));
    Host.erase(0, at + 1);
    const std::size_t colon = part.find(':');
    if (colon == std::string::npos) {
      User = PercentDecode(part);
    } else {
      User = PercentDecode(part.substr(0, colon));
      // Decoding comes first, so the limit counts decoded characters and encoded blanks at the
      // ends are trimmed too. SplitUserInfo neither trims nor cuts.
      Password = CutChars(vcl::Trim(PercentDecode(part.substr(colon + 1))), 99);
    }
  }

  // Credentials must be gone by now, or their ":" would be taken for the port separator.
  const std::size_t colon = Host.find(':');
  if (colon != std::string::npos) {
    const std::string text = vcl::Trim(CutChars(Host.substr(colon + 1), 99));
    int32_t number = 0;
    if (vcl::TryStrToInt(text, number)) {
      Port = vcl::IntToStr(number);
      Host.erase(colon);
    }
  }
}

void ParseURL2(const std::string& URL, std::string& Host, std::string& Path, uint16_t& Port,
               uint16_t DefaultPort) {
  const uint16_t def = DefaultPort == 0 ? 80 : DefaultPort;
  std::string protocol, user, password, port;
  ParseURL(URL, protocol, Host, Path, user, password, port);
  int32_t number = 0;
  // ParseURL accepts any 32-bit number as a port, so the range is checked here: "cam:70000" gives
  // Host "cam" and the default port.
  if (!port.empty() && vcl::TryStrToInt(port, number) && number >= 0 && number <= 65535)
    Port = static_cast<uint16_t>(number);
  else
    Port = def;
}

void ExtractUserFromURL(std::string URL, std::string& User, std::string& Password) {
  User.clear();
  Password.clear();
  const std::size_t scheme = URL.find("://");
  if (scheme == std::string::npos) return;
  const std::size_t from = scheme + 3;
  const std::size_t at = UserInfoEnd(URL, from, AuthorityEnd(URL, from));
  if (at == std::string::npos) return;
  SplitUserInfo(URL.substr(from, at - from), User, Password);
}

std::string DeleteUserFromURL(const std::string& URL) {
  const std::size_t scheme = URL.find("://");
  // Unlike ExtractUserFromURL, this also handles text without a protocol: "u:p@cam/x" becomes
  // "cam/x".
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = UserInfoEnd(URL, from, AuthorityEnd(URL, from));
  if (at == std::string::npos) return URL;
  return URL.substr(0, from) + URL.substr(at + 1);
}

std::string AddUserToURL(const std::string& URL, const std::string& User) {
  const std::size_t scheme = URL.find("://");
  if (scheme == std::string::npos) return URL;
  std::string out = URL;
  // Existing credentials are not replaced, so call DeleteUserFromURL first if the URL may have
  // some.
  out.insert(scheme + 3, User);
  return out;
}

std::string GetHTTPHost(const std::string& Host, uint16_t Port) {
  if (Port == 0 || Port == 80) return Host;
  return Host + ":" + vcl::IntToStr(Port);
}

std::string GetRTSPHost(const std::string& Host, uint16_t Port) {
  // Only RTSP's own default is dropped; port 80 is written out here, as "cam:80".
  if (Port == 0 || Port == 554) return Host;
  return Host + ":" + vcl::IntToStr(Port);
}
