#pragma once
// Lists of strings with an object per line: the abstract TStrings with its name=value, text and
// delimited-text views, and TStringList, which stores them (optionally sorted). Texts are UTF-8;
// comparisons without regard to case fold ASCII letters only.

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"

namespace vcl {

// The line break that Text and SaveToStream write. Reading accepts CR LF, LF and CR alike.
inline constexpr const char* sLineBreak = "\n";

// Errors of string lists: an index out of range, a refused duplicate, an insertion into a sorted
// list.
class EStringListError : public EListError {
 public:
  using EListError::EListError;
};

class TStrings : public TPersistent {
 public:
  TStrings() = default;

  // Copies the lines, objects and separators of another TStrings.
  void Assign(TPersistent* Source) override;

  virtual int Add(const std::string& S);
  virtual int AddObject(const std::string& S, TObject* AObject);
  virtual void AddStrings(TStrings* Strings);
  virtual void Insert(int Index, const std::string& S) = 0;
  void InsertObject(int Index, const std::string& S, TObject* AObject);
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int Index1, int Index2);
  virtual void Move(int CurIndex, int NewIndex);

  virtual int GetCount() const = 0;
  int Count() const { return GetCount(); }
  // The line at Index; EStringListError "List index out of bounds (%d)" when out of range.
  virtual std::string Get(int Index) const = 0;
  virtual void Put(int Index, const std::string& S);
  std::string operator[](int Index) const { return Get(Index); }
  virtual TObject* GetObject(int Index) const;
  virtual void PutObject(int Index, TObject* AObject);

  virtual int IndexOf(const std::string& S) const;
  int IndexOfObject(TObject* AObject) const;
  // The first line whose name (the part before NameValueSeparator) equals Name; -1 when none.
  int IndexOfName(const std::string& Name) const;
  // The name of the line at Index; "" when it has no separator.
  std::string Names(int Index) const;
  // The value after "Name=" of the first line named Name; "" when none.
  std::string Values(const std::string& Name) const;
  // Replaces the value of the line named Name, or adds "Name=Value"; an empty Value deletes the line.
  void SetValue(const std::string& Name, const std::string& Value);
  // The part after the separator of the line at Index; "" when it has none.
  std::string ValueFromIndex(int Index) const;

  char GetNameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char Value) { FNameValueSeparator = Value; }

  // Every line followed by sLineBreak.
  std::string GetText() const;
  // Splits at CR LF, LF or CR; a break at the very end makes no empty last line.
  virtual void SetText(const std::string& Value);

  // The lines joined by Delimiter; a line holding the quote character, the delimiter or (unless
  // StrictDelimiter) a space or control character is quoted with QuoteChar, inner quotes doubled.
  // A single empty line is written as two quote characters.
  std::string GetDelimitedText() const;
  void SetDelimitedText(const std::string& Value);
  // DelimitedText with ',' and '"'.
  std::string GetCommaText() const;
  void SetCommaText(const std::string& Value);
  char GetDelimiter() const { return FDelimiter; }
  void SetDelimiter(char Value) { FDelimiter = Value; }
  char GetQuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char Value) { FQuoteChar = Value; }
  bool GetStrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }

  // Reads the rest of the stream (or the file) as UTF-8 text, skipping a UTF-8 byte order mark.
  virtual void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
  // Writes Text as UTF-8, without a byte order mark.
  virtual void SaveToStream(TStream* Stream) const;
  void SaveToFile(const std::string& FileName) const;

  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount; }

 protected:
  // Called when the update count goes from 0 to 1 (true) and back to 0 (false).
  virtual void SetUpdateState(bool Updating);
  // <0, 0, >0; without regard to case here, as TStringList's CaseSensitive says there.
  virtual int CompareStrings(const std::string& S1, const std::string& S2) const;
  [[noreturn]] static void Error(const std::string& Msg, int Data);

 private:
  std::string Delimited(char Delimiter, char Quote) const;
  void SetDelimited(const std::string& Value, char Delimiter, char Quote);

  char FNameValueSeparator = '=';
  char FDelimiter = ',';
  char FQuoteChar = '"';
  bool FStrictDelimiter = false;
  int FUpdateCount = 0;
};

class TStringList;
// Compares the lines at Index1 and Index2 of List: <0, 0, >0.
using TStringListSortCompare = int (*)(TStringList* List, int Index1, int Index2);

class TStringList : public TStrings {
 public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  // Also copies CaseSensitive, Sorted and Duplicates from another TStringList.
  void Assign(TPersistent* Source) override;

  // In a sorted list at its place (Duplicates decides about an equal line: dupIgnore returns the
  // existing index, dupError raises EStringListError "String list does not allow duplicates").
  int Add(const std::string& S) override;
  int AddObject(const std::string& S, TObject* AObject) override;
  // EStringListError "Operation not allowed on sorted list" in a sorted list.
  void Insert(int Index, const std::string& S) override;
  void Delete(int Index) override;
  void Clear() override;
  void Exchange(int Index1, int Index2) override;

  int GetCount() const override { return static_cast<int>(FList.size()); }
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;

  int IndexOf(const std::string& S) const override;
  // In a sorted list: whether S is there, and Index its place (the first of equal lines with
  // dupAccept) or where it would go.
  virtual bool Find(const std::string& S, int& Index) const;
  virtual void Sort();
  virtual void CustomSort(TStringListSortCompare Compare);

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  // Whether the list deletes the objects of lines it deletes (Delete, Clear, destruction).
  bool GetOwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  // After every change, outside BeginUpdate/EndUpdate, and at the last EndUpdate.
  TNotifyEvent OnChange;

 protected:
  void SetUpdateState(bool Updating) override;
  int CompareStrings(const std::string& S1, const std::string& S2) const override;
  virtual void Changed();
  void InsertItem(int Index, const std::string& S, TObject* AObject);

 private:
  struct Item {
    std::string S;
    TObject* Object = nullptr;
  };
  void CheckIndex(int Index) const;
  std::vector<Item> FList;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
};

}  // namespace vcl
