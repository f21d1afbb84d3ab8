// A long option's values as a person gives them: a value outside its range
// refused before anything runs, and the edges of the ranges FFmpeg's own.
// The built program with a real FFmpeg.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "person_arguments.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "platform/process_api.h"
#include "run/long_options.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The same, with what the program writes (standard output and standard
// error together) into *written.
int RunWritten(const Host& host, const std::vector<std::string>& arguments,
               std::string* written) {
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes.MakePipe(&read_end, &write_end, &error)) {
    ADD_FAILURE() << "no pipe: " << error;
    return -1;
  }
  // A refused run writes two lines, far less than a pipe holds.
  const int status = host.RunWithOutput(ArgumentText(arguments), write_end);
  processes.Close(write_end);
  written->clear();
  char buffer[4096];
  uint32_t count = 0;
  while (processes.ReadPipe(read_end, buffer, sizeof buffer, &count) &&
         count > 0)
    written->append(buffer, count);
  processes.Close(read_end);
  return status;
}

// A long option's value outside its range, or of another kind, ends the run
// as any refused command line does, before anything runs: status 2, the
// range on standard error (the Windows program writes nothing), the same
// log as an unknown option's, no encoder started and nothing written.
TEST(Options, ABadValueIsRefusedBeforeAnythingRuns) {
  const std::string usage =
      "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH "
      "(more: quelmo --help)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--format", "gif"},
       "--format takes jpg, jpeg, png or webp, and gif is not one of "
       "them"},
      {{"--background", "pinkish"},
       "--background takes a colour: a name of ffmpeg -colors (any "
       "letter case), grey, darkgrey, #RRGGBB or 0xRRGGBB, and pinkish "
       "is not one of them"},
      {{"--gap", "1025"},
       "--gap takes 0 to 1024 pixels, and 1025 is out of that range"},
      {{"--every", "0"},
       "--every takes 1 to 86400 seconds, and 0 is out of that range"},
      {{"--quality", "500"},
       "--quality takes 1 to 100, and 500 is out of that range"},
      {{"--jobs", "0"},
       "--jobs takes 1 to 64 sheets at once, and 0 is out of that range"},
      {{"--decoders", "0"},
       "--decoders takes 1 to 8 decoders, and 0 is out of that range"},
      {{"--decoders", "two"},
       "--decoders takes 1 to 8 decoders, and two is not a number"},
      {{"--also", "webm"},
       "--also takes endings, each a dot and 1 to 15 ASCII letters or "
       "digits, with commas between (.webm,.m4v), and webm is not such a "
       "list"},
  };
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("a.mkv");
  Touch(movie);
  std::string written;
  ASSERT_EQ(
      RunWritten(host, Joined({"--bogus"}, Joined(kSmall, {movie})), &written),
      kExitInvalidCommandLine);
  const std::vector<std::string> refused_log = host.Log();
  ASSERT_FALSE(refused_log.empty());
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
    EXPECT_EQ(RunWritten(host, Joined(bad, Joined(kSmall, {movie})), &written),
              kExitInvalidCommandLine);
    EXPECT_EQ(written, kWindows ? std::string()
                                : "quelmo: invalid command line: " + reason +
                                      "\n" + usage);
    EXPECT_EQ(host.Log(), refused_log);
    EXPECT_TRUE(host.FakeCalls().empty());
    EXPECT_EQ(host.MovieFolderFiles(), (std::vector<std::string>{"a.mkv"}));
  }
}

// The edges of the ranges are FFmpeg's own: its tile filter takes a margin
// of 1024 pixels, and a colour of its list that this program never knew
// before reaches the sheet.
TEST(Options, TheWidestGapAndAnyColourOfFFmpegMakeTheSheet) {
  Host host(Host::kRealEncoder);
  MakeMovie(host.Movie("a.mkv"), 60);
  ASSERT_EQ(RunArguments(host, Joined({"--gap", "1024", "--background", "Pink"},
                                      Joined(kSmall, {host.Movie("a.mkv")}))),
            kExitDone);
  const Picture sheet = ReadPicture(host.Movie("a_s.jpg"));
  EXPECT_EQ(sheet.width, 2 * 80 + 3 * 1024);
  ASSERT_GT(sheet.height, 2 * 1024);
  // Pink, 0xFFC0CB, as gray: about 212.
  EXPECT_NEAR(sheet.At(512, 512), 212, 8);
}

// What a program writes to standard output and standard error, read as it
// runs; empty when it cannot start.
std::string OutputOf(const std::string& program,
                     const std::vector<std::string>& arguments) {
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes.MakePipe(&read_end, &write_end, &error)) return std::string();
  StartRequest request;
  request.program = program;
  request.command_line = QuoteArgument(program);
  for (const std::string& argument : arguments)
    request.command_line += " " + QuoteArgument(argument);
  request.output = write_end;
  StartedProcess started;
  const bool running = processes.StartProcess(request, &started, &error);
  processes.Close(write_end);
  std::string output;
  char buffer[4096];
  uint32_t count = 0;
  while (running &&
         processes.ReadPipe(read_end, buffer, sizeof buffer, &count) &&
         count > 0)
    output.append(buffer, count);
  processes.Close(read_end);
  if (running) {
    processes.WaitForProcess(started.process, -1);
    processes.Close(started.process);
    if (started.thread != kNoHandle) processes.Close(started.thread);
  }
  return output;
}

// The colour names --background takes are FFmpeg's, each with its value as
// the FFmpeg beside the program lists it (ffmpeg -colors), but darkgray, the
// darker gray this program has always drawn for it.
TEST(Options, TheBackgroundNamesAreThoseOfFFmpeg) {
  std::istringstream lines(
      OutputOf(RealEncoder(), {"-hide_banner", "-colors"}));
  std::string line;
  int names = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, value;
    if (!(words >> name >> value) || name == "name") continue;
    ++names;
    std::string expected = "0x";
    for (char c : value.substr(1))
      expected +=
          static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "DarkGray") expected = "0x404040";
    EXPECT_EQ(BackgroundColour(name), expected) << line;
  }
  EXPECT_EQ(names, 140);
}

}  // namespace
}  // namespace quelmo
