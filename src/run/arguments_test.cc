#include "run/arguments.h"

#include <gtest/gtest.h>

namespace quelmo {
namespace {

TEST(ArgumentTextFromList, QuotesThePathAndKeepsOptionsAsTheyStand) {
  struct Case {
    std::vector<std::string> list;
    std::string text;
  } cases[] = {
      {{"-c", "4", "-r", "3", "-B", "120", "-w", "1270", "/v/My Film.mkv"},
       "-c 4 -r 3 -B 120 -w 1270 \"/v/My Film.mkv\""},
      {{"-c", "4", "-r", "3", "/v/film.mkv"}, "-c 4 -r 3 \"/v/film.mkv\""},
      {{"-c", "4", "-r", "3", "-B", "120", "/v/"}, "-c 4 -r 3 -B 120 \"/v/\""},
      // The path may come first.
      {{"/v/film.mkv", "-c", "4", "-r", "3"}, "\"/v/film.mkv\" -c 4 -r 3"},
      // An option name right before another keeps no value.
      {{"-c", "-r", "3", "/v/a.avi"}, "-c -r 3 \"/v/a.avi\""},
      // The last argument is the path even right after an option name.
      {{"-c", "4", "-r", "/v/a.avi"}, "-c 4 -r \"/v/a.avi\""},
      // A host that passed the whole text as one argument, or quoted itself.
      {{"-c 4 -r 3 \"/v/a b.avi\""}, "-c 4 -r 3 \"/v/a b.avi\""},
      {{"-c", "4", "-r", "3", "\"/v/a.avi\""}, "-c 4 -r 3 \"/v/a.avi\""},
      // A backslash is an ordinary character of a POSIX name.
      {{"-c", "4", "-r", "3", "/v/a\\b.avi"}, "-c 4 -r 3 \"/v/a\\b.avi\""},
      {{}, ""},
      // The fast sheet's switch stands as it is, wherever it comes.
      {{"--fast", "-c", "4", "-r", "3", "/v/a.avi"},
       "--fast -c 4 -r 3 \"/v/a.avi\""},
      {{"-c", "4", "-r", "3", "/v/a.avi", "--fast"},
       "-c 4 -r 3 \"/v/a.avi\" --fast"},
      {{"-c", "4", "--fast", "-r", "3", "/v/--fast"},
       "-c 4 --fast -r 3 \"/v/--fast\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgumentTextFromList(c.list), c.text);
}

TEST(SplitAtBlanks, KeepsEmptyPieces) {
  EXPECT_EQ(SplitAtBlanks("-c  4"), (std::vector<std::string>{"-c", "", "4"}));
  EXPECT_EQ(SplitAtBlanks(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitAtBlanks(" a "), (std::vector<std::string>{"", "a", ""}));
}

TEST(AsksForFast, OnlyThePieceItselfOutsideThePath) {
  struct Case {
    std::string text;
    bool fast;
  } cases[] = {
      {"-c 4 -r 3 --fast \"/v/a.avi\"", true},
      {"--fast -c 4 -r 3 \"/v/a.avi\"", true},
      {"-c 4 -r 3 \"/v/a.avi\" --fast", true},
      {"-c 4 -r 3 \"/v/a.avi\"", false},
      {"-c 4 -r 3 \"/v/my --fast film.avi\"", false},
      {"-c 4 -r 3 \"/v/--fast\"", false},
      {"-c 4 -r 3 --fast=1 --Fast -fast \"/v/a.avi\"", false},
      {"-c 4 -r 3 \"/v/a.avi\" \"x --fast\"", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsksForFast(SplitAtBlanks(c.text)), c.fast) << c.text;
  // The option reader passes over it.
  RunSettings with, without;
  ReadOptions(SplitAtBlanks("-c 4 --fast -r 3 -B 9 \"/v/a.avi\""), &with);
  ReadOptions(SplitAtBlanks("-c 4 -r 3 -B 9 \"/v/a.avi\""), &without);
  EXPECT_EQ(with.columns, without.columns);
  EXPECT_EQ(with.rows, without.rows);
  EXPECT_EQ(with.begin, without.begin);
  EXPECT_EQ(with.width, without.width);
}

TEST(ReadOptionNumber, RoundsHalvesToEvenAndRefusesOtherText) {
  struct Case {
    std::string piece;
    std::optional<int64_t> value;
  } cases[] = {
      {"4", 4},
      {"-5", -5},
      {"+7", 7},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.50", 2},
      {"2.500001", 3},
      {"2.49999", 2},
      {"5.", 5},
      {".5", 0},
      {".6", 1},
      {"0", 0},
      {"007", 7},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"4x", std::nullopt},
      {"1e3", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1,5", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadOptionNumber(c.piece), c.value) << "'" << c.piece << "'";
}

RunSettings Read(const std::string& text) {
  RunSettings settings;
  ReadOptions(SplitAtBlanks(text), &settings);
  return settings;
}

TEST(ReadOptions, AppliesEachUsableValue) {
  struct Case {
    std::string text;
    int columns, rows, begin, width;
  } cases[] = {
      {"-c 4 -r 3 -B 120 -w 1270 \"x\"", 4, 3, 120, 1270},
      {"-c 4 -r 3 \"x\"", 4, 3, 0, 1270},      // width defaults
      {"-w 0 -c 1 \"x\"", 1, 0, 0, 1270},      // 0 explicitly
      {"-w abc -c 1 \"x\"", 1, 0, 0, 1270},    // not a number
      {"-w 32768 -c 1 \"x\"", 1, 0, 0, 1270},  // above 16 bits
      {"-w -5 -c 1 \"x\"", 1, 0, 0, -5},
      {"-c 4 -r 3 -c", 4, 3, 0, 1270},      // "-c" last: kept
      {"-c  4 -r 3 \"x\"", 0, 3, 0, 1270},  // empty value piece
      {"-b 5 -c 2 \"x\"", 2, 0, 0, 1270},   // letter case matters
      {"-c 2.5 -r 3.5 \"x\"", 2, 4, 0, 1270},
      {"-B 40000 -r 40000 \"x\"", 0, 0, 40000, 1270},
      {"-B 2147483648 -c 1 \"x\"", 1, 0, 0, 1270},
      {"-B -2147483648 -c 1 \"x\"", 1, 0, -2147483647 - 1, 1270},
      {"-c 2 -c 5 -c x \"x\"", 5, 0, 0, 1270},      // last usable wins
      {"-c -r 3 \"x\"", 0, 3, 0, 1270},             // a name is no value
      {"-c 4 \"/v/a -r 7 b.avi\"", 4, 7, 0, 1270},  // pieces of the path too
  };
  for (const Case& c : cases) {
    RunSettings s = Read(c.text);
    EXPECT_EQ(s.columns, c.columns) << c.text;
    EXPECT_EQ(s.rows, c.rows) << c.text;
    EXPECT_EQ(s.begin, c.begin) << c.text;
    EXPECT_EQ(s.width, c.width) << c.text;
  }
}

TEST(PathOfArgumentText, TakesTheTextBetweenTheFirstTwoQuotes) {
  EXPECT_EQ(PathOfArgumentText("-c 4 \"a b.avi\" tail \"c\""), "a b.avi");
  EXPECT_EQ(PathOfArgumentText("-c 4 \"a b.avi  "), "a b.avi  ");
  EXPECT_EQ(PathOfArgumentText("-c 4 \"\""), "");
  EXPECT_EQ(PathOfArgumentText("no quote"), "");
  if constexpr (kWindows)
    EXPECT_EQ(PathOfArgumentText("\"C:/v/x.avi\""), "C:\\v\\x.avi");
  else
    EXPECT_EQ(PathOfArgumentText("\"/v/a\\b.avi\""), "/v/a\\b.avi");
}

}  // namespace
}  // namespace quelmo
