// The fast sheet and the key frames' sheet of a turned movie, the built
// program with a real FFmpeg: the sheet command's sheet, or the log says
// why they were not possible. A track matrix may mirror the frames as well
// as turn them, and FFmpeg's report prints only the turn ("rotation of
// -90.00 degrees" for both); some builds' sheet command mirrors such a
// movie's frames (5.1) and some do not (4.1).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// A 130 s movie of 160x90 frames at one a second, a key frame every 10
// (where the tiles of -B 10 fall),
// whose MP4 track matrix is replaced by the given one (its first two rows
// in 16.16: a b / c d).
void MakeMovie(const std::string& path, int a, int b, int c, int d) {
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", "testsrc2=size=160x90:rate=1:duration=130",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                         "ultrafast", "-g", "10", "-f", "mp4", path}),
            0);
  std::ifstream in(PathOf(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  in.close();
  const size_t box = bytes.find("tkhd");
  ASSERT_NE(box, std::string::npos);
  ASSERT_EQ(bytes[box + 4], 0);  // version 0: 32-bit times
  // After the box's version and flags, times, track, duration and layers.
  const size_t matrix = box + 4 + 4 + 20 + 8 + 8;
  auto put = [&](size_t at, int value) {
    const auto word = static_cast<uint32_t>(value);
    for (int k = 0; k < 4; ++k)
      bytes[matrix + at + k] = static_cast<char>(word >> (24 - 8 * k));
  };
  for (size_t at = 0; at < 36; at += 4) put(at, 0);
  put(0, a * 0x10000);
  put(4, b * 0x10000);
  put(12, c * 0x10000);
  put(16, d * 0x10000);
  put(32, 0x40000000);
  std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

// Each build of FFmpeg shows a turned movie its own way (Debian's mirrors
// what the matrix mirrors, the Windows one does not): the fast and
// key-frame sheets show it as the sheet command of the same build does.
TEST(FastTurn, TheSheetOfTheSheetCommandOrWhyNot) {
  struct Case {
    const char* name;
    int a, b, c, d;
  };
  const std::vector<Case> cases = {
      {"turned.mp4", 0, 1, -1, 0},    // a quarter turn, as a phone's
      {"mirrored.mp4", 0, 1, 1, 0},   // a quarter turn and a mirror
      {"half.mp4", -1, 0, 0, -1},     // a half turn
      {"flipped.mp4", -1, 0, 0, 1},   // a mirror, printed as a half turn
      {"upturned.mp4", 1, 0, 0, -1},  // a mirror, printed as no turn
  };
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = host.Movie(c.name);
    fs::create_directories(PathOf(movie).parent_path());
    MakeMovie(movie, c.a, c.b, c.c, c.d);
    const std::string sheet = movie.substr(0, movie.rfind('.')) + "_s.jpg";
    const std::string options = "-c 3 -r 2 -B 10 " + Q(movie);
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(options), kExitDone);
    std::vector<std::string> methods;
    const std::vector<std::string> plain_log = Common(host.Log(), &methods);
    const std::string plain_sheet = ReadFileBytes(sheet);
    ASSERT_FALSE(plain_sheet.empty());
    struct Asked {
      const char* options;
      const char* name;  // as the method's line names it
    };
    for (const Asked& asked :
         std::vector<Asked>{{"--fast", "fast"},
                            {"--fast --decoders 3", "fast"},
                            {"--keyframes", "key frames"}}) {
      SCOPED_TRACE(asked.options);
      fs::remove(PathOf(sheet));
      fs::remove(PathOf(log_path));
      ASSERT_EQ(host.Run(std::string(asked.options) + " " + options),
                kExitDone);
      methods.clear();
      EXPECT_EQ(Common(host.Log(), &methods), plain_log);
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
          << "the sheet differs from the sheet command's; method: "
          << (methods.empty() ? "" : methods[0]);
      ASSERT_EQ(methods.size(), 1u);
      EXPECT_TRUE(methods[0].starts_with(asked.name)) << methods[0];
    }
  }
}

}  // namespace
}  // namespace quelmo
