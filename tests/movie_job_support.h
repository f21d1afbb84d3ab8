// Helpers of the movie job's tests: the job run over a FakeRun, the log's
// opening lines, the settings of the four-by-three example, a report.
#pragma once

#include <string>
#include <vector>

#include "fake_run.h"
#include "job/movie_rules.h"
#include "job/process_movie.h"

namespace quelmo {

inline const std::string kRule(83, '-');

// Runs the job; the exit status of a fatal end, or kExitDone on return.
inline ExitStatus RunJob(FakeRun& fake, const std::string& path,
                         RunSettings& settings,
                         const std::string& prefix = "") {
  return EndStatus([&] { ProcessMovie(fake.run, path, settings, prefix); });
}

inline RunSettings FourByThree(int32_t begin = 120) {
  return SettingsOf(4, 3, begin);
}

// The log lines of a job from its start to its names, as the job writes
// them for a movie that exists.
inline std::vector<std::string> Opening(const std::string& prefix,
                                        const std::string& path) {
  MovieNames names = MovieNamesOf(path);
  return {prefix + kRule,
          prefix + "Movie file (with path): " + path,
          prefix + "...Found movie",
          prefix + "...Movie filename: " + names.file_name,
          prefix + "...Movie path (without filename): " + names.folder,
          prefix + "...Movie filename without extension: " +
              names.name_without_extension};
}

inline std::vector<std::string> Join(std::vector<std::string> head,
                                     const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A report of FFmpeg 5.1 with libzimg, its video stream as given.
inline std::string ReportWithVideo(const std::string& movie,
                                   const std::string& video) {
  return "ffmpeg version 5.1.9-0+deb12u1\n"
         "  configuration: --prefix=/usr --enable-libzimg\n"
         "Input #0, matroska,webm, from '" +
         movie +
         "':\n"
         "  Duration: 00:12:30.04, start: 0.000000, bitrate: 58 kb/s\n"
         "  Stream #0:0: Video: " +
         video + "\nAt least one output file must be specified\n";
}

}  // namespace quelmo
