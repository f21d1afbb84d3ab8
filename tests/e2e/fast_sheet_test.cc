// The fast sheet against the sheet command, on the test corpus
// (tests/corpus/make_corpus.sh): the built program runs twice as a host
// would start it, once as always and once with "--fast", and the two runs
// must leave the same picture, the same status and the same log but for
// the one line naming the method.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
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

// Where the fast way applies, the same frames reach the same filters: the
// pictures are the same to the byte. Where it does not, the sheet command
// runs and the log says why.
const CorpusMovie kCorpus[] = {
    // Twelve tiles from 5 s: the movie ends before the last tile.
    {"h264_long_gop.mp4", "fast (seek per tile)", 40, nullptr,
     "fast (seek per tile)"},
    {"h264_short_gop.mkv", "fast (seek per tile)", 30},
    // x265's open groups (CRA key frames with leading pictures): after a
    // splice the decoder goes on in the order of the entry before and puts
    // out later frames than planned.
    {"hevc.mp4",
     "standard (fast not possible: HEVC key frames with leading pictures "
     "(open groups))",
     20},
    // x265's defaults: groups of 250 frames, open.
    {"hevc_defaults.mp4",
     "standard (fast not possible: HEVC key frames with leading pictures "
     "(open groups))",
     40, nullptr,
     "standard (fast not possible: HEVC key frames with leading pictures "
     "(open groups))"},
    // One frame every 15 s for 10 minutes: twelve tiles need more than the
    // listed seconds.
    {"sparse.mp4", "fast (seek per tile)", 40, nullptr,
     "standard (fast not possible: the listing ends too early)"},
    // Frames from 0 to 50 s, then from 200 to 250 s: from 5 s the listing
    // ends in the gap; from 190 s it reaches the end.
    {"gapped.mp4", "fast (seek per tile)", 190,
     "standard (fast not possible: the listing ends too early)"},
    {"mpeg2_tff.mkv", "fast (seek per tile)", 30},
    // yadif takes the field order from the decoder, in every batch too.
    {"mpeg2_bff.mkv", "fast (seek per tile)", 30},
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
    {"vp9.mkv", "fast (seek per tile)", 15, nullptr, "fast (seek per tile)"},
    {"vfr.mp4", "fast (seek per tile)", 40},
    {"ntsc_2997.mp4", "fast (seek per tile)", 40},
    {"start_ts.ts",
     "standard (fast not possible: container 'mpegts' is not sought by an "
     "index)",
     30},
    {"start_offset.mp4", "fast (seek per tile)", 40},
    // x264's intra refresh: the key frames after the first are recovery
    // points whose picture builds up over the frames after them; a tile
    // decoded from a seek to one showed blocks of the entry before it.
    {"intra_refresh.mp4",
     "standard (fast not possible: an H.264 key frame that is no IDR "
     "picture)",
     40,
     // From 5 s the frame at 25 s is shown before the key frame at 25.5 s.
     "standard (fast not possible: a sheet frame is a leading picture)",
     "standard (fast not possible: an H.264 key frame that is no IDR "
     "picture)"},
    // 10 bits a sample: the sheet command itself leaves a picture of other
    // bytes from run to run (three runs, three files, for both movies; the
    // same without yadif are the same, and with -threads 1 they still
    // differ: the deinterlacer's high-depth code). So these sheets are
    // judged by their tiles' likeness.
    {"h264_10bit.mp4", "fast (seek per tile)", 40, nullptr, nullptr, true},
    {"hevc_main10.mkv", "fast (seek per tile)", 40, nullptr, nullptr, true},
    // No duration in a raw stream: both runs end at the length test.
    {"raw_stream.h264", "", 30},
};

// Each tile's PSNR of the two sheets as FFmpeg decodes them (8-bit gray):
// at least 45 dB, far above what another frame or a wrong block gives.
void ExpectTilesAlike(const std::string& a, const std::string& b, int columns,
                      int rows) {
  const Picture one = ReadPicture(a);
  const Picture two = ReadPicture(b);
  ASSERT_EQ(one.width, two.width);
  ASSERT_EQ(one.height, two.height);
  const int tile_width = one.width / columns;
  const int tile_height = one.height / rows;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      double squares = 0;
      for (int y = row * tile_height; y < (row + 1) * tile_height; ++y)
        for (int x = column * tile_width; x < (column + 1) * tile_width; ++x) {
          const double d = one.At(x, y) - two.At(x, y);
          squares += d * d;
        }
      const double mse = squares / (double(tile_width) * tile_height);
      const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
      EXPECT_GE(psnr, 45.0) << "tile " << column << ", " << row;
    }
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
  if (movie.twelve_method != nullptr)
    choices.push_back({5, 4, 3, "twelve tiles", movie.twelve_method});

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
    const int fast_status = host.Run(kFastOptions + options + Q(path));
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
      ASSERT_EQ(fast_methods.size(), 1u);
      ExpectFastMethod(movie, choice.method, fast_methods[0]);
      EXPECT_EQ(plain_status, kExitDone);
      ASSERT_FALSE(plain_sheet.empty());
      if (movie.alike) {
        const std::string plain_copy = stem + "_plain.jpg";
        const std::string fast_copy = stem + "_fast.jpg";
        std::ofstream(PathOf(plain_copy), std::ios::binary) << plain_sheet;
        std::ofstream(PathOf(fast_copy), std::ios::binary) << fast_sheet;
        ExpectTilesAlike(plain_copy, fast_copy, choice.columns, choice.rows);
        fs::remove(PathOf(plain_copy));
        fs::remove(PathOf(fast_copy));
      } else {
        // The decoded pictures are the same because the files are.
        EXPECT_TRUE(fast_sheet == plain_sheet)
            << "the sheets differ: " << fast_sheet.size() << " bytes against "
            << plain_sheet.size();
      }
    }
    // The fast run leaves nothing of its own behind.
    std::vector<std::string> files = host.MovieFolderFiles();
    EXPECT_EQ(files,
              std::vector<std::string>{std::string("it's, ") + movie.name});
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

namespace quelmo {
namespace {

// The concat list names the movie by its whole path: no character of a
// folder's or the movie's name may change which file FFmpeg opens (a "?" or
// "#" would start a URL's query or fragment, a "%" an escape). A movie of
// other content with the same name lies in the two folders above, where a
// name cut short would lead.
TEST(FastNames, EveryCharacterOfThePathNamesTheMovieItself) {
  std::vector<std::string> pieces = {"q?x",    "h#x",     "p%41x",
                                     "it's",   "-lead",   "c,;[x]y",
                                     "sp ace", "file%3A", "\xC3\xA9t\xC3\xA9",
                                     "a=b&c"};
  if constexpr (!kWindows)  // no character of a Windows name
    for (const char* piece : {"b\\x", "file:x", "x?y#z%25", "t<a>|*"})
      pieces.push_back(piece);
  else  // under Wine: time is dear
    pieces = {"h#x", "p%41x", "it's", "-lead", "c,;[x]y", "file%3A"};
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  const std::string movie = Corpus() + kPathSeparator + "h264_short_gop.mkv";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  for (const char* decoy : {"film.mkv", "../film.mkv"})
    fs::copy_file(PathOf(Corpus() + kPathSeparator + "vp9.mkv"),
                  PathOf(host.Movie(decoy)));
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const std::string& piece : pieces) {
    // The piece as a folder and as the movie's own name.
    for (const std::string& relative :
         {piece + "/film.mkv", "in/" + piece + ".mkv"}) {
      SCOPED_TRACE(relative);
      const std::string path = host.Movie(relative);
      fs::create_directories(PathOf(path).parent_path());
      fs::copy_file(PathOf(movie), PathOf(path));
      const std::string sheet = path.substr(0, path.rfind('.')) + "_s.jpg";
      const std::string options = "-c 2 -r 1 -B 5 -w 320 " + Q(path);
      ASSERT_EQ(host.Run(options), kExitDone);
      const std::string plain_sheet = ReadFileBytes(sheet);
      fs::remove(PathOf(sheet));
      fs::remove(PathOf(log_path));
      ASSERT_EQ(host.Run(kFastOptions + options), kExitDone);
      std::vector<std::string> methods;
      Common(host.Log(), &methods);
      ASSERT_EQ(methods.size(), 1u);
      ExpectFastMethod({"h264_short_gop.mkv", "", 0}, "fast (seek per tile)",
                       methods[0]);
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
          << "the fast sheet shows another movie";
      fs::remove(PathOf(sheet));
      fs::remove(PathOf(path));
      fs::remove(PathOf(log_path));
    }
  }
}

}  // namespace
}  // namespace quelmo
