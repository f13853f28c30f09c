#pragma once
// A transport of the HTTP/RTSP client that serves answers from memory: each connection a session
// makes serves the next scripted answer (or, answering per request, each request sent makes the
// next answer follow on its connection), in pieces of at most a set size, and then reports the
// peer's close (or, when asked, that nothing more comes). What the sessions send is kept. Used
// by the client's tests and the fuzz targets; safe to share between threads.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/ZNUInetTypes.h"

namespace inet_memory {

class TMemoryTransport : public TZNInetTransport {
 public:
  TMemoryTransport() = default;
  explicit TMemoryTransport(std::vector<std::string> Answers, size_t Piece = 0)
      : FAnswers(std::move(Answers)), FPiece(Piece) {}

  // Answers for the connections still to come, in order.
  void Add(std::string Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FAnswers.push_back(std::move(Answer));
  }
  // Each read hands out at most this many bytes (0: as many as asked for).
  void SetPiece(size_t Piece) {
    std::lock_guard<std::mutex> lock(FLock);
    FPiece = Piece;
  }
  // At the end of an answer: the peer closes (True, the default) or nothing more comes in time.
  void SetCloseAtEnd(bool Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FCloseAtEnd = Value;
  }
  // Each request sent makes the next answer follow on its connection, as a server answers after
  // it has read a request; a connection then serves nothing before its first request.
  void SetAnswerPerRequest(bool Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FPerRequest = Value;
  }
  // Everything the sessions sent, and the number of connections made.
  std::string Sent() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSent;
  }
  int32_t Connects() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FConnects;
  }
  // Answer bytes handed out so far.
  size_t Served() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FServed;
  }

  bool Connect(PInet Inet) override {
    std::lock_guard<std::mutex> lock(FLock);
    if (FNext >= FAnswers.size()) return false;
    FOpen[Inet] = {FPerRequest ? std::string() : FAnswers[FNext++], 0};
    ++FConnects;
    return true;
  }
  int32_t Receive(PInet Inet, void* Buf, int32_t Len, int64_t) override {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FOpen.find(Inet);
    if (it == FOpen.end() || Len < 0) return -1;
    const std::string& answer = it->second.first;
    size_t& at = it->second.second;
    if (at >= answer.size()) return FCloseAtEnd ? 0 : -2;
    size_t n = std::min(static_cast<size_t>(Len), answer.size() - at);
    if (FPiece > 0) n = std::min(n, FPiece);
    std::memcpy(Buf, answer.data() + at, n);
    at += n;
    FServed += n;
    return static_cast<int32_t>(n);
  }
  int32_t Send(PInet Inet, const void* Buf, int32_t Len) override {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FOpen.find(Inet);
    if (it == FOpen.end() || Len < 0) return -1;
    FSent.append(static_cast<const char*>(Buf), static_cast<size_t>(Len));
    if (FPerRequest && FNext < FAnswers.size()) it->second.first += FAnswers[FNext++];
    return Len;
  }
  void Close(PInet Inet) override {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen.erase(Inet);
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FAnswers;
  size_t FNext = 0;
  size_t FPiece = 0;
  bool FCloseAtEnd = true;
  bool FPerRequest = false;
  std::map<PInet, std::pair<std::string, size_t>> FOpen;  // what a connection serves, and how far
  std::string FSent;
  int32_t FConnects = 0;
  size_t FServed = 0;
};

// Splits Data at every Separator: the answers of a script.
inline std::vector<std::string> SplitScript(const std::string& Data, const std::string& Separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = Data.find(Separator, from);
    if (at == std::string::npos) {
      parts.push_back(Data.substr(from));
      return parts;
    }
    parts.push_back(Data.substr(from, at - from));
    from = at + Separator.size();
  }
}

// The answers of a script: its parts, each a whole answer, or with Bodies each a body sent as a 200
// answer with its length. A 504 status is read as 503: the camera's probe pauses a second after a
// 504 (its wait for an unanswered address), which would only slow the runs down.
inline std::vector<std::string> ScriptAnswers(const std::string& Script, const std::string& Separator, bool Bodies) {
  std::vector<std::string> parts = SplitScript(Script, Separator);
  for (std::string& p : parts) {
    if (Bodies)
      p = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(p.size()) + "\r\n\r\n" + p;
    else if (p.compare(0, 12, "HTTP/1.1 504") == 0 || p.compare(0, 12, "HTTP/1.0 504") == 0)
      p[11] = '3';
  }
  return parts;
}

}  // namespace inet_memory
