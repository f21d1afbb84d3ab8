// End-to-end tests start the built program as a host would: from a folder
// of its own with the encoder beside it, with an argument text, and judge it
// by what it leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_api.h"
#include "temp_dir.h"

namespace quelmo {

// The programs under test, from the test's environment.
std::string BuiltProgram();  // quelmo, as built
std::string RealEncoder();   // a real FFmpeg for this platform
std::string FakeEncoder();   // the stand-in encoder

// Runs a program with arguments (each quoted) and waits for it; returns its
// exit status, or -1 when it could not be started.
int RunAndWait(const std::string& program,
               const std::vector<std::string>& arguments);

class Host {
 public:
  enum Encoder { kRealEncoder, kFakeEncoder };
  explicit Host(Encoder encoder);

  // The program's folder (quelmo, the encoder, the log) and a folder for
  // movies, both inside the test's own folder.
  const std::string& app() const { return app_; }
  const std::string& movies() const { return movies_; }
  // A path below the movie folder; "/" in relative becomes the separator.
  std::string Movie(const std::string& relative) const;

  void DebugOn() const;
  // Starts the program with this argument text after its name, waits, and
  // returns its exit status.
  int Run(const std::string& argument_text) const;
  // The same, with the program's output and error streams both going to
  // output (a pipe's write end, say).
  int RunWithOutput(const std::string& argument_text,
                    PlatformHandle output) const;

  // Starts the program without waiting for it; the caller waits for it and
  // closes its handles.
  StartedProcess Start(const std::string& argument_text) const;

  // The run log's messages without their timestamps; every line is checked
  // to carry one.
  std::vector<std::string> Log() const;
  bool LogExists() const;

  // For the stand-in encoder: the report its probe prints, what its sheet
  // run does ("write", "none", "hang", "hang-with-child", "loud"), and the
  // arguments of every call.
  void SetFakeReport(const std::string& report) const;
  void SetFakeSheet(const std::string& mode) const;
  std::vector<std::vector<std::string>> FakeCalls() const;

  // Every file below the movie folder, relative, with "/" between pieces,
  // sorted.
  std::vector<std::string> MovieFolderFiles() const;

 private:
  TempDir dir_;
  std::string app_;
  std::string movies_;
  std::string program_;  // quelmo's copy in app_
};

// The messages of a run log without their timestamps; every line is checked
// to carry one.
std::vector<std::string> LogMessages(const std::string& log_file);

// The process id of the stand-in's last sheet run; 0 when there was none.
uint32_t FakeEncoderPid(const Host& host);
// The process id of what the stand-in's "hang-with-child" sheet run started;
// 0 when there is none (yet).
uint32_t FakeGrandchildPid(const Host& host);

// Runs the real encoder to make one movie, the last of arguments. A movie
// made from lavfi sources alone is made once for every test and tree that
// asks for it with the same encoder and arguments: it is kept in the folder
// QUELMO_TEST_MOVIE_CACHE names (where that is set) and copied from there.
// Returns the encoder's exit status, as RunAndWait.
int EncodeMovie(const std::vector<std::string>& arguments);

// Makes a movie with the real encoder: seconds long, one frame a second,
// each frame showing its own second as nine black and white stripes (bit 0
// leftmost). Each "key=value" of tags becomes a tag of the movie.
void MakeMovie(const std::string& path, int seconds,
               const std::vector<std::string>& tags = {});

// A picture read back through the real encoder as 8-bit gray.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> gray;
  int At(int x, int y) const {
    return gray[static_cast<size_t>(y) * width + x];
  }
};
Picture ReadPicture(const std::string& path);

// A text between double quotes, as a host writes a path.
inline std::string Q(const std::string& text) { return "\"" + text + "\""; }

// Makes a small file (and the folders it lies in) at a UTF-8 path.
void Touch(const std::string& path);

// The second shown by the tile at column, row of a sheet of tiles this size.
int SecondShown(const Picture& sheet, int column, int row, int tile_width,
                int tile_height);

// Makes a movie of one frame a second, each frame showing its own second as
// 12 black and white stripes (bit 0 leftmost), so that up to 4095 s can be
// read back; MP4 when the path ends so (its report has the start time the
// fast sheet needs), Matroska otherwise.
void MakeLongMovie(const std::string& path, int seconds);

}  // namespace quelmo
