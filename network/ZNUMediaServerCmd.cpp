// The media server's command processor: the system commands it executes, its replies, the
// notices when a client goes away, and the command blocks it composes.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "core/ZNUGUIDFuncs.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUSenderThread.h"
#include "network/ZNUSenderWire.h"

using vcl::TGUID;

namespace {

// Parameters one command carries at most (its count travels in one byte).
constexpr int32_t kMaxParams = 255;
// Replies waiting for their delay at most; more are dropped.
constexpr size_t kMaxDelayed = 4096;
// Per wrong answer, not in total: TZNDelayedReplies::Add adds it to the latest due time already
// queued for the same requester, so three quick wrong tries are answered after about 100, 200 and
// 300 ms.
constexpr int32_t kWrongPasswordDelayMs = 100;

// rfind with position 0 compares at the start and does not scan the text. "ZNSU_..." does not
// match the prefix "ZNS_", so callers have to test for both.
bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

// A GUID parameter: the null GUID for an empty text; False for a text that is not a GUID.
bool ParamGUID(const TZNCmd& Cmd, const std::string& Name, TGUID& Out) {
  const std::string text = Cmd.GetAsStringSafe(Name);
  Out = vcl::GUID_NULL;
  if (text.empty()) return true;
  try {
    // When the conversion throws, the assignment does not happen and Out stays the null GUID set
    // above.
    Out = StringToGUIDA(text);
    return true;
  } catch (...) {
    return false;
  }
}


// Compares in time that depends on the lengths only, not on where the texts differ.
bool ConstantTimeEqual(const std::string& A, const std::string& B) {
  const size_t n = std::max(A.size(), B.size());
  // A length difference is recorded before the loop. The bytes missing from the shorter text count
  // as 0 there, so without this a text ending in zero bytes could equal a shorter one.
  unsigned diff = A.size() == B.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < A.size() ? static_cast<unsigned char>(A[i]) : 0;
    const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

// The entries in use, as a copy. The vector may hold more slots than Count (a cleared list keeps
// two null ones), so its size must not be taken for the number of entries. Callers can send while
// walking the result, even if the item changes meanwhile.
std::vector<TGUID> Guids(const TZNMediaServerGUIDItem& Item) {
  const size_t n = std::min<size_t>(Item.Count, Item.GUIDs.size());
  return std::vector<TGUID>(Item.GUIDs.begin(), Item.GUIDs.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string GuidText(const TGUID& G) { return G == vcl::GUID_NULL ? std::string() : GUIDToStringA(G); }

}  // namespace

// --- replies that wait -----------------------------------------------------------------------------

// Replies queued for later (a wrong group password is answered after a pause), sent by a thread
// of their own so that no reader waits for them. Replies to one requester keep their order and
// their pause each.
class TZNMediaServer::TZNDelayedReplies : public TZNBaseThread {
 public:
  explicit TZNDelayedReplies(TZNMediaServer* Server) : TZNBaseThread(true), FServer(Server) { CreateEvent(false, false); }
  // Waits here, in the derived destructor, because Execute uses the queue and its lock, which are
  // destroyed right after this body.
  ~TZNDelayedReplies() override { TerminateAndWait(); }

  // Gives each requester's replies a growing due time. With a delay of 100 at tick 1000, the first
  // reply is due at 1100; a second from the same requester at 1010 starts from 1100 and is due at
  // 1200, while another requester's at 1010 is due at 1110.
  void Add(std::unique_ptr<TZNCmd> Reply, const TGUID& From, const TGUID& To, const TGUID& Group, int32_t DelayMs) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      // A full queue drops the new reply, and its requester gets no answer; the ones already
      // waiting are kept.
      if (FQueue.size() >= kMaxDelayed) return;
      int64_t due = ZNXGetTickCount();
      for (const TItem& i : FQueue)
        if (i.From == From) due = std::max(due, i.Due);
      FQueue.push_back(TItem{due + DelayMs, From, To, Group, std::move(Reply)});
    }
    SetWakeEvent();
  }

 protected:
  void Execute() override {
    SetName();
    IsState = zntsRun;
    while (!Terminated()) {
      // Nothing signals that a reply has fallen due, so the wait is short and the queue is looked
      // through again after each time-out. A reply can therefore leave slightly later than its due
      // time.
      Event->WaitFor(20);
      // Sends what is due one by one, taking FLock afresh for each item so that Add is not held up
      // during a send.
      for (;;) {
        TItem item;
        {
          std::lock_guard<std::mutex> lock(FLock);
          const int64_t now = ZNXGetTickCount();
          // The queue is in order of arrival, not of due time: one requester's 1200 may stand
          // before another's 1110, so the front item alone is not enough. Due times of one
          // requester grow in queue order, which keeps its replies in sequence.
          auto it = std::find_if(FQueue.begin(), FQueue.end(), [&](const TItem& i) { return i.Due <= now; });
          // Leaves the inner loop and releases the lock. Once the thread is told to stop, waiting
          // replies are dropped instead of sent.
          if (it == FQueue.end() || Terminated()) break;
          item = std::move(*it);
          FQueue.erase(it);
        }
        // Runs without FLock. A reader that holds the lists' lock calls Add and waits for FLock,
        // so sending under FLock could deadlock as soon as the send needs the lists. An exception
        // costs this one reply, not the thread.
        try {
          FServer->SendCommandToGUID(*item.Reply, item.From, item.To, item.Group);
        } catch (...) {
        }
      }
    }
    IsState = zntsFinish;
  }

 private:
  struct TItem {
    int64_t Due = 0;
    TGUID From{}, To{}, Group{};
    std::unique_ptr<TZNCmd> Reply;
  };
  // Not owned; it has to outlive this thread, which calls it until it ends.
  TZNMediaServer* FServer;
  std::mutex FLock;
  std::deque<TItem> FQueue;
};

// The header knows TZNDelayedReplies by declaration only, and deleting needs the complete type.
// This deleter is defined after the class, so that other units can hold the pointer.
void TZNMediaServer::TZNDelayedDelete::operator()(TZNDelayedReplies* P) const { delete P; }

// Reached from GroupJoin with the lists' lock held, so the locks are taken in the order lists,
// FDelayedLock, FLock. Nothing may ask for the lists' lock while holding one of the other two. The
// thread is made with the first delayed reply, and again with the first one after StopDelayed.
void TZNMediaServer::SendDelayed(std::unique_ptr<TZNCmd> Reply, const TGUID& From, const TGUID& To,
                                 const TGUID& Group, int32_t DelayMs) {
  std::lock_guard<std::mutex> lock(FDelayedLock);
  if (!FDelayed) {
    FDelayed.reset(new TZNDelayedReplies(this));
    StartThread(FDelayed.get());
  }
  FDelayed->Add(std::move(Reply), From, To, Group, DelayMs);
}

void TZNMediaServer::StopDelayed() {
  std::unique_ptr<TZNDelayedReplies, TZNDelayedDelete> delayed;
  {
    std::lock_guard<std::mutex> lock(FDelayedLock);
    // Takes the thread out under the lock but destroys it outside. The destructor waits for a send
    // that may need the lists' lock, and the reader holding that lock may be waiting for
    // FDelayedLock in SendDelayed. For the same reason the caller must not hold the lists' lock.
    delayed.swap(FDelayed);
  }
  delayed.reset();
}

// --- composing ---------------------------------------------------------------------------------------

bool TZNMediaServer::SendCommandToGUID(TZNCmd& Cmd, const TGUID& AGUIDFrom, const TGUID& AGUIDTo,
                                       const TGUID& AGUIDGroup) {
  vcl::TMemoryStream body;
  Cmd.SaveToStream(body);
  vcl::TMemoryStream block;
  block.WriteBuffer(MARKER, 4);
  uint16_t word = 8;
  if (AGUIDFrom != vcl::GUID_NULL) word |= 0x0100;
  if (AGUIDTo != vcl::GUID_NULL) word |= 0x0200;
  if (AGUIDGroup != vcl::GUID_NULL) word |= 0x0400;
  znsender::Put16(block, word);
  // A null GUID is left out altogether. The reader learns from the flag bits which ones follow, so
  // this order has to match the bits 0x0100, 0x0200 and 0x0400.
  for (const TGUID* g : {&AGUIDFrom, &AGUIDTo, &AGUIDGroup})
    if (*g != vcl::GUID_NULL) block.WriteBuffer(g, 16);
  znsender::Put16(block, 0);
  znsender::Put16(block, 0);
  // The extra byte is the command count written next, the one Check_SYS_Cmd reads first.
  znsender::Put64(block, body.GetSize() + 1);
  const uint8_t count = 1;
  block.WriteBuffer(&count, 1);
  if (body.GetSize() > 0) block.WriteBuffer(body.Memory(), body.GetSize());
  TZNHeaderPack head;
  std::memcpy(head.MARKER, HEADER_MARKER_TCP, 4);
  head.GUIDFrom = AGUIDFrom;
  head.GUIDTo = AGUIDTo;
  head.GUIDGroup = AGUIDGroup;
  return SendStreamToGUID(AGUIDTo, block.Memory(), block.GetSize(), head);
}

void TZNMediaServer::SendCommand(const TZNMediaServerGUIDItem& AItem, TZNCmd& Cmd, const TZNHeaderPack& AHeaderPack) {
  // The results are ignored: a client without a command relay misses the command, and the others
  // still get it.
  for (const TGUID& g : Guids(AItem)) SendCommandToGUID(Cmd, AHeaderPack.GUIDFrom, g, AHeaderPack.GUIDGroup);
}

void TZNMediaServer::SendGroupCommand(const TZNMediaServerGroupItem& AGroup, TZNCmd& Cmd,
                                      const TZNHeaderPack& AHeaderPack) {
  SendCommand(AGroup, Cmd, AHeaderPack);
}

// EmptyTexts decides how a null To or Group is reported: as an empty text when True, as the text
// of the zero GUID when False. A null From is empty either way.
void TZNMediaServer::FireServerCmd(const TGUID& From, const TGUID& To, const TGUID& Group, TZNCmd& Cmd,
                                   bool EmptyTexts) {
  if (!OnServerCmd) return;
  // The callers in this unit hold the lists' lock here, so a handler that waits for another thread
  // needing the lists would block both. The handler gets the command itself, and a change it makes
  // is what ExecuteServerCommand then reads.
  OnServerCmd(this, GuidText(From), EmptyTexts ? GuidText(To) : GUIDToStringA(To),
              EmptyTexts ? GuidText(Group) : GUIDToStringA(Group), &Cmd);
}

// --- reading a command block ---------------------------------------------------------------------

bool TZNMediaServer::Check_SYS_Cmd(const uint8_t* Data, int64_t Size, const TZNHeaderPack& AHeaderPack,
                                   int64_t HeaderSize) {
  // At least one byte, the command count, has to follow the header.
  if (Data == nullptr || HeaderSize < 0 || HeaderSize >= Size) return false;
  vcl::TMemoryStream s;
  s.WriteBuffer(Data + HeaderSize, Size - HeaderSize);
  s.SetPosition(0);
  uint8_t n = 0;
  if (s.Read(&n, 1) != 1) return false;
  // A copy, because joining or leaving a group writes its GUID into the header. Later commands of
  // the same block then run with that group.
  TZNHeaderPack head = AHeaderPack;
  bool result = false;
  // Held for the whole block, so other threads see the lists before or after its commands, not in
  // between.
  TZNSafeLock lock(CriticalSection);
  // Bounded by the data as well as by the count: a block that claims 200 commands but holds three
  // ends after the third.
  for (uint32_t i = 0; i < n && s.GetPosition() < s.GetSize(); ++i) {
    TZNCmd cmd;
    cmd.LoadFromStream(s);
    if (cmd.Cmd.empty()) break;
    if (StartsWith(cmd.Cmd, "ZNS_") || StartsWith(cmd.Cmd, "ZNSU_")) {
      bool executed = false;
      // The last "ZNS_" or "ZNSU_" command decides whether the block counts as consumed; other
      // commands leave the result as it is.
      result = ExecuteServerCommand(cmd, head, executed);
    } else if (!FilterUserCmd) {
      FireServerCmd(head.GUIDFrom, head.GUIDTo, head.GUIDGroup, cmd, false);
    }
  }
  return result;
}

bool TZNMediaServer::ExecuteServerCommand(TZNCmd& Cmd, TZNHeaderPack& HeaderPack, bool& Executed) {
  // The event comes before the execution, and for unknown or refused commands too.
  FireServerCmd(HeaderPack.GUIDFrom, HeaderPack.GUIDTo, HeaderPack.GUIDGroup, Cmd, false);
  Executed = true;
  const std::string& name = Cmd.Cmd;
  // Copies, since HeaderPack.GUIDGroup can change below. The reply lambda reads the header instead
  // and so uses the changed group.
  const TGUID requester = HeaderPack.GUIDFrom;
  const TGUID group = HeaderPack.GUIDGroup;
  TZNListGUID& senders = *ListAllowedSenders;
  TZNListGUID& receivers = *ListReceivers;
  TZNListGUID& groups = *ListGroups;
  auto reply = [&](TZNCmd& R) { SendCommandToGUID(R, requester, requester, HeaderPack.GUIDGroup); };
  // The requester's access entry: whom it accepts, its groups, whether it is connected. A null
  // requester has none and gets nullptr.
  auto access = [&](bool Create) {
    bool isNew = false;
    return requester == vcl::GUID_NULL ? nullptr : senders.GetSenderItem(requester, isNew, Create);
  };
  // The requester in its role as a sender: the list of clients that its sender notices go to. It
  // is created when missing.
  auto senderEntry = [&] {
    bool isNew = false;
    return requester == vcl::GUID_NULL ? nullptr : receivers.GetReceiverItem(requester, isNew, true);
  };
  // Loaded once, so that both tests in gated see the same set even if the main thread changes the
  // options meanwhile.
  const TZNCmdOptions options = GetCmdOptions();
  auto gated = [&](TZNCmdOption Option) {
    return options.Contains(zncpUseSystemCmd) && options.Contains(Option);
  };

  // User commands end here after the event; False lets the block travel on to its addressees.
  if (StartsWith(name, "ZNSU_")) return false;

  if (name == "ZNS_LIST_USER_GROUP" || name == "ZNS_LIST_USER_GROUP_ONLINE") {
    const bool online = name == "ZNS_LIST_USER_GROUP_ONLINE";
    TGUID g{};
    const bool valid = ParamGUID(Cmd, "GUIDGroup", g);
    TZNCmd r;
    r.Cmd = "ZNS_RESULT_LIST_USER_GROUP";
    // The text is echoed as it was sent. An invalid or unknown group is still answered, with a
    // USER_COUNT of 0.
    AddString(r, "GUIDGroup", Cmd.GetAsStringSafe("GUIDGroup"));
    bool isNew = false;
    const TZNMediaServerGroupItem* item = valid ? groups.GetGroupItem(g, isNew, false) : nullptr;
    int64_t n = 0;
    if (item != nullptr) {
      for (const TGUID& m : Guids(*item)) {
        // Keeps one place for USER_COUNT: GUIDGroup and 253 members make 254 parameters, and the
        // count is the 255th. USER_COUNT gives the members listed, which in a larger group is
        // fewer than it has.
        if (r.GetParamCount() >= kMaxParams - 1) break;
        if (online) {
          // Online: the member has announced itself and not left.
          const TZNMediaServerSenderItem* e = senders.GetSenderItem(m, isNew, false);
          if (e == nullptr || !e->Connected) continue;
        }
        AddString(r, "GUID" + std::to_string(++n), GUIDToStringA(m));
      }
    }
    AddInteger(r, "USER_COUNT", n);
    reply(r);
    return true;
  }
  if (name == "ZNS_GET_GROUP_INFO") {
    TGUID g{};
    bool isNew = false;
    const TZNMediaServerGroupItem* item =
        ParamGUID(Cmd, "GUIDGroup", g) ? groups.GetGroupItem(g, isNew, false) : nullptr;
    // An unknown group gets no reply, unlike in the list commands, yet the command counts as
    // consumed.
    if (item == nullptr) return true;
    TZNCmd r;
    r.Cmd = "ZNS_RESULT_GET_GROUP_INFO";
    AddString(r, "GUIDGroup", Cmd.GetAsStringSafe("GUIDGroup"));
    if (item->Owner) AddString(r, "Owner", GUIDToStringA(*item->Owner));
    for (size_t i = 0; i < item->Values.size() && r.GetParamCount() < kMaxParams; ++i)
      AddString(r, "USERDATA" + std::to_string(i + 1), item->Values[i]);
    reply(r);
    return true;
  }
  if (name == "ZNS_ADD_RECV_USER") {
    TZNMediaServerSenderItem* e = access(true);
    if (e == nullptr) return false;
    TGUID u{};
    e->Mask = cZNMaskAcceptAll;
    if (ParamGUID(Cmd, "GUIDUser", u)) e->Receivers.Add(u);
    return true;
  }
  if (name == "ZNS_ADD_RECV_USERS") {
    TZNMediaServerSenderItem* e = access(true);
    // As many as the command carries, whatever count it claims.
    const int64_t claimed = Cmd.GetAsIntegerSafe("GUIDCount", 0);
    // A command with GUIDCount 1000000 and three users has four parameters, so the loop runs four
    // times and the fourth pass finds no GUIDUser4. A negative count becomes 0.
    const int64_t count = std::clamp<int64_t>(claimed, 0, Cmd.GetParamCount());
    for (int64_t i = 1; e != nullptr && i <= count; ++i) {
      e->Mask = cZNMaskAcceptAll;
      TGUID u{};
      // ParamGUID accepts an empty text as the null GUID, so presence is tested first; a gap in
      // the numbering then adds nothing.
      if (Cmd.ParamByName("GUIDUser" + std::to_string(i)) != nullptr && ParamGUID(Cmd, "GUIDUser" + std::to_string(i), u))
        e->Receivers.Add(u);
    }
    return true;
  }
  if (name == "ZNS_DEL_RECV_ALL") {
    TZNMediaServerSenderItem* e = access(true);
    if (e == nullptr) return false;
    e->Mask = Cmd.GetAsIntegerSafe("AllowAll", 0) != 0 ? cZNMaskAcceptAll : cZNMaskAcceptNone;
    e->Receivers = TZNMediaServerGUIDItem{};
    // Spare slots, not entries; Guids goes by Count.
    e->Receivers.GUIDs.assign(2, vcl::GUID_NULL);
    return true;
  }
  if (name == "ZNS_DEL_RECV_USER") {
    TZNMediaServerSenderItem* e = access(true);
    TGUID u{};
    if (e == nullptr || !ParamGUID(Cmd, "GUIDUser", u)) return false;
    const bool removed = e->Receivers.Remove(u);
    // An empty list left by removals gets the same mask as ZNS_DEL_RECV_ALL without AllowAll.
    // Accepting all with an empty list has to be requested there.
    if (e->Receivers.Count == 0) e->Mask = cZNMaskAcceptNone;
    return removed;
  }
  if (name == "ZNS_ADD_SENDER_USER" || name == "ZNS_DEL_SENDER_USER") {
    TZNMediaServerGUIDItem* e = senderEntry();
    TGUID u{};
    if (e == nullptr) return false;
    if (!ParamGUID(Cmd, "GUIDUser", u)) return name == "ZNS_ADD_SENDER_USER";
    if (name == "ZNS_ADD_SENDER_USER") {
      e->Add(u);
      return true;
    }
    return e->Remove(u);
  }
  // Tells the accepted clients that the requester came or went. On connect it also tells the
  // requester who is there already: if A accepts B and C, and B is connected and accepts A, then A
  // gets the same command with B as its sender, and nothing on behalf of an absent C.
  if (name == "ZNS_RECV_CONNECT" || name == "ZNS_RECV_DISCONNECT") {
    TZNMediaServerSenderItem* e = access(true);
    if (e == nullptr) return false;
    const std::vector<TGUID> accepted = Guids(e->Receivers);
    for (const TGUID& g : accepted) SendCommandToGUID(Cmd, requester, g, group);
    const bool connect = name == "ZNS_RECV_CONNECT";
    e->Connected = connect;
    if (connect) {
      for (const TGUID& g : accepted) {
        bool isNew = false;
        const TZNMediaServerSenderItem* other = senders.GetSenderItem(g, isNew, false);
        if (other != nullptr && other->Connected && other->Receivers.IndexOf(requester) >= 0)
          SendCommandToGUID(Cmd, g, requester, group);
      }
    }
    return true;
  }
  if (name == "ZNS_GROUP_JOIN") return GroupJoin(Cmd, HeaderPack);
  if (name == "ZNS_GROUP_LEAVE") {
    TGUID g{};
    if (!ParamGUID(Cmd, "GUIDGroup", g)) return false;
    HeaderPack.GUIDGroup = g;
    bool isNew = false;
    TZNMediaServerGroupItem* item = groups.GetGroupItem(g, isNew, false);
    TZNMediaServerSenderItem* e = access(false);
    if (item == nullptr || e == nullptr) return false;
    // Sent before the removal, so the leaving client is among the addressees too.
    SendGroupCommand(*item, Cmd, HeaderPack);
    item->Remove(requester);
    item->Connected = item->Count > 0;
    return e->Groups.Remove(g);
  }
  if (name == "ZNS_SENDER_CONNECT" || name == "ZNS_SENDER_DISCONNECT") {
    TZNMediaServerGUIDItem* e = senderEntry();
    if (e == nullptr) return false;
    e->Connected = name == "ZNS_SENDER_CONNECT";
    const TZNMediaServerGUIDItem copy = *e;
    SendCommand(copy, Cmd, HeaderPack);
    return true;
  }
  struct TEnum {
    const char* Name;
    TZNCmdOption Option;
    const char* Reply;
    void (TZNMediaServer::*Fill)(TZNCmd&);
  };
  static constexpr TEnum kEnums[] = {
      {"ZNS_GET_ALL_GROUPS", zncpCmdAllGroups, "ZNS_RESULT_GET_ALL_GROUPS", &TZNMediaServer::GetAllGroups},
      {"ZNS_GET_ALL_USERS", zncpCmdAllUsers, "ZNS_RESULT_GET_ALL_USERS", &TZNMediaServer::GetAllUsers},
      {"ZNS_GET_ALL_ONLINE", zncpCmdAllOnline, "ZNS_RESULT_GET_ALL_ONLINE", &TZNMediaServer::GetAllOnline},
  };
  for (const TEnum& e : kEnums) {
    if (name != e.Name) continue;
    // A command that is not permitted is treated like an unknown one: no reply, Executed False,
    // and the block travels on.
    if (!gated(e.Option)) break;
    TZNCmd r;
    r.Cmd = e.Reply;
    (this->*e.Fill)(r);
    reply(r);
    return true;
  }
  if (name == "ZNS_RESTART_SERVER" && gated(zncpCmdResetServer)) {
    // Only posts the restart. Restarting at this point would stop the sides from inside a command,
    // with the lists' lock held.
    RestartServer();
    TZNCmd r;
    r.Cmd = "ZNS_RESULT_RESTART_SERVER";
    reply(r);
    return true;
  }
  Executed = false;
  return false;
}

// Joins the requester to a group, creating the group unless OnlyExistingGroup is set. The creator
// becomes the owner and sets the password and user data; later joiners have to match the password
// if there is one. The requester gets a result in each case, with Error 1 when there is no group
// or no requester and 2 for a wrong password.
bool TZNMediaServer::GroupJoin(TZNCmd& Cmd, TZNHeaderPack& HeaderPack) {
  const TGUID requester = HeaderPack.GUIDFrom;
  TGUID g{};
  const bool valid = ParamGUID(Cmd, "GUIDGroup", g) && g != vcl::GUID_NULL;
  const bool permanent = Cmd.GetAsBooleanSafe("Permanent", false);
  const bool onlyExisting = Cmd.GetAsBooleanSafe("OnlyExistingGroup", false);
  HeaderPack.GUIDGroup = g;
  bool isNew = false;
  TZNMediaServerSenderItem* entry =
      requester == vcl::GUID_NULL ? nullptr : ListAllowedSenders->GetSenderItem(requester, isNew, true);
  // Overwrites isNew, which from here on speaks of the group. If this lookup is skipped, item is
  // null and the first branch below is taken, so the value left by the access entry is not used.
  TZNMediaServerGroupItem* item = valid && entry != nullptr ? ListGroups->GetGroupItem(g, isNew, !onlyExisting) : nullptr;
  bool granted = false;
  int64_t error = 0;
  if (entry == nullptr || item == nullptr) {
    error = 1;
  } else if (isNew) {
    item->Owner = requester;
    const std::string password = Cmd.GetAsStringSafe("Password");
    if (!password.empty()) item->Password = password;
    // Stops at the first empty value: with USERDATA1 and USERDATA3 but no USERDATA2, only the
    // first is stored.
    for (int i = 1; i <= 99; ++i) {
      const std::string v = Cmd.GetAsStringSafe("USERDATA" + std::to_string(i));
      if (v.empty()) break;
      item->Values.push_back(v);
    }
    granted = true;
  } else if (!item->Password) {
    granted = true;
  } else {
    granted = ConstantTimeEqual(Cmd.GetAsStringSafe("Password"), *item->Password);
    if (!granted) error = 2;
  }
  if (granted) {
    // Kept per client, not per group: the latest granted join decides for all its groups what
    // DisconnectGUIDGroup does.
    entry->Permanent = permanent;
    item->Add(requester);
    entry->Groups.Add(g);
    item->Connected = item->Count > 0;
    // The members hear of the join, never of the password.
    TZNCmd forward;
    forward.Cmd = Cmd.Cmd;
    for (int32_t i = 0; i < Cmd.GetParamCount(); ++i) {
      const TZNCmdParamItem* p = Cmd.GetParams().GetItem(i);
      if (p->Name == "Password") continue;
      forward.GetParams().Add()->Assign(const_cast<TZNCmdParamItem*>(p));
    }
    // Taken after the requester was added, so the joiner also receives the forwarded join, ahead
    // of its result.
    const TZNMediaServerGroupItem members = *item;
    SendGroupCommand(members, forward, HeaderPack);
  }
  // On the heap because SendDelayed takes ownership and sends it after this method has returned.
  auto r = std::make_unique<TZNCmd>();
  r->Cmd = "ZNS_RESULT_GROUP_JOIN";
  AddString(*r, "GUIDGroup", Cmd.GetAsStringSafe("GUIDGroup"));
  AddBoolean(*r, "Access", granted);
  if (error != 0) AddInteger(*r, "Error", error);
  if (error == 2) {
    // The pause of a wrong password holds up this requester's answer only.
    SendDelayed(std::move(r), requester, requester, HeaderPack.GUIDGroup, kWrongPasswordDelayMs);
  } else {
    SendCommandToGUID(*r, requester, requester, HeaderPack.GUIDGroup);
  }
  // A wrong password still counts as consumed. False means that the requester or the group could
  // not be resolved.
  return entry != nullptr && item != nullptr;
}

// --- enumerations ---------------------------------------------------------------------------------

namespace {

// Numbers the GUIDs without gaps, as skipped entries use no number. Starting from an empty reply,
// it takes up to 254 GUIDs and keeps the 255th parameter for GUIDCount.
void FillEnumeration(TZNListGUID& List, TZNCmd& Reply, const char* Name, bool OnlyOnline) {
  int64_t n = 0;
  List.Enumerate([&](const TGUID& g, TZNListGUIDRecord& record) {
    // Ends this callback only; the enumeration goes on, and the remaining entries are passed over.
    if (Reply.GetParamCount() >= kMaxParams - 1) return;
    if (OnlyOnline) {
      const auto* e = std::get_if<TZNMediaServerSenderItem>(&record);
      if (e == nullptr || !e->Connected) return;
    }
    AddString(Reply, Name + std::to_string(++n), GUIDToStringA(g));
  });
  AddInteger(Reply, "GUIDCount", n);
}

}  // namespace

void TZNMediaServer::GetAllGroups(TZNCmd& Reply) {
  // ExecuteServerCommand calls this with the lock already held by the same thread, so the lock has
  // to stay re-entrant. The same goes for the next two methods.
  TZNSafeLock lock(CriticalSection);
  FillEnumeration(*ListGroups, Reply, "GUIDGroup", false);
}

void TZNMediaServer::GetAllUsers(TZNCmd& Reply) {
  TZNSafeLock lock(CriticalSection);
  FillEnumeration(*ListAllowedSenders, Reply, "GUIDUser", false);
}

void TZNMediaServer::GetAllOnline(TZNCmd& Reply) {
  TZNSafeLock lock(CriticalSection);
  FillEnumeration(*ListAllowedSenders, Reply, "GUIDUser", true);
}

// --- when a client goes away -----------------------------------------------------------------------

void TZNMediaServer::DisconnectGUIDRecv(const TGUID& AGUID) {
  TZNSafeLock lock(CriticalSection);
  bool isNew = false;
  TZNMediaServerSenderItem* e = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
  if (e == nullptr || !e->Connected) return;
  TZNCmd cmd;
  cmd.Cmd = "ZNS_RECV_DISCONNECT";
  for (const TGUID& g : Guids(e->Receivers)) {
    const TZNMediaServerSenderItem* other = ListAllowedSenders->GetSenderItem(g, isNew, false);
    if (other == nullptr || other->Receivers.IndexOf(AGUID) < 0) continue;
    if (!FilterUserCmd) FireServerCmd(AGUID, g, vcl::GUID_NULL, cmd, true);
    SendCommandToGUID(cmd, AGUID, g, vcl::GUID_NULL);
  }
  // Looked up again because OnServerCmd handlers ran in between and may have removed the entry;
  // the old pointer could then be dangling.
  e = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
  if (e != nullptr) e->Connected = false;
}

void TZNMediaServer::DisconnectGUIDGroup(const TGUID& AGUID) {
  TZNSafeLock lock(CriticalSection);
  bool isNew = false;
  TZNMediaServerSenderItem* e = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
  if (e == nullptr) return;
  // A permanent member stays in its groups and is reported as offline; any other is taken out of
  // them and reported as leaving.
  const bool permanent = e->Permanent;
  TZNCmd cmd;
  cmd.Cmd = permanent ? "ZNS_GROUP_USER_OFFLINE" : "ZNS_GROUP_LEAVE";
  for (const TGUID& gid : Guids(e->Groups)) {
    TZNMediaServerGroupItem* item = ListGroups->GetGroupItem(gid, isNew, false);
    if (item == nullptr || item->IndexOf(AGUID) < 0) continue;
    TZNHeaderPack head;
    head.GUIDFrom = AGUID;
    head.GUIDGroup = gid;
    if (!FilterUserCmd) FireServerCmd(AGUID, vcl::GUID_NULL, gid, cmd, true);
    const TZNMediaServerGroupItem members = *item;
    SendGroupCommand(members, cmd, head);
    // After the notice, which goes to the copied member list and so to AGUID as well.
    if (!permanent) item->Remove(AGUID);
    item->Connected = item->Count > 0;
  }
  if (!permanent) {
    e = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
    if (e != nullptr) {
      e->Groups = TZNMediaServerGUIDItem{};
      // Clears the client's own side of the membership, matching the removals from the groups
      // above.
      e->Groups.GUIDs.assign(2, vcl::GUID_NULL);
    }
  }
}

void TZNMediaServer::DisconnectGUIDSender(const TGUID& AGUID) {
  TZNSafeLock lock(CriticalSection);
  bool isNew = false;
  TZNMediaServerGUIDItem* e = ListReceivers->GetReceiverItem(AGUID, isNew, false);
  if (e == nullptr || !e->Connected) return;
  TZNCmd cmd;
  cmd.Cmd = "ZNS_SENDER_DISCONNECT";
  // One event for the whole notice, whereas DisconnectGUIDRecv fires one for each client told.
  if (!FilterUserCmd) FireServerCmd(AGUID, vcl::GUID_NULL, vcl::GUID_NULL, cmd, true);
  for (const TGUID& g : Guids(*e)) SendCommandToGUID(cmd, AGUID, g, vcl::GUID_NULL);
  e = ListReceivers->GetReceiverItem(AGUID, isNew, false);
  if (e != nullptr) e->Connected = false;
}
