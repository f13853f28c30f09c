#pragma once
// Commands: a name and a list of named, typed parameters, and the bytes in which they travel as
// the payload of command blocks (data type 8). Little-endian throughout:
//   payload   = count N (u8, writers put 1), N commands
//   command   = name length L (u8) | L name bytes | parameter count P (u8) | P parameters
//   parameter = name length K (u8) | K name bytes | type (u8) | value length V (u32) | V value bytes
// Lengths and counts are written modulo 256, with only that many bytes or parameters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"


class TZNCmdParamItem : public vcl::TPersistent {
 public:
  TZNCmdParamItem() = default;

  // From another TZNCmdParamItem: type, name and value bytes; other sources are ignored.
  void Assign(vcl::TPersistent* Source) override;

  std::string Name;
  TZNParamType ParamType = znptNone;

  // Setters replace the value's bytes; whoever fills a parameter sets ParamType too.
  void SetString(const std::string& Value);
  void SetInteger(int64_t Value);       // 8 bytes, signed little-endian
  void SetFloat(double Value);          // 8 bytes, IEEE double
  void SetDateTime(double Value);       // 8 bytes, days since 1899-12-30
  void SetBoolean(bool Value);          // 1 byte
  void WriteValue(const void* Buffer, uint32_t Count);
  // The value := Source's bytes from its position to its end.
  void WriteStream(vcl::TStream& Source);

  uint32_t GetValueSize() const { return static_cast<uint32_t>(FValue.size()); }
  const std::vector<uint8_t>& Value() const { return FValue; }
  // By the value's size: 8, 4, 2 or 1 bytes as signed integers; 0 for any other size.
  int64_t AsInteger() const;
  // 4 bytes as single, 8 as double; 0 otherwise.
  double AsFloat() const;
  double AsDateTime() const;
  // True exactly when the value is one byte that is not 0.
  bool AsBoolean() const;
  // Text by type: "Unknown", the decimal of the low 32 bits, the number or the date in the
  // process's format settings, "[Binary data]", "True"/"False", or the raw bytes.
  std::string AsString() const;
  // Copies min(Count, size) bytes; returns that number.
  uint32_t ReadValue(void* Buffer, uint32_t Count) const;
  // Writes the whole value into Dest at its position.
  void ReadStream(vcl::TStream& Dest) const;

 private:
  std::vector<uint8_t> FValue;
};

class TZNCmd;

class TZNCmdParamCollection : public vcl::TPersistent {
 public:
  explicit TZNCmdParamCollection(TZNCmd* Owner) : FOwner(Owner) {}

  vcl::TPersistent* GetOwner() const override;
  // Appends a copy of every item of another collection (the own items stay).
  void Assign(vcl::TPersistent* Source) override;

  TZNCmdParamItem* Add();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZNCmdParamItem* GetItem(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  // Assigns Value into the existing item.
  void SetItem(int32_t Index, TZNCmdParamItem* Value) { GetItem(Index)->Assign(Value); }
  void Clear() { FItems.clear(); }

 private:
  TZNCmd* FOwner;  // not owned
  std::vector<std::unique_ptr<TZNCmdParamItem>> FItems;
};

class TZNCmd : public vcl::TPersistent {
 public:
  TZNCmd() : FParams(this) {}

  // From another TZNCmd: the name and session key, and copies of its parameters appended to the
  // own ones. MediaIndex is not copied.
  void Assign(vcl::TPersistent* Source) override;

  std::string Cmd;                // names beginning "ZN_", "ZNS_" or "ZNSU_" are system commands
  TZNSessionKey SessionKey = 0;   // not on the wire
  uint16_t MediaIndex = 0;        // not on the wire

  TZNCmdParamCollection& GetParams() { return FParams; }
  const TZNCmdParamCollection& GetParams() const { return FParams; }
  // Appends copies of Value's items when Value is given.
  void SetParams(const TZNCmdParamCollection* Value);
  int32_t GetParamCount() const { return FParams.Count(); }

  // The first parameter whose name equals Name byte for byte, or nullptr.
  TZNCmdParamItem* ParamByName(const std::string& Name) const;
  std::string GetAsStringSafe(const std::string& Name) const;
  int64_t GetAsIntegerSafe(const std::string& Name, int64_t Default) const;
  bool GetAsBooleanSafe(const std::string& Name, bool Default) const;

  // Writes one command at the stream's position.
  void SaveToStream(vcl::TStream& Stream) const;
  // Reads one command from the stream's position, checking every length against the bytes left.
  // A payload cut inside the name leaves Cmd as it was; cut later, Cmd is emptied and the
  // parameters read so far stay.
  void LoadFromStream(vcl::TStream& Stream);

 private:
  TZNCmdParamCollection FParams;
};

// Append a parameter of that type and value to the command.
void AddString(TZNCmd& Cmd, const std::string& Name, const std::string& Value);
void AddInteger(TZNCmd& Cmd, const std::string& Name, int64_t Value);
void AddBoolean(TZNCmd& Cmd, const std::string& Name, bool Value);

// One entry of the sender's command stack.
class TZNCmdInfo : public vcl::TPersistent {
 public:
  int32_t Index = 0;
  std::unique_ptr<TZNCmd> Cmd;  // owned
  vcl::TGUID GUIDFrom{};
  vcl::TGUID GUIDTo{};
  vcl::TGUID GUIDGroup{};
};
