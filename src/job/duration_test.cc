// Reading FFmpeg's duration text into whole seconds.
#include "job/duration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace quelmo {
namespace {

struct Case {
  std::string text;
  int32_t seconds;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(DurationToSeconds(c.text), c.seconds)
        << "text: \"" << c.text << "\"";
}

TEST(DurationToSeconds, ReadsHoursMinutesSeconds) {
  ExpectAll({
      {"00:01:30", 90},
      {"01:02:03", 3723},
      {"00:00:59", 59},
      {"1:2:3", 3723},
      {"0:0:99", 99},     // pieces are not range-tested
      {"0.5:0:0", 1800},  // fractions are read
      {"100:00:0", 360000},
  });
}

TEST(DurationToSeconds, GivesZeroWithoutThreePieces) {
  ExpectAll({
      {"N/A, sta", 0},
      {"", 0},
      {"12:34", 0},
      {"1:2:3:4", 0},
      {"::", 0},
  });
}

TEST(DurationToSeconds, NegativePiecesAddNothing) {
  ExpectAll({
      {"-1:30:00", 1800},
      {"0:-5:10", 10},
      {"0:1:-59", 60},
  });
}

TEST(DurationToSeconds, RoundsHalvesToEvenAfterEachStep) {
  ExpectAll({
      {"0:0:2.50", 2},
      {"0:0:3.50", 4},
      {"0:0:0.5", 0},
      // 0.6 minutes round to 1 second before the seconds are added:
      // 1 + 0.5 gives 2, where one rounding at the end would give 1.
      {"0:0.01:0.5", 2},
      {"0.0001:0:0", 0},  // 0.36 seconds
  });
}

TEST(DurationToSeconds, ReadingStopsAtTheFirstCharacterThatCannotGoOn) {
  ExpectAll({
      {"00:1x:00", 60},
      {"x1:00:05", 5},
      {"0:1.5.9:0", 90},
      {"0:0:1e2", 100},
      {"0:0:1E+2x", 100},
      {"0:0:2e-1", 0},
      {"0:1e:5", 65},  // an exponent without digits is not read
      {"+0:+1:+2", 62},
      {"0:-:.", 0},
      {"0:0:5-3", 5},
  });
}

TEST(DurationToSeconds, IgnoresBlanksTabsAndLineFeedsAnywhere) {
  ExpectAll({
      {" 0 1 :\t0\n2: 0 3 ", 3723},
      {"0:0:1 2", 12},
      {"0:0:-\t7", 0},
      {"0:0:1\r2", 1},  // a carriage return is no blank
  });
}

TEST(DurationToSeconds, AStepThatDoesNotFitLeavesTheTotal) {
  ExpectAll({
      {"596523:14:07", 2147483647},  // the largest total
      {"596523:14:08", 2147483640},  // the seconds step does not fit
      {"596524:1:0", 60},            // the hours step does not fit
      {"1e400:1:5", 65},             // beyond the double range
      {"0:1e308:5", 5},              // the product overflows the double range
      {"0:0:99999999999", 0},
  });
}

TEST(DurationToSeconds, TheDecimalPointIsADotInEveryLocale) {
  struct Restore {
    std::string name;
    ~Restore() { std::setlocale(LC_NUMERIC, name.c_str()); }
  } restore{std::setlocale(LC_NUMERIC, nullptr)};
  const char* comma_locales[] = {"de_DE.UTF-8",        "de_DE.utf8",
                                 "fr_FR.UTF-8",        "German_Germany.1252",
                                 "French_France.1252", "de-DE"};
  bool switched = false;
  for (const char* name : comma_locales)
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma here";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(DurationToSeconds("0:0:3.5"), 4);
  EXPECT_EQ(DurationToSeconds("0:0:3,5"), 3);
  EXPECT_EQ(DurationToSeconds("0.5:0:0"), 1800);
}

TEST(IsDurationText, TellsATimeFromATextThatOnlyReadsAsZero) {
  for (const char* text : {"00:00:00", "01:02:03", "100:00:0", "0:0:0"})
    EXPECT_TRUE(IsDurationText(text)) << text;
  for (const char* text : {"N/A, sta", "", "::", "00:00", "00:00:00:0",
                           "00:00:0.", " 0:00:00", "-1:00:00", "00:0a:00"})
    EXPECT_FALSE(IsDurationText(text)) << text;
}

}  // namespace
}  // namespace quelmo
