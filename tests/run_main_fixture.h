// The fixture of RunMain's tests: a program in its folder beside the
// encoder, a folder of movies, fakes of the platform, and jobs that record
// what they are handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "fake_registry_api.h"
#include "fake_system_api.h"
#include "platform/conventions.h"
#include "run/run_main.h"

namespace quelmo {

// Runs RunMain() over fakes with the movie and folder jobs replaced by recorders: Run() hands over
// a command line, the recorders note what reached them, and Log() reads what was logged. Files and
// recorded jobs stay from one Run() to the next within a test.
class RunMainTest : public ::testing::Test {
 protected:
  // The program's folder, the movies' folder, the log's first line.
  static inline const std::string kSep{std::string(1, kPathSeparator)};
  static inline const std::string kBase =
      kWindows ? "C:\\Program Files\\quelmo" : "/opt/quelmo app";
  static inline const std::string kMovies =
      kWindows ? "D:\\Films" : "/srv/films";
  static inline const std::string kStart =
      "######################### Starting QUELMO Replacement (1.0.48) - By "
      "Torvane ###########################";
  static inline const std::string kInvalid = "...ERROR - Invalid commandline!!";
  // 0x80000002 is 2147483650, above the int32_t maximum; the cast keeps the bits and gives
  // -2147483646.
  static constexpr int32_t kLocalMachine = static_cast<int32_t>(0x80000002);

  RunMainTest() : files(kPathSeparator) {
    system.program_path = kBase + kSep + "quelmo.exe";
    files.AddFile(kBase + kSep + kEncoderName);
    files.AddFolder(kMovies);
    env.files = &files;
    env.system = &system;
    env.registry = &registry;
    jobs.movie = [this](const RunState& run, const std::string& path,
                        RunSettings& s, const std::string& prefix) {
      // Copies the state so that a test can look at it after RunMain() has returned. A second job
      // overwrites it, while jobs_called keeps both.
      seen_run = run;
      jobs_called.push_back("movie " + path + " prefix='" + prefix + "' " +
                            Settings(s));
    };
    jobs.folder = [this](const RunState& run, const std::string& path,
                         RunSettings& s) {
      seen_run = run;
      jobs_called.push_back("folder " + path + " " + Settings(s));
    };
  }

  // Rows come first here, unlike in SettingsOf(): 4 columns, 3 rows, begin 120 and width 1270 give
  // "r3 c4 b120 w1270".
  static std::string Settings(const RunSettings& s) {
    return "r" + std::to_string(s.rows) + " c" + std::to_string(s.columns) +
           " b" + std::to_string(s.begin) + " w" + std::to_string(s.width);
  }

  // Call before Run(), which has finished its work when it returns.
  void DebugOn() { files.AddFile(kBase + kSep + "quelmo.debug"); }

  int Run(const std::string& text) {
    system.arguments.is_text = true;
    system.arguments.text = text;
    return RunMain(env, jobs);
  }

  // The log's messages, without their timestamps.
  std::vector<std::string> Log() const {
    std::vector<std::string> messages;
    const std::string stamp = "21/12/2026 09:30:15 - ";
    for (const std::string& line :
         files.Lines(kBase + kSep + "quelmo_replacement.log")) {
      // The stamp matches the default of FakeSystemApi::now; a test that changes system.now gets a
      // failure for each line stamped with the new time, though the loop goes on.
      EXPECT_EQ(line.substr(0, stamp.size()), stamp);
      messages.push_back(line.substr(stamp.size()));
    }
    return messages;
  }

  FakeFileSystem files;
  FakeSystemApi system;
  FakeRegistryApi registry;
  Env env;
  Jobs jobs;
  RunState seen_run;
  std::vector<std::string> jobs_called;
};

}  // namespace quelmo
