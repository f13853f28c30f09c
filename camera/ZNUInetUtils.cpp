/*
 * Encodes text for URLs and Base64, and picks single values out of camera answers without parsing
 * them into a structure. The readers of the three answer styles share one pattern: FindNoCase
 * locates the key or tag, the text after it is cut at its terminator, and Unquote strips a
 * surrounding pair of quotes. The variants with a default or a typed result first ask the matching
 * HasValue routine, then convert what GetValue returns. Each call searches the text again from its
 * start.
 */
#include "camera/ZNUInetUtils.h"

#include "platform/vcl/Utf8.h"

#include <string_view>

#include "platform/vcl/SysUtils.h"

namespace {

// Index of the first occurrence of Needle in Hay at or after From, ignoring the case of ASCII
// letters; npos when absent.
std::size_t FindNoCase(std::string_view Hay, std::string_view Needle, std::size_t From = 0) {
  if (Needle.size() > Hay.size()) return std::string::npos;
  // Folds A-Z only, so the bytes of multi-byte UTF-8 characters must match exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (std::size_t i = From; i + Needle.size() <= Hay.size(); ++i) {
    std::size_t k = 0;
    while (k < Needle.size() && lower(Hay[i + k]) == lower(Needle[k])) ++k;
    // An empty Needle matches at From at once, as k is already 0.
    if (k == Needle.size()) return i;
  }
  return std::string::npos;
}

// A value of two characters or more in single or double quotes loses them.
std::string Unquote(const std::string& V) {
  // The size test keeps a lone quote from counting as both the opening and the closing one. The
  // two ends must be the same kind of quote.
  if (V.size() >= 2 && ((V.front() == '\'' && V.back() == '\'') || (V.front() == '"' && V.back() == '"')))
    return V.substr(1, V.size() - 2);
  return V;
}

// The Boolean reading of a camera value: "yes"/"no", else a number's low byte.
bool ValueToBool(const std::string& V) {
  if (V == "no") return false;
  if (V == "yes") return true;
  int32_t n = 0;
  // Words other than the two above end here as false, "YES" included, since the comparison is
  // exact.
  if (!vcl::TryStrToInt(V, n)) return false;
  // Only the low byte counts: 256 (0x100) reads as false, 257 as true.
  return (n & 0xFF) != 0;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The code points of a UTF-8 text when every one is below 256 (bytes that are not valid UTF-8
// stand for themselves); otherwise the text's bytes as they are.
std::string ToOctets(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  // Each pass consumes either one whole two-byte character or a single byte, so a malformed byte
  // is copied and the scan resumes right after it.
  for (std::size_t i = 0; i < S.size();) {
    const unsigned char c = static_cast<unsigned char>(S[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < S.size() && (static_cast<unsigned char>(S[i + 1]) & 0xC0) == 0x80) {
      // Five bits come from the lead byte and six from the next: C3 A9 gives (3 << 6) | 0x29 =
      // 0xE9.
      const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(S[i + 1]) & 0x3F);
      if (cp < 0x80) {  // an overlong form is not a character of its own
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      // One such character discards the octets gathered so far, so the result is never a mix of
      // Latin-1 and UTF-8. The first to get here is C4 80, code 256.
      if (cp > 0xFF) return S;
      out += static_cast<char>(cp);
      i += 2;
    } else if ((c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
      const std::size_t len = (c & 0xF0) == 0xE0 ? 3 : 4;
      // A sequence cut off by the end of the text, or lacking a continuation byte, is not valid;
      // its lead byte then stands for itself.
      bool valid = i + len <= S.size();
      for (std::size_t k = 1; valid && k < len; ++k)
        valid = (static_cast<unsigned char>(S[i + k]) & 0xC0) == 0x80;
      if (valid) return S;  // a character above 255
      out += static_cast<char>(c);
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

// ---- Encodings -------------------------------------------------------------------------------

std::string URLEncode(const std::string& S) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(S.size());
  for (char ch : S) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The percent sign is itself encoded, so text that is already encoded gets a second layer:
    // "%20" becomes "%2520". Separators such as "&", "=", "/" and "#" pass, which is why a single
    // value needs URLEncodeComponent.
    if (c < 14 || c == ' ' || c == '"' || c == '%' || c == '\'' || c == '+' || c >= 128) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string URLEncodeComponent(const std::string& S) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which every byte grows to three characters.
  out.reserve(S.size() * 3);
  for (unsigned char c : S) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string URLDecode(const std::string& S) { return ZNUURL::PercentDecode(S, true); }

std::string EncodeBase64(std::string S) {
  // The choice of octets changes the output: U+00E9 is encoded as the one byte E9, "6Q==", while
  // its UTF-8 bytes C3 A9 would give "w6k=".
  const std::string bytes = ToOctets(S);
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read off as four 6-bit indexes from the top: "Man" becomes "TWFu".
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills 8 of the 12 bits of two symbols, two bytes fill 16 of the 18 bits of three; the
  // spare low bits are 0 and "=" completes the group.
  if (rest == 1) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string S) {
  // Line breaks are not skipped, so a single trailing line feed after valid Base64 already makes
  // the result empty. The check also keeps the S[i + 3] reads below in range.
  if (S.size() % 4 != 0) return {};
  auto place = [](char c) -> uint32_t {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // "=" lands here too; the zero bits it adds are left out through count.
    return 0;
  };
  // Each decoded byte is a Latin-1 character of the text.
  auto put = [](std::string& out, uint32_t code) { vcl::AppendUtf8(out, code); };
  std::string out;
  for (std::size_t i = 0; i < S.size(); i += 4) {
    const uint32_t v = (place(S[i]) << 18) | (place(S[i + 1]) << 12) | (place(S[i + 2]) << 6) | place(S[i + 3]);
    // "TWE=" has one "=", so count is 2 and only "Ma" is written. The test is made for every
    // group, so padding inside the text shortens its own group and decoding goes on.
    int count = 3;
    if (S[i + 2] == '=' && S[i + 3] == '=')
      count = 1;
    else if (S[i + 3] == '=')
      count = 2;
    // Codes from 128 up take two bytes in the UTF-8 result: "6Q==" gives E9, stored as C3 A9.
    put(out, (v >> 16) & 0xFF);
    if (count > 1) put(out, (v >> 8) & 0xFF);
    if (count > 2) put(out, v & 0xFF);
  }
  return out;
}

// ---- key=value answers -----------------------------------------------------------------------

bool URL_HasValue(const std::string& Text, const std::string& Name) {
  return FindNoCase(Text, Name + "=") != std::string::npos;
}

std::string URL_GetValue(const std::string& Text, const std::string& Name) {
  const std::string key = Name + "=";
  const std::size_t at = FindNoCase(Text, key);
  if (at == std::string::npos) return {};
  std::string value = Text.substr(at + key.size());
  // The semicolon is sought across line ends: in "a=1", line feed, "b=2;" the value of a runs up
  // to that semicolon.
  const std::size_t semi = value.find(';');
  if (semi != std::string::npos) {
    value.erase(semi);
  } else {
    const std::size_t lf = value.find('\n');
    if (lf != std::string::npos) value.erase(lf);
  }
  return Unquote(value);
}

std::string URL_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default) {
  // Testing for the key first keeps an empty value apart from a missing one: "a=;" gives an empty
  // text, not Default.
  return URL_HasValue(Text, Name) ? URL_GetValue(Text, Name) : Default;
}

int32_t URL_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default) {
  if (!URL_HasValue(Text, Name)) return Default;
  return vcl::StrToIntDef(URL_GetValue(Text, Name), Default);
}

bool URL_GetValueBool(const std::string& Text, const std::string& Name) {
  if (!URL_HasValue(Text, Name)) return false;
  return ValueToBool(URL_GetValue(Text, Name));
}

// ---- XML-style answers -----------------------------------------------------------------------

bool XML_HasValue(const std::string& Text, const std::string& Name) {
  // The tags must match whole, so an opening tag that carries attributes is not found.
  return FindNoCase(Text, "<" + Name + ">") != std::string::npos &&
         FindNoCase(Text, "</" + Name + ">") != std::string::npos;
}

std::string XML_GetValue(const std::string& Text, const std::string& Name) {
  const std::string open = "<" + Name + ">";
  const std::size_t at = FindNoCase(Text, open);
  if (at == std::string::npos) return {};
  const std::size_t from = at + open.size();
  // Starting behind the opening tag passes over any closing tag that stands before it.
  const std::size_t close = FindNoCase(Text, "</" + Name + ">", from);
  // The Def, Int and Bool variants ask XML_HasValue first, so a text with no closing tag at all
  // gives their default instead of this rest.
  if (close == std::string::npos) return Text.substr(from);
  return Unquote(Text.substr(from, close - from));
}

std::string XML_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default) {
  return XML_HasValue(Text, Name) ? XML_GetValue(Text, Name) : Default;
}

int32_t XML_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default) {
  if (!XML_HasValue(Text, Name)) return Default;
  return vcl::StrToIntDef(XML_GetValue(Text, Name), Default);
}

bool XML_GetValueBool(const std::string& Text, const std::string& Name) {
  if (!XML_HasValue(Text, Name)) return false;
  return ValueToBool(XML_GetValue(Text, Name));
}

// ---- key: value answers ----------------------------------------------------------------------

bool URLC_HasValue(const std::string& Text, const std::string& Name) {
  // A longer name that ends in Name matches as well: "Type" is found in "Content-Type:".
  return FindNoCase(Text, Name + ":") != std::string::npos;
}

std::string URLC_GetValue(const std::string& Text, const std::string& Name) {
  const std::string key = Name + ":";
  const std::size_t at = FindNoCase(Text, key);
  if (at == std::string::npos) return {};
  std::string value = Text.substr(at + key.size());
  const std::size_t lf = value.find('\n');
  if (lf != std::string::npos) value.erase(lf);
  // Cutting at the carriage return too handles both CR LF and bare LF line ends.
  const std::size_t cr = value.find('\r');
  if (cr != std::string::npos) value.erase(cr);
  // The blank after the colon is still there, so quotes are removed only when they follow the
  // colon directly.
  return Unquote(value);
}

int32_t URLC_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default) {
  if (!URLC_HasValue(Text, Name)) return Default;
  // The number arrives with any blank that followed the colon, as URLC_GetValue does not trim.
  return vcl::StrToIntDef(URLC_GetValue(Text, Name), Default);
}
