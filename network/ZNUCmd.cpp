/*
 * Keeps a command's parameter values as raw little-endian bytes and turns whole commands into a
 * byte stream and back. Setters replace a value's bytes without touching its type, numeric getters
 * go by the byte count, and only the text form looks at the type. Saving builds the command in
 * memory and writes it once, while loading checks the bytes left before each read. A cut command
 * is reported through an emptied name, not an exception, so callers look at the name after
 * loading; parameter lists grow by appending, even on assignment.
 */
#include "network/ZNUCmd.h"

#include <cstring>

#include "platform/vcl/DateUtils.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Builds the number by shifts, so neither the host's byte order nor the alignment of p matters:
// bytes 34 12 read as int16_t give 0x1234. The final memcpy carries the bits into signed and
// floating types unchanged.
template <typename T>
T LoadLE(const uint8_t* p) {
  typename std::conditional<sizeof(T) == 8, uint64_t,
                            typename std::conditional<sizeof(T) == 4, uint32_t,
                                                      typename std::conditional<sizeof(T) == 2, uint16_t,
                                                                                uint8_t>::type>::type>::type u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<decltype(u)>(static_cast<decltype(u)>(p[i]) << (8 * i));
  T v;
  std::memcpy(&v, &u, sizeof(T));
  return v;
}

// Writes the n lowest bytes, lowest first: 0x0102 with n = 4 becomes 02 01 00 00. n must not
// exceed 8, the width of v.
void StoreLE(uint64_t v, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t Remaining(vcl::TStream& s) { return s.GetSize() - s.GetPosition(); }

}  // namespace

// ---------------------------------------------------------------------------------------------

void TZNCmdParamItem::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCmdParamItem*>(Source);
  // The cast gives null both for a null source and for another class, so either leaves the item
  // unchanged.
  if (!s || s == this) return;
  ParamType = s->ParamType;
  Name = s->Name;
  FValue = s->FValue;
}

void TZNCmdParamItem::SetString(const std::string& Value) { FValue.assign(Value.begin(), Value.end()); }

void TZNCmdParamItem::SetInteger(int64_t Value) {
  FValue.resize(8);
  StoreLE(static_cast<uint64_t>(Value), 8, FValue.data());
}

void TZNCmdParamItem::SetFloat(double Value) {
  uint64_t u;
  std::memcpy(&u, &Value, 8);
  FValue.resize(8);
  StoreLE(u, 8, FValue.data());
}

// Same bytes as a float; only ParamType tells the two apart.
void TZNCmdParamItem::SetDateTime(double Value) { SetFloat(Value); }

void TZNCmdParamItem::SetBoolean(bool Value) { FValue.assign(1, Value ? 1 : 0); }

void TZNCmdParamItem::WriteValue(const void* Buffer, uint32_t Count) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FValue.assign(p, p + Count);
}

void TZNCmdParamItem::WriteStream(vcl::TStream& Source) {
  // A source standing at its end empties the value.
  int64_t n = Remaining(Source);
  FValue.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) Source.ReadBuffer(FValue.data(), n);
}

// Smaller sizes are sign-extended, so a single byte FF gives -1. The type is not consulted: the
// four-character string "1234" reads as 875770417.
int64_t TZNCmdParamItem::AsInteger() const {
  switch (FValue.size()) {
    case 8: return LoadLE<int64_t>(FValue.data());
    case 4: return LoadLE<int32_t>(FValue.data());
    case 2: return LoadLE<int16_t>(FValue.data());
    case 1: return static_cast<int8_t>(FValue[0]);
    default: return 0;
  }
}

double TZNCmdParamItem::AsFloat() const {
  if (FValue.size() == 4) return LoadLE<float>(FValue.data());
  if (FValue.size() == 8) return LoadLE<double>(FValue.data());
  return 0;
}

// Unlike AsFloat, a 4-byte value is not accepted here and gives 0.
double TZNCmdParamItem::AsDateTime() const { return FValue.size() == 8 ? LoadLE<double>(FValue.data()) : 0; }

bool TZNCmdParamItem::AsBoolean() const { return FValue.size() == 1 && FValue[0] != 0; }

std::string TZNCmdParamItem::AsString() const {
  switch (ParamType) {
    case znptNone: return "Unknown";
    // Only the low 32 bits are printed, as signed: 4294967297 becomes "1" and 2147483648 becomes
    // "-2147483648".
    case znptInteger: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(AsInteger())));
    case znptFloat: return vcl::FloatToStr(AsFloat());
    case znptDateTime: return vcl::DateToStr(AsDateTime());
    case znptBin: return "[Binary data]";
    case znptBoolean: return AsBoolean() ? "True" : "False";
    // Strings end up here, and so does a type byte from a stream that has no case above.
    default: return std::string(FValue.begin(), FValue.end());
  }
}

uint32_t TZNCmdParamItem::ReadValue(void* Buffer, uint32_t Count) const {
  uint32_t n = std::min<uint32_t>(Count, GetValueSize());
  if (n) std::memcpy(Buffer, FValue.data(), n);
  return n;
}

void TZNCmdParamItem::ReadStream(vcl::TStream& Dest) const {
  if (!FValue.empty()) Dest.WriteBuffer(FValue.data(), static_cast<int64_t>(FValue.size()));
}

// ---------------------------------------------------------------------------------------------

vcl::TPersistent* TZNCmdParamCollection::GetOwner() const { return FOwner; }

void TZNCmdParamCollection::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCmdParamCollection*>(Source);
  if (!s) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  const int32_t n = s->Count();  // a collection assigned to itself doubles its items once
  for (int32_t i = 0; i < n; ++i) Add()->Assign(s->GetItem(i));
}

// The list holds pointers to separately allocated items, so the returned pointer survives later
// additions; Clear destroys the item.
TZNCmdParamItem* TZNCmdParamCollection::Add() {
  FItems.push_back(std::make_unique<TZNCmdParamItem>());
  return FItems.back().get();
}

// ---------------------------------------------------------------------------------------------

void TZNCmd::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCmd*>(Source);
  if (!s) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  Cmd = s->Cmd;
  SessionKey = s->SessionKey;
  // Existing parameters stay, so assigning a command with 3 parameters twice leaves 6. Clear the
  // list first to get an exact copy.
  FParams.Assign(&s->FParams);
}

void TZNCmd::SetParams(const TZNCmdParamCollection* Value) {
  if (Value) FParams.Assign(const_cast<TZNCmdParamCollection*>(Value));
}

TZNCmdParamItem* TZNCmd::ParamByName(const std::string& Name) const {
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (FParams.GetItem(i)->Name == Name) return FParams.GetItem(i);
  // With duplicate names the search has already stopped at the earliest one added; null means no
  // match.
  return nullptr;
}

std::string TZNCmd::GetAsStringSafe(const std::string& Name) const {
  auto* p = ParamByName(Name);
  return p ? p->AsString() : std::string();
}

// Default stands in only for a missing name. A parameter that exists but has, say, 3 value bytes
// gives 0.
int64_t TZNCmd::GetAsIntegerSafe(const std::string& Name, int64_t Default) const {
  auto* p = ParamByName(Name);
  return p ? p->AsInteger() : Default;
}

bool TZNCmd::GetAsBooleanSafe(const std::string& Name, bool Default) const {
  auto* p = ParamByName(Name);
  return p ? p->AsBoolean() : Default;
}

void TZNCmd::SaveToStream(vcl::TStream& Stream) const {
  std::vector<uint8_t> out;
  auto name = [&](const std::string& s) {
    // A 300-character name gets length 44 and just its first 44 bytes, so the length byte always
    // matches what follows.
    const uint8_t l = static_cast<uint8_t>(s.size());
    out.push_back(l);
    out.insert(out.end(), s.begin(), s.begin() + l);
  };
  name(Cmd);
  const uint8_t p = static_cast<uint8_t>(FParams.Count());
  out.push_back(p);
  // Runs to the truncated count p, not Count(), to agree with the count byte already written.
  for (int32_t i = 0; i < p; ++i) {
    const TZNCmdParamItem* item = FParams.GetItem(i);
    name(item->Name);
    out.push_back(item->ParamType);
    uint8_t len[4];
    StoreLE(item->GetValueSize(), 4, len);
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), item->Value().begin(), item->Value().end());
  }
  // A command "A" with one true boolean "b" takes 11 bytes: 2 for the name, 1 for the count, 2 for
  // the parameter name, 1 for the type, 4 for the length, 1 for the value.
  Stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TZNCmd::LoadFromStream(vcl::TStream& Stream) {
  uint8_t b = 0;
  if (Remaining(Stream) < 1) return;
  Stream.ReadBuffer(&b, 1);
  if (Remaining(Stream) < b) return;
  std::string name(b, '\0');
  if (b) Stream.ReadBuffer(name.data(), b);
  Cmd = name;
  if (Remaining(Stream) < 1) {
    Cmd.clear();
    return;
  }
  Stream.ReadBuffer(&b, 1);
  const int count = b;
  // Earlier returns leave the old parameters in place; from here on, pointers to them are invalid.
  FParams.Clear();
  for (int i = 0; i < count; ++i) {
    // Added before its fields are read, so a cut leaves this last item partly filled.
    TZNCmdParamItem* item = FParams.Add();
    if (Remaining(Stream) < 1) break;
    Stream.ReadBuffer(&b, 1);
    if (Remaining(Stream) < b) break;
    item->Name.assign(b, '\0');
    if (b) Stream.ReadBuffer(item->Name.data(), b);
    if (Remaining(Stream) < 1) break;
    Stream.ReadBuffer(&b, 1);
    item->ParamType = static_cast<TZNParamType>(b);
    uint8_t len[4];
    if (Remaining(Stream) < 4) break;
    Stream.ReadBuffer(len, 4);
    const uint32_t v = LoadLE<uint32_t>(len);
    // The value length is checked against what is left before anything is allocated.
    if (Remaining(Stream) < static_cast<int64_t>(v)) break;
    std::vector<uint8_t> value(v);
    if (v) Stream.ReadBuffer(value.data(), v);
    item->WriteValue(value.data(), v);
    // The successful exit when there are parameters; leaving the loop otherwise means a break on
    // short data.
    if (i == count - 1) return;
  }
  // A count of 0 skips the loop and is valid, so the name is kept.
  if (count > 0) Cmd.clear();
}

// Sets type and bytes together, as SetString alone leaves ParamType unchanged. A repeated name is
// appended, and ParamByName keeps finding the earlier one.
void AddString(TZNCmd& Cmd, const std::string& Name, const std::string& Value) {
  TZNCmdParamItem* p = Cmd.GetParams().Add();
  p->Name = Name;
  p->ParamType = znptString;
  p->SetString(Value);
}

void AddInteger(TZNCmd& Cmd, const std::string& Name, int64_t Value) {
  TZNCmdParamItem* p = Cmd.GetParams().Add();
  p->Name = Name;
  p->ParamType = znptInteger;
  p->SetInteger(Value);
}

void AddBoolean(TZNCmd& Cmd, const std::string& Name, bool Value) {
  TZNCmdParamItem* p = Cmd.GetParams().Add();
  p->Name = Name;
  p->ParamType = znptBoolean;
  p->SetBoolean(Value);
}
