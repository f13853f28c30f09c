/*
 * Keeps lists of lines, each with an optional object pointer, and converts them to and from plain
 * text, name and value pairs, delimited text and streams. TStrings expresses these operations
 * through a few primitives such as Get, Insert, Delete and PutObject; TStringList supplies them
 * over a vector and adds sorting, duplicate rules and object ownership. Changes made between
 * BeginUpdate and EndUpdate are reported by a single OnChange when the outermost pair closes. On a
 * sorted list Find gives both the lookup result and the place to insert, so it relies on the items
 * being in CompareStrings order.
 */
#include "platform/vcl/Strings.h"

#include <algorithm>

#include "platform/vcl/ListSupport.h"

namespace vcl {

namespace {
// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
// negative and pass as blanks.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::Error(const std::string& Msg, int Data) {
  std::string text = Msg;
  // Only the first "%d" is replaced; a message without one is used as it is and Data is ignored.
  if (auto pos = text.find("%d"); pos != std::string::npos) text.replace(pos, 2, std::to_string(Data));
  throw EStringListError(text);
}

void TStrings::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  // A null Source or one that is not a string list ends up here too, and the base class decides
  // what happens.
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this test, assigning a list to itself would clear it before it could be copied.
  if (source == this) return;
  TUpdateScope<TStrings> update(this);
  Clear();
  FNameValueSeparator = source->FNameValueSeparator;
  FDelimiter = source->FDelimiter;
  FQuoteChar = source->FQuoteChar;
  FStrictDelimiter = source->FStrictDelimiter;
  AddStrings(source);
}

int TStrings::Add(const std::string& S) {
  int index = GetCount();
  Insert(index, S);
  return index;
}

int TStrings::AddObject(const std::string& S, TObject* AObject) {
  int index = Add(S);
  PutObject(index, AObject);
  return index;
}

void TStrings::AddStrings(TStrings* Strings) {
  if (Strings == nullptr) return;
  TUpdateScope<TStrings> update(this);
  // The count is taken once, before anything is added, so adding a list to itself ends. Only the
  // object pointers are copied, and both lists then refer to the same objects.
  int n = Strings->GetCount();
  for (int i = 0; i < n; ++i) AddObject(Strings->Get(i), Strings->GetObject(i));
}

void TStrings::InsertObject(int Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Exchange(int Index1, int Index2) {
  TUpdateScope<TStrings> update(this);
  // The first line and object are saved before Put overwrites them.
  std::string s1 = Get(Index1);
  TObject* o1 = GetObject(Index1);
  Put(Index1, Get(Index2));
  PutObject(Index1, GetObject(Index2));
  Put(Index2, s1);
  PutObject(Index2, o1);
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TUpdateScope<TStrings> update(this);
  std::string s = Get(CurIndex);
  TObject* o = GetObject(CurIndex);
  Delete(CurIndex);
  InsertObject(NewIndex, s, o);
}

void TStrings::Put(int Index, const std::string& S) {
  // The object is fetched first because Delete removes it together with the line, and InsertObject
  // then puts it back.
  TObject* o = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, o);
}

TObject* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

int TStrings::IndexOf(const std::string& S) const {
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

int TStrings::IndexOfObject(TObject* AObject) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    std::string s = Get(i);
    auto pos = s.find(FNameValueSeparator);
    // Lines without a separator have no name and are skipped. The first separator counts, so
    // "a=b=c" has the name "a" and the value "b=c" when the separator is "=".
    if (pos != std::string::npos && CompareStrings(s.substr(0, pos), Name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Names(int Index) const {
  std::string s = Get(Index);
  auto pos = s.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : s.substr(0, pos);
}

std::string TStrings::Values(const std::string& Name) const {
  int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty Value removes the line, so a name cannot be given an empty value this way; if the name
// is not there, nothing happens.
void TStrings::SetValue(const std::string& Name, const std::string& Value) {
  int i = IndexOfName(Name);
  if (!Value.empty()) {
    // The new line starts empty so that one Put serves both a new and an existing name.
    if (i < 0) i = Add("");
    Put(i, Name + FNameValueSeparator + Value);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::ValueFromIndex(int Index) const {
  std::string s = Get(Index);
  auto pos = s.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : s.substr(pos + 1);
}

// Each line is followed by a break, the last one too. SetText adds no extra line for that final
// break, so the count survives a round trip.
std::string TStrings::GetText() const {
  std::string text;
  for (int i = 0; i < GetCount(); ++i) {
    text += Get(i);
    text += sLineBreak;
  }
  return text;
}

void TStrings::SetText(const std::string& Value) {
  TUpdateScope<TStrings> update(this);
  Clear();
  size_t p = 0;
  const size_t n = Value.size();
  while (p < n) {
    size_t start = p;
    while (p < n && Value[p] != '\r' && Value[p] != '\n') ++p;
    Add(Value.substr(start, p - start));
    // CR, LF and CR LF each end one line, because at most one of each is skipped, in this order.
    // "a\r\n\r\nb" gives "a", "" and "b", and so does "a\n\rb".
    if (p < n && Value[p] == '\r') ++p;
    if (p < n && Value[p] == '\n') ++p;
  }
}

std::string TStrings::Delimited(char Delimiter, char Quote) const {
  int count = GetCount();
  // A single empty line would otherwise give the same empty text as a list with no lines; a pair
  // of quotes keeps them apart.
  if (count == 1 && Get(0).empty()) return std::string(2, Quote);
  std::string result;
  for (int i = 0; i < count; ++i) {
    std::string s = Get(i);
    // Blanks force quotes only when FStrictDelimiter is off, since only then does SetDelimited
    // treat them as separators.
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return c == Quote || c == Delimiter || (!FStrictDelimiter && IsSpaceOrControl(c));
    });
    if (quote) {
      std::string q(1, Quote);
      for (char c : s) {
        q += c;
        // Quotes inside an item are doubled: with a double quote as Quote, a"b is written as
        // "a""b".
        if (c == Quote) q += c;
      }
      q += Quote;
      s = std::move(q);
    }
    if (i > 0) result += Delimiter;
    result += s;
  }
  return result;
}

void TStrings::SetDelimited(const std::string& Value, char Delimiter, char Quote) {
  TUpdateScope<TStrings> update(this);
  Clear();
  const size_t n = Value.size();
  size_t p = 0;
  // Outside strict mode, blanks around items are dropped and also separate them: with a comma as
  // Delimiter, "a b , c" gives "a", "b" and "c". In strict mode this does nothing and blanks stay
  // in the items.
  auto skipBlanks = [&] {
    if (!FStrictDelimiter)
      while (p < n && IsSpaceOrControl(Value[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string s;
    if (Value[p] == Quote) {
      // A quoted item: up to the closing quote (doubled quotes stand for one), or the end.
      ++p;
      while (p < n) {
        if (Value[p] == Quote) {
          // The doubled quote has to be tested before the closing one, or the item would end in
          // its middle.
          if (p + 1 < n && Value[p + 1] == Quote) {
            s += Quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += Value[p++];
      }
    } else {
      size_t start = p;
      while (p < n && Value[p] != Delimiter && (FStrictDelimiter || !IsSpaceOrControl(Value[p]))) ++p;
      s = Value.substr(start, p - start);
    }
    // Two delimiters in a row reach this with an empty s, so "a,,b" gives three items when split
    // at commas.
    Add(s);
    skipBlanks();
    if (p < n && Value[p] == Delimiter) {
      // A delimiter at the very end stands before one more, empty item.
      if (p + 1 == n) Add("");
      ++p;
      skipBlanks();
    }
  }
}

std::string TStrings::GetDelimitedText() const { return Delimited(FDelimiter, FQuoteChar); }

void TStrings::SetDelimitedText(const std::string& Value) { SetDelimited(Value, FDelimiter, FQuoteChar); }

std::string TStrings::GetCommaText() const { return Delimited(',', '"'); }

void TStrings::SetCommaText(const std::string& Value) { SetDelimited(Value, ',', '"'); }

void TStrings::LoadFromStream(TStream* Stream) {
  std::string text;
  // Reading starts at the current position, not at the start. The size only serves to reserve
  // memory; the loop runs until Read returns nothing.
  int64_t left = Stream->GetSize() - Stream->GetPosition();
  if (left > 0) text.reserve(static_cast<size_t>(left));
  char buffer[64 * 1024];
  for (;;) {
    int64_t n = Stream->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // A UTF-8 byte order mark is dropped, or it would become part of the first line.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    text.erase(0, 3);
  SetText(text);
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TStrings::SaveToStream(TStream* Stream) const {
  std::string text = GetText();
  Stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

void TStrings::BeginUpdate() {
  // Only the outermost call reports the state, so updates can be nested.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount <= 0) return;
  // The count drops before SetUpdateState is called, because Changed stays silent while an update
  // is open.
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(const std::string& S1, const std::string& S2) const {
  return detail::CompareTextAscii(S1, S2);
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  // The handler is dropped first so that nothing done while the objects are deleted can run it on
  // a half-destroyed list.
  OnChange = nullptr;
  if (FOwnsObjects)
    for (Item& item : FList) delete item.Object;
}

void TStringList::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TStringList*>(Source); source != nullptr && source != this) {
    // The copy keeps the source's order: take its sorting rules before the lines.
    TUpdateScope<TStringList> update(this);
    Clear();
    FCaseSensitive = source->FCaseSensitive;
    FSorted = source->FSorted;
    FDuplicates = source->FDuplicates;
    // This clears again, which has no effect on the emptied list, then copies the separators and
    // the lines. FOwnsObjects is not taken over.
    TStrings::Assign(Source);
    return;
  }
  TStrings::Assign(Source);
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
}

void TStringList::Changed() {
  // Inside an update nothing is reported; closing it calls this once, even if no line changed.
  if (GetUpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool Updating) {
  if (!Updating) Changed();
}

int TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const std::string& S, TObject* AObject) {
  int index = GetCount();
  // Find replaces index with the sorted place, or with that of an equal line. Unsorted lists keep
  // the count, so the line is appended and duplicates are not checked.
  if (FSorted && Find(S, index)) {
    // The index of the line already present is returned; neither S nor AObject is stored.
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) Error("String list does not allow duplicates", 0);
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(int Index, const std::string& S) {
  // A caller's index could break the order that Find depends on, so sorted lists take new lines
  // through Add or AddObject only.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  // An index equal to the count is allowed and appends.
  if (Index < 0 || Index > GetCount()) Error("List index out of bounds (%d)", Index);
  InsertItem(Index, S, nullptr);
}

// Index is not checked here: callers pass one from 0 to the count, in sorted position if the list
// is sorted.
void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject) {
  FList.insert(FList.begin() + Index, Item{S, AObject});
  Changed();
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  TObject* object = FList[Index].Object;
  FList.erase(FList.begin() + Index);
  // The item has already left the list, so a destructor that looks at the list does not find the
  // dying object.
  if (FOwnsObjects) delete object;
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  std::vector<Item> old;
  // The items are moved out before their objects are deleted, so destructors see an empty list.
  old.swap(FList);
  if (FOwnsObjects)
    for (Item& item : old) delete item.Object;
  Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[Index1], FList[Index2]);
  Changed();
}

std::string TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index].S;
}

void TStringList::Put(int Index, const std::string& S) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(Index);
  FList[Index].S = S;
  Changed();
}

TObject* TStringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FList[Index].Object;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  FList[Index].Object = AObject;
  Changed();
}

int TStringList::IndexOf(const std::string& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int index = 0;
  // The binary search compares about 10 lines where the list has 1000, but is valid only in sorted
  // order.
  return Find(S, index) ? index : -1;
}

bool TStringList::Find(const std::string& S, int& Index) const {
  bool found = false;
  int l = 0, h = GetCount() - 1;
  while (l <= h) {
    int i = l + (h - l) / 2;
    int c = CompareStrings(FList[i].S, S);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // When duplicates are not accepted, this ends the loop at the match, as h is already i -
        // 1. With dupAccept the search goes on to the left and ends at the first equal line: for
        // "a", "b", "b", "c" and "b", i is 1, then 0, and Index becomes 1.
        if (FDuplicates != dupAccept) l = i;
      }
    }
  }
  // If nothing matched, this is where S belongs: "b" in "a", "c" gives 1, and a string after all
  // others gives the count.
  Index = l;
  return found;
}

void TStringList::Sort() {
  if (FSorted || GetCount() < 2) return;
  detail::QuickSortIndexes(
      0, GetCount() - 1, [this](int i, int j) { return CompareStrings(FList[i].S, FList[j].S); },
      [this](int i, int j) { std::swap(FList[i], FList[j]); });
  Changed();
}

void TStringList::CustomSort(TStringListSortCompare Compare) {
  if (FSorted || Compare == nullptr || GetCount() < 2) return;
  // Compare gets positions, not strings, and items are swapped while sorting, so it must read the
  // lines from the list on each call.
  detail::QuickSortIndexes(
      0, GetCount() - 1, [this, Compare](int i, int j) { return Compare(this, i, j); },
      [this](int i, int j) { std::swap(FList[i], FList[j]); });
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  // Sort returns at once when FSorted is set, so it has to run before the flag changes.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  if (FSorted) {
    // The comparison has changed, so the old order may no longer hold. The flag is lowered for a
    // moment because Sort does nothing on a list marked as sorted.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

int TStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
  return FCaseSensitive ? detail::CompareStrBytes(S1, S2) : detail::CompareTextAscii(S1, S2);
}

}  // namespace vcl
