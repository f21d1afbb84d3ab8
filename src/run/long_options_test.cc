// The table of long options and the sheet look they ask for.
#include "run/long_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

TEST(ReadLongOptions, AnUnusableValueChangesNothing) {
  struct Case {
    std::string text;
    int every, gap;
    std::string background;
  };
  const std::vector<Case> cases = {
      {"--every 0 --gap -1 --background purple", 0, 0, ""},
      {"--every 2.5 --gap 256 --background 0x00ff00", 2, 256, "0x00FF00"},
      {"--every 86401 --gap 257 --background #12345", 0, 0, ""},
      {"--every x --gap y --background z", 0, 0, ""},
      {"--background 'white;drawtext' --background GREY", 0, 0, "0x808080"},
      {"--every 10 --every 15", 15, 0, ""},
  };
  for (const Case& c : cases) {
    const SheetLook look = ReadLongOptions(c.text + " \"/v/a.mkv\"").look;
    EXPECT_EQ(look.every, c.every) << c.text;
    EXPECT_EQ(look.gap, c.gap) << c.text;
    EXPECT_EQ(look.background, c.background) << c.text;
  }
}

TEST(ReadLongOptions, DecodersFromOneToEight) {
  struct Case {
    std::string text;
    int decoders;  // 0: not asked
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"--decoders 1", 1},
      {"--decoders 8", 8},
      {"--decoders 2.5", 2},
      {"--decoders 0", 0},
      {"--decoders 9", 0},
      {"--decoders -2", 0},
      {"--decoders two", 0},
      {"--decoders 3 --decoders x", 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadLongOptions(c.text + " -c 4 -r 3 \"/v/a.mkv\"").decoders,
              c.decoders)
        << c.text;
  EXPECT_EQ(ReadLongOptions("-c 4 -r 3 \"/v/--decoders 3.mkv\"").decoders, 0);
}

TEST(LongOptionTable, EveryLongOptionIsKeptByTheForming) {
  for (const LongOption& option : LongOptionTable()) {
    std::vector<std::string> arguments = {option.name};
    if (option.takes_value) arguments.push_back("7");
    arguments.push_back("/v/a.mkv");
    const FormedArguments formed = FormArguments(arguments);
    ASSERT_EQ(formed.kind, FormedArguments::kRun) << option.name;
    EXPECT_EQ(formed.text, std::string(option.name) +
                               (option.takes_value ? " 7" : "") +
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
  EXPECT_EQ(both.also, (std::vector<std::string>{".webm", ".M4V"}));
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
  const SheetOutput unusable =
      ReadLongOptions("--format gif --quality 101 -c 4 -r 3 \"/v/a.mkv\"")
          .output;
  EXPECT_TRUE(unusable.Standard());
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
       "invalid command line: -o takes a value, and none follows"},
      {{"-o", "--fast", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a value, and --fast is an option, not "
       "a value (a name that begins with - can be given as ./--fast)"},
      {{"-o", "", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a value, and the empty argument is "
       "none"},
      {{"-o", "--", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: -o takes a value, and -- is an option, not a "
       "value (a name that begins with - can be given as ./--)"},
      {{"--gap", "-c", "4", "-r", "3", "/v/a.mkv"},
       "invalid command line: --gap takes a value, and -c is an option, not a "
       "value (a name that begins with - can be given as ./-c)"},
      {{"-c", "4", "-r", "3", "/v/a.mkv", "--decoders"},
       "invalid command line: --decoders takes a value, and none follows"},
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
  for (const char* refused :
       {"", "#", "0x", "#abcdeg", "#abcdef0", "red@0.5", "black:x=1",
        "0xABCDEF,drawtext", "black'", "[out]"})
    EXPECT_EQ(BackgroundColour(refused), "") << refused;
}

}  // namespace
}  // namespace quelmo
