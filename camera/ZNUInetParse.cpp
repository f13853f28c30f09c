// Parsers of what HTTP and RTSP peers send: response heads, status lines, header values,
// Location references, authentication challenges and chunked bodies. They never allocate more
// than a bounded multiple of their input and never raise.

#include <cstring>

#include "camera/ZNUInet.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Turns bytes received from a peer into usable pieces. ZNXScanHead finds where a head starts and
// ends in a buffer, the status and header functions read that head as text, and ZNXParseChallenges
// builds on the header search to take authentication headers apart. TZNXChunkDecoder works on its
// own: it decodes a body in place, and its members carry the state from one call to the next, so
// the pieces of a body must be fed to the same decoder in order. The other functions keep no state
// between calls.
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips bytes up to and including the space at both ends, so control characters go as well as
// blanks. The result points into the text of s and must not outlive it.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls F(line) for every line of the head after the status line, without its CR LF.
template <typename F>
void ForEachHeaderLine(std::string_view Head, F&& f) {
  std::size_t pos = Head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < Head.size()) {
    const std::size_t start = pos + 1;
    std::size_t end = Head.find('\n', start);
    std::string_view line = Head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;  // the end of the head
    // f returns false to stop the walk early, as ZNXHeaderValue does at its first match.
    if (!f(line)) return;
    pos = end;
  }
}

// The value of line when it is a header named Name; npos-like False otherwise.
bool MatchHeader(std::string_view Line, std::string_view Name, std::string_view& Value) {
  if (Line.size() < Name.size() || !EqualNoCase(Line.substr(0, Name.size()), Name)) return false;
  std::size_t i = Name.size();
  while (i < Line.size() && IsBlank(Line[i])) ++i;
  // Only blanks may stand between name and colon. This also keeps a name from matching a longer
  // one: Content fits the start of Content-Length: 5, but a dash follows it.
  if (i >= Line.size() || Line[i] != ':') return false;
  Value = TrimView(Line.substr(i + 1));
  return true;
}

// RFC 3986 section 5.2.4: removes "." and ".." segments from a path.
std::string RemoveDotSegments(std::string In) {
  std::string out;
  // Drops the last segment with its slash: /a/b becomes /a, and /a becomes empty. On an empty out
  // nothing happens, so surplus .. segments cannot climb above the root.
  auto popSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each pass shortens In, so the loop ends. For /a/b/../c, /a and /b move to out, then /../
  // leaves /c in In and cuts out back to /a, and the last pass gives /a/c.
  while (!In.empty()) {
    if (In.starts_with("../")) {
      In.erase(0, 3);
    } else if (In.starts_with("./")) {
      In.erase(0, 2);
    } else if (In.starts_with("/./")) {
      In.erase(0, 2);
    } else if (In == "/.") {
      In = "/";
    } else if (In.starts_with("/../")) {
      In.erase(0, 3);
      popSegment();
    } else if (In == "/..") {
      In = "/";
      popSegment();
    } else if (In == "." || In == "..") {
      In.clear();
    } else {
      // The search starts behind a leading slash, so a segment moves together with the slash in
      // front of it.
      std::size_t next = In.find('/', In.front() == '/' ? 1 : 0);
      if (next == std::string::npos) next = In.size();
      out += In.substr(0, next);
      In.erase(0, next);
    }
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

}  // namespace

// ---- Chunked bodies --------------------------------------------------------------------------

uint32_t TZNXChunkDecoder::Decode(uint8_t* Data, uint32_t Count, uint32_t& Excess) {
  // Decodes in place: body bytes move to the front of Data and their count is returned. A call may
  // end anywhere, even inside a size line, because Phase and the counters keep the position for
  // the next call.
  Excess = 0;
  uint32_t out = 0;
  uint32_t i = 0;
  // Setting i to Count ends the loop, and cdFailed makes later calls discard their input. Bytes
  // decoded earlier in this call still count in the result.
  auto fail = [&] {
    Phase = cdFailed;
    i = Count;
  };
  // Builds the size from the collected digits: 1F4 gives 1, then 31, then 500. Size 0 marks the
  // last chunk and leads to the trailer, which needs LineLength at 0 to recognise an empty first
  // line.
  auto endSizeLine = [&] {
    uint64_t size = 0;
    for (char c : IncompleteChunkSize) size = size * 16 + static_cast<uint64_t>(HexDigit(static_cast<unsigned char>(c)));
    IncompleteChunkSize.clear();
    LineLength = 0;
    if (size == 0) {
      Phase = cdTrailer;
    } else {
      RemainingChunkSize = size;
      Phase = cdData;
    }
  };
  while (i < Count) {
    switch (Phase) {
      case cdData: {
        const uint64_t avail = Count - i;
        // The chunk may end inside this buffer or go on beyond it. With 500 bytes remaining and
        // 200 available, 200 are taken and 300 are left for the next call.
        const uint32_t take = static_cast<uint32_t>(RemainingChunkSize < avail ? RemainingChunkSize : avail);
        // Source and target can overlap, which memmove allows and memcpy does not. Until a size
        // line has been skipped in this buffer, the data is already in place.
        if (out != i) std::memmove(Data + out, Data + i, take);
        out += take;
        i += take;
        RemainingChunkSize -= take;
        if (RemainingChunkSize == 0) Phase = cdDataCR;
        break;
      }
      case cdSize: {
        const unsigned char c = Data[i++];
        if (HexDigit(c) >= 0) {
          // Leading zeros do not count towards the cap; significant digits do.
          if (IncompleteChunkSize == "0") IncompleteChunkSize.clear();
          if (IncompleteChunkSize.size() >= MaxSizeDigits) {
            fail();
            break;
          }
          // For 000A the stored text goes 0, 0, 0, A, since a lone zero gives way to the next
          // digit. A plain 0 stays and marks the last chunk.
          IncompleteChunkSize += static_cast<char>(c);
        } else if (IncompleteChunkSize.empty()) {
          fail();
        } else if (c == ';' || IsBlank(static_cast<char>(c))) {
          Phase = cdExtension;
          LineLength = 1;
        } else if (c == '\r') {
          Phase = cdSizeLF;
        } else if (c == '\n') {
          endSizeLine();
        } else {
          fail();
        }
        break;
      }
      case cdExtension: {
        const unsigned char c = Data[i++];
        if (c == '\r')
          Phase = cdSizeLF;
        else if (c == '\n')
          endSizeLine();
        else if (++LineLength > MaxExtension || c == 0)
          fail();
        break;
      }
      case cdSizeLF:
        if (Data[i++] == '\n')
          endSizeLine();
        else
          fail();
        break;
      // A CR LF or a bare LF may close the data; another byte means that the chunk size and the
      // data do not agree.
      case cdDataCR: {
        const unsigned char c = Data[i++];
        if (c == '\r')
          Phase = cdDataLF;
        else if (c == '\n')
          Phase = cdSize;
        else
          fail();
        break;
      }
      case cdDataLF:
        if (Data[i++] == '\n')
          Phase = cdSize;
        else
          fail();
        break;
      case cdTrailer: {
        const unsigned char c = Data[i++];
        if (c == '\r') {
          Phase = cdTrailerLF;
        } else if (c == '\n') {
          // An empty line ends the body; the end of a filled line only starts the count for the
          // next one.
          if (LineLength == 0)
            Phase = cdDone;
          else
            LineLength = 0;
        } else {
          ++LineLength;
          // TrailerLength is not reset at a line end, so the cap holds for the trailer as a whole.
          if (++TrailerLength > MaxTrailer) fail();
        }
        break;
      }
      case cdTrailerLF:
        if (Data[i++] != '\n') {
          fail();
        } else if (LineLength == 0) {
          Phase = cdDone;
        } else {
          LineLength = 0;
          Phase = cdTrailer;
        }
        break;
      // Bytes behind the body are not part of it. They still lie unmoved at the end of Data, and
      // Excess is their number; it stays 0 when the body ends exactly at Count.
      case cdDone:
        Excess = Count - i;
        i = Count;
        break;
      case cdFailed:
        i = Count;
        break;
    }
  }
  return out;
}

// ---- Heads -----------------------------------------------------------------------------------

TZNXHeadScan ZNXScanHead(const uint8_t* Data, std::size_t Count, std::size_t& Skip, std::size_t& HeadLength) {
  // Passes over line ends in front of the head, then looks for the empty line that closes it.
  // HeadLength is counted from Skip, includes that empty line, and is nonzero only for
  // znhsComplete.
  Skip = 0;
  HeadLength = 0;
  std::size_t start = 0;
  while (start < Count && (Data[start] == '\r' || Data[start] == '\n')) ++start;
  Skip = start;
  if (start > ZNXMaxHeadSize) return znhsTooLong;
  std::size_t lineStart = start;
  // Bytes beyond the limit are not examined, so a head that closes later than ZNXMaxHeadSize is
  // too long even when it has arrived whole.
  const std::size_t limit = start + ZNXMaxHeadSize < Count ? start + ZNXMaxHeadSize : Count;
  for (std::size_t i = start; i < limit; ++i) {
    if (Data[i] != '\n') continue;
    const std::size_t len = i - lineStart;
    if (i > start && (len == 0 || (len == 1 && Data[lineStart] == '\r'))) {
      HeadLength = i + 1 - start;
      return znhsComplete;
    }
    lineStart = i + 1;
  }
  // Below the limit more data may still complete the head. No position is kept, so the next scan
  // starts again from the front.
  return Count - start >= ZNXMaxHeadSize ? znhsTooLong : znhsNeedMore;
}

// Version and Code are set only after the whole line has been checked; on failure they are empty
// and 0.
bool ZNXParseStatusLine(std::string_view Head, std::string& Version, int32_t& Code) {
  Version.clear();
  Code = 0;
  std::size_t end = Head.find('\n');
  std::string_view line = Head.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // "HTTP/d.d SP ddd" or "RTSP/d.d SP ddd", followed by a blank or the line end.
  if (line.size() < 12) return false;
  // Indexes up to 11 are valid from here on, as HTTP/1.1 200 has exactly 12 characters.
  const std::string_view proto = line.substr(0, 5);
  if (proto != "HTTP/" && proto != "RTSP/") return false;
  if (!(line[5] >= '0' && line[5] <= '9' && line[6] == '.' && line[7] >= '0' && line[7] <= '9')) return false;
  std::size_t i = 8;
  if (!IsBlank(line[i])) return false;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // Several blanks may have been skipped, so the length test above does not prove that three
  // characters are left.
  if (i + 3 > line.size()) return false;
  int32_t code = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const char c = line[i + k];
    if (c < '0' || c > '9') return false;
    code = code * 10 + (c - '0');
  }
  // Refuses a longer number: 2000 must not pass as 200.
  if (i + 3 < line.size() && !IsBlank(line[i + 3])) return false;
  Version = std::string(line.substr(0, 8));
  Code = code;
  return true;
}

// Copies the value of the first header with this name. Value is empty both for an absent header
// and for one without a value; only the result tells them apart.
bool ZNXHeaderValue(std::string_view Head, std::string_view Name, std::string& Value) {
  bool found = false;
  ForEachHeaderLine(Head, [&](std::string_view line) {
    std::string_view v;
    if (MatchHeader(line, Name, v)) {
      Value = std::string(v);
      found = true;
      return false;
    }
    return true;
  });
  if (!found) Value.clear();
  return found;
}

std::vector<std::string> ZNXHeaderValues(std::string_view Head, std::string_view Name) {
  std::vector<std::string> values;
  ForEachHeaderLine(Head, [&](std::string_view line) {
    std::string_view v;
    if (MatchHeader(line, Name, v)) values.emplace_back(v);
    return true;
  });
  return values;
}

// Compares whole items between commas, not parts of them: the value keep-alive, Upgrade has the
// token upgrade but not up.
bool ZNXHeaderHasToken(std::string_view Value, std::string_view Token) {
  std::size_t i = 0;
  while (i <= Value.size()) {
    std::size_t j = Value.find(',', i);
    if (j == std::string_view::npos) j = Value.size();
    if (EqualNoCase(TrimView(Value.substr(i, j - i)), Token)) return true;
    i = j + 1;
  }
  return false;
}

// The three outputs are written just before true is returned, so a refused Location leaves them as
// they were.
bool ZNXResolveLocation(const std::string& Location, const std::string& Host, uint16_t Port, const std::string& Path,
                        std::string& NewHost, std::string& NewPath, uint16_t& NewPort) {
  const std::string_view loc = TrimView(Location);
  if (loc.empty()) return false;
  for (char c : loc)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;

  std::string target;  // host and path of the new place, as an http URL without the scheme
  const std::size_t scheme = loc.find("://");
  const std::size_t firstSep = loc.find_first_of("/?#");
  if (scheme != std::string_view::npos && (firstSep == std::string_view::npos || scheme < firstSep)) {
    // Other schemes are refused, https among them, as the result has no place to report a scheme.
    if (!EqualNoCase(loc.substr(0, scheme), "http")) return false;
    target = std::string(loc.substr(scheme + 3));
  } else if (loc.starts_with("//")) {
    target = std::string(loc.substr(2));
  } else {
    std::string base = Path.empty() ? "/" : Path;
    const std::size_t query = base.find_first_of("?#");
    if (query != std::string::npos) base.erase(query);
    std::string path;
    if (loc.front() == '/') {
      path = std::string(loc);
    } else if (loc.front() == '?') {
      path = base + std::string(loc);
    } else if (loc.front() == '#') {
      path = Path.empty() ? "/" : Path;
    } else {
      // The last segment of the base gives way to the reference: /a/b and c make /a/c.
      path = base.substr(0, base.rfind('/') + 1) + std::string(loc);
    }
    const std::size_t q = path.find_first_of("?#");
    const std::string tail = q == std::string::npos ? "" : path.substr(q);
    // Only the path part is normalised; dots and slashes behind a question mark or hash stay as
    // they are.
    NewPath = RemoveDotSegments(q == std::string::npos ? path : path.substr(0, q)) + tail;
    NewHost = Host;
    NewPort = Port == 0 ? 80 : Port;
    return true;
  }
  // An authority: strip user information (never followed) and split host and port.
  std::size_t end = target.find_first_of("/?#");
  std::string authority = target.substr(0, end);
  std::string rest = end == std::string::npos ? "/" : target.substr(end);
  // In host?x=1 no slash follows the authority, so one is added and the path becomes /?x=1.
  if (rest.front() != '/') rest = "/" + rest;
  // The last @ counts, so user information that contains an @ itself is removed completely.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  uint16_t port = 80;
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    host = authority.substr(0, colon);
    const std::string text = authority.substr(colon + 1);
    int32_t n = 0;
    if (!text.empty()) {
      // The range is checked before the cast, which would turn 65616 into 80. An empty port, as in
      // "host:", keeps 80.
      if (!vcl::TryStrToInt(text, n) || n <= 0 || n > 65535) return false;
      port = static_cast<uint16_t>(n);
    }
  }
  if (host.empty()) return false;
  const std::size_t q = rest.find_first_of("?#");
  NewPath = RemoveDotSegments(q == std::string::npos ? rest : rest.substr(0, q)) +
            (q == std::string::npos ? "" : rest.substr(q));
  NewHost = host;
  NewPort = port;
  return true;
}

// ---- Authentication challenges ---------------------------------------------------------------

std::string TZNXChallenge::Param(std::string_view Name) const {
  // An absent parameter and an empty one both give an empty string; HasParam tells them apart.
  for (const auto& p : Params)
    if (EqualNoCase(p.first, Name)) return p.second;
  return {};
}

bool TZNXChallenge::HasParam(std::string_view Name) const {
  for (const auto& p : Params)
    if (EqualNoCase(p.first, Name)) return true;
  return false;
}

namespace {

// The cast keeps bytes from 0x80 up in a token; where char is signed they would otherwise compare
// below the space.
bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > ' ' && c != ',' && c != '=' && c != '"' && c != 0x7F;
}

// Parses one header value: scheme [params], scheme [params], ...
void ParseChallengeList(std::string_view V, std::vector<TZNXChallenge>& Out) {
  // The read position that the lambdas share. Each pass of the outer loop moves it forward, so
  // malformed text cannot hold the walk in place.
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < V.size() && IsBlank(V[i])) ++i;
  };
  auto readToken = [&] {
    const std::size_t s = i;
    while (i < V.size() && IsTokenChar(V[i])) ++i;
    return std::string(V.substr(s, i - s));
  };
  while (i < V.size()) {
    while (i < V.size() && (IsBlank(V[i]) || V[i] == ',')) ++i;
    if (i >= V.size()) break;
    std::string scheme = readToken();
    if (scheme.empty()) {
      ++i;  // a stray character: skip it
      continue;
    }
    TZNXChallenge ch;
    ch.Scheme = scheme;
    for (;;) {
      skipBlanks();
      const std::size_t mark = i;
      std::string name = readToken();
      skipBlanks();
      if (name.empty() || i >= V.size() || V[i] != '=') {
        // A token not followed by "=" starts the next challenge (or is a token68: skip it).
        if (!name.empty() && i < V.size() && V[i] == ',') {
          i = mark;
          break;
        }
        if (!name.empty()) {
          i = mark;
          // "=" padding of a token68 belongs to it.
          while (i < V.size() && (IsTokenChar(V[i]) || V[i] == '=')) ++i;
          if (i < V.size() && V[i] == ',') ++i;
          continue;
        }
        if (i < V.size() && V[i] == ',') {
          ++i;
          continue;
        }
        break;
      }
      ++i;  // "="
      skipBlanks();
      std::string value;
      if (i < V.size() && V[i] == '"') {
        ++i;
        // A backslash is dropped and the character behind it is taken as it is, so an escaped
        // quote does not end the value. Without a closing quote the value runs to the end of V.
        while (i < V.size() && V[i] != '"') {
          if (V[i] == '\\' && i + 1 < V.size()) ++i;
          value += V[i++];
        }
        if (i < V.size()) ++i;  // the closing quote
      } else {
        const std::size_t s = i;
        while (i < V.size() && V[i] != ',' && !IsBlank(V[i])) ++i;
        value = std::string(V.substr(s, i - s));
      }
      ch.Params.emplace_back(name, value);
      skipBlanks();
      if (i < V.size() && V[i] == ',') {
        ++i;
        // The next item is a parameter when a token and "=" follow, else a new challenge.
        std::size_t k = i;
        while (k < V.size() && IsBlank(V[k])) ++k;
        while (k < V.size() && IsTokenChar(V[k])) ++k;
        while (k < V.size() && IsBlank(V[k])) ++k;
        // In realm=x, nonce=y the lookahead meets "=" after nonce, which joins this challenge. In
        // realm=x, Basic realm=z it stops at the second realm, so Basic opens a new one. Only k
        // has moved; i still stands right behind the comma.
        if (k < V.size() && V[k] == '=') continue;
        break;
      }
      if (i >= V.size()) break;
    }
    Out.push_back(std::move(ch));
  }
}

}  // namespace

std::vector<TZNXChallenge> ZNXParseChallenges(std::string_view Head, std::string_view HeaderName) {
  std::vector<TZNXChallenge> out;
  for (const std::string& v : ZNXHeaderValues(Head, HeaderName)) ParseChallengeList(v, out);
  return out;
}

// The pointer leads into Challenges and is valid only while that vector lives unchanged. Digest
// challenges with another algorithm, such as SHA-256, are passed over; nullptr means that none
// fits.
const TZNXChallenge* ZNXChooseDigestChallenge(const std::vector<TZNXChallenge>& Challenges) {
  for (const TZNXChallenge& c : Challenges) {
    if (!EqualNoCase(c.Scheme, "Digest")) continue;
    const std::string alg = c.Param("algorithm");
    if (alg.empty() || EqualNoCase(alg, "MD5") || EqualNoCase(alg, "MD5-sess")) return &c;
  }
  return nullptr;
}

// The order of the list decides: auth-int,auth gives auth-int. The result is empty when neither is
// offered.
std::string ZNXChooseQop(const std::string& QopList) {
  std::size_t i = 0;
  while (i <= QopList.size()) {
    std::size_t j = QopList.find(',', i);
    if (j == std::string::npos) j = QopList.size();
    const std::string_view item = TrimView(std::string_view(QopList).substr(i, j - i));
    if (EqualNoCase(item, "auth")) return "auth";
    if (EqualNoCase(item, "auth-int")) return "auth-int";
    i = j + 1;
  }
  return {};
}
