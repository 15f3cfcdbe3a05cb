// mivrel-tool, run as a program: its files must be the ones the viewer reads,
// and its renders the pictures the window would save after the same steps.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/Bitmap.h"
#include "image/jpeg/JpegCodec.h"
#include "io/Paths.h"
#include "protect/UserGet.h"
#include "support/ToolFixture.h"

namespace mivrel {
namespace {

TEST_F(ToolTest, EncipherThenDecipherGivesTheBytesBackUnderTheViewersKeyBytes) {
  std::vector<uint8_t> odd(1025);
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 31 + 7);
  pics.Write("empty.bmp", std::vector<uint8_t>());
  pics.Write("odd.jpg", odd);
  struct Case {
    const char* in;
    std::string id, keyBytes;
  } cases[] = {
      {"wide.bmp", "secret", "secret"},
      {"photo.jpg", kJapaneseId, kJapaneseIdCp932},  // Shift-JIS, not UTF-8
      {"odd.jpg", "k", "k"},                         // one block and one byte
      {"empty.bmp", "id", "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::vector<uint8_t> plain = test::ReadFile(pics.File(c.in));
    const std::string sealed = pics.File(std::string(c.in) + ".sealed"), back = pics.File("back");
    const Outcome e = Tool({"encipher", "--user-id", c.id, pics.File(c.in), sealed});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(test::ReadFile(sealed), XorByDefinition(plain, c.keyBytes));
    const Outcome d = Tool({"decipher", "--user-id=" + c.id, sealed, back});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(test::ReadFile(back), plain);
    struct stat st;
    ASSERT_EQ(stat(back.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "a deciphered picture is its owner's only";
  }
}

TEST_F(ToolTest, EncipherWarnsWhenTheNameHidesThePictureFromTheViewer) {
  pics.Write("photo.jpeg", Jpeg(8, 8));
  pics.Write("plain.txt", std::string("text"));
  struct Case {
    const char* command;
    const char* in;
    const char* out;
    bool warns;
  } cases[] = {
      {"encipher", "wide.bmp", "a.bmr", false}, {"encipher", "wide.bmp", "a.jmr", true},
      {"encipher", "photo.jpg", "a.JMR", false}, {"encipher", "photo.jpeg", "b.jmr", false},
      {"encipher", "photo.jpeg", "b.bmr", true}, {"encipher", "plain.txt", "c.bin", true},
      {"decipher", "a.bmr", "a2.bmp", false},   {"decipher", "a.bmr", "a2.jpg", true},
      {"decipher", "b.jmr", "b2.jpeg", false},  {"decipher", "b.jmr", "b2.bmp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.in + " " + c.out);
    const Outcome o = Tool({c.command, "--user-id", "u", c.in, c.out});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.find("warning") != std::string::npos, c.warns) << o.err;
    EXPECT_TRUE(FileExists(pics.File(c.out)));
  }
  // The warnings name the picture's format and every extension it is shown under.
  const std::string sealed = Tool({"encipher", "--user-id", "u", "photo.jpeg", "d.bmr"}).err;
  EXPECT_NE(sealed.find("d.bmr: warning: the viewer shows an enciphered JPEG file only under the extension .jmr\n"),
            std::string::npos)
      << sealed;
  const std::string opened = Tool({"decipher", "--user-id", "u", "b.jmr", "d.bmp"}).err;
  EXPECT_NE(opened.find("d.bmp: warning: a deciphered .jmr file is a JPEG file; the viewer shows it only as .jpg or "
                        ".jpeg\n"),
            std::string::npos)
      << opened;
}

TEST_F(ToolTest, ABmrMadeByTheToolIsShownByTheViewerWithThatUserId) {
  const Outcome o = Tool({"encipher", "--user-id", kJapaneseId, "wide.bmp", "wide.bmr"});
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(rename(pics.File("wide.bmp").c_str(), pics.File("plain.bmp").c_str()), 0);
  // The plain picture first, for comparison, then the enciphered one.
  Start();
  form->FileListBox1.SetDirectory(pics.Path());
  form->FileListBox1.SetItemIndex(1);  // plain.bmp before small.bmp
  ASSERT_EQ(form->FileListBox1.Item(1), "plain.bmp");
  form->FileListBox1Change();
  const Bitmap plain = form->Image1.Picture().Clone();
  ui.onModal = [](TForm& f) {
    auto& d = dynamic_cast<TUserGet&>(f);
    d.Edit1.Text = kJapaneseId;
    d.Edit1Change();
    d.EnterPressed();
  };
  form->Mivrel1Click();
  const auto& items = form->FileListBox1.Items();
  const auto it = std::find(items.begin(), items.end(), "wide.bmr");
  ASSERT_NE(it, items.end());
  form->FileListBox1.SetItemIndex(static_cast<int>(it - items.begin()));
  form->FileListBox1Change();
  EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
  EXPECT_EQ(form->sb.Panels[0].Text, pics.File("wide.bmr"));
  EXPECT_EQ(form->sb.Panels[1].Text, "(933 x 700)");
  const Bitmap& shown = form->Image1.Picture();
  ASSERT_EQ(shown.Width(), 799);
  ASSERT_EQ(shown.Height(), 600);
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x)
      ASSERT_EQ(shown.PixelRgb(x, y), plain.PixelRgb(x, y)) << x << "," << y;
}

TEST_F(ToolTest, RenderSavesWhatTheWindowSavesAfterTheSameOperations) {
  const Outcome sealed = Tool({"encipher", "--user-id", kJapaneseId, "small.bmp", "small.bmr"});
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  struct Case {
    const char* name;
    const char* in;
    std::vector<std::string> ops;
    int panelW, panelH;
    bool enlarge;
    std::string userId;
    const char* out;  // written under this name; the window saves a JPEG with ".jpg" appended
    const char* fitted;
  } cases[] = {
      {"fit only, truncated width", "wide.bmp", {}, 800, 600, false, "", "o.bmp", "(799 x 600)"},
      {"sepia then rotate", "wide.bmp", {"--sepia", "--rotate"}, 800, 600, false, "", "o.bmp", "(799 x 600)"},
      {"emboss ends the colours", "wide.bmp", {"--negative", "--rotate", "--emboss", "--rotate"}, 640, 480, false,
       "", "o.BMP", "(639 x 480)"},
      {"jpeg, negative twice", "photo.jpg", {"--negative", "--negative"}, 800, 600, false, "", "o.bmp",
       "(640 x 427)"},
      {"jpeg, three turns in a small panel", "photo.jpg", {"--rotate", "--rotate", "--rotate"}, 300, 200, false,
       "", "o.bmp", "(299 x 200)"},
      {"small picture kept", "small.bmp", {"--sepia"}, 800, 600, false, "", "o.bmp", "(120 x 90)"},
      {"small picture enlarged", "small.bmp", {"--sepia"}, 1000, 500, true, "", "o.bmp", "(666 x 500)"},
      {"enciphered with the user ID", "small.bmr", {"--rotate", "--negative"}, 800, 600, false, kJapaneseId,
       "o.bmp", "(120 x 90)"},
      {"saved as JPEG", "photo.jpg", {"--sepia"}, 800, 600, false, "", "o.jpg", "(640 x 427)"},
      {"a .JPEG name is JPEG under that name", "wide.bmp", {"--emboss"}, 800, 600, false, "", "o.JPEG",
       "(799 x 600)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    std::vector<std::string> args = {"render", c.in, "-o", out.File(c.out)};
    args.insert(args.end(), c.ops.begin(), c.ops.end());
    args.insert(args.end(), {"--panel", std::to_string(c.panelW) + "x" + std::to_string(c.panelH)});
    if (c.enlarge) args.push_back("--enlarge");
    if (!c.userId.empty()) args.insert(args.end(), {"--user-id", c.userId});
    const Outcome o = Tool(args);
    ASSERT_EQ(o.code, 0) << o.err;

    const bool bmp = UpperFileExt(c.out) == ".BMP";
    const std::string toolFile = out.File(c.out);
    const std::string windowName = std::string("window") + std::to_string(n++) + (bmp ? ".bmp" : "");
    const Window w = WindowRender(c.in, c.ops, c.panelW, c.panelH, c.enlarge, c.userId, out.File(windowName));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(c.fitted, "(" + std::to_string(w.fittedWidth) + " x " + std::to_string(w.fittedHeight) + ")");
    const Bitmap& held = form->Image1.Picture();
    EXPECT_EQ(o.out, "source " + w.sourceSize + "\nfitted " + c.fitted + "\nsaved " + toolFile + " (" +
                         std::to_string(held.Width()) + " x " + std::to_string(held.Height()) + ")\n");
    EXPECT_EQ(test::ReadFile(toolFile), test::ReadFile(out.File(windowName) + (bmp ? "" : ".jpg")));
    EXPECT_EQ(test::FolderNames(out.Path()).size(), 2u) << "nothing else is written";
    form->FormDestroy();
    form.reset();
    ui = test::ScriptedToolkit();
  }
  EXPECT_TRUE(test::FolderNames(tmpdir()).empty()) << "the private work folder goes";
}

// Outputs the output rules refuse are refused before anything is written,
// and the message says why in the rules' own words.
TEST_F(ToolTest, RefusedOutputsSayWhyAndTouchNothing) {
  ASSERT_EQ(Tool({"encipher", "-u", "k", "small.bmp", "small.bmr"}).code, 0);
  test::TempDir shared;
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  shared.Write("victim.bmp", std::string("the victim's own file"));
  const std::string planted = shared.File("out.bmp");
  ASSERT_EQ(symlink(shared.File("victim.bmp").c_str(), planted.c_str()), 0);
  const bool foreign = geteuid() == 0 && lchown(planted.c_str(), 65534, 65534) == 0;
  ASSERT_EQ(mkfifo(pics.File("fifo.bmp").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(pics.File("folder.bmp").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string out;
    const char* reason;
  } cases[] = {
      {"a link another user planted", planted, "a symbolic link that another user put in a shared folder"},
      {"a FIFO nobody reads", "fifo.bmp", "a FIFO that nobody reads"},
      {"a folder", "folder.bmp", "Is a directory"},
  };
  for (const Case& c : cases) {
    if (c.out == planted && !foreign) continue;  // needs root to give the link another owner
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decipher", "-u", "k", "small.bmr", c.out},
          std::vector<std::string>{"render", "small.bmp", "-o", c.out}}) {
      const Outcome o = Tool(args);
      EXPECT_EQ(o.code, 1) << args[0];
      const std::string first = o.err.substr(0, o.err.find('\n'));
      EXPECT_NE(first.find("mivrel-tool: " + c.out + ": cannot write: " + c.reason), std::string::npos)
          << args[0] << ": " << first;
    }
  }
  EXPECT_EQ(Text(test::ReadFile(shared.File("victim.bmp"))), "the victim's own file");
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST_F(ToolTest, RenderReplacesAnExistingJpegTheUserNamed) {
  pics.Write("o.jpg", std::string("old"));
  const Outcome o = Tool({"render", "photo.jpg", "-o", "o.jpg", "--sepia"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<uint8_t> jpg = test::ReadFile(pics.File("o.jpg"));
  ASSERT_GE(jpg.size(), 2u);
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
}

// A render of one picture sorts no names and matches no picture decoded
// ahead: it loads neither ICU (collation keys) nor libcrypto (digests).
TEST_F(ToolTest, RenderLoadsNeitherTheCollatorNorTheDigestLibrary) {
  for (const char* in : {"photo.jpg", "wide.bmp"}) {
    const Outcome o = ToolIn({"LC_ALL=C", "LD_DEBUG=files"}, {"render", in, "-o", "out.bmp"});
    ASSERT_EQ(o.code, 0) << o.err;
    // The loader's report is there: it names the libraries that were loaded.
    ASSERT_NE(o.err.find("libjpeg"), std::string::npos) << in;
    EXPECT_EQ(o.err.find("libicu"), std::string::npos) << in;
    EXPECT_EQ(o.err.find("libcrypto"), std::string::npos) << in;
  }
}

// -o FILE writes FILE and nothing else, in the format --format names, else
// the one FILE's extension names, else BMP for a device or a FIFO.
TEST_F(ToolTest, RenderWritesOutWhereItIsToldAndNothingElse) {
  struct Case {
    std::vector<std::string> extra;
    const char* out;
    const char* start;  // the first bytes written: "BM" or JPEG's FF D8
  } cases[] = {
      {{}, "a.jpg", "\xff\xd8"},           {{}, "b.JPEG", "\xff\xd8"},
      {{}, "c.Bmp", "BM"},                 {{"--format", "jpeg"}, "d.png", "\xff\xd8"},
      {{"-F", "bmp"}, "e.jpg", "BM"},      {{"--format=jpg"}, "f", "\xff\xd8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::vector<std::string> before = test::FolderNames(pics.Path());
    std::vector<std::string> args = {"render", "small.bmp", "-o", c.out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome o = Tool(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(Text(test::ReadFile(pics.File(c.out))).substr(0, 2), c.start);
    std::vector<std::string> after = test::FolderNames(pics.Path());
    EXPECT_EQ(after.size(), before.size() + 1) << "only OUT is new";
  }

  // A device: written straight into it, and no file appears anywhere.
  const bool nullJpgBefore = fs::exists("/dev/null.jpg");
  const std::vector<std::string> names = test::FolderNames(pics.Path());
  for (const char* kind : {"", "jpeg"}) {
    std::vector<std::string> args = {"render", "photo.jpg", "-o", "/dev/null"};
    if (*kind) args.insert(args.end(), {"--format", kind});
    const Outcome o = Tool(args);
    EXPECT_EQ(o.code, 0) << o.err;
  }
  EXPECT_EQ(fs::exists("/dev/null.jpg"), nullJpgBefore);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(test::FolderNames(pics.Path()), names);
  EXPECT_TRUE(test::FolderNames(tmpdir()).empty());

  // A FIFO with a reader gets BMP without being named so. The reader is
  // waiting in its open before the tool starts (the tool refuses a FIFO
  // without one), and is ended should the tool fail, so nothing hangs.
  ASSERT_EQ(mkfifo(pics.File("pipe").c_str(), 0600), 0);
  const std::string cmd = "cd " + Quote(pics.Path()) + " && { cat pipe >got & p=$!; n=0; " +
                          "until grep -qx wait_for_partner /proc/$p/wchan 2>/dev/null || [ $n -ge 500 ]; " +
                          "do n=$((n+1)); sleep 0.01; done; " + Quote(MIVREL_TOOL_BINARY) +
                          " render small.bmp -o pipe >/dev/null; r=$?; echo $r >rc; [ $r = 0 ] || kill $p; wait; }";
  ASSERT_EQ(test::Run(cmd), 0);
  EXPECT_EQ(Text(test::ReadFile(pics.File("rc"))), "0\n");
  EXPECT_EQ(Text(test::ReadFile(pics.File("got"))).substr(0, 2), "BM");
}

TEST_F(ToolTest, HelpAndVersionForEveryCommand) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"encipher", "--help"}, {"decipher", "-h"}, {"decipher", "--he"}, {"list", "--help"},
      {"list", "make", "--help"}, {"render", "--help"}, {"render", "in.jpg", "--sepia", "--help"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Outcome o = Tool(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind("usage: mivrel-tool", 0), 0u) << o.out;
    if (args.size() > 1) {
      EXPECT_NE(o.out.find("mivrel-tool " + args[0]), std::string::npos) << o.out;
    }
    EXPECT_TRUE(o.err.empty()) << o.err;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"encipher", "--version"}, {"decipher", "--vers"}, {"list", "--version"},
           {"render", "--version"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome o = Tool(args);
    EXPECT_EQ(o.code, 0);
    // As GNU programs give it: name and version, copyright, licence, warranty.
    EXPECT_EQ(FirstLine(o.out), "mivrel-tool (Mivrel ZededUzuv) 1.0");
    EXPECT_NE(o.out.find("\nCopyright (C) "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the Mivrel ZededUzuv authors\nLicense MIT"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("NO WARRANTY"), std::string::npos) << o.out;
  }
  const Outcome o = Tool({"render", "--help"});
  EXPECT_NE(o.out.find("visible"), std::string::npos) << "the help warns that --user-id shows in ps";
  EXPECT_NE(o.out.find("standard input is not"), std::string::npos) << "the help says IN must be named";
}

// Every form the command lines take: the option syntaxes getopt_long
// accepts, and "-" for the streams.
TEST_F(ToolTest, EveryFormOfTheCommandLinesDoesTheSameWork) {
  ASSERT_EQ(Tool({"encipher", "-u", "k", "wide.bmp", "wide.bmr"}).code, 0);
  pics.Write("id.txt", std::string("k\r\nnot this line\n"));
  pics.Write("-dash.bmp", test::ReadFile(pics.File("small.bmp")));
  struct Case {
    std::vector<std::string> args;
    const char* written;  // the file the form must have written
  } cases[] = {
      {{"render", "small.bmp", "-o", "a.bmp"}, "a.bmp"},
      {{"render", "small.bmp", "-ob.bmp"}, "b.bmp"},
      {{"render", "small.bmp", "--output=c.bmp"}, "c.bmp"},
      {{"render", "small.bmp", "--out", "d.bmp"}, "d.bmp"},
      {{"render", "-o", "e.bmp", "-sr", "small.bmp", "--pan=300x200", "--enl"}, "e.bmp"},
      {{"render", "-o", "f.bmp", "--", "-dash.bmp"}, "f.bmp"},
      {{"render", "wide.bmr", "-o", "g.bmp", "--user-id-file", "id.txt"}, "g.bmp"},
      {{"render", "wide.bmr", "-o", "h.bmp", "-Uid.txt"}, "h.bmp"},
      {{"decipher", "-U", "id.txt", "wide.bmr", "i.bmp"}, "i.bmp"},
      {{"decipher", "wide.bmr", "j.bmp", "--user-id-f", "id.txt"}, "j.bmp"},
      {{"list", "make", "-H", "head", "k.slt", "/a.jpg"}, "k.slt"},
      {{"list", "--header=head", "make", "l.slt", "/a.jpg"}, "l.slt"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    const Outcome o = Tool(c.args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_TRUE(FileExists(pics.File(c.written)));
  }
  EXPECT_EQ(test::ReadFile(pics.File("i.bmp")), test::ReadFile(pics.File("wide.bmp")));
  EXPECT_EQ(test::ReadFile(pics.File("g.bmp")), test::ReadFile(pics.File("h.bmp")));
  EXPECT_EQ(test::ReadFile(pics.File("k.slt")), test::ReadFile(pics.File("l.slt")));
}

TEST_F(ToolTest, StreamsRoundTripAndMatchTheNamedFiles) {
  // encipher - - | decipher - -, byte for byte, for both kinds.
  for (const char* name : {"photo.jpg", "wide.bmp"}) {
    SCOPED_TRACE(name);
    const std::string back = pics.File("back");
    const std::string cmd = "cd " + Quote(pics.Path()) + " && " + Quote(MIVREL_TOOL_BINARY) + " encipher -u " +
                            Quote(kJapaneseId) + " - - <" + Quote(name) + " | " + Quote(MIVREL_TOOL_BINARY) +
                            " decipher -u " + Quote(kJapaneseId) + " - - >back";
    ASSERT_EQ(test::Run(cmd), 0);
    EXPECT_EQ(test::ReadFile(back), test::ReadFile(pics.File(name)));
    // The stream's bytes are the named file's.
    ASSERT_EQ(Tool({"encipher", "-u", kJapaneseId, name, "named.sealed"}).code, 0);
    ASSERT_EQ(Tool({"encipher", "-u", kJapaneseId, "-", "-"}, pics.File(name), pics.File("streamed.sealed")).code, 0);
    EXPECT_EQ(test::ReadFile(pics.File("streamed.sealed")), test::ReadFile(pics.File("named.sealed")));
  }

  ASSERT_EQ(Tool({"list", "make", "s.slt", "/one.jpg", "/two.bmp"}).code, 0);
  const Outcome shown = Tool({"list", "show", "-"}, pics.File("s.slt"));
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "/one.jpg\n/two.bmp\n");
  ASSERT_EQ(Tool({"list", "make", "-", "/one.jpg", "/two.bmp"}, "/dev/null", pics.File("t.slt")).code, 0);
  EXPECT_EQ(test::ReadFile(pics.File("t.slt")), test::ReadFile(pics.File("s.slt")));

  // render -o -: BMP unless --format says jpeg, the bytes the named save writes.
  ASSERT_EQ(Tool({"render", "photo.jpg", "-o", "named.bmp", "--sepia"}).code, 0);
  ASSERT_EQ(Tool({"render", "photo.jpg", "-o", "named.jpg", "--sepia"}).code, 0);
  struct Render {
    std::vector<std::string> extra;
    const char* same;
  } renders[] = {{{}, "named.bmp"}, {{"--format", "bmp"}, "named.bmp"}, {{"-F", "jpeg"}, "named.jpg"}};
  for (const Render& r : renders) {
    std::vector<std::string> args = {"render", "photo.jpg", "-o", "-", "--sepia"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const Outcome o = Tool(args, "/dev/null", pics.File("streamed.out"));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_EQ(test::ReadFile(pics.File("streamed.out")), test::ReadFile(pics.File(r.same))) << r.same;
  }
  // A name that is the standard output gets the picture alone, as "-" does.
  for (const char* out : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(out);
    const Outcome o = Tool({"render", "photo.jpg", "-o", out, "--sepia"}, "/dev/null", pics.File("streamed.out"));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_EQ(test::ReadFile(pics.File("streamed.out")), test::ReadFile(pics.File("named.bmp")));
  }
}

// /proc/self/cwd names the folder the tool was started in, as the shell
// meant it, also while the render works in its own folder: the picture
// was saved into the private folder, "saved" said, and the next start's
// sweep deleted it.
TEST_F(ToolTest, TheWorkingFolderThroughProcIsTheCallers) {
  const Outcome o = Tool({"render", "small.bmp", "-o", "/proc/self/cwd/out.bmp"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Text(test::ReadFile(pics.File("out.bmp"))), Tool({"render", "small.bmp", "-o", "-"}).out);
  EXPECT_EQ(test::FolderNames(tmpdir()), std::vector<std::string>{});
}

TEST_F(ToolTest, AFailingStandardOutputIsAnErrorWithAMessage) {
  ASSERT_EQ(Tool({"encipher", "-u", "k", "wide.bmp", "wide.bmr"}).code, 0);
  ASSERT_EQ(Tool({"list", "make", "s.slt", "/one.jpg"}).code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"decipher", "-u", "k", "wide.bmr", "-"}, {"list", "show", "s.slt"}, {"render", "wide.bmp", "-o", "-"},
      {"render", "wide.bmp", "-o", "x.bmp"},  // the status lines
      {"--help"}, {"--version"}, {"list", "--version"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const Outcome full = Tool(args, "/dev/null", "/dev/full");
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(FirstLine(full.err), "mivrel-tool: standard output: cannot write: No space left on device");
  }
  // A reader that is gone ends the tool silently by SIGPIPE, as it ends any
  // program in a pipeline, and leaves nothing behind: the pictures (1.4 MB)
  // are far more than a pipe holds.
  for (const std::string& command : {std::string("render wide.bmp -o -"), std::string("decipher -u k wide.bmr -"),
                                     std::string("render wide.bmp -o /dev/stdout")}) {
    SCOPED_TRACE(command);
    const std::string cmd = "cd " + Quote(pics.Path()) + " && { TMPDIR=" + Quote(tmpdir()) + " " +
                            Quote(MIVREL_TOOL_BINARY) + " " + command + " 2>err; echo $? >rc; } | head -c1 >/dev/null";
    ASSERT_EQ(test::Run(cmd), 0);
    EXPECT_EQ(Text(test::ReadFile(pics.File("rc"))), "141\n");
    EXPECT_EQ(Text(test::ReadFile(pics.File("err"))), "");
    EXPECT_TRUE(test::FolderNames(tmpdir()).empty());
  }
}

TEST_F(ToolTest, BadArgumentsAndBadFilesGiveTheirExitCodesAndNoOutput) {
  pics.Write("text.jpg", std::string("not a picture at all"));
  std::vector<uint8_t> cut = test::ReadFile(pics.File("small.bmp"));
  cut.resize(40);
  pics.Write("cut.bmp", cut);
  pics.Write("shape.png", test::ReadFile(pics.File("small.bmp")));
  pics.Write("keep.bmr", std::string("the user's own bytes"));
  pics.Write("empty-id.txt", std::string("\n"));
  ASSERT_EQ(Tool({"encipher", "--user-id", "right", "small.bmp", "right.bmr"}).code, 0);
  ASSERT_EQ(mkdir(pics.File("folder.bmp").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(pics.File("pipe.bmr").c_str(), 0600), 0);

  auto usage = [](const std::string& what) { return "mivrel-tool: " + what; };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the first line of stderr, whole
  } cases[] = {
      // Usage: one line, then the pointer to --help.
      {{}, 2, usage("no command given")},
      {{"frobnicate"}, 2, usage("unknown command 'frobnicate'")},
      {{"--frobnicate"}, 2, usage("unknown option '--frobnicate'")},
      {{"render", "small.bmp"}, 2, usage("render needs -o OUT")},
      {{"render", "small.bmp", "-o"}, 2, usage("option '-o' needs a value")},
      {{"render", "small.bmp", "--output"}, 2, usage("option '--output' needs a value")},
      {{"render", "small.bmp", "other.bmp", "-o", "o.bmp"}, 2, usage("render takes one IN")},
      {{"render", "-", "-o", "o.bmp"}, 2, usage("render reads IN from a named file only, not from standard input")},
      {{"render", "small.bmp", "-o", "o.bmp", "--panel", "800"}, 2,
       usage("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768")},
      {{"render", "small.bmp", "-o", "o.bmp", "-p", "0x600"}, 2,
       usage("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768")},
      {{"render", "small.bmp", "-o", "o.bmp", "--panel=99999x600"}, 2,
       usage("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768")},
      {{"render", "small.bmp", "-o", "o.bmp", "--blur"}, 2, usage("unknown option '--blur'")},
      {{"render", "small.bmp", "-o", "o.bmp", "-z"}, 2, usage("unknown option '-z'")},
      {{"render", "small.bmp", "-o", "o.bmp", "--e"}, 2, usage("option '--e' is ambiguous (--enlarge, --emboss)")},
      {{"decipher", "--user=a", "right.bmr", "o.bmp"}, 2,
       usage("option '--user' is ambiguous (--user-id, --user-id-file)")},
      {{"render", "small.bmp", "-o", "o.bmp", "--enlarge=yes"}, 2, usage("option '--enlarge' takes no value")},
      {{"render", "small.bmp", "-o", "o.png"}, 2,
       usage("cannot tell the format of 'o.png': end it in .bmp, .jpg or .jpeg, or give --format bmp or"
             " --format jpeg")},
      {{"render", "small.bmp", "-o", "o"}, 2,
       usage("cannot tell the format of 'o': end it in .bmp, .jpg or .jpeg, or give --format bmp or"
             " --format jpeg")},
      {{"render", "small.bmp", "-o", "-", "--format", "png"}, 2, usage("--format takes bmp or jpeg")},
      {{"encipher", "small.bmp", "o.bmr"}, 2,
       usage("encipher needs --user-id or --user-id-file (standard input is no terminal to ask on)")},
      {{"encipher", "--user-id", "a", "small.bmp"}, 2, usage("encipher takes IN and OUT")},
      {{"encipher", "--user-id", "a", "--user-id", "b", "small.bmp", "o.bmr"}, 2,
       usage("option '--user-id' is given twice")},
      {{"encipher", "-u", "a", "-U", "id.txt", "small.bmp", "o.bmr"}, 2,
       usage("give --user-id or --user-id-file, not both")},
      {{"decipher", "-U", "-", "-", "o.bmp"}, 2, usage("standard input cannot hold both IN and the user ID")},
      {{"encipher", "-x", "-u", "a", "small.bmp", "o.bmr"}, 2, usage("unknown option '-x'")},
      {{"list"}, 2, usage("list needs make or show")},
      {{"list", "copy", "a.slt"}, 2, usage("unknown list command 'copy'")},
      {{"list", "make", "o.slt"}, 2, usage("list make takes OUT.slt and at least one PATH")},
      {{"list", "show"}, 2, usage("list show takes one FILE.slt")},
      // Bad input: what happened to which file, with the system's reason.
      {{"encipher", "--user-id", "", "small.bmp", "keep.bmr"}, 1,
       "mivrel-tool: the user ID is empty; it needs at least one character"},
      {{"encipher", "-U", "empty-id.txt", "small.bmp", "keep.bmr"}, 1,
       "mivrel-tool: the user ID is empty; it needs at least one character"},
      {{"encipher", "-U", "missing.txt", "small.bmp", "keep.bmr"}, 1,
       "mivrel-tool: missing.txt: cannot open: No such file or directory"},
      {{"encipher", "--user-id", "a", "missing.bmp", "keep.bmr"}, 1,
       "mivrel-tool: missing.bmp: cannot open: No such file or directory"},
      {{"decipher", "--user-id", "a", "folder.bmp", "o.bmp"}, 1, "mivrel-tool: folder.bmp: cannot open: Is a directory"},
      {{"decipher", "--user-id", "a", "pipe.bmr", "o.bmp"}, 1, "mivrel-tool: pipe.bmr: cannot open: not a regular file"},
      {{"decipher", "--user-id", "wrong", "right.bmr", "o.bmp"}, 1,
       "mivrel-tool: right.bmr: deciphers into neither a BMP nor a JPEG file; the user ID is probably wrong"
       " (--force writes it anyway)"},
      {{"decipher", "--user-id", "wrong", "-", "o.bmp"}, 1,
       "mivrel-tool: standard input: deciphers into neither a BMP nor a JPEG file; the user ID is probably wrong"
       " (--force writes it anyway)"},
      {{"encipher", "-u", "a", "small.bmp", "no/such/folder/o.bmr"}, 1,
       "mivrel-tool: no/such/folder/o.bmr: cannot write: No such file or directory"},
      {{"render", "text.jpg", "-o", "o.bmp"}, 1,
       "mivrel-tool: text.jpg: cannot decode: not a BMP or JPEG picture, or a damaged one"},
      {{"render", "cut.bmp", "-o", "o.bmp"}, 1,
       "mivrel-tool: cut.bmp: cannot decode: not a BMP or JPEG picture, or a damaged one"},
      {{"render", "missing.jpg", "-o", "o.bmp"}, 1, "mivrel-tool: missing.jpg: cannot open: No such file or directory"},
      {{"render", "folder.bmp", "-o", "o.bmp"}, 1, "mivrel-tool: folder.bmp: cannot open: Is a directory"},
      {{"render", "right.bmr", "-o", "o.bmp", "--user-id", "wrong"}, 1,
       "mivrel-tool: right.bmr: deciphers into no picture the viewer can show; the user ID is probably wrong"},
      {{"render", "right.bmr", "-o", "o.bmp", "--user-id", ""}, 1,
       "mivrel-tool: the user ID is empty; it needs at least one character"},
      {{"render", "right.bmr", "-o", "o.bmp"}, 1,
       "mivrel-tool: right.bmr: an enciphered picture needs --user-id or --user-id-file"},
      {{"render", "shape.png", "-o", "o.bmp"}, 1,
       "mivrel-tool: shape.png: the viewer shows only .jpg, .jpeg and .bmp files (and .bmr, .jmr with a user ID)"},
      {{"render", "small.bmp", "-o", "o.bmp", "--sepia", "--sepia"}, 1,
       "mivrel-tool: --sepia: the pop-up menu does not allow it here (sepia once per picture, nothing colour after"
       " emboss)"},
      {{"render", "small.bmp", "-o", "o.bmp", "--emboss", "--rotate", "--negative"}, 1,
       "mivrel-tool: --negative: the pop-up menu does not allow it here (sepia once per picture, nothing colour"
       " after emboss)"},
      {{"render", "small.bmp", "-o", "no/such/folder/o.bmp"}, 1,
       "mivrel-tool: no/such/folder/o.bmp: cannot write: No such file or directory"},
      {{"render", "small.bmp", "-o", "no/such/folder/o.jpg"}, 1,
       "mivrel-tool: no/such/folder/o.jpg: cannot write: No such file or directory"},
      {{"list", "make", "o.slt", "/a.jpg", "/b\n.jpg"}, 1,
       "mivrel-tool: a path holds CR, LF or the byte 0x1A, which end a line of a slide list: /b"},
      {{"list", "make", "o.slt", "/a.jpg", "--header", "two\rlines"}, 1,
       "mivrel-tool: the header holds CR, LF or the byte 0x1A, which end a line of a slide list: two\rlines"},
      {{"list", "show", "missing.slt"}, 1, "mivrel-tool: missing.slt: cannot open: No such file or directory"},
  };
  const std::vector<std::string> names = test::FolderNames(pics.Path());
  const std::vector<uint8_t> keep = test::ReadFile(pics.File("keep.bmr"));
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    // Standard input, where a case reads it, is the enciphered picture.
    const Outcome o = Tool(c.args, pics.File("right.bmr"));
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(FirstLine(o.err), c.err) << o.err;
    if (c.code == 2) {
      EXPECT_EQ(o.err.substr(o.err.find('\n') + 1),
                "Try 'mivrel-tool " + (c.args.empty() || c.args[0][0] == '-' || c.args[0] == "frobnicate"
                                           ? std::string()
                                           : c.args[0] + " ") +
                    "--help' for more information.\n")
          << "a usage error is one line and the hint";
    }
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_EQ(test::FolderNames(pics.Path()), names) << "no output file, no leftover";
    EXPECT_EQ(test::ReadFile(pics.File("keep.bmr")), keep);
    EXPECT_TRUE(test::FolderNames(tmpdir()).empty()) << "the private work folder goes";
  }
  // --force writes what a wrong user ID gives.
  const Outcome forced = Tool({"decipher", "-f", "-u", "wrong", "right.bmr", "forced.bmp"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(test::ReadFile(pics.File("forced.bmp")).size(), test::ReadFile(pics.File("small.bmp")).size());
}

// The tool on a terminal: runs `args` in the pictures' folder, answers each
// prompt in `prompts` with the line beside it, and gives back all it showed
// and its exit status (-1 when it still waited).
struct TerminalRun {
  std::string seen;
  int status = -1;
};
TerminalRun RunOnTerminal(const std::string& cwd, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& prompts,
                          const std::vector<std::string>& env = {}) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(MIVREL_TOOL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MIVREL_TOOL_BINARY, argv.data());
    _exit(127);
  }
  TerminalRun run;
  auto readUntil = [&](const std::string& want) {
    char buf[256];
    while (run.seen.find(want) == std::string::npos) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) return false;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      run.seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  size_t from = 0;
  for (const auto& [prompt, line] : prompts) {
    // Each prompt once more after the last answer.
    while (run.seen.find(prompt, from) == std::string::npos)
      if (!readUntil(prompt) && run.seen.find(prompt, from) == std::string::npos) break;
    from = run.seen.size();
    const std::string typed = line + "\n";
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
  }
  readUntil("never");  // to the end of the output
  // A tool that still waits for its user ID is stopped rather than waited on.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(50000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(master);
  return run;
}

// The prompt on a terminal: the user ID is read without echo, and asked
// twice when enciphering, since a typing slip would make a file nobody can
// decipher.
TEST_F(ToolTest, WithoutAUserIdOptionATerminalIsAskedWithoutEcho) {
  const TerminalRun asked = RunOnTerminal(pics.Path(), {"encipher", "small.bmp", "asked.bmr"},
                                          {{"User ID: ", "typed-secret"}, {"User ID again: ", "typed-secret"}});
  EXPECT_EQ(asked.status, 0) << asked.seen;
  EXPECT_EQ(asked.seen.find("typed-secret"), std::string::npos) << "echoed: " << asked.seen;
  ASSERT_EQ(Tool({"encipher", "-u", "typed-secret", "small.bmp", "given.bmr"}).code, 0);
  EXPECT_EQ(test::ReadFile(pics.File("asked.bmr")), test::ReadFile(pics.File("given.bmr")));

  const TerminalRun slip = RunOnTerminal(pics.Path(), {"encipher", "small.bmp", "slip.bmr"},
                                         {{"User ID: ", "typed-secret"}, {"User ID again: ", "typed-secreT"}});
  EXPECT_EQ(slip.status, 1) << slip.seen;
  EXPECT_NE(slip.seen.find("mivrel-tool: the two user IDs typed differ; nothing is written"), std::string::npos)
      << slip.seen;
  EXPECT_FALSE(FileExists(pics.File("slip.bmr")));

  // Deciphering asks once: a wrong user ID there writes nothing anyway.
  const TerminalRun back =
      RunOnTerminal(pics.Path(), {"decipher", "asked.bmr", "back.bmp"}, {{"User ID: ", "typed-secret"}});
  EXPECT_EQ(back.status, 0) << back.seen;
  EXPECT_EQ(back.seen.find("again"), std::string::npos) << back.seen;
  EXPECT_EQ(test::ReadFile(pics.File("back.bmp")), test::ReadFile(pics.File("small.bmp")));
}

TEST_F(ToolTest, EncipherRefusesAnEncipheredPictureUnlessForced) {
  ASSERT_EQ(Tool({"encipher", "-u", "k", "small.bmp", "once.bmr"}).code, 0);
  ASSERT_EQ(Tool({"encipher", "-u", "k", "photo.jpg", "once.jmr"}).code, 0);
  pics.Write("renamed.bin", test::ReadFile(pics.File("once.jmr")));
  const std::vector<std::string> names = test::FolderNames(pics.Path());
  for (const char* in : {"once.bmr", "once.jmr", "renamed.bin"}) {
    SCOPED_TRACE(in);
    const Outcome o = Tool({"encipher", "-u", "k", in, "twice.out"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(FirstLine(o.err),
              std::string("mivrel-tool: ") + in + ": is an enciphered picture already (--force enciphers it again)");
    EXPECT_EQ(test::FolderNames(pics.Path()), names) << "nothing written";
  }
  // Streams are looked at too.
  const Outcome streamed = Tool({"encipher", "-u", "k", "-", "-"}, pics.File("once.bmr"));
  EXPECT_EQ(streamed.code, 1);
  EXPECT_TRUE(streamed.out.empty());
  // --force enciphers again, which with the same user ID gives the picture back.
  const Outcome forced = Tool({"encipher", "--force", "-u", "k", "once.bmr", "twice.bmp"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(test::ReadFile(pics.File("twice.bmp")), test::ReadFile(pics.File("small.bmp")));
}

// The tool's own texts follow the user's locale as GNU programs choose it;
// the Japanese locale is made for the test by localedef, in a folder of its own.
TEST_F(ToolTest, TheToolSpeaksTheLanguageTheLocaleChooses) {
  test::TempDir locales;
  const std::string made = "localedef -i ja_JP -f UTF-8 " + Quote(locales.File("ja_JP.UTF-8")) + " >/dev/null 2>&1";
  if (test::Run(made) != 0 || !fs::is_directory(locales.File("ja_JP.UTF-8")))
    GTEST_SKIP() << "localedef cannot make ja_JP.UTF-8 here (Debian: locales); the Japanese messages are not checked";
  const std::string locpath = "LOCPATH=" + locales.Path();
  const std::string usageJa = "mivrel-tool: render には -o OUT が必要です";
  const std::string usageEn = "mivrel-tool: render needs -o OUT";
  const std::string missingJa = "mivrel-tool: missing.jpg: 開けません: ";
  const std::string missingEn = "mivrel-tool: missing.jpg: cannot open: ";
  struct Case {
    std::vector<std::string> locale;
    bool japanese;
  } cases[] = {
      {{locpath, "LANG=ja_JP.UTF-8"}, true},
      {{locpath, "LC_ALL=ja_JP.UTF-8"}, true},
      {{locpath, "LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, true},
      {{locpath, "LC_ALL=ja_JP.UTF-8", "LANGUAGE=ja"}, true},
      {{locpath, "LANG=ja_JP.UTF-8", "LC_MESSAGES=C"}, false},
      {{locpath, "LC_ALL=C", "LANGUAGE=ja"}, false},  // LANGUAGE is not read in the C locale
      {{"LC_ALL=C"}, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& v : c.locale) label += " " + v;
    SCOPED_TRACE(label);
    const Outcome usage = ToolIn(c.locale, {"render", "small.bmp"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(FirstLine(usage.err), c.japanese ? usageJa : usageEn);
    const Outcome missing = ToolIn(c.locale, {"render", "missing.jpg", "-o", "o.bmp"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(FirstLine(missing.err).rfind(c.japanese ? missingJa : missingEn, 0), 0u) << missing.err;
  }
  // --help too.
  const Outcome help = ToolIn({locpath, "LANG=ja_JP.UTF-8"}, {"render", "--help"});
  EXPECT_EQ(help.out.rfind("使い方: mivrel-tool render", 0), 0u) << help.out;

  const TerminalRun asked =
      RunOnTerminal(pics.Path(), {"encipher", "small.bmp", "asked.bmr"},
                    {{"ユーザ ID: ", "secret"}, {"ユーザ ID（確認）: ", "secret"}},
                    {locpath, "LANG=ja_JP.UTF-8", "LC_ALL=", "LANGUAGE=", "LC_MESSAGES="});
  EXPECT_EQ(asked.status, 0) << asked.seen;
}

}  // namespace
}  // namespace mivrel
