// mivrel-tool's tests run the built program: its run in a folder of its
// own, and the window beside it for what the viewer makes of its files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/Bitmap.h"
#include "image/jpeg/JpegCodec.h"
#include "support/FormFixture.h"

#ifndef MIVREL_TOOL_BINARY
#error "MIVREL_TOOL_BINARY is defined by tools/CMakeLists.txt"
#endif

namespace mivrel {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs the tool in `cwd` with its own TMPDIR, so that whatever it leaves
// behind there can be seen.
// Standard input is `input` (by default nothing, so the tool never waits on
// a terminal); standard output goes to `stdoutTo` when given.
// Its messages are English unless `locale` names the variables that choose
// another language.
inline Outcome RunTool(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmpdir,
                const std::string& input = "/dev/null", const std::string& stdoutTo = "",
                const std::vector<std::string>& locale = {"LC_ALL=C"}) {
  const std::string out = stdoutTo.empty() ? tmpdir + "/../tool.out" : stdoutTo, err = tmpdir + "/../tool.err";
  std::string cmd = "cd " + Quote(cwd) + " && env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG";
  for (const std::string& v : locale) cmd += " " + Quote(v);
  cmd += " TMPDIR=" + Quote(tmpdir) + " " + Quote(MIVREL_TOOL_BINARY);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " <" + Quote(input) + " >" + Quote(out) + " 2>" + Quote(err);
  const int status = std::system(cmd.c_str());
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (stdoutTo.empty()) o.out = Text(test::ReadFile(out));
  o.err = Text(test::ReadFile(err));
  return o;
}

inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Byte k of the transform's output, from its definition: in ^ key ^ 0x75.
inline std::vector<uint8_t> XorByDefinition(const std::vector<uint8_t>& in, const std::string& key) {
  std::vector<uint8_t> out(in.size());
  for (size_t k = 0; k < in.size(); ++k)
    out[k] = static_cast<uint8_t>(in[k] ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  return out;
}

inline uint32_t Pattern(int x, int y) {
  return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF));
}

// "ユーザ" in code page 932, the bytes the viewer keys with.
inline const std::string kJapaneseId = "\u30e6\u30fc\u30b6";
inline const std::string kJapaneseIdCp932 = "\x83\x86\x81\x5b\x83\x55";

class ToolTest : public test::FormFixture {
 protected:
  test::TempDir pics;    // the pictures, where the tool runs
  test::TempDir tmproot;  // the tool's TMPDIR lives in here

  std::string tmpdir() {
    const std::string t = tmproot.File("tmp");
    fs::create_directories(t);
    return t;
  }
  Outcome Tool(const std::vector<std::string>& args, const std::string& input = "/dev/null",
               const std::string& stdoutTo = "") {
    return RunTool(args, pics.Path(), tmpdir(), input, stdoutTo);
  }
  Outcome ToolIn(const std::vector<std::string>& locale, const std::vector<std::string>& args) {
    return RunTool(args, pics.Path(), tmpdir(), "/dev/null", "", locale);
  }

  void SetUp() override {
    pics.Write("wide.bmp", test::MakeBmp24(933, 700, Pattern));
    pics.Write("small.bmp", test::MakeBmp24(120, 90, Pattern));
    pics.Write("photo.jpg", Jpeg(640, 427));
  }

  static std::vector<uint8_t> Jpeg(int w, int h) { return EncodeJpeg(test::MakeBitmap(w, h, Pattern)); }

  // The window's road: encrypted mode switched on through its dialog when
  // there is a user ID, the picture chosen from the folder list, the pop-up
  // items clicked, the save command answered with `savePath`.
  struct Window {
    std::string sourceSize;
    int fittedWidth = 0, fittedHeight = 0;
  };
  Window WindowRender(const std::string& name, const std::vector<std::string>& ops, int panelW, int panelH,
                      bool enlarge, const std::string& userId, const std::string& savePath) {
    Start();
    if (!userId.empty()) SwitchEncryptedOn(userId);
    form->FileListBox1.SetDirectory(pics.Path());
    const auto& items = form->FileListBox1.Items();
    form->FileListBox1.Count();
    const auto it = std::find(items.begin(), items.end(), name);
    EXPECT_NE(it, items.end()) << name;
    form->Panel1.Width = panelW;
    form->Panel1.Height = panelH;
    form->SizeJust.Checked = enlarge;
    form->FileListBox1.SetItemIndex(static_cast<int>(it - items.begin()));
    form->FileListBox1Change();
    Window w{form->sb.Panels[1].Text, form->Image1.Width, form->Image1.Height};
    for (const std::string& op : ops) {
      TMenuItem& item = op == "--rotate"   ? form->Rotate90
                        : op == "--sepia"  ? form->Sepia
                        : op == "--negative" ? form->NegaPoji
                                             : form->Enbos;
      EXPECT_TRUE(item.Enabled) << op;
      item.OnClick();
    }
    ui.saveAnswers = {savePath};
    form->SaveClick();
    EXPECT_TRUE(ui.errorReports.empty());
    return w;
  }
};

}  // namespace mivrel
