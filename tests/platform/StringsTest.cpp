/*
 * Exercises TStringList: name/value lines, conversion to and from plain and delimited text,
 * sorting, change events, attached objects, files and streams. Two helpers carry most of the data:
 * one loads a list line by line through Add, the other copies it out as a vector that one
 * EXPECT_EQ can compare whole. The delimited-text tests run tables of lines paired with text
 * through the list. Within a test the steps build on each other, so indexes and counts depend on
 * the calls before them; tests share no list.
 */
#include "platform/vcl/Strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vcl;

namespace {

using Lines = std::vector<std::string>;

// Reads through Count and the index operator only, so it checks the stored lines without going
// through the list's own text conversions.
Lines Of(const TStrings& s) {
  Lines l;
  for (int i = 0; i < s.Count(); ++i) l.push_back(s[i]);
  return l;
}

// Adds the lines one at a time, so quotes, delimiters and blanks in them arrive unparsed. The
// list's settings, such as sorting, are in force while it adds.
void Fill(TStrings& s, const Lines& l) {
  s.Clear();
  for (auto& x : l) s.Add(x);
}

TEST(StringList, NameValueLines) {
  TStringList list;
  list.Add("Host=camera.local");
  list.Add("plain line");
  list.Add("Url=http://x/?a=1&b=2");  // a value with '=' in it
  list.Add("=no name");
  EXPECT_EQ(list.Values("host"), "camera.local");  // names without regard to case
  // The name ends at the first '=', so the later ones belong to the value.
  EXPECT_EQ(list.Values("URL"), "http://x/?a=1&b=2");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.IndexOfName("url"), 2);
  EXPECT_EQ(list.IndexOfName("plain line"), -1);
  EXPECT_EQ(list.IndexOfName(""), 3);
  EXPECT_EQ(list.Names(0), "Host");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "http://x/?a=1&b=2");
  EXPECT_EQ(list.ValueFromIndex(1), "");

  list.SetValue("HOST", "10.0.0.1");  // replaces the line, with the name as given
  EXPECT_EQ(list[0], "HOST=10.0.0.1");
  list.SetValue("Port", "80");  // appends
  // The list had four lines, 0 to 3, so the appended one is at index 4.
  EXPECT_EQ(list[4], "Port=80");
  list.SetValue("url", "");  // an empty value deletes the line
  EXPECT_EQ(list.IndexOfName("Url"), -1);
  list.SetValue("absent", "");  // and does nothing without one
  // Four lines at first, one appended for Port and one deleted for Url leave four.
  EXPECT_EQ(list.Count(), 4);

  list.SetNameValueSeparator(':');
  list.Add("Content-Type: text/plain");
  // The value starts right after the separator, so the blank that follows the colon is kept.
  EXPECT_EQ(list.Values("content-type"), " text/plain");

  // The setting governs the lookup of names as well as of whole lines.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("content-type"), -1);
}

TEST(StringList, TextWithMixedLineBreaks) {
  TStringList list;
  // CR LF counts as one break, so the two pairs after "d" enclose exactly one empty line.
  list.SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(Of(list), (Lines{"a", "b", "c", "d", "", "e"}));
  list.SetText("one\ntwo\n");  // a final break makes no empty line
  EXPECT_EQ(Of(list), (Lines{"one", "two"}));
  list.SetText("\n");
  EXPECT_EQ(Of(list), (Lines{""}));
  list.SetText("x\n\r");  // LF then a lone CR: two breaks
  EXPECT_EQ(Of(list), (Lines{"x", ""}));
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  Fill(list, {"a", "", "ü"});
  // Writing ends each line with LF, the last one too; reading drops that final break, so the two
  // directions agree.
  EXPECT_EQ(list.GetText(), "a\n\nü\n");
}

// Pairs lines with their delimited form. The writing test takes the lines as input and the reading
// test takes the text.
struct DelimitedCase {
  Lines lines;
  const char* text;
};

TEST(StringList, CommaTextWrites) {
  // An empty line is written bare beside other lines, but as a quoted empty item when it is alone,
  // because bare it would look like an empty list. Blanks, tabs, commas and quotes force quoting,
  // and inner quotes are doubled.
  const DelimitedCase cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b"}, "\"a b\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a,b", "c"}, "\"a,b\",c"},
      {{"", "x"}, ",x"},
      {{"tab\there"}, "\"tab\there\""},
      {{"ünï"}, "ünï"},
  };
  TStringList list;
  for (const auto& c : cases) {
    Fill(list, c.lines);
    EXPECT_EQ(list.GetCommaText(), c.text);
    // Every written text reads back as the same lines (a single empty line included).
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Of(back), c.lines) << c.text;
  }
}

TEST(StringList, CommaTextReads) {
  // Blanks around items vanish, and a trailing comma adds an empty line. A closing quote ends its
  // item even with no comma after it, so "a"b,c gives three lines. An unclosed quote runs to the
  // end of the text.
  const DelimitedCase cases[] = {
      {{"a", "b", "c"}, "a, b ,c"},
      {{"a", "b"}, "a b"},  // outside quotes a space separates too
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x"},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"", "", ""}, ",,"},
      {{""}, "\"\""},
      {{"unterminated, quote"}, "\"unterminated, quote"},
      {{"a", "b", "c"}, "\"a\"b,c"},
      {{}, "   "},
  };
  TStringList list;
  for (const auto& c : cases) {
    list.SetCommaText(c.text);
    EXPECT_EQ(Of(list), c.lines) << "[" << c.text << "]";
  }
}

TEST(StringList, DelimitedTextWithOwnDelimiterAndStrict) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  // In strict mode only the delimiter separates, so blanks stay part of the items; the quoted x;y
  // is still unwrapped.
  list.SetStrictDelimiter(true);
  list.SetDelimitedText("a b; c ;'x;y'");
  EXPECT_EQ(Of(list), (Lines{"a b", " c ", "x;y"}));
  EXPECT_EQ(list.GetDelimitedText(), "a b; c ;'x;y'");
  list.SetStrictDelimiter(false);
  // Without strict mode a blank would separate on reading, so the items holding one are now
  // quoted.
  EXPECT_EQ(list.GetDelimitedText(), "'a b';' c ';'x;y'");
  // CommaText keeps to ',' and '"' whatever the delimiter.
  EXPECT_EQ(list.GetCommaText(), "\"a b\",\" c \",x;y");
}

TEST(StringList, SortedDuplicatesAndFind) {
  TStringList list;
  // Filled before sorting is switched on, so "Apple" and "apple" both stay although sorted adding
  // ignores duplicates by default.
  Fill(list, {"pear", "Apple", "fig", "apple"});
  list.SetSorted(true);
  // The two apples compare equal, so the test checks only the length they share.
  EXPECT_EQ(Of(list)[0].size(), 5u);  // the two apples first (either order), then fig, pear
  EXPECT_EQ(list[2], "fig");
  EXPECT_EQ(list[3], "pear");

  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 3);  // where it would go
  EXPECT_EQ(list.IndexOf("PEAR"), 3);

  EXPECT_EQ(list.Add("Fig"), 2);  // dupIgnore: the existing index, nothing added
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(dupError);
  try {
    list.Add("fig");
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  list.SetDuplicates(dupAccept);
  list.Add("fig");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_TRUE(list.Find("fig", index));
  EXPECT_EQ(index, 2);  // the first of equal lines

  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one braced list.
  for (auto op : {+[](TStringList& l) { l.Insert(0, "x"); }, +[](TStringList& l) { l.Put(0, "x"); }}) {
    try {
      op(list);
      ADD_FAILURE();
    } catch (const EStringListError& e) {
      EXPECT_STREQ(e.what(), "Operation not allowed on sorted list");
    }
  }

  // Case-sensitive sorting re-sorts: upper-case ASCII before lower-case.
  list.SetCaseSensitive(true);
  // The order is now Apple, apple, fig, fig, pear, and "FIG" equals none of them.
  EXPECT_EQ(list[0], "Apple");
  EXPECT_FALSE(list.Find("FIG", index));
}

TEST(StringList, CustomSortAndRangeErrors) {
  TStringList list;
  Fill(list, {"ccc", "a", "bb", "dddd", ""});
  // The callback gets indexes, not lines, and a negative result puts i first. Subtracting i's
  // length from j's therefore sorts the longest line first.
  list.CustomSort([](TStringList* l, int i, int j) {
    return static_cast<int>(l->Get(j).size()) - static_cast<int>(l->Get(i).size());
  });
  EXPECT_EQ(Of(list), (Lines{"dddd", "ccc", "bb", "a", ""}));
  // Moving index 0 to 4 gives ccc, bb, a, "", dddd; the exchange then swaps the first two.
  list.Move(0, 4);
  list.Exchange(0, 1);
  EXPECT_EQ(Of(list), (Lines{"bb", "ccc", "a", "", "dddd"}));
  // The list holds five lines, so Get already fails at 5.
  struct {
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {[&] { list.Get(5); }, "List index out of bounds (5)"},
      {[&] { list.Delete(-1); }, "List index out of bounds (-1)"},
      {[&] { list.Insert(6, "x"); }, "List index out of bounds (6)"},
      {[&] { list.GetObject(9); }, "List index out of bounds (9)"},
  };
  for (auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.message;
    } catch (const EStringListError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(list.Get(5), EListError);  // the string list's errors are list errors
}

TEST(StringList, ChangeEventsAndUpdates) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  list.Add("a");
  list.Add("b");
  EXPECT_EQ(changes, 2);
  // Updates nest: the first EndUpdate only undoes the inner BeginUpdate, and the event waits for
  // the outer one.
  list.BeginUpdate();
  list.BeginUpdate();
  list.SetText("x\ny\nz");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  list.EndUpdate();
  EXPECT_EQ(changes, 3);  // once for the whole batch
  list.SetCommaText("p,q");
  EXPECT_EQ(changes, 4);
}

TEST(StringList, ObjectsAssignAndOwnership) {
  // Counts destructions through a pointer, so the count can still be read after the object is
  // gone.
  struct TCounted : TObject {
    explicit TCounted(int* d) : deaths(d) {}
    ~TCounted() override { ++*deaths; }
    int* deaths;
  };
  int deaths = 0;
  // Declared after the counter, so they are destroyed before it. They live on the stack, so the
  // lists that refer to them must not own them.
  TCounted a(&deaths), b(&deaths);
  TStringList source;
  source.AddObject("one", &a);
  source.AddObject("two", &b);
  source.SetDelimiter(';');
  source.SetSorted(true);
  EXPECT_EQ(source.IndexOfObject(&b), 1);

  TStringList copy;
  copy.Add("old");
  // Replaces the old line and brings over objects, delimiter and sorting along with the lines.
  copy.Assign(&source);
  EXPECT_EQ(Of(copy), (Lines{"one", "two"}));
  EXPECT_EQ(copy.GetObject(1), &b);
  EXPECT_EQ(copy.GetDelimiter(), ';');
  EXPECT_TRUE(copy.GetSorted());

  copy.AddStrings(&source);  // sorted with dupIgnore: nothing new
  EXPECT_EQ(copy.Count(), 2);
  TPersistent notStrings;
  EXPECT_THROW(copy.Assign(&notStrings), EConvertError);

  {
    // The argument makes the list own its objects: Delete frees one at once and the list's
    // destructor frees the other two.
    TStringList owner(true);
    owner.AddObject("x", new TCounted(&deaths));
    owner.AddObject("y", new TCounted(&deaths));
    owner.AddObject("z", new TCounted(&deaths));
    owner.Delete(0);
    EXPECT_EQ(deaths, 1);
  }
  EXPECT_EQ(deaths, 3);
}

TEST(StringList, FilesAndStreams) {
  std::string tmpl = testing::TempDir() + "strings-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkstemp rewrites the name in place and needs a writable, null-terminated buffer.
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string name = buf.data();

  TStringList list;
  Fill(list, {"Grüße", "", "[Install]", "k=v"});
  list.SaveToFile(name);
  // Reading the raw bytes shows what a round trip would hide: LF breaks and no byte order mark.
  TMemoryStream raw;
  raw.LoadFromFile(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.Memory()), raw.GetSize()), "Grüße\n\n[Install]\nk=v\n");

  TStringList back;
  back.LoadFromFile(name);
  EXPECT_EQ(Of(back), Of(list));

  // A UTF-8 byte order mark is skipped; reading starts at the stream's position.
  TMemoryStream s;
  s.WriteBuffer("skip", 4);
  // Eleven bytes: three for the mark, three for "one", two for CR LF and three for "two".
  s.WriteBuffer("\xEF\xBB\xBFone\r\ntwo", 11);
  s.SetPosition(4);
  back.LoadFromStream(&s);
  EXPECT_EQ(Of(back), (Lines{"one", "two"}));
  ::unlink(name.c_str());
}

}  // namespace
