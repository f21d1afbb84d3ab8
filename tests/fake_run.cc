/*
 * Builds a RunState over fakes of files, processes, system and clock, and answers for the encoder
 * with two callbacks that look at each start request. The report callback picks the text to print;
 * the action callback writes the picture through disk and passes over requests with an output
 * handle. Tables such as reports and no_sheet are read when a callback runs, so tests can fill
 * them after construction. The hang flag, the exit status and status_of are copied by
 * ScriptEncoder(), which must run again after they change. The query methods read back what the
 * fakes recorded.
 */
#include "fake_run.h"

#include <gtest/gtest.h>

#include "diag/write_log.h"
#include "platform/command_line.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// The argument after "-i": the movie of a probe or sheet run.
std::string MovieOf(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "-i") return arguments[i + 1];
  return std::string();
}

// Goes by the output handle alone, so a packet listing run started with one counts as a probe too
// and shows up in Probed().
bool IsProbe(const StartRequest& request) {
  return request.output != kNoHandle;
}

}  // namespace

ExitStatus EndStatus(const std::function<void()>& job) {
  try {
    // Only RunEnded is turned into a status; any other exception passes on to the test.
    job();
  } catch (const RunEnded& ended) {
    return ended.status;
  }
  return kExitDone;
}

RunSettings SettingsOf(int16_t columns, int16_t rows, int32_t begin,
                       int16_t width) {
  RunSettings settings;
  settings.columns = columns;
  settings.rows = rows;
  settings.begin = begin;
  settings.width = width;
  return settings;
}

std::string TestPath(std::string_view relative) {
#ifdef _WIN32
  std::string path = "D:\\";
#else
  std::string path = "/";
#endif
  for (char c : relative) path += c == '/' ? kPathSeparator : c;
  return path;
}

std::string EncoderReport(const std::string& movie, const std::string& duration,
                          const std::string& frame_size) {
  return "ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers\n"
         "  built with gcc 12 (GCC)\n"
         "  configuration: --enable-gpl --enable-libx264 --enable-libvpx\n"
         "  libavutil      57. 28.100 / 57. 28.100\n"
         "  libavcodec     59. 37.100 / 59. 37.100\n"
         "  libavformat    59. 27.100 / 59. 27.100\n"
         "Input #0, matroska,webm, from '" +
         movie +
         "':\n"
         "  Metadata:\n"
         "    ENCODER         : Lavf59.27.100\n"
         "  Duration: " +
         duration +
         ", start: 0.000000, bitrate: 58 kb/s\n"
         "  Stream #0:0: Video: h264 (High), yuv420p(progressive), " +
         frame_size +
         ", 5 fps, 5 tbr, 1k tbn\n"
         "At least one output file must be specified\n";
}

FakeRun::FakeRun(std::string base_path) {
  // run holds the addresses of this object's own members, which is why FakeRun cannot be copied: a
  // copy's run would still work on the first one's fakes.
  run.env.files = &files;
  run.env.processes = &processes;
  run.env.system = &system;
  run.env.clock = &processes.clock;
  run.base_path = std::move(base_path);
  run.debug_mode = true;
  // Built from run.base_path, since the parameter was moved from above.
  encoder = run.base_path + kPathSeparator + kEncoderName;
  files.AddFile(encoder);
  ScriptEncoder();
}

void FakeRun::ScriptEncoder() {
  FakeProcessApi::Program program;
  program.report = [this](const StartRequest& request) {
    // An empty listing falls through to the movie's report, even for a framecrc command.
    if (!listing.empty() &&
        request.command_line.find(" -f framecrc ") != std::string::npos)
      return listing;
    auto it = reports.find(MovieOf(SplitCommandLine(request.command_line)));
    return it == reports.end() ? std::string() : it->second;
  };
  program.action = [this](const StartRequest& request) {
    if (IsProbe(request)) return;
    std::vector<std::string> arguments = SplitCommandLine(request.command_line);
    // Like FFmpeg, it makes no folder for its picture, which it writes in
    // the folder it was started in when given a relative name.
    const std::string out =
        InStartFolder(request, arguments.back(), kPathSeparator);
    const size_t cut = out.rfind(kPathSeparator);
    const bool folder_there =
        cut == std::string::npos || disk->HasFolder(out.substr(0, cut));
    // Writing nothing does not change the exit status: for a movie in no_sheet the run still ends
    // with the scripted one, 0 by default.
    if (!no_sheet.count(MovieOf(arguments)) && !disk->HasFile(out) &&
        folder_there)
      disk->AddFile(out, picture);
  };
  program.hangs = sheet_run_hangs;
  program.exit_code = sheet_status;
  if (status_of) {
    program.hangs_of = [hangs = sheet_run_hangs](const StartRequest&) {
      return hangs;
    };
    program.exit_code_of = status_of;
  }
  processes.AddProgram(encoder, program);
}

void FakeRun::AddMovie(const std::string& path, const std::string& duration) {
  disk->AddFile(path);
  reports[path] = EncoderReport(path, duration);
}

std::vector<std::string> FakeRun::LogLines() const {
  return disk->Lines(LogFilePath(run.base_path));
}

std::vector<std::string> FakeRun::Messages() const {
  std::vector<std::string> messages;
  const std::string stamp = kLogStamp;
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.substr(0, stamp.size()), stamp);
    // The stamp is 22 characters long. A shorter line, say of 5, is cut at min(22, 5) = 5 and
    // gives an empty message; substr(22) on it would throw.
    messages.push_back(line.substr(std::min(stamp.size(), line.size())));
  }
  return messages;
}

std::vector<std::string> FakeRun::Probed() const {
  std::vector<std::string> movies;
  for (const StartRequest& request : processes.starts)
    if (IsProbe(request))
      movies.push_back(MovieOf(SplitCommandLine(request.command_line)));
  return movies;
}

std::vector<std::string> FakeRun::SheetCommands() const {
  std::vector<std::string> commands;
  for (const StartRequest& request : processes.starts)
    if (!IsProbe(request)) commands.push_back(request.command_line);
  return commands;
}

}  // namespace quelmo
