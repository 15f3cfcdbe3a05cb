#include <gtest/gtest.h>

#include "app/ErrorDisplay.h"
#include "base/Errors.h"
#include "support/TestSupport.h"
#include "protect/SlideListEntry.h"

namespace mivrel {
namespace {

TEST(ErrorDisplayText, AppendsFullStopOnlyAfterCharactersThatSortAfterIt) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""},
      {"abc", "abc."},
      {"ends.", "ends."},
      {"ends!", "ends!"},          // '!' sorts before '.'
      {"ends ", "ends "},
      {"行を挿入できません", "行を挿入できません."},
      {"文。", "文。."},           // a double-byte last character always gets it
      {"x/", "x/."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorDisplayText(c.in), c.out) << c.in;
}

TEST(ErrorDisplay, ReportsEscapingErrorsWithTheApplicationTitleAndGoesOn) {
  test::ScriptedToolkit ui;
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([] { throw EListError(); }));
  EXPECT_TRUE(display.Run([] {}));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], "行を挿入できません.");
}

TEST(ErrorDisplay, TicksWhileAReportIsOpenDoNotStackReports) {
  test::ScriptedToolkit ui;
  TErrorDisplay display(ui);
  int ticks = 0;
  // The report's nested loop delivers more ticks; they must not open more boxes.
  struct Reentrant : test::ScriptedToolkit {
    TErrorDisplay* display = nullptr;
    int* ticks = nullptr;
    void ShowErrorReport(const std::string& t, const std::string& c) override {
      ScriptedToolkit::ShowErrorReport(t, c);
      for (int i = 0; i < 5; ++i) display->RunTick([this] { ++*ticks; throw EListError(); });
    }
  } reentrant;
  TErrorDisplay d2(reentrant);
  reentrant.display = &d2;
  reentrant.ticks = &ticks;
  d2.RunTick([] { throw EListError(); });
  EXPECT_EQ(reentrant.errorReports.size(), 1u);
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(d2.ReportOpen());
}

}  // namespace
}  // namespace mivrel
