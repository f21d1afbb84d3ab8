// Command lines split and quoted as a Windows program reads its own.
#include "platform/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmo {
namespace {

using ::testing::ElementsAreArray;

// One command line and what it must split into. The list is never empty, because the test takes
// its first entry as the program's name.
struct SplitCase {
  const char* label;
  std::string text;
  std::vector<std::string> arguments;  // program first
};

// Holds a backslash before a comma, but no double quote and no blank, so quoting adds only the
// outer quotes and splitting leaves the backslash alone.
const char kFilter[] =
    "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),yadif,"
    "scale=318:240,tile=4x3";

// The literals are escaped once more for C++: the row written a\\\\\\\"b is a text of three
// backslashes and a quote between a and b, which splits to one backslash and a literal quote. The
// same characters mean different things by place: a backslash before a quote is plain in the
// program's name and escapes in the arguments after it.
std::vector<SplitCase> SplitCases() {
  return {
      {"plain words", "prog a b", {"prog", "a", "b"}},
      {"runs of blanks and tabs, trailing blank",
       "prog  a\t\tb \t",
       {"prog", "a", "b"}},
      {"nothing after the program", "prog", {"prog"}},
      {"quoted program with blank and backslashes",
       "\"C:\\Program Files\\x y\\ffmpeg.exe\" -i m",
       {"C:\\Program Files\\x y\\ffmpeg.exe", "-i", "m"}},
      {"program: quotes only group",
       "C:\\\"Program Files\"\\x.exe a",
       {"C:\\Program Files\\x.exe", "a"}},
      {"program: a backslash before a quote is plain",
       "\"C:\\dir\\\" a",
       {"C:\\dir\\", "a"}},
      {"program ends at a tab", "prog\targ", {"prog", "arg"}},
      {"quoted blanks and tabs",
       "prog \"a b\" \"c\td\"",
       {"prog", "a b", "c\td"}},
      {"backslashes not before a quote are literal",
       "prog a\\b c\\\\d e\\",
       {"prog", "a\\b", "c\\\\d", "e\\"}},
      {"one backslash and a quote: a literal quote",
       "prog a\\\"b",
       {"prog", "a\"b"}},
      {"two backslashes and a quote: one backslash, quoting starts",
       "prog a\\\\\"b c\"",
       {"prog", "a\\b c"}},
      {"three backslashes and a quote: one backslash and a quote",
       "prog a\\\\\\\"b",
       {"prog", "a\\\"b"}},
      {"trailing backslash inside quotes doubled",
       "prog \"dir\\\\\" x",
       {"prog", "dir\\", "x"}},
      {"empty arguments", "prog \"\" x \"\"", {"prog", "", "x", ""}},
      {"two quotes inside quotes: a literal quote",
       "prog \"a\"\"b\"",
       {"prog", "a\"b"}},
      {"quotes in the middle of a word", "prog a\"b c\"d", {"prog", "ab cd"}},
      {"quote left open runs to the end", "prog \"a b", {"prog", "a b"}},
      {"filter text keeps its backslash",
       std::string("prog -vf \"") + kFilter + "\" -y",
       {"prog", "-vf", kFilter, "-y"}},
      {"shell characters are plain text",
       "prog $HOME `id` ;&|%PATH%!^()",
       {"prog", "$HOME", "`id`", ";&|%PATH%!^()"}},
  };
}

// Both readers run over the same rows, so ProgramOfCommandLine must agree with the first argument
// that SplitCommandLine gives.
TEST(CommandLine, SplitsAsAWindowsProgramReadsIt) {
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(SplitCommandLine(c.text), ElementsAreArray(c.arguments));
    EXPECT_EQ(ProgramOfCommandLine(c.text), c.arguments[0]);
  }
}

// Arguments that QuoteArgument must carry through unchanged.
std::vector<std::string> TrickyArguments() {
  // The hard places are the empty string, which exists only through its quotes, blanks that would
  // split, backslashes at the end, which meet the closing quote, and backslashes straight before a
  // quote of the text.
  return {"",
          " ",
          "\t",
          "plain",
          "a b",
          "a\"b",
          "\"",
          "\"\"",
          "\\",
          "a\\",
          "a\\\\",
          "\\\"",
          "a\\\"b",
          "a\\\\\"b",
          "back\\slash",
          "C:\\Program Files\\",
          "-dash",
          kFilter,
          "ünï Кириллица 中文",
          "$x `y` ;&|%z%!^()"};
}

// A folder's last backslash must not escape the closing quote: "D:\My Movies\" keeps it, and the
// -o after it is still an argument of its own. Empty or blank text gives no arguments at all,
// where SplitCommandLine would give a program name.
TEST(SplitPlainArguments, QuotesOnlyGroupAndBackslashesArePlain) {
  struct Case {
    std::string text;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t ", {}},
      {"-c 4  -r\t3", {"-c", "4", "-r", "3"}},
      {"-c 4 -r 3 \"D:\\Movies\\\"", {"-c", "4", "-r", "3", "D:\\Movies\\"}},
      {"--jobs 4 \"D:\\My Movies\\\" -o \"E:\\out dir\\\"",
       {"--jobs", "4", "D:\\My Movies\\", "-o", "E:\\out dir\\"}},
      {"a\"b c\"d \"\" e", {"ab cd", "", "e"}},
      {"\"unclosed  rest", {"unclosed  rest"}},
      {"\\\\server\\share\\a.mkv", {"\\\\server\\share\\a.mkv"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitPlainArguments(c.text), c.arguments) << c.text;
  std::vector<bool> quoted;
  EXPECT_EQ(SplitPlainArguments("-c \"-o\" a\"b\"c \"\" d", &quoted),
            (std::vector<std::string>{"-c", "-o", "abc", "", "d"}));
  // One flag for each argument: a quote in the middle of a word counts, as does an empty pair,
  // while the first -c stays false although quotes follow later in the text.
  EXPECT_EQ(quoted, (std::vector<bool>{false, true, true, true, false}));
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::string> arguments = TrickyArguments();
  // The name is read back by the simpler rule, which would leave doubled backslashes doubled; it
  // comes back unchanged because it holds no quote and does not end in a backslash.
  std::string text = QuoteArgument("C:\\Program Files\\prog.exe");
  for (const std::string& argument : arguments)
    text += " " + QuoteArgument(argument);
  std::vector<std::string> expected = {"C:\\Program Files\\prog.exe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_THAT(SplitCommandLine(text), ElementsAreArray(expected));
  // Each one alone too: no argument leans on its neighbours.
  for (const std::string& argument : arguments) {
    // Here the argument is last, so the end of the text follows its closing quote instead of a
    // blank.
    EXPECT_THAT(SplitCommandLine("p " + QuoteArgument(argument)),
                ElementsAreArray({std::string("p"), argument}))
        << argument;
  }
}

TEST(CommandLine, PlainTextIsQuotedAsIs) {
  EXPECT_EQ(QuoteArgument("C:\\Program Files\\ffmpeg.exe"),
            "\"C:\\Program Files\\ffmpeg.exe\"");
  EXPECT_EQ(QuoteArgument(kFilter), std::string("\"") + kFilter + "\"");
  // The one backslash at the end is doubled, so the closing quote still closes.
  EXPECT_EQ(QuoteArgument("a\\"), "\"a\\\\\"");
  EXPECT_EQ(QuoteArgument("say \"hi\""), "\"say \\\"hi\\\"\"");
}

// A POSIX shell's single quotes: nothing inside is special but the quote
// itself, which ends them; it is given as \' and they are opened again.
TEST(SingleQuoted, OnlyTheQuoteItselfIsWrittenOtherwise) {
  // Raw strings show the expected text as a shell would see it. Two quotes alone give the outer
  // pair with '\'' twice between them.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {R"($HOME \ "x" `y`)", R"('$HOME \ "x" `y`')"},
  };
  for (const auto& [text, quoted] : cases)
    EXPECT_EQ(SingleQuoted(text), quoted) << text;
}

}  // namespace
}  // namespace quelmo
