// The fast sheet of a movie whose time stamps jump back at a joint: two
// encodings joined by FFmpeg's concat demuxer with stream copy, the first
// one's length given a frame and a half short (as a looped movie's joints
// may be), the first with B-frames and the second without, so that the
// decoding times keep rising where the second one's first frame is shown
// before the first one's last. From there on the sheet command's select
// sees FFmpeg's best-effort time of the frames, two frames after their
// presentation times; the fast sheet is the sheet command's sheet, and the
// log says why fast was not possible.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// An 80 s encoding (libx264's veryfast), a key frame every 2 s, with or
// without B-frames.
void Encode(const std::string& source, const std::string& b_frames,
            const std::string& path) {
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", source + "=size=160x90:rate=25:duration=80",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                         "veryfast", "-bf", b_frames, "-g", "50", path}),
            0);
}

TEST(FastTimeJump, TheSheetOfTheSheetCommandOrWhyNot) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string first = host.Movie("first.mp4");
  const std::string second = host.Movie("second.mp4");
  fs::create_directories(PathOf(first).parent_path());
  Encode("testsrc2", "3", first);
  Encode("testsrc", "0", second);
  // Whole paths with "/" between pieces: FFmpeg 4.1's concat demuxer finds
  // no folder in a Windows path of the list to take a bare name from.
  auto entry = [](std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file '" + path + "'\n";
  };
  const std::string list = host.Movie("joined.txt");
  std::ofstream(PathOf(list), std::ios::binary)
      << entry(first) + "duration 79.94\n" + entry(second);
  const std::string movie = host.Movie("joined.mp4");
  ASSERT_EQ(RunAndWait(RealEncoder(),
                       {"-nostdin", "-loglevel", "error", "-y", "-f", "concat",
                        "-safe", "0", "-i", list, "-c", "copy", movie}),
            0);
  // Tiles at 5, 25, ... 105 s, the frame at 125 s for yadif: the joint at
  // 79.94 s lies between two of them.
  const std::string options = "-c 3 -r 2 -B 5 -w 320 " + Q(movie);
  const std::string sheet = host.Movie("joined_s.jpg");
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  ASSERT_EQ(host.Run(options), kExitDone);
  std::vector<std::string> methods;
  const std::vector<std::string> plain_log = Common(host.Log(), &methods);
  const std::string plain_sheet = ReadFileBytes(sheet);
  ASSERT_FALSE(plain_sheet.empty());
  for (const char* asked : {"--fast", "--fast --decoders 3"}) {
    SCOPED_TRACE(asked);
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(std::string(asked) + " " + options), kExitDone);
    methods.clear();
    EXPECT_EQ(Common(host.Log(), &methods), plain_log);
    EXPECT_EQ(methods,
              std::vector<std::string>{
                  "standard (fast not possible: presentation time stamps that "
                  "go back at a key frame)"});
    EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
        << "the fast sheet differs from the sheet command's";
  }
}

}  // namespace
}  // namespace quelmo
