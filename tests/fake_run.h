// One run over fakes of the whole platform, with a scripted encoder in the
// base folder: it reports the duration set for each movie and, unless told
// otherwise, writes the picture named last on its command line (when there is
// no file of that name yet: FFmpeg without -y does not overwrite).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_file_system.h"
#include "fake_process_api.h"
#include "fake_system_api.h"
#include "state/run_state.h"

namespace quelmo {

// A path under the test's root, written with "/" between pieces:
// "v/a.avi" is "/v/a.avi" on POSIX and "D:\v\a.avi" on Windows.
std::string TestPath(std::string_view relative);

// What FFmpeg prints for a movie of that duration text (e.g. "00:12:30.04")
// and frame size, a few hundred bytes in all.
std::string EncoderReport(const std::string& movie, const std::string& duration,
                          const std::string& frame_size = "160x90");

// Runs a job: the status of its fatal end, or kExitDone when it returned.
ExitStatus EndStatus(const std::function<void()>& job);

// A settings record as the options fill it.
RunSettings SettingsOf(int16_t columns, int16_t rows, int32_t begin = 0,
                       int16_t width = 1270);

// The fixed timestamp of every log line, with its " - ".
constexpr char kLogStamp[] = "21/12/2026 09:30:15 - ";

class FakeRun {
 public:
  explicit FakeRun(std::string base_path = TestPath("opt/quel mo"));
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  FakeFileSystem files{kPathSeparator};
  // The file system the run works on: files, unless a test puts a fake of
  // its own in its place (set run.env.files to the same).
  FakeFileSystem* disk = &files;
  FakeSystemApi system;
  FakeProcessApi processes;
  RunState run;
  std::string encoder;  // the encoder's full path

  // A movie file whose probe reports this duration text.
  void AddMovie(const std::string& path, const std::string& duration);
  // The whole report the probe of this movie prints.
  std::map<std::string, std::string> reports;
  // What a packet listing run (of the fast sheet) prints; none when empty.
  std::string listing;
  // Movies for which the sheet run writes nothing.
  std::set<std::string> no_sheet;
  // When set, the sheet run never ends by itself.
  bool sheet_run_hangs = false;
  // What the sheet run writes as its picture, and the status it ends with.
  std::string picture = "\xFF\xD8 sheet \xFF\xD9";
  uint32_t sheet_status = 0;
  // When set, the status each run ends with instead.
  std::function<uint32_t(const StartRequest&)> status_of;

  // The log file's lines as written, and without their timestamps.
  std::vector<std::string> LogLines() const;
  std::vector<std::string> Messages() const;
  // The movie of every probe, in order.
  std::vector<std::string> Probed() const;
  // The command line of every sheet run, in order.
  std::vector<std::string> SheetCommands() const;

  // Scripts the encoder afresh (after sheet_run_hangs or sheet_status
  // changes).
  void ScriptEncoder();
};

}  // namespace quelmo
