#pragma once
// The GUID registry of the media server: a table of records, one per GUID, found through a
// 256-way trie indexed by the 16 stored bytes of the GUID (D1, D2, D3 little-endian, then D4).
//
// Lookup cost is fixed: 16 block steps whatever the number of GUIDs. Records live in slots; a
// freed slot goes on a free-slot stack and is reused before a new slot is taken, and the slot
// table only grows (by doubling). Three record kinds exist, chosen by the list's kind: default
// receivers of a sender, access entries of clients (with their relays) and groups.
//
// The list has no lock of its own: its owner serialises every access. WaitItem and WaitClients
// service the main thread while they wait for relays to end, so they run on the main thread (or
// on a thread that lets the relays' end hooks run).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ZNUThreadBase.h"
#include "platform/vcl/Guid.h"

// Most GUIDs one GUID list inside a record holds: its count is 16-bit, so the next add is refused.
inline constexpr uint16_t cZNMaxGUIDListCount = 65535;

// Data-type bits of an access entry's mask, and its two accept flags.
inline constexpr uint16_t cZNMaskVideo = 0x0001;
inline constexpr uint16_t cZNMaskAudio = 0x0002;
inline constexpr uint16_t cZNMaskUserData = 0x0004;
inline constexpr uint16_t cZNMaskCommands = 0x0008;
inline constexpr uint16_t cZNMaskFiles = 0x0010;
inline constexpr uint16_t cZNMaskAcceptAll = 0x2000;   // every GUID while the accept list is empty
inline constexpr uint16_t cZNMaskAcceptNone = 0x4000;  // no GUID
inline constexpr uint16_t cZNMaskNewEntry = 0x201F;
// Relay slots of an access entry, one per data type (video, audio, user data, commands, files).
inline constexpr int cZNRelaySlots = 5;

// A GUID list with a flag: a sender's default receivers (Connected: the sender has announced
// itself), and the accept list and group list inside an access entry (flag unused).
// GUIDs.size() is the list's capacity; the first Count entries are in use.
struct TZNMediaServerGUIDItem {
  uint16_t Count = 0;
  bool Connected = false;
  std::vector<vcl::TGUID> GUIDs;

  // Appends AGUID unless present; False (nothing changed) when present or the list holds
  // cZNMaxGUIDListCount GUIDs already. Grows the capacity to 2 * Count + 1 when full.
  bool Add(const vcl::TGUID& AGUID);
  // Removes the first AGUID, moving the later ones down; whether it was found. A list left empty
  // is reset to capacity 2.
  bool Remove(const vcl::TGUID& AGUID);
  // Position of the first AGUID, -1 when absent.
  int32_t IndexOf(const vcl::TGUID& AGUID) const;
};

// A group: its members in joining order (Connected: the group has members), the client whose
// join created it, its password and the user data of the creating join.
struct TZNMediaServerGroupItem : TZNMediaServerGUIDItem {
  std::optional<vcl::TGUID> Owner;
  std::optional<std::string> Password;
  std::vector<std::string> Values;
};

// The access entry of one client.
struct TZNMediaServerSenderItem {
  uint16_t Mask = cZNMaskNewEntry;
  bool Connected = false;  // announced itself and not yet left
  bool Permanent = false;  // stays a member of its groups when it goes away
  TZNMediaServerGUIDItem Receivers;  // the accept list: GUIDs whose data this client takes
  TZNMediaServerGUIDItem Groups;     // the groups the client joined
  // The client's relays, one per data type; null when absent. A relay is a thread that frees
  // itself and clears its own slot (through its end hook on the main thread) when it ends.
  std::array<TZNBaseThread*, cZNRelaySlots> ClientRedirect{};
};

// The record kind of a list; the values are the record sizes of the stored layout.
enum class TZNListGUIDKind : uint16_t { Receivers = 7, Groups = 19, Senders = 38 };

using TZNListGUIDRecord = std::variant<TZNMediaServerGUIDItem, TZNMediaServerGroupItem, TZNMediaServerSenderItem>;

class TZNListGUID {
 public:
  explicit TZNListGUID(TZNListGUIDKind AKind);
  // FinishClients unless done, then the tables go.
  ~TZNListGUID();
  TZNListGUID(const TZNListGUID&) = delete;
  TZNListGUID& operator=(const TZNListGUID&) = delete;

  // The record of AGUID; when missing and CanCreate, a new zeroed record (an access entry's mask
  // 0x201F) unless MaxGUIDs is set and reached. IsNew is True only for a record created now;
  // null (IsNew False) when there is no record and none was made.
  TZNListGUIDRecord* GetGUID(const vcl::TGUID& AGUID, bool& IsNew, bool CanCreate);
  // The same, as the list's record type (null for a list of another kind).
  TZNMediaServerGUIDItem* GetReceiverItem(const vcl::TGUID& AGUID, bool& IsNew, bool CanCreate);
  TZNMediaServerSenderItem* GetSenderItem(const vcl::TGUID& AGUID, bool& IsNew, bool CanCreate);
  TZNMediaServerGroupItem* GetGroupItem(const vcl::TGUID& AGUID, bool& IsNew, bool CanCreate);
  // Removes the record of AGUID (an access entry's relays are stopped and waited for first); the
  // trie blocks left without entries are released. Whether a record was there.
  bool FreeGUID(const vcl::TGUID& AGUID);

  // Allocates a zeroed record in a slot (a stacked free slot first); the 1-based slot number.
  uint32_t NewItem();
  // Releases the record in the 0-based slot Index (nothing for a free slot). The last used slot
  // lowers Count; any other goes on the free-slot stack. CountItem is not changed.
  void FreeItem(uint32_t Index);
  // Access entries: stops the relays of the entry in slot Index (starting those created
  // suspended, terminating and waking each); waits, servicing the main thread in 50 ms steps,
  // until its relay slots are all empty or the entry is gone.
  void StopItem(uint32_t Index);
  void WaitItem(uint32_t Index);
  // The same for every used slot; WaitClients then empties the list.
  void StopClients();
  void WaitClients();
  // Once: StopClients, WaitClients.
  void FinishClients();
  // Frees every record and every trie block below the root; clears the root.
  void DestroyBlock();

  // Copies of the record in a 0-based slot; an empty record for a free slot or another kind.
  TZNMediaServerGUIDItem GetGUIDItem(uint32_t Index) const;
  TZNMediaServerSenderItem GetSenderItemAt(uint32_t Index) const;

  // Visits every record in ascending order of the 16 stored bytes of its GUID. Visit must not
  // change the list.
  void Enumerate(const std::function<void(const vcl::TGUID&, TZNListGUIDRecord&)>& Visit);

  TZNListGUIDKind Kind() const { return FKind; }
  // Most GUIDs the list takes; 0 = no limit.
  uint32_t MaxGUIDs = 0;
  bool IsFinished() const { return FIsFinished; }
  uint32_t CountItem() const { return FCountItem; }  // GUIDs held
  uint32_t Count() const { return FCount; }          // slots from 0 to the highest used plus one
  uint32_t FreeCount() const { return FFreeCount; }  // entries on the free-slot stack
  size_t SlotCapacity() const { return FItems.size(); }
  // Trie blocks allocated below the root.
  size_t BlockCount() const { return FBlocks; }

 private:
  struct TZNBlock;
  struct TZNLeafBlock;

  void FreeBlock(TZNBlock* Block, int Level);
  // The 1-based slot of AGUID's record, 0 when it has none.
  uint32_t FindSlot(const vcl::TGUID& AGUID) const;

  TZNListGUIDKind FKind;
  bool FIsFinished = false;
  uint32_t FCountItem = 0;
  uint32_t FCount = 0;
  uint32_t FFreeCount = 0;
  std::vector<std::unique_ptr<TZNListGUIDRecord>> FItems;
  std::vector<uint32_t> FFreeItems;
  std::unique_ptr<TZNBlock> FTreeGUID;
  size_t FBlocks = 0;
};
