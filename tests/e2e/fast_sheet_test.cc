// The fast sheet against the sheet command, on the test corpus
// (tests/corpus/make_corpus.sh): the built program runs twice as a host
// would start it, once as always and once with "--fast", and the two runs
// must leave the same picture, the same status and the same log but for
// the one line naming the method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

struct Choice {
  int begin;
  int columns;
  int rows;
  const char* what;
  const char* method;  // the method line the fast run must log
};

struct CorpusMovie {
  const char* name;
  // The method line's ending the fast run must log: "fast (seek per tile)"
  // or the reason of the fallback; empty when the run ends before a sheet
  // is tried (both runs then end alike).
  const char* method;
  int late_begin;  // a begin whose last tile lies near the end
  // The method of the early begin, when it differs.
  const char* early_method = nullptr;
};

// Where the fast way applies, the same frames reach the same filters: the
// pictures are the same to the byte. Where it does not, the sheet command
// runs and the log says why.
const CorpusMovie kCorpus[] = {
    {"h264_long_gop.mp4", "fast (seek per tile)", 40},
    {"h264_short_gop.mkv", "fast (seek per tile)", 30},
    // x265's open groups: from 5 s on, a frame select takes is shown before
    // the CRA key frame it follows in the file, and needs references from
    // before that key frame, which the splice of the concat list does not
    // give: the fast way hands that sheet to the sheet command.
    {"hevc.mp4", "fast (seek per tile)", 20,
     "standard (fast not possible: a sheet frame is a leading picture)"},
    {"mpeg2_tff.mkv", "fast (seek per tile)", 30},
    // A program stream is sought by searching time stamps, and lands after
    // the key frame asked for.
    {"mpeg2_bff.mpg",
     "standard (fast not possible: container 'mpeg' is not sought by an "
     "index)",
     30},
    {"mpeg4_nob.avi", "fast (seek per tile)", 30},
    // B-frames in AVI: the packets carry no presentation time.
    {"mpeg4_bf.avi",
     "standard (fast not possible: packets without presentation time "
     "stamps)",
     30},
    {"vp9.mkv", "fast (seek per tile)", 15},
    {"vfr.mp4", "fast (seek per tile)", 40},
    {"ntsc_2997.mp4", "fast (seek per tile)", 40},
    {"start_ts.ts",
     "standard (fast not possible: container 'mpegts' is not sought by an "
     "index)",
     30},
    {"start_offset.mp4", "fast (seek per tile)", 40},
    // No duration in a raw stream: both runs end at the length test.
    {"raw_stream.h264", "", 30},
};

std::string Corpus() {
  const char* value = getenv("QUELMO_TEST_CORPUS");
  return value == nullptr ? std::string() : std::string(value);
}

// The log without the lines that may differ: the argument text and the
// method line (which must be there exactly when expected).
std::vector<std::string> Common(const std::vector<std::string>& log,
                                std::vector<std::string>* methods) {
  std::vector<std::string> common;
  for (const std::string& line : log) {
    if (line.rfind("Commandline options: ", 0) == 0) continue;
    if (line.rfind("......Method: ", 0) == 0) {
      methods->push_back(line.substr(14));
      continue;
    }
    common.push_back(line);
  }
  return common;
}

class FastSameness : public ::testing::TestWithParam<CorpusMovie> {};

TEST_P(FastSameness, SameSheetAsTheSheetCommand) {
  const CorpusMovie& movie = GetParam();
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  const std::string source = Corpus() + kPathSeparator + movie.name;
  ASSERT_TRUE(fs::exists(PathOf(source))) << source;

  std::vector<Choice> choices = {
      {5, 2, 2, "early begin",
       movie.early_method ? movie.early_method : movie.method},
      {7, 1, 3, "begin between key frames", movie.method},
      {movie.late_begin, 3, 1, "last tile near the end", movie.method},
  };
  if constexpr (kWindows) choices.pop_back();  // under Wine: time is dear

  Host host(Host::kRealEncoder);
  host.DebugOn();
  // The encoder once on its own first, as the other tests do when they make
  // their movies: under Wine the first console program a test starts now
  // and then stalls when it is started hidden from another one.
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  // Quotes and a comma in the name: the fast run's own files must bear them.
  const std::string path = host.Movie(std::string("it's, ") + movie.name);
  fs::copy_file(PathOf(source), PathOf(path));
  const std::string stem = path.substr(0, path.rfind('.'));
  const std::string sheet = stem + "_s.jpg";
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";

  for (const Choice& choice : choices) {
    SCOPED_TRACE(std::string(movie.name) + ", " + choice.what);
    const std::string options = "-c " + std::to_string(choice.columns) +
                                " -r " + std::to_string(choice.rows) + " -B " +
                                std::to_string(choice.begin) + " -w 640 ";
    fs::remove(PathOf(log_path));
    const int plain_status = host.Run(options + Q(path));
    const std::vector<std::string> plain_log = host.Log();
    const std::string plain_sheet = ReadFileBytes(sheet);
    fs::remove(PathOf(sheet));

    fs::remove(PathOf(log_path));
    const int fast_status = host.Run("--fast " + options + Q(path));
    const std::vector<std::string> fast_log = host.Log();
    const std::string fast_sheet = ReadFileBytes(sheet);
    fs::remove(PathOf(sheet));

    EXPECT_EQ(fast_status, plain_status);
    std::vector<std::string> plain_methods, fast_methods;
    EXPECT_EQ(Common(fast_log, &fast_methods),
              Common(plain_log, &plain_methods));
    EXPECT_TRUE(plain_methods.empty());
    if (*choice.method == '\0') {
      EXPECT_TRUE(fast_methods.empty());
      EXPECT_NE(plain_status, kExitDone);
    } else {
      EXPECT_EQ(fast_methods, std::vector<std::string>{choice.method});
      EXPECT_EQ(plain_status, kExitDone);
      ASSERT_FALSE(plain_sheet.empty());
      // The decoded pictures are the same because the files are.
      EXPECT_TRUE(fast_sheet == plain_sheet)
          << "the sheets differ: " << fast_sheet.size() << " bytes against "
          << plain_sheet.size();
    }
    // The fast run leaves nothing of its own behind.
    std::vector<std::string> files = host.MovieFolderFiles();
    EXPECT_EQ(files, std::vector<std::string>{std::string("it's, ") +
                                              movie.name});
  }
}

std::string NameOf(const ::testing::TestParamInfo<CorpusMovie>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FastSameness, ::testing::ValuesIn(kCorpus),
                         NameOf);

}  // namespace
}  // namespace quelmo
