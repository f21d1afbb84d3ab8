// The table of long options and the sheet look they ask for.
#include "run/long_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "job/sheet_output.h"
#include "run/arguments.h"

namespace quelmo {
namespace {

// What the long options of a whole argument text ask for; the text is one
// the run takes.
LongOptionValues ReadLongOptions(const std::string& text) {
  const FormedArguments formed = FormArgumentText(text);
  EXPECT_EQ(formed.kind, FormedArguments::kRun)
      << text << ": " << formed.reason;
  return formed.long_options;
}

TEST(ReadLongOptions, ReadsTheSheetLookOutsideThePathOnly) {
  const SheetLook none = ReadLongOptions("-c 4 -r 3 \"/v/a.mkv\"").look;
  EXPECT_TRUE(none.Standard());

  const SheetLook all =
      ReadLongOptions(
          "--spread --every 30 --keep-aspect --timestamps --header --gap 6 "
          "--background #1a2B3c --strict --tonemap --skip-blank -c 4 -r 3 "
          "\"/v/a.mkv\"")
          .look;
  EXPECT_TRUE(all.spread);
  EXPECT_EQ(all.every, 30);
  EXPECT_TRUE(all.keep_aspect);
  EXPECT_TRUE(all.timestamps);
  EXPECT_TRUE(all.header);
  EXPECT_EQ(all.gap, 6);
  EXPECT_EQ(all.background, "0x1A2B3C");
  EXPECT_TRUE(all.strict);
  EXPECT_TRUE(all.tonemap);
  EXPECT_TRUE(all.skip_blank);
  EXPECT_FALSE(all.Standard());

  EXPECT_TRUE(ReadLongOptions("--keyframes -c 4 -r 3 \"/v/a.mkv\"").key_frames);
  EXPECT_FALSE(ReadLongOptions("-c 4 -r 3 \"/v/a.mkv\"").key_frames);
  EXPECT_FALSE(ReadLongOptions("-c 4 -r 3 \"/v/--keyframes.mkv\"").key_frames);

  // Inside the path nothing counts.
  EXPECT_TRUE(
      ReadLongOptions("-c 4 -r 3 \"/v/--spread --gap 4 --timestamps.mkv\"")
          .look.Standard());
}

// What each option that takes a value takes, in the words of its refusal;
// listed here, not read from the table under test.
const std::map<std::string, std::string> kRanges = {
    {"--decoders", "1 to 8 decoders"},
    {"--jobs", "1 to 64 sheets at once"},
    {"--also",
     "endings, each a dot and 1 to 15 ASCII letters or digits, with commas "
     "between (.webm,.m4v)"},
    {"-o", "a path"},
    {"--format", "jpg, jpeg, png or webp"},
    {"--quality", "1 to 100"},
    {"--every", "1 to 86400 seconds"},
    {"--gap", "0 to 1024 pixels"},
    {"--background",
     "a colour: a name of ffmpeg -colors (any letter case), grey, darkgrey, "
     "#RRGGBB or 0xRRGGBB"},
};

// The value an option that takes one was read as, as text.
std::string ValueRead(const std::string& option, const LongOptionValues& v) {
  if (option == "--decoders") return std::to_string(v.decoders);
  if (option == "--jobs") return std::to_string(v.library.jobs);
  if (option == "--also") {
    std::string endings;
    for (const std::string& ending : v.library.also)
      endings += (endings.empty() ? "" : ",") + ending;
    return endings;
  }
  if (option == "-o") return v.output.place;
  if (option == "--format") return FormatExtension(v.output.format);
  if (option == "--quality") return std::to_string(v.output.quality);
  if (option == "--every") return std::to_string(v.look.every);
  if (option == "--gap") return std::to_string(v.look.gap);
  if (option == "--background") return v.look.background;
  ADD_FAILURE() << option << " has no reading in this test";
  return std::string();
}

// Each option that takes a value takes the edges of its range and refuses a
// value below or above it, or of another kind, naming the range: from a
// shell's list and from a Windows text alike, where the four options keep
// their silent rules beside it.
TEST(LongOptionValues, AValueOutsideItsRangeIsRefusedWithTheRange) {
  struct Case {
    std::string option;
    std::string value;
    std::string read;     // the value read; empty: refused
    std::string refused;  // why, after the range
  };
  const std::vector<Case> cases = {
      {"--decoders", "1", "1", ""},
      {"--decoders", "8", "8", ""},
      {"--decoders", "2.5", "2", ""},
      {"--decoders", "0", "", "0 is out of that range"},
      {"--decoders", "9", "", "9 is out of that range"},
      {"--decoders", "-2", "", "-2 is out of that range"},
      {"--decoders", "two", "", "two is not a number"},
      {"--jobs", "1", "1", ""},
      {"--jobs", "64", "64", ""},
      {"--jobs", "0", "", "0 is out of that range"},
      {"--jobs", "65", "", "65 is out of that range"},
      {"--jobs", "0.4", "", "0.4 rounds to 0, out of that range"},
      {"--jobs", "4x", "", "4x is not a number"},
      {"--every", "1", "1", ""},
      {"--every", "86400", "86400", ""},
      {"--every", "0", "", "0 is out of that range"},
      {"--every", "86401", "", "86401 is out of that range"},
      {"--every", "1e3", "", "1e3 is not a number"},
      {"--gap", "0", "0", ""},
      {"--gap", "1024", "1024", ""},
      {"--gap", "999", "999", ""},
      {"--gap", "-1", "", "-1 is out of that range"},
      {"--gap", "1025", "", "1025 is out of that range"},
      {"--gap", "99999999999999999999", "",
       "99999999999999999999 is out of that range"},
      {"--gap", "y", "", "y is not a number"},
      {"--quality", "1", "1", ""},
      {"--quality", "100", "100", ""},
      {"--quality", "0", "", "0 is out of that range"},
      {"--quality", "101", "", "101 is out of that range"},
      {"--quality", "500", "", "500 is out of that range"},
      {"--quality", "best", "", "best is not a number"},
      {"--format", "jpg", "jpg", ""},
      {"--format", "JPEG", "jpg", ""},
      {"--format", "png", "png", ""},
      {"--format", "WebP", "webp", ""},
      {"--format", "gif", "", "gif is not one of them"},
      {"--format", "jpg2", "", "jpg2 is not one of them"},
      {"--background", "black", "0x000000", ""},
      {"--background", "pink", "0xFFC0CB", ""},
      {"--background", "LightGoldenRodYellow", "0xFAFAD2", ""},
      {"--background", "purple", "0x800080", ""},
      {"--background", "GREY", "0x808080", ""},
      {"--background", "darkgray", "0x404040", ""},
      {"--background", "#1a2B3c", "0x1A2B3C", ""},
      {"--background", "0x00ff00", "0x00FF00", ""},
      {"--background", "pinkish", "", "pinkish is not one of them"},
      {"--background", "#12345", "", "'#12345' is not one of them"},
      {"--background", "red@0.5", "", "red@0.5 is not one of them"},
      {"--background", "random", "", "random is not one of them"},
      {"--background", "white;drawtext", "",
       "'white;drawtext' is not one of them"},
      {"--also", ".webm,.M4V", ".webm,.M4V", ""},
      {"--also", ".abcdefghijklmno", ".abcdefghijklmno", ""},
      {"--also", ".abcdefghijklmnop", "",
       ".abcdefghijklmnop is not such a list"},
      {"--also", "webm", "", "webm is not such a list"},
      {"--also", ".webm,", "", ".webm, is not such a list"},
      {"--also", ".a.b", "", ".a.b is not such a list"},
      {"-o", "out.jpg", "out.jpg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.value);
    ASSERT_EQ(kRanges.count(c.option), 1u);
    const std::string reason = "invalid command line: " + c.option + " takes " +
                               kRanges.at(c.option) + ", and " + c.refused;
    const FormedArguments listed = FormArguments(
        {"-c", "4", "-r", "x", "-w", "99999", c.option, c.value, "/v/a.mkv"});
    const FormedArguments written = FormArgumentText(
        "-c 4 -r x -w 99999 " + c.option + " " + c.value + " \"/v/a.mkv\"");
    for (const FormedArguments* formed : {&listed, &written}) {
      if (c.read.empty()) {
        EXPECT_EQ(formed->kind, FormedArguments::kRefused);
        EXPECT_EQ(formed->reason, reason);
      } else {
        ASSERT_EQ(formed->kind, FormedArguments::kRun) << formed->reason;
        EXPECT_EQ(ValueRead(c.option, formed->long_options), c.read);
      }
    }
  }
  // Every option that takes a value has its range here, and a switch none.
  for (const LongOption& option : LongOptionTable())
    EXPECT_EQ(kRanges.count(option.name), option.takes_value ? 1u : 0u)
        << option.name;
}

// A value that is missing or empty is refused with the range too.
TEST(LongOptionValues, AMissingValueIsRefusedWithTheRange) {
  for (const auto& [option, range] : kRanges) {
    const FormedArguments last =
        FormArguments({"-c", "4", "-r", "3", "/v/a.mkv", option});
    EXPECT_EQ(last.kind, FormedArguments::kRefused) << option;
    EXPECT_EQ(last.reason, "invalid command line: " + option + " takes " +
                               range + ", and none follows");
    const FormedArguments written =
        FormArgumentText("-c 4 -r 3 \"/v/a.mkv\" " + option);
    EXPECT_EQ(written.reason, last.reason);
    const FormedArguments empty =
        FormArguments({option, "", "-c", "4", "-r", "3", "/v/a.mkv"});
    EXPECT_EQ(empty.reason, "invalid command line: " + option + " takes " +
                                range + ", and the empty argument is none");
  }
}

// Given twice, an option takes its last value; a refused one refuses the
// whole command line wherever it stands.
TEST(LongOptionValues, TheLastValueCountsAndAnyRefusedOneRefuses) {
  EXPECT_EQ(ReadLongOptions("--every 10 --every 15 -c 4 -r 3 \"/v/a.mkv\"")
                .look.every,
            15);
  EXPECT_EQ(FormArguments({"--decoders", "3", "--decoders", "x", "-c", "4",
                           "-r", "3", "/v/a.mkv"})
                .kind,
            FormedArguments::kRefused);
  EXPECT_EQ(FormArguments({"--decoders", "x", "--decoders", "3", "-c", "4",
                           "-r", "3", "/v/a.mkv"})
                .kind,
            FormedArguments::kRefused);
  // Inside the path nothing counts.
  EXPECT_EQ(ReadLongOptions("-c 4 -r 3 \"/v/--decoders 0.mkv\"").decoders, 0);
  // The host's text, the four options and a path, keeps their silent rules.
  const FormedArguments host = FormArgumentText("-c x -r 3 -w 99999 \"/v/a\"");
  EXPECT_EQ(host.kind, FormedArguments::kRun);
  EXPECT_EQ(host.text, "-c x -r 3 -w 99999 \"/v/a\"");
}

TEST(LongOptionTable, EveryLongOptionIsKeptByTheForming) {
  for (const LongOption& option : LongOptionTable()) {
    // With a grid: a list without one stands for the film sheet's options.
    std::vector<std::string> arguments = {"-c", "2", "-r", "1", option.name};
    // A value every option that takes one takes.
    const std::string value = std::string(option.name) == "--also"     ? ".m4v"
                              : std::string(option.name) == "--format" ? "png"
                              : std::string(option.name) == "--background"
                                  ? "navy"
                                  : "7";
    if (option.takes_value) arguments.push_back(value);
    arguments.push_back("/v/a.mkv");
    const FormedArguments formed = FormArguments(arguments);
    ASSERT_EQ(formed.kind, FormedArguments::kRun)
        << option.name << ": " << formed.reason;
    EXPECT_EQ(formed.text, "-c 2 -r 1 " + std::string(option.name) +
                               (option.takes_value ? " " + value : "") +
                               " \"/v/a.mkv\"");
  }
}

TEST(ReadLongOptions, AnyCaseAndAddedEndings) {
  const LibraryOptions none = ReadLongOptions("-c 4 -r 3 \"/v\"").library;
  EXPECT_FALSE(none.any_case);
  EXPECT_TRUE(none.also.empty());
  const LibraryOptions both =
      ReadLongOptions("--any-case --also .webm,.M4V -c 4 -r 3 \"/v\"").library;
  EXPECT_TRUE(both.any_case);
  // The endings keep the case they were typed in; IsMovieFile folds case when it compares, and
  // only if any_case is set.
  EXPECT_EQ(both.also, (std::vector<std::string>{".webm", ".M4V"}));
  // One bad ending empties the whole list: ".webm," fails for the empty piece after its comma,
  // ".a.b" for its second dot.
  for (const char* refused :
       {"webm", ".webm,", ".", ".we/bm", ".we bm", ",.webm", ".a.b", ".*"})
    EXPECT_TRUE(AddedEndings(refused).empty()) << refused;
}

TEST(ReadLongOptions, WhereAndHowTheSheetIsWrittenOutsideThePathOnly) {
  EXPECT_TRUE(
      ReadLongOptions("-c 4 -r 3 -B 0 -w 1270 \"/v/a.mkv\"").output.Standard());
  EXPECT_TRUE(ReadLongOptions("-c 4 -r 3 \"/v/-o x --format png.mkv\"")
                  .output.Standard());
  const SheetOutput all =
      ReadLongOptions(
          "-c 4 -r 3 \"/v/a.mkv\" -o /out --format PNG --quality 50.5")
          .output;
  EXPECT_EQ(all.place, "/out");
  EXPECT_EQ(all.format, SheetFormat::kPng);
  EXPECT_EQ(all.quality, 50);
  EXPECT_EQ(
      FormArgumentText("--format gif --quality 101 -c 4 -r 3 \"/v/a.mkv\"")
          .kind,
      FormedArguments::kRefused);
}

// A long option that takes a value has one: never nothing, the empty
// argument, "--" or another option (whose switch it would swallow).
TEST(FormArguments, ALongOptionsValueIsNeverMissingNorAnOption) {
  struct Case {
    std::vector<std::string> list;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"-c", "4", "-r", "3", "/v/a.mkv", "-o"},
       "invalid command line: -o takes a path, and none follows"},
      {{"-o", "--fast", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a path, and --fast is an option, not "
       "a value (a name that begins with - can be given as ./--fast)"},
      {{"-o", "", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a path, and the empty argument is "
       "none"},
      {{"-o", "--", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a path, and -- is an option, not a "
       "value (a name that begins with - can be given as ./--)"},
      {{"--gap", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: --gap takes 0 to 1024 pixels, and -c is an "
       "option, not a value (a name that begins with - can be given as ./-c)"},
      {{"-c", "4", "-r", "3", "/v/a.mkv", "--decoders"},
       "invalid command line: --decoders takes 1 to 8 decoders, and none "
       "follows"},
  };
  for (const Case& c : cases) {
    const FormedArguments formed = FormArguments(c.list);
    EXPECT_EQ(formed.kind, FormedArguments::kRefused) << c.reason;
    EXPECT_EQ(formed.reason, c.reason);
  }
  // A value that only begins with "-" is a value.
  const FormedArguments dash =
      FormArguments({"-o", "-x.jpg", "-c", "4", "-r", "3", "/v/a.mkv"});
  ASSERT_EQ(dash.kind, FormedArguments::kRun) << dash.reason;
  EXPECT_EQ(dash.long_options.output.place, "-x.jpg");
}

// Each option that takes a value, listed here and not read from the table
// under test: one marked as taking none would leave its value to be taken
// for a path ("movie not found: 2").
TEST(FormArguments, EachOptionThatTakesAValueTakesIt) {
  const std::vector<std::pair<std::string, std::string>> taking = {
      {"-c", "2"},
      {"-r", "2"},
      {"-B", "0"},
      {"-w", "640"},
      {"--decoders", "2"},
      {"--jobs", "2"},
      {"--also", ".webm"},
      {"-o", "out.jpg"},
      {"--format", "png"},
      {"--quality", "50"},
      {"--every", "30"},
      {"--gap", "4"},
      {"--background", "black"},
  };
  const std::vector<std::string> switches = {
      "--fast",     "--keyframes", "--keep-going",  "--skip-existing",
      "--any-case", "--spread",    "--keep-aspect", "--timestamps",
      "--header",   "--strict",    "--tonemap",     "--skip-blank",
  };
  auto there = [](const std::string& path) { return path == "m/a.mp4"; };
  for (const auto& [name, value] : taking) {
    const FormedArguments formed = FormArguments(
        {"-c", "2", "-r", "2", "--fast", name, value, "m/a.mp4"}, there);
    ASSERT_EQ(formed.kind, FormedArguments::kRun) << name << formed.reason;
    EXPECT_EQ(formed.path, "m/a.mp4") << name;
    EXPECT_TRUE(formed.paths.empty()) << name;
    EXPECT_NE(formed.text.find(" " + name + " " + value + " "),
              std::string::npos)
        << formed.text;
  }
  for (const std::string& name : switches) {
    const FormedArguments formed =
        FormArguments({"-c", "2", "-r", "2", name, "m/a.mp4"}, there);
    ASSERT_EQ(formed.kind, FormedArguments::kRun) << name << formed.reason;
    EXPECT_EQ(formed.path, "m/a.mp4") << name;
  }
  // The values arrive: a few of them read back.
  const FormedArguments all =
      FormArguments({"--decoders", "2", "--jobs", "3", "-o", "out dir/",
                     "--gap", "4", "-c", "2", "-r", "2", "m/a.mp4"});
  EXPECT_EQ(all.long_options.decoders, 2);
  EXPECT_EQ(all.long_options.library.jobs, 3);
  EXPECT_EQ(all.long_options.output.place, "out dir/");
  EXPECT_EQ(all.long_options.look.gap, 4);
  // Every option of the table is listed above, so that a new one is too.
  for (const LongOption& option : LongOptionTable()) {
    const bool listed =
        std::find(switches.begin(), switches.end(), option.name) !=
            switches.end() ||
        std::find_if(taking.begin(), taking.end(), [&](const auto& taken) {
          return taken.first == option.name;
        }) != taking.end();
    EXPECT_TRUE(listed) << option.name << " is not listed in this test";
  }
}

TEST(BackgroundColour, OnlyNamesAndHexDigitsPass) {
  EXPECT_EQ(BackgroundColour("black"), "0x000000");
  EXPECT_EQ(BackgroundColour("White"), "0xFFFFFF");
  EXPECT_EQ(BackgroundColour("#abcdef"), "0xABCDEF");
  EXPECT_EQ(BackgroundColour("0xABCDEF"), "0xABCDEF");
  // FFmpeg's names, the first and the last of its list; grey and darkgrey
  // beside them, and darkgray as this program has always drawn it.
  EXPECT_EQ(BackgroundColour("AliceBlue"), "0xF0F8FF");
  EXPECT_EQ(BackgroundColour("yellowgreen"), "0x9ACD32");
  EXPECT_EQ(BackgroundColour("grey"), "0x808080");
  EXPECT_EQ(BackgroundColour("DarkGrey"), "0x404040");
  EXPECT_EQ(BackgroundColour("darkgray"), "0x404040");
  for (const char* refused :
       {"", "#", "0x", "#abcdeg", "#abcdef0", "red@0.5", "black:x=1",
        "0xABCDEF,drawtext", "black'", "[out]", "random", "bikeshed", "ABCDEF",
        "#abc", "red@0.5", "lightgray", "aliceblue "})
    EXPECT_EQ(BackgroundColour(refused), "") << refused;
}

}  // namespace
}  // namespace quelmo
