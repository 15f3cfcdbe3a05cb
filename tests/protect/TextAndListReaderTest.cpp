// CP932 text and the slide-list line reader (bytes to entries).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/TextEncoding.h"
#include "protect/SlideListFile.h"
#include "slideshow/SlideList.h"
#include "support/TestSupport.h"
#include "protect/SlideListEntry.h"

namespace mivrel {
namespace {

using Lines = std::vector<std::string>;

// "表示" in CP932: the trail byte of 表 is 0x5C, the backslash.
const std::string kHyoujiCp932 = "\x95\x5C\x8E\xA6";

TEST(TextEncodingTest, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain/ascii.jpg", true},
      {"写真/ユーザ.jpg", true},
      {"\xF0\x9F\x98\x80", true},       // U+1F600
      {"\xC3", false},                  // cut short
      {"\x80", false},                  // a lone continuation byte
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xFF", false},
      {kHyoujiCp932, false},
      {"\x83\x86\x81\x5B\x83\x55", false},  // ユーザ in CP932
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextEncodingTest, Cp932BothWays) {
  struct Case {
    std::string utf8, cp932;
  } cases[] = {
      {"abc", "abc"},
      {"ユーザ", "\x83\x86\x81\x5B\x83\x55"},
      {"表示", kHyoujiCp932},
      {"①～", "\x87\x40\x81\x60"},  // Microsoft's extensions of Shift-JIS
      {"ｽﾗｲﾄﾞ", "\xBD\xD7\xB2\xC4\xDE"},  // half-width katakana
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932) << c.utf8;
    EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Utf8ToCp932("한국"), std::nullopt);  // no Hangul in CP932
  EXPECT_EQ(Utf8ToCp932("\xFF"), std::nullopt);
  EXPECT_EQ(Cp932ToUtf8("\x83"), std::nullopt);  // a lead byte without its trail
}

TEST(TextEncodingTest, NamesAsShown) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"/tmp/写真/a.jpg", "/tmp/写真/a.jpg"},                      // UTF-8: as it is
      {"\x82\xA0.jpg", "あ.jpg"},                                  // CP932
      {"/tmp/写真/\x82\xA0.jpg", "/tmp/写真/あ.jpg"},              // a CP932 name in a UTF-8 folder
      {"/srv/" + kHyoujiCp932 + "/b.bmp", "/srv/表示/b.bmp"},      // 0x5C as a trail byte
      {"ファイル /d/\x83\x86\x81\x5B\x83\x55.jpg は開けません",    // a message holding such a name
       "ファイル /d/ユーザ.jpg は開けません"},
      {"caf\xE9.jpg", "caf\\xe9.jpg"},                             // Latin-1: neither, escaped
      {"\xE9t\xE9.bmp", "\\xe9t\\xe9.bmp"},
      {"\xFF\xFE", "\\xff\\xfe"},
      {"\x83", "\\x83"},                                           // a lead byte cut short
      {"\x80" "あ" "\xFF", "\\x80あ\\xff"},                         // UTF-8 kept inside an escaped piece
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayText(c.bytes), c.shown) << testing::PrintToString(c.bytes);
}

TEST(TextEncodingTest, KeyBytesAndLines) {
  EXPECT_EQ(KeyBytes("tovrek"), "tovrek");
  EXPECT_EQ(KeyBytes("ユーザ"), "\x83\x86\x81\x5B\x83\x55");
  // Not representable in CP932: the UTF-8 bytes themselves.
  EXPECT_EQ(KeyBytes("ユーザ한"), "ユーザ한");
  EXPECT_EQ(LineToUtf8("C:/写真/a.jpg"), "C:/写真/a.jpg");
  EXPECT_EQ(LineToUtf8("C:\\" + kHyoujiCp932 + "\\a.jpg"), "C:\\表示\\a.jpg");
  EXPECT_EQ(LineToUtf8("bad\x83"), "bad\x83");  // neither: kept as it is
}

TEST(SlideListReaderTest, LinesAfterTheHeader) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"header only", "header", {}},
      {"header and line end", "header\r\n", {}},
      {"CR LF", "h\r\n/a.jpg\r\n/b.jpg", {"/a.jpg", "/b.jpg"}},
      {"LF", "h\n/a.jpg\n/b.jpg\n", {"/a.jpg", "/b.jpg"}},
      {"last line ends with CR LF: no extra entry", "h\r\n/a.jpg\r\n", {"/a.jpg"}},
      {"an empty line after it: one empty entry", "h\r\n/a.jpg\r\n\r\n", {"/a.jpg", ""}},
      {"empty lines in between", "h\n\n/a.jpg\n\n", {"", "/a.jpg", ""}},
      {"a lone CR is not part of the text", "h\r\n/a\r.jpg\r\r\n/b.jpg\r", {"/a.jpg", "/b.jpg"}},
      {"a CR after the last line end is one more (empty) line", "h\n/a.jpg\n\r", {"/a.jpg", ""}},
      {"0x1A ends the text", "h\r\n/a.jpg\r\n\x1A/b.jpg\r\n", {"/a.jpg"}},
      {"0x1A inside a line", "h\n/a.jpg\x1A\n/b.jpg", {"/a.jpg"}},
      {"0x1A in the header", "he\x1A" "der\n/a.jpg", {}},
      {"a header that looks like a path", "/pics/header.jpg\n/a.jpg", {"/a.jpg"}},
      {"CP932 and UTF-8 lines keep their bytes", "h\r\nC:\\" + kHyoujiCp932 + "\\a.jpg\r\n/写真.jpg",
       {"C:\\" + kHyoujiCp932 + "\\a.jpg", "/写真.jpg"}},
      {"NUL bytes stay", std::string("h\n/a\0b", 6), {std::string("/a\0b", 4)}},
  };
  for (const Case& c : cases) EXPECT_EQ(SlideListLines(c.text), c.lines) << c.name;
}

TEST(SlideListReaderTest, EntryPrefixes) {
  struct Case {
    size_t number;
    const char* prefix;
  } cases[] = {
      {0, "00000"}, {9, "00009"}, {10, "00010"}, {999, "00999"}, {1234, "01234"}, {99999, "99999"},
      {100000, "W6100000"}, {999999, "W6999999"}, {1000000, "W71000000"}, {999999999, "W9999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryPrefix(c.number), c.prefix) << c.number;
    // The strip rule takes exactly the prefix off, whatever the path starts with.
    for (const std::string path : {"/a.jpg", "123.jpg", "W7x.jpg", ""})
      EXPECT_EQ(SlidePathFromEntry(c.prefix + path), path) << c.number << " " << path;
  }
  EXPECT_THROW(EntryPrefix(1000000000), EListError);
  EXPECT_EQ(SlidePathFromEntry("0001"), "");
  EXPECT_EQ(SlidePathFromEntry("00012D:\\pics\\a.jpg"), "D:\\pics\\a.jpg");
  EXPECT_EQ(SlideListEntries("h\n/b\n/a"), (Lines{"00000/b", "00001/a"}));
}

// The slide list sorts its entries; the prefixes must make that the line
// order, also across the step to the wide prefix.
TEST(SlideListReaderTest, TheSortedListKeepsTheLineOrder) {
  test::CwdGuard cwd;
  test::TempDir dir;
  TFileListBox list;
  list.SetDirectory(dir.Path());
  list.Clear();
  const std::vector<size_t> numbers = {0, 1, 9, 10, 99998, 99999, 100000, 100001, 999999, 1000000, 12345678};
  // Paths that sort against the line order: later lines have "smaller" names.
  auto path = [](size_t i) { return "/" + std::string(1, static_cast<char>('z' - i)) + ".jpg"; };
  for (size_t i = numbers.size(); i-- > 0;) list.Add(EntryPrefix(numbers[i]) + path(i));
  ASSERT_EQ(list.Count(), static_cast<int>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(list.Item(static_cast<int>(i)), EntryPrefix(numbers[i]) + path(i));
    EXPECT_EQ(SlidePathFromEntry(list.Item(static_cast<int>(i))), path(i));
  }
}

}  // namespace
}  // namespace mivrel
