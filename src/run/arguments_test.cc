#include "run/arguments.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quelmo {
namespace {

TEST(FormArguments, SeveralPathsUnlessThePiecesOfOneSplitAtItsBlanks) {
  const std::set<std::string> there = {"a.mkv", "b.mkv", "films/",
                                       "Our Film.mkv", "Our"};
  auto exists = [&](const std::string& path) { return there.count(path) > 0; };
  const FormedArguments several = FormArguments(
      {"-c", "4", "-r", "3", "a.mkv", "b.mkv", "films/", "--jobs", "2"},
      exists);
  ASSERT_EQ(several.kind, FormedArguments::kRun);
  EXPECT_EQ(several.paths,
            (std::vector<std::string>{"a.mkv", "b.mkv", "films/"}));
  EXPECT_EQ(several.text, "-c 4 -r 3 \"a.mkv\" --jobs 2");
  // One not there among them is a movie of the walk that is missing.
  EXPECT_EQ(
      FormArguments({"-c", "4", "-r", "3", "a.mkv", "gone.mkv"}, exists).paths,
      (std::vector<std::string>{"a.mkv", "gone.mkv"}));
  // A path split by an unquoted blank: no piece is there, or the whole is.
  for (const std::vector<std::string>& split :
       {std::vector<std::string>{"-c", "4", "-r", "3", "My", "Film.mkv"},
        std::vector<std::string>{"-c", "4", "-r", "3", "Our", "Film.mkv"}}) {
    const FormedArguments refused = FormArguments(split, exists);
    EXPECT_EQ(refused.kind, FormedArguments::kRefused);
    EXPECT_EQ(refused.reason, FormArguments(split).reason);
    EXPECT_TRUE(refused.reason.starts_with(
        "invalid command line: more than one path: "));
  }
  // One path, or the host's whole text, is formed as ever.
  for (const std::vector<std::string>& one :
       {std::vector<std::string>{"-c", "4", "-r", "3", "a.mkv"},
        std::vector<std::string>{"-c 4 -r 3 \"a.mkv\""}}) {
    const FormedArguments formed = FormArguments(one, exists);
    EXPECT_TRUE(formed.paths.empty());
    EXPECT_EQ(formed.text, FormArguments(one).text);
  }
}

// Each row gives a list, the text it must become and the path handed over beside it. The rows
// cover where the path may stand, what an option takes as its value and what "--" changes.
TEST(FormArguments, QuotesThePathAndKeepsOptionsAsTheyStand) {
  // In the row with two "--", the first ends the options and the second is therefore a path. In
  // "-c -r 3", the name after -c is a known option, so -c stays without a value and -r takes the
  // 3. A path such as "/v/--fast" does not begin with "-", so it is no switch.
  struct Case {
    std::vector<std::string> list;
    std::string text;
    std::string path;
  } cases[] = {
      {{"-c", "4", "-r", "3", "-B", "120", "-w", "1270", "/v/My Film.mkv"},
       "-c 4 -r 3 -B 120 -w 1270 \"/v/My Film.mkv\"",
       "/v/My Film.mkv"},
      {{"-c", "4", "-r", "3", "/v/film.mkv"},
       "-c 4 -r 3 \"/v/film.mkv\"",
       "/v/film.mkv"},
      {{"-c", "4", "-r", "3", "-B", "120", "/v/"},
       "-c 4 -r 3 -B 120 \"/v/\"",
       "/v/"},
      // The path may come first; a value may begin with "-".
      {{"/v/film.mkv", "-c", "4", "-r", "3", "-B", "-7"},
       "\"/v/film.mkv\" -c 4 -r 3 -B -7",
       "/v/film.mkv"},
      // An option name right before another keeps no value.
      {{"-c", "-r", "3", "/v/a.avi"}, "-c -r 3 \"/v/a.avi\"", "/v/a.avi"},
      // "--" ends the options and is not part of the text.
      {{"-c", "4", "-r", "3", "--", "-odd.mkv"},
       "-c 4 -r 3 \"-odd.mkv\"",
       "-odd.mkv"},
      {{"-c", "4", "-r", "3", "--", "--"}, "-c 4 -r 3 \"--\"", "--"},
      // The path verbatim, a double quote in it too: it reaches the run
      // apart from the text, which cannot carry it.
      {{"-c", "4", "-r", "3", "/x/a\"b.mkv"},
       "-c 4 -r 3 \"/x/a\"b.mkv\"",
       "/x/a\"b.mkv"},
      {{"-c", "4", "-r", "3", "\"/v/a.avi\""},
       "-c 4 -r 3 \"\"/v/a.avi\"\"",
       "\"/v/a.avi\""},
      // A backslash is an ordinary character of a POSIX name.
      {{"-c", "4", "-r", "3", "/v/a\\b.avi"},
       "-c 4 -r 3 \"/v/a\\b.avi\"",
       "/v/a\\b.avi"},
      // The long options of later work are kept, "--jobs" with its value.
      {{"--fast", "-c", "4", "--jobs", "8", "-r", "3", "--keep-going",
        "--skip-existing", "/v/"},
       "--fast -c 4 --jobs 8 -r 3 --keep-going --skip-existing \"/v/\"",
       "/v/"},
      // The fast sheet's switch stands where it was given.
      {{"-c", "4", "-r", "3", "/v/a.avi", "--fast"},
       "-c 4 -r 3 \"/v/a.avi\" --fast",
       "/v/a.avi"},
      {{"-c", "4", "--fast", "-r", "3", "/v/--fast"},
       "-c 4 --fast -r 3 \"/v/--fast\"",
       "/v/--fast"},
  };
  for (const Case& c : cases) {
    FormedArguments formed = FormArguments(c.list);
    // Checked first because a refusal leaves the text empty, and the kind then explains the
    // mismatch that follows.
    EXPECT_EQ(formed.kind, FormedArguments::kRun) << c.text;
    EXPECT_EQ(formed.text, c.text);
    // The path is optional, and an unset one is unequal to any string, so this also proves that it
    // was set.
    EXPECT_EQ(formed.path, c.path) << c.text;
  }
}

// A host may hand over the finished line as one argument. It must come back unchanged, since
// forming it again would wrap the whole line in another pair of quotes or refuse it.
TEST(FormArguments, TakesOneArgumentHoldingTheWholeTextAsThatText) {
  for (std::string whole :
       {"-c 4 -r 3 \"/v/a b.avi\"", "-w 1270 -c 4 -r 3 \"/v/x.mkv\""}) {
    FormedArguments formed = FormArguments({whole});
    EXPECT_EQ(formed.kind, FormedArguments::kRun);
    // Compared whole, so the order of the options inside the text matters too: the second row
    // begins with -w and must still do so afterwards.
    EXPECT_EQ(formed.text, whole);
    EXPECT_EQ(formed.path, std::nullopt) << "the text's own path is read";
  }
  // Without a double quote, or not beginning with an option and a blank,
  // it is a path (or an unknown option).
  EXPECT_EQ(FormArguments({"a \"b\" c"}).path, "a \"b\" c");
  // It begins like a whole text but holds no quote, so it goes through the ordinary walk. There it
  // is no known name, and " 4 -r 3 x" is no number glued to -c, which leaves an unknown option.
  EXPECT_EQ(FormArguments({"-c 4 -r 3 x"}).kind, FormedArguments::kRefused);
  // A second argument rules out the whole-text form, so the first is judged on its own and refused
  // before "y" is reached.
  EXPECT_EQ(FormArguments({"-c 4 -r 3 \"x\"", "y"}).kind,
            FormedArguments::kRefused);
}

// The third row holds an unknown option and stray names before "--help"; it would be refused if
// the search for help did not run first. The last row is an ordinary run with a path named
// "--help".
TEST(FormArguments, AnswersHelpAndVersionBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> list;
    FormedArguments::Kind kind;
  } cases[] = {
      {{"--help"}, FormedArguments::kHelp},
      {{"-h"}, FormedArguments::kHelp},
      {{"-c", "4", "-x", "a", "b", "--help"}, FormedArguments::kHelp},
      {{"--version"}, FormedArguments::kVersion},
      {{"--version", "--help"}, FormedArguments::kVersion},
      // After "--" they are paths.
      {{"-c", "4", "-r", "3", "--", "--help"}, FormedArguments::kRun},
  };
  // The last argument labels a failure, so a list added here must not be empty.
  for (const Case& c : cases)
    EXPECT_EQ(FormArguments(c.list).kind, c.kind) << c.list.back();
}

TEST(FormArguments, RefusesWhatItCouldOnlyGuessAt) {
  struct Case {
    std::vector<std::string> list;
    std::string reason;
  } cases[] = {
      {{"-c", "4", "-r", "3", "My", "Film.mkv"},
       "invalid command line: more than one path: My Film.mkv; a path with "
       "blanks goes between quotes, as in: quelmo -c 4 -r 3 'My Film.mkv'"},
      {{"-c", "4", "-r", "3", "-b", "9", "/v/a.mkv"},
       "invalid command line: unknown option -b (did you mean -B?); see "
       "quelmo --help for the options; a path that begins with - goes after "
       "--, as in: quelmo -c 4 -r 3 -- -b"},
      {{"-c", "4", "-r", "3", "-odd file.mkv"},
       "invalid command line: unknown option '-odd file.mkv'; see quelmo "
       "--help for the options; a path that begins with - goes after --, as "
       "in: quelmo -c 4 -r 3 -- '-odd file.mkv'"},
      {{"-c", "4", "-r", "3", "--", "a", "it's"},
       "invalid command line: more than one path: a 'it'\\''s'; a path with "
       "blanks goes between quotes, as in: quelmo -c 4 -r 3 'a it'\\''s'"},
      {{"-c", "4", "-r", "3"},
       "invalid command line: no movie or folder given"},
      {{"-c", "4", "-r", "/v/a.avi"},
       "invalid command line: no movie or folder given"},
      {{}, "invalid command line: no options and no movie or folder given"},
      {{"-"},
       "invalid command line: unknown option -; see quelmo --help for the "
       "options; a path that begins with - goes after --, as in: quelmo -- "
       "-"},
      // An option with its value glued to it: the blank is what is missing,
      // for every glued option of the list.
      {{"-c4", "-r3", "movie.mkv"},
       "invalid command line: unknown option -c4; an option and its value "
       "are separated by a blank, as in: quelmo -c 4 -r 3 movie.mkv"},
      {{"-c", "4", "-r", "3", "-B120", "-w1270.5", "My Film.mkv"},
       "invalid command line: unknown option -B120; an option and its value "
       "are separated by a blank, as in: quelmo -c 4 -r 3 -B 120 -w 1270.5 "
       "'My Film.mkv'"},
      {{"-B-30", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: unknown option -B-30; an option and its value "
       "are separated by a blank, as in: quelmo -B -30 -c 4 -r 3 /v/a.mkv"},
      // Not a number behind the letter: a name that begins with -.
      {{"-c", "4", "-r", "3", "-cx"},
       "invalid command line: unknown option -cx; see quelmo --help for the "
       "options; a path that begins with - goes after --, as in: quelmo -c 4 "
       "-r 3 -- -cx"},
      // A long option of a slip names the one likely meant.
      {{"-c", "2", "-r", "2", "--fsat", "/v/a.mkv"},
       "invalid command line: unknown option --fsat (did you mean --fast?); "
       "see quelmo --help for the options; a path that begins with - goes "
       "after --, as in: quelmo -c 2 -r 2 -- --fsat"},
      {{"--keep-aspect=1", "/v/a.mkv"},
       "invalid command line: unknown option --keep-aspect=1 (did you mean "
       "--keep-aspect?); see quelmo --help for the options; a path that "
       "begins with - goes after --, as in: quelmo -- --keep-aspect=1"},
      {{"--colour", "/v/a.mkv"},
       "invalid command line: unknown option --colour; see quelmo --help for "
       "the options; a path that begins with - goes after --, as in: quelmo "
       "-- --colour"},
  };
  for (const Case& c : cases) {
    FormedArguments formed = FormArguments(c.list);
    EXPECT_EQ(formed.kind, FormedArguments::kRefused) << c.reason;
    EXPECT_EQ(formed.reason, c.reason);
  }
}

// A text with n blanks gives n + 1 pieces. The empty ones matter, because an option looks exactly
// one piece ahead for its value.
TEST(SplitAtBlanks, KeepsEmptyPieces) {
  EXPECT_EQ(SplitAtBlanks("-c  4"), (std::vector<std::string>{"-c", "", "4"}));
  // Even an empty text gives one piece, not an empty list.
  EXPECT_EQ(SplitAtBlanks(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitAtBlanks(" a "), (std::vector<std::string>{"", "a", ""}));
}

TEST(FormArgumentText, FastOnlyAsAnArgumentOfItsOwn) {
  struct Case {
    std::string text;
    bool fast;
    bool refused = false;
  } cases[] = {
      {"-c 4 -r 3 --fast \"/v/a.avi\"", true},
      {"--fast -c 4 -r 3 \"/v/a.avi\"", true},
      {"-c 4 -r 3 \"/v/a.avi\" --fast", true},
      {"-c 4 -r 3 \"/v/a.avi\"", false},
      {"-c 4 -r 3 \"/v/my --fast film.avi\"", false},
      {"-c 4 -r 3 \"/v/--fast\"", false},
      {"-c 4 -r 3 \"/v/a.avi\" \"x --fast\"", false},
      {"", false},
      // Other spellings are unknown options, refused.
      {"-c 4 -r 3 --fast=1 \"/v/a.avi\"", false, true},
      {"-c 4 -r 3 --Fast \"/v/a.avi\"", false, true},
  };
  for (const Case& c : cases) {
    const FormedArguments formed = FormArgumentText(c.text);
    EXPECT_EQ(formed.kind == FormedArguments::kRefused, c.refused) << c.text;
    EXPECT_EQ(formed.long_options.fast, c.fast) << c.text;
  }
  // The option reader passes over it.
  RunSettings with, without;
  ReadOptions(SplitAtBlanks("-c 4 --fast -r 3 -B 9 \"/v/a.avi\""), &with);
  ReadOptions(SplitAtBlanks("-c 4 -r 3 -B 9 \"/v/a.avi\""), &without);
  EXPECT_EQ(with.columns, without.columns);
  EXPECT_EQ(with.rows, without.rows);
  EXPECT_EQ(with.begin, without.begin);
  EXPECT_EQ(with.width, without.width);
}

// Pairs such as 2.5 and 3.5 show that a half goes to the even neighbour, 2 and 4. One later digit
// breaks the tie: 2.500001 gives 3. For ".5" the whole part is 0, which is even, so it stays 0,
// while ".6" goes up to 1.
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
  // The piece is printed between quotes so that an empty one, or one ending in a blank, can be
  // seen in the output.
  for (const Case& c : cases)
    EXPECT_EQ(ReadOptionNumber(c.piece), c.value) << "'" << c.piece << "'";
}

// Starts from fresh settings each time, so a field that no option sets shows its default and
// nothing leaks from one row to the next.
RunSettings Read(const std::string& text) {
  RunSettings settings;
  ReadOptions(SplitAtBlanks(text), &settings);
  return settings;
}

// The rows work at the edges of the fields. Width and rows refuse 32768 and 40000, while begin
// takes 40000 and goes down to the lowest 32-bit value. A refused width stays 0 and then becomes
// 1270, the same as when it is not given.
TEST(ReadOptions, AppliesEachUsableValue) {
  struct Case {
    std::string text;
    // Wide enough for the expected values of all four fields. The lowest one is written as
    // -2147483647 - 1 because 2147483648 by itself does not fit an int.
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
    // Each field is compared, including those the text does not mention, so a value that lands in
    // the wrong field is caught.
    RunSettings s = Read(c.text);
    EXPECT_EQ(s.columns, c.columns) << c.text;
    EXPECT_EQ(s.rows, c.rows) << c.text;
    EXPECT_EQ(s.begin, c.begin) << c.text;
    EXPECT_EQ(s.width, c.width) << c.text;
  }
}

TEST(FormArgumentText, TakesTheLibraryOptionsOutsideThePathOnly) {
  struct Case {
    std::string text;
    int jobs;
    bool keep_going;
    bool skip_existing;
    bool refused = false;
  } cases[] = {
      {"-c 4 -r 3 \"/v/\"", 1, false, false},
      {"--jobs 8 --keep-going --skip-existing -c 4 -r 3 \"/v/\"", 8, true,
       true},
      {"-c 4 -r 3 \"/v/\" --jobs 3.5", 4, false, false},  // halves to even
      {"-c 4 -r 3 --jobs 2.5 \"/v/\"", 2, false, false},
      // A value outside 1 to 64, or not a number: refused.
      {"-c 4 -r 3 --jobs 0 \"/v/\"", 1, false, false, true},
      {"-c 4 -r 3 --jobs 65 \"/v/\"", 1, false, false, true},
      {"-c 4 -r 3 --jobs x \"/v/\"", 1, false, false, true},
      // Two blanks are one break between arguments.
      {"-c 4 -r 3 --jobs  4 \"/v/\"", 4, false, false},
      // No value, or an option in its place: refused.
      {"-c 4 -r 3 \"/v/\" --jobs", 1, false, false, true},
      {"-c 4 -r 3 --jobs -c 4 \"/v/\"", 1, false, false, true},
      // The exact names only; others are refused.
      {"-c 4 -r 3 --Keep-Going \"/v/\"", 1, false, false, true},
      {"-c 4 -r 3 --jobs=4 \"/v/\"", 1, false, false, true},
      // A path that holds them turns nothing on, nor does its unclosed rest.
      {"-c 4 -r 3 \"/v/ --jobs 4 --keep-going --skip-existing \"", 1, false,
       false},
      {"-c 4 -r 3 \"/v/ --keep-going", 1, false, false},
      {"--keep-going -c 4 -r 3 \"/v/ --skip-existing\"", 1, true, false},
  };
  for (const Case& c : cases) {
    const FormedArguments formed = FormArgumentText(c.text);
    EXPECT_EQ(formed.kind == FormedArguments::kRefused, c.refused) << c.text;
    const LibraryOptions& options = formed.long_options.library;
    EXPECT_EQ(options.jobs, c.jobs) << c.text;
    EXPECT_EQ(options.keep_going, c.keep_going) << c.text;
    EXPECT_EQ(options.skip_existing, c.skip_existing) << c.text;
  }
}

// A host's text (the four options and a path) is read as specified, its
// path between its first two double quotes; a person's text (a long option
// in it) as the arguments it splits into, the path one of them.
TEST(FormArgumentText, AHostsTextAsSpecifiedAPersonsByItsArguments) {
  for (const std::string host :
       {"-c 4 -r 3 \"C:\\My Movies\\\"", "-c 4 -r 3 \"C:\\v\\a -r 9.mkv\"",
        "-c 4 -r 3 \"C:\\My -o Folder\\\"", "-c 4 \"C:\\v\\\" -r 3",
        "-c 4 -r 3 \"/v/a\" tail \"b\""}) {
    const FormedArguments formed = FormArgumentText(host);
    ASSERT_EQ(formed.kind, FormedArguments::kRun) << host;
    EXPECT_EQ(formed.text, host);
    EXPECT_EQ(formed.option_text, host);
    EXPECT_EQ(formed.path, std::nullopt) << host;
    EXPECT_TRUE(formed.long_options.output.place.empty()) << host;
  }
  const std::string person =
      "-o \"C:\\out dir\\x -c 9.jpg\" --fast -c 4 -r 3 \"C:\\My "
      "Movies\\a.mkv\"";
  const FormedArguments formed = FormArgumentText(person);
  ASSERT_EQ(formed.kind, FormedArguments::kRun) << formed.reason;
  EXPECT_EQ(formed.text, person);
  EXPECT_EQ(formed.path, "C:\\My Movies\\a.mkv");
  EXPECT_EQ(formed.long_options.output.place, "C:\\out dir\\x -c 9.jpg");
  EXPECT_TRUE(formed.long_options.fast);
  EXPECT_EQ(formed.option_text, "-c 4 -r 3 \"C:\\My Movies\\a.mkv\"");
  // A folder's last backslash is part of its path, a long option after it
  // or before it.
  struct Folder {
    std::string text, path, place;
    int jobs;
  };
  const std::vector<Folder> folders = {
      {"-c 4 -r 3 \"C:\\Movies\\\" --jobs 4", "C:\\Movies\\", "", 4},
      {"-c 4 -r 3 \"C:\\Movies\\\" -o x", "C:\\Movies\\", "x", 1},
      {"--jobs 2 -c 4 -r 3 \"C:\\Movies\\\"", "C:\\Movies\\", "", 2},
      {"-o \"C:\\out dir\\\" -c 2 -r 1 \"C:\\m.mkv\"", "C:\\m.mkv",
       "C:\\out dir\\", 1},
  };
  for (const Folder& f : folders) {
    const FormedArguments read = FormArgumentText(f.text);
    ASSERT_EQ(read.kind, FormedArguments::kRun) << f.text << read.reason;
    EXPECT_EQ(read.path, f.path) << f.text;
    EXPECT_EQ(read.long_options.output.place, f.place) << f.text;
    EXPECT_EQ(read.long_options.library.jobs, f.jobs) << f.text;
  }
  // The path's "/" as the host's path's: "\" on Windows.
  EXPECT_EQ(FormArgumentText("--fast -c 4 -r 3 \"C:/v/a.mkv\"").path,
            kWindows ? "C:\\v\\a.mkv" : "C:/v/a.mkv");
  // --help and --version as the whole text only; within a text they are
  // unknown options, and between double quotes a path.
  EXPECT_EQ(FormArgumentText("--help").kind, FormedArguments::kHelp);
  EXPECT_EQ(FormArgumentText(" -h\t").kind, FormedArguments::kHelp);
  EXPECT_EQ(FormArgumentText("--version").kind, FormedArguments::kVersion);
  EXPECT_EQ(FormArgumentText("-c 4 --version").kind, FormedArguments::kRefused);
  EXPECT_EQ(FormArgumentText("--help --version").kind,
            FormedArguments::kRefused);
  for (const std::string quoted :
       {"-c 4 -r 3 \"--help\"", "-c 4 -r 3 \"-o\"", "-c 4 -r 3 \"--fast\""}) {
    const FormedArguments host = FormArgumentText(quoted);
    EXPECT_EQ(host.kind, FormedArguments::kRun) << quoted;
    EXPECT_EQ(host.path, std::nullopt) << quoted;
    EXPECT_FALSE(host.long_options.fast) << quoted;
  }
  // In a person's text too an argument between double quotes is a path.
  const FormedArguments dashed = FormArgumentText("--fast -c 4 -r 3 \"-o\"");
  ASSERT_EQ(dashed.kind, FormedArguments::kRun) << dashed.reason;
  EXPECT_EQ(dashed.path, "-o");
}

// A double quote in a name is an ordinary character: the name reaches the
// run whole, and nothing in it is an option but the four, as specified.
TEST(FormArguments, ANameNeverSuppliesLongOptions) {
  for (const std::string name :
       {"Holiday\" -o .bashrc \"2024.mp4", "Holiday\" --format png \"2024.mp4",
        "Holiday\"--jobs 9\"2024.mp4", "Holiday\" --fast \"2024.mp4"}) {
    for (bool several : {false, true}) {
      std::vector<std::string> list = {"-c", "4", "-r", "3", name};
      if (several) list.push_back("other.mp4");
      const FormedArguments formed =
          FormArguments(list, [&](const std::string& path) {
            return path == name || path == "other.mp4";
          });
      ASSERT_EQ(formed.kind, FormedArguments::kRun) << name;
      EXPECT_EQ(formed.path, name);
      EXPECT_EQ(formed.paths.size(), several ? 2u : 0u);
      EXPECT_EQ(formed.option_text, "-c 4 -r 3 \"" + name + "\"");
      const LongOptionValues none;
      EXPECT_FALSE(formed.long_options.fast) << name;
      EXPECT_TRUE(formed.long_options.output.Standard()) << name;
      EXPECT_EQ(formed.long_options.library.jobs, none.library.jobs) << name;
    }
  }
  // The four options in a name are read, as a host's are.
  RunSettings settings;
  ReadOptions(
      SplitAtBlanks(FormArguments({"-c", "4", "/v/a -r 7 b.avi"}).option_text),
      &settings);
  EXPECT_EQ(settings.rows, 7);
  // A long option's value supplies none of the four.
  RunSettings from_value;
  ReadOptions(SplitAtBlanks(FormArguments({"-o", "x -c 9.jpg", "-c", "2", "-r",
                                           "1", "/v/a.avi"})
                                .option_text),
              &from_value);
  EXPECT_EQ(from_value.columns, 2);
}

// The short options are mixed with long ones, and "--jobs 4" stands right before "-c 4" so that a
// stray number is present as well. None of it may shift what the short options read.
TEST(ReadOptions, PassesOverTheLongOptions) {
  RunSettings with, without;
  ReadOptions(SplitAtBlanks("--jobs 4 -c 4 --keep-going -r 3 -B 120 "
                            "--skip-existing -w 640 \"/v/\""),
              &with);
  // The width is 640 rather than 1270, since a lost -w would otherwise be hidden by the default.
  ReadOptions(SplitAtBlanks("-c 4 -r 3 -B 120 -w 640 \"/v/\""), &without);
  EXPECT_EQ(with.columns, without.columns);
  EXPECT_EQ(with.rows, without.rows);
  EXPECT_EQ(with.begin, without.begin);
  EXPECT_EQ(with.width, without.width);
}

// Only the first pair of quotes matters; later text and later quotes are left out of the path.
TEST(PathOfArgumentText, TakesTheTextBetweenTheFirstTwoQuotes) {
  EXPECT_EQ(PathOfArgumentText("-c 4 \"a b.avi\" tail \"c\""), "a b.avi");
  // Blanks at the end belong to an unclosed path and are not trimmed.
  EXPECT_EQ(PathOfArgumentText("-c 4 \"a b.avi  "), "a b.avi  ");
  EXPECT_EQ(PathOfArgumentText("-c 4 \"\""), "");
  // No quote gives the same answer as an empty pair, so the result alone does not tell them apart.
  EXPECT_EQ(PathOfArgumentText("no quote"), "");
  // Both kinds of slash are tried: on Windows "/" is turned round, and elsewhere a backslash is
  // part of a name and must survive.
  if constexpr (kWindows)
    EXPECT_EQ(PathOfArgumentText("\"C:/v/x.avi\""), "C:\\v\\x.avi");
  else
    EXPECT_EQ(PathOfArgumentText("\"/v/a\\b.avi\""), "/v/a\\b.avi");
}

}  // namespace
}  // namespace quelmo
