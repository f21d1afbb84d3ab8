// The sheet a person gets from a shell's list that gives neither -c nor -r:
// which options the list then stands for, and that a list with a grid, or a
// host's whole text, is formed as ever.
#include "run/film_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/arguments.h"

namespace quelmo {
namespace {

TEST(FilmSheet, AListWithoutAGridStandsForTheFilmSheet) {
  struct Case {
    std::vector<std::string> list;
    std::string text;  // as the run logs it
  } cases[] = {
      {{"film.mkv"},
       "-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header "
       "--timestamps \"film.mkv\""},
      {{"/srv/films/"},
       "-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header "
       "--timestamps \"/srv/films/\""},
      // An option given takes the place of the one it replaces.
      {{"-w", "1200", "film.mkv"},
       "-c 4 -r 5 --fast --spread --keep-aspect --header --timestamps -w "
       "1200 \"film.mkv\""},
      {{"--keyframes", "film.mkv"},
       "-c 4 -r 5 -w 1600 --spread --keep-aspect --header --timestamps "
       "--keyframes \"film.mkv\""},
      {{"--every", "60", "film.mkv"},
       "-c 4 -r 5 -w 1600 --fast --keep-aspect --header --timestamps "
       "--every 60 \"film.mkv\""},
      {{"film.mkv", "--header", "--fast"},
       "-c 4 -r 5 -w 1600 --spread --keep-aspect --timestamps \"film.mkv\" "
       "--header --fast"},
      // The rest are added to it.
      {{"-B", "300", "--gap", "6", "--skip-blank", "film.mkv"},
       "-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header "
       "--timestamps -B 300 --gap 6 --skip-blank \"film.mkv\""},
      // After "--" nothing is an option, not even -c.
      {{"--", "-c"},
       "-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header "
       "--timestamps \"-c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FormedArguments formed = FormArguments(c.list);
    ASSERT_EQ(formed.kind, FormedArguments::kRun) << formed.reason;
    EXPECT_EQ(formed.text, c.text);
    const SheetLook& look = formed.long_options.look;
    EXPECT_TRUE(look.keep_aspect && look.header && look.timestamps);
    EXPECT_TRUE(look.spread || look.every > 0);
    EXPECT_TRUE(formed.long_options.fast || formed.long_options.key_frames);
  }
}

TEST(FilmSheet, ItsGridAndWidthUnlessTheListGivesAWidth) {
  struct Case {
    std::vector<std::string> list;
    RunSettings settings;
  } cases[] = {
      {{"film.mkv"}, {.columns = 4, .rows = 5, .begin = 0, .width = 1600}},
      {{"-w", "1200", "-B", "90", "film.mkv"},
       {.columns = 4, .rows = 5, .begin = 90, .width = 1200}},
      // A width of 0 is the host's default width, as ever.
      {{"-w", "0", "film.mkv"},
       {.columns = 4, .rows = 5, .begin = 0, .width = 1270}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.front());
    RunSettings settings;
    ReadOptions(SplitAtBlanks(FormArguments(c.list).option_text), &settings);
    EXPECT_EQ(settings.columns, c.settings.columns);
    EXPECT_EQ(settings.rows, c.settings.rows);
    EXPECT_EQ(settings.begin, c.settings.begin);
    EXPECT_EQ(settings.width, c.settings.width);
  }
  EXPECT_EQ(kFilmColumns, 4);
  EXPECT_EQ(kFilmRows, 5);
  EXPECT_EQ(kFilmWidth, 1600);
}

TEST(FilmSheet, AGridGivenOrAHostsTextIsFormedAsEver) {
  struct Case {
    std::vector<std::string> list;
    std::string text;
  } cases[] = {
      {{"-c", "4", "-r", "3", "-B", "0", "-w", "1270", "film.mkv"},
       "-c 4 -r 3 -B 0 -w 1270 \"film.mkv\""},
      {{"-c", "4", "-r", "3", "film.mkv"}, "-c 4 -r 3 \"film.mkv\""},
      // One of the two alone is the host's grid wanting its other half.
      {{"-c", "4", "film.mkv"}, "-c 4 \"film.mkv\""},
      {{"-r", "3", "--fast", "film.mkv"}, "-r 3 --fast \"film.mkv\""},
      // The host's whole text as one argument.
      {{"-w 1600 \"film.mkv\""}, "-w 1600 \"film.mkv\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FormedArguments formed = FormArguments(c.list);
    ASSERT_EQ(formed.kind, FormedArguments::kRun);
    EXPECT_EQ(formed.text, c.text);
    EXPECT_EQ(formed.long_options.look.Standard(), true);
  }
  // A text, as Windows hands every run over, is never the film sheet.
  for (const char* text : {"film.mkv", "\"film.mkv\"", "--fast \"film.mkv\""}) {
    const FormedArguments formed = FormArgumentText(text);
    EXPECT_EQ(formed.text, text);
    EXPECT_TRUE(formed.long_options.look.Standard()) << text;
  }
  // A list refused is refused in its own words, not the film sheet's.
  EXPECT_EQ(FormArguments({"My", "Film.mkv"}).reason,
            "invalid command line: more than one path: My Film.mkv; a path "
            "with blanks goes between quotes, as in: quelmo 'My Film.mkv'");
}

}  // namespace
}  // namespace quelmo
