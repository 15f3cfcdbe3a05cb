// mivrel-tool's list commands, run as a program: the lists it makes are the
// ones the viewer plays, and list show reads a list as the viewer reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ToolFixture.h"

namespace mivrel {
namespace {

TEST_F(ToolTest, AListMadeByTheToolIsReadByTheViewerInOrderAndLeftAsItWas) {
  // Paths that would sort otherwise, a non-ASCII one, a relative one.
  const std::vector<std::string> paths = {"/z/last.jpg", "/a/first.bmp", "\u65e5\u672c/\u5199\u771f.jpg",
                                          "rel/pic.bmr"};
  std::vector<std::string> args = {"list", "make", "show.slt"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.insert(args.end(), {"--header", "/looks/like/a/path.jpg"});
  const Outcome made = Tool(args);
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string slt = pics.File("show.slt");
  const std::vector<uint8_t> before = test::ReadFile(slt);

  const Outcome shown = Tool({"list", "show", "show.slt"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "/z/last.jpg\n/a/first.bmp\n\u65e5\u672c/\u5199\u771f.jpg\nrel/pic.bmr\n");
  EXPECT_EQ(test::ReadFile(slt), before);

  Start();
  ui.openAnswers = {slt};
  form->ListReadClick();
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(),
            (std::vector<std::string>{"00000/z/last.jpg", "00001/a/first.bmp",
                                      "00002\u65e5\u672c/\u5199\u771f.jpg", "00003rel/pic.bmr"}));
  EXPECT_EQ(test::ReadFile(slt), before);
}

// Names made on a Japanese Windows system keep their Shift-JIS bytes on a
// Linux disk; list make writes them as given, and the viewer plays them.
TEST_F(ToolTest, AListOfShiftJisNamedFilesPlaysThem) {
  const std::string shasin = pics.File("\x8e\xca\x90\x5e.bmp"), hyouji = pics.File("\x95\x5c\x8e\xa6.bmp");
  pics.Write("\x8e\xca\x90\x5e.bmp", test::MakeFlatBmp24(4, 3, 0xFF0000));
  pics.Write("\x95\x5c\x8e\xa6.bmp", test::MakeFlatBmp24(5, 4, 0x00FF00));
  ASSERT_EQ(Tool({"list", "make", "sjis.slt", shasin, hyouji}).code, 0);
  const Outcome shown = Tool({"list", "show", "sjis.slt"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, shasin + "\n" + hyouji + "\n");
  Start();
  ui.openAnswers = {pics.File("sjis.slt")};
  form->ListReadClick();
  ASSERT_EQ(form->FileListBox1.Items(), (std::vector<std::string>{"00000" + shasin, "00001" + hyouji}));
  for (const auto& [path, size] : {std::pair{shasin, "(4 x 3)"}, {hyouji, "(5 x 4)"}}) {
    Tick();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(form->sb.Panels[0].Text, path);
    EXPECT_EQ(form->sb.Panels[1].Text, size);
  }
}

TEST_F(ToolTest, ListShowReadsLinesAsTheViewerDoes) {
  // Made by hand: a Shift-JIS path, LF and CR LF line ends, a lone CR, an
  // empty line, and 0x1A ending the text before more bytes.
  const std::string plain =
      "header\n\x8e\xca\x90\x5e.jpg\r\n/a/b\rc.bmp\n\n/last.jpg\x1a/never.jpg\n";
  pics.Write("hand.slt", XorByDefinition(std::vector<uint8_t>(plain.begin(), plain.end()), "quzol"));
  const Outcome o = Tool({"list", "show", pics.File("hand.slt")});
  ASSERT_EQ(o.code, 0) << o.err;
  // Each line's own bytes, the slide path the viewer tries first.
  EXPECT_EQ(o.out, "\x8e\xca\x90\x5e.jpg\n/a/bc.bmp\n\n/last.jpg\n");
}

TEST_F(ToolTest, ListShowOfAFileThatIsNoListSaysSo) {
  ASSERT_EQ(Tool({"encipher", "-u", "k", "small.bmp", "small.bmr"}).code, 0);
  // Never enciphered: its first line end deciphers into one, its other bytes
  // into entry lines that hold control bytes.
  pics.Write("plain.slt", std::string("/a.jpg\n/b.jpg\n/c.jpg\n"));
  auto list = [&](const char* name, const std::string& plain) {
    pics.Write(name, XorByDefinition(std::vector<uint8_t>(plain.begin(), plain.end()), "quzol"));
  };
  list("control.slt", "header\r\n/a.jpg\r\n/b\x01.jpg\r\n");
  list("delete.slt", "header\n/b\x7f.jpg");
  list("after-eot.slt", std::string("header\r\n/a.jpg\r\n\x1a\x00\x01", 19));
  for (const char* name : {"small.bmp", "small.bmr", "plain.slt", "control.slt", "delete.slt", "after-eot.slt"}) {
    SCOPED_TRACE(name);
    const Outcome o = Tool({"list", "show", name});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(FirstLine(o.err), std::string("mivrel-tool: ") + name +
                                    ": not a slide list: the list key deciphers it into no text");
    EXPECT_TRUE(o.out.empty());
  }
  // Lists the viewer reads without an entry: an empty file, a header alone
  // with or without its line end, whatever bytes it holds; and a tab is text.
  pics.Write("empty.slt", std::string());
  list("header.slt", "header");
  list("header-end.slt", "header\r\n");
  list("header-control.slt", std::string("he\x01\x00\x7f\x1b" "der", 9));
  list("header-eot.slt", "head\x1a\n/never.jpg\n");
  for (const char* name : {"empty.slt", "header.slt", "header-end.slt", "header-control.slt", "header-eot.slt"}) {
    SCOPED_TRACE(name);
    const Outcome o = Tool({"list", "show", name});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
  list("tab.slt", "h\x02\r\n/a\tb.jpg\r\n");
  const Outcome tab = Tool({"list", "show", "tab.slt"});
  EXPECT_EQ(tab.code, 0) << tab.err;
  EXPECT_EQ(tab.out, "/a\tb.jpg\n");
}

}  // namespace
}  // namespace mivrel
