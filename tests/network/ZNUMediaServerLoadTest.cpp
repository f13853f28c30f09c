// The media server under load: 8 senders (TCP, HTTP, UDP) push sound on 2 media indexes each to
// a group of 8 clients that pull it, for a bounded time (ZENTRIO_RELAY_LOAD_SECONDS, 10 s by
// default; the ctest entry RelayLoad60s runs the 60 s version). Every client must hear every
// source, TCP and HTTP sources without a gap, while the process's threads and memory stay flat.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/ZNUGUIDFuncs.h"
#include "network/NetTestSupport.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUSender.h"
#include "peers/RelayPeers.h"
#include "support/Pump.h"

using namespace relaypeer;
using vcl::TGUID;

namespace {

constexpr int kSenders = 8;
constexpr int kClients = 8;
constexpr int kMedia = 2;
constexpr int kBlockMs = 20;

TGUID G(uint32_t d1, uint8_t tag) {
  TGUID g{};
  g.D1 = d1;
  g.D4[0] = tag;
  return g;
}

int64_t StatusField(const char* Name) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(Name) + ":";
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}

// What one client heard of one source (sender, media index).
struct TSourceLog {
  std::vector<int64_t> Starts;  // the start times of the blocks heard, in order
};

// The start times of the sound blocks in a piece (whole blocks only; a sender may put several
// queued blocks behind one data header), by media index.
void ReadSound(const std::vector<uint8_t>& Piece, std::map<uint16_t, std::vector<int64_t>>& Out) {
  nettest::THeader h;
  if (!nettest::ReadHeader(Piece.data(), Piece.size(), h) || (h.Word & 0x1F) != 2) return;
  size_t at = size_t(h.Length);
  auto u32 = [&](size_t p) { return uint32_t(Piece[p] | Piece[p + 1] << 8 | Piece[p + 2] << 16 | uint32_t(Piece[p + 3]) << 24); };
  while (at + 26 <= Piece.size() && std::memcmp(Piece.data() + at, "AUB", 3) == 0) {
    const size_t n = u32(at + 3);
    if (at + 26 + n > Piece.size()) break;
    int64_t start = 0;
    for (int i = 7; i >= 0; --i) start = (start << 8) | Piece[at + 7 + size_t(i)];
    Out[h.Media].push_back(start);
    at += 26 + n;
  }
}

TEST(RelayLoad, EightSendersTwoMediaIndexesEightPullingClients) {
  const char* env = std::getenv("ZENTRIO_RELAY_LOAD_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 10;
  const TGUID group = G(0x9000, 1);

  TZNMediaServer server(nullptr);
  server.SetHTTPPort(0);
  server.SetUDPPort(0);
  server.SetHTTPActive(true);
  server.SetUDPActive(true);
  ASSERT_TRUE(PumpUntil([&] { return server.GetHTTPBoundPort() != 0 && server.GetUDPBoundPort() != 0; }, 10000));
  const uint16_t port = server.GetHTTPBoundPort();

  // The clients join the group, then pull sound and commands on worker threads.
  std::vector<TGUID> clientIds;
  for (int c = 0; c < kClients; ++c) clientIds.push_back(G(0x100 + uint32_t(c), 2));
  std::vector<std::map<std::pair<std::string, uint16_t>, TSourceLog>> logs(kClients);
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  std::atomic<int64_t> failures{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      TPullClient audio(port, clientIds[size_t(c)], 20000), cmds(port, clientIds[size_t(c)], 20000);
      audio.Pump = cmds.Pump = false;
      if (audio.Pull("ADGET").Marker != "hmSN" || cmds.Pull("CDGET").Marker != "hmSN") ++failures;
      TPusher p(port);
      p.Command(clientIds[size_t(c)], TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(group)).Cmd);
      ++ready;
      int64_t lastCmdPull = 0;
      while (!stop.load()) {
        const TReply r = audio.Pull("ADGET");
        if (r.Marker.empty()) {
          ++failures;
          break;
        }
        for (const TEntry& e : r.Entries) {
          std::map<uint16_t, std::vector<int64_t>> starts;
          ReadSound(e.Piece, starts);
          for (const auto& [media, list] : starts)
            for (int64_t s : list) {
              logs[size_t(c)][{GUIDToStringA(e.Head.GUIDFrom), media}].Starts.push_back(s);
            }
        }
        if (ZNXGetTickCount() - lastCmdPull > 1000) {
          // The command relay stays alive too.
          if (cmds.Pull("CDGET").Marker.empty()) ++failures;
          lastCmdPull = ZNXGetTickCount();
        }
        if (r.Marker == "hmSN") std::this_thread::sleep_for(std::chrono::milliseconds(kBlockMs));
      }
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return ready.load() == kClients; }, 20000));
  ASSERT_TRUE(PumpUntil(
      [&] {
        bool full = false;
        server.WithLists([&](TZNListGUID&, TZNListGUID&, TZNListGUID& groups) {
          bool n = false;
          const auto* g = groups.GetGroupItem(group, n, false);
          full = g != nullptr && g->Count == kClients;
        });
        return full;
      },
      20000));

  // The senders: 0-2 TCP, 3-5 HTTP, 6-7 UDP.
  std::vector<std::unique_ptr<TZNCamSender>> senders;
  std::vector<TGUID> senderIds;
  for (int s = 0; s < kSenders; ++s) {
    const TZNProtocol protocol = s < 3 ? znpTCP : s < 6 ? znpHTTP : znpUDP;
    auto sender = std::make_unique<TZNCamSender>(nullptr);
    sender->SetProtocol(protocol);
    sender->ReceiverHost = "127.0.0.1";
    sender->ReceiverPort = protocol == znpUDP ? server.GetUDPBoundPort() : port;
    senderIds.push_back(G(0x500 + uint32_t(s), 3));
    sender->SetGUIDFrom(GUIDToStringA(senderIds.back()));
    sender->SetGUIDGroup(GUIDToStringA(group));
    sender->UseUserStartTime = true;
    sender->SetActive(true);
    ASSERT_TRUE(sender->GetActive());
    senders.push_back(std::move(sender));
  }
  // The start times each sender took (a push thread may refuse a block while it connects).
  std::vector<std::vector<std::vector<int64_t>>> taken(kSenders, std::vector<std::vector<int64_t>>(kMedia));
  std::thread feeder([&] {
    TZNAudioInfo info;
    info.SamplesPerSec = 8000;
    info.BitsPerSample = znbps16;
    info.Channels = 1;
    std::vector<uint8_t> pcm(8000 * 2 * kBlockMs / 1000, 0x11);
    const int64_t t0 = ZNXGetTickCount();
    for (int64_t n = 0; !stop.load(); ++n) {
      for (int s = 0; s < kSenders; ++s) {
        // UDP senders pause 40 ms after every datagram: they send every other block.
        if (s >= 6 && n % 3 != 0) continue;
        for (uint16_t m = 0; m < kMedia; ++m) {
          vcl::TMemoryStream block;
          block.WriteBuffer(pcm.data(), int64_t(pcm.size()));
          if (senders[size_t(s)]->SendAudioTrack(m, n * kBlockMs, info, block))
            taken[size_t(s)][m].push_back(n * kBlockMs);
        }
      }
      const int64_t due = t0 + (n + 1) * kBlockMs;
      const int64_t wait = due - ZNXGetTickCount();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  });

  std::vector<std::pair<int64_t, int64_t>> samples;  // threads, RSS KiB, once a second
  for (int i = 0; i < seconds; ++i) {
    PumpFor(1000);
    samples.emplace_back(StatusField("Threads"), StatusField("VmRSS"));
  }
  stop = true;
  feeder.join();
  for (auto& t : clients) t.join();
  for (auto& s : senders) s->SetActive(false);

  EXPECT_EQ(failures.load(), 0);
  for (int c = 0; c < kClients; ++c) {
    for (int s = 0; s < kSenders; ++s) {
      for (uint16_t m = 0; m < kMedia; ++m) {
        SCOPED_TRACE("client " + std::to_string(c) + " sender " + std::to_string(s) + " media " + std::to_string(m));
        const TSourceLog& log = logs[size_t(c)][{GUIDToStringA(senderIds[size_t(s)]), m}];
        ASSERT_FALSE(log.Starts.empty());
        if (s < 6) {
          // From the first block heard on, every block the sender took, in order, up to the last
          // one heard.
          const auto& sent = taken[size_t(s)][m];
          auto first = std::find(sent.begin(), sent.end(), log.Starts.front());
          ASSERT_NE(first, sent.end());
          const std::vector<int64_t> expected(first, first + std::ptrdiff_t(std::min<size_t>(log.Starts.size(), size_t(sent.end() - first))));
          EXPECT_EQ(log.Starts, expected) << "TCP and HTTP sources arrive without a gap";
        }
      }
    }
  }
  std::string line;
  for (const auto& [threads, rss] : samples) line += std::to_string(threads) + "/" + std::to_string(rss / 1024) + "MB ";
  RecordProperty("threads_rss_per_second", line);
  std::cout << "threads/RSS each second: " << line << "\n";
  // Flat: from the first third on, threads stay within a few and memory within 64 MB.
  const size_t from = samples.size() / 3;
  for (size_t i = from; i < samples.size(); ++i) {
    EXPECT_LE(std::abs(samples[i].first - samples[from].first), 8) << i;
    if (kMemoryIsMeaningful) {
      EXPECT_LT(samples[i].second - samples[from].second, 64 * 1024) << i;
    }
  }
}

}  // namespace
