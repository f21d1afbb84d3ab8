// Where the sheets go and which movies a walk takes, as a person asks for
// it: the built program with a real FFmpeg beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// Camera names in upper case and endings outside the list: a walk without
// the options passes them over, --any-case and --also take them.
TEST(Output, AnyCaseAndAlsoTakeMoreMoviesInAWalk) {
  struct Case {
    std::string options;
    std::vector<std::string> sheets;
  };
  const std::vector<Case> cases = {
      {"", {"plain_s.jpg"}},
      {"--any-case ", {"CAMERA_s.jpg", "DSC_0002_s.jpg", "plain_s.jpg"}},
      {"--also .webm,.m4v ", {"clip_s.jpg", "holiday_s.jpg", "plain_s.jpg"}},
      {"--any-case --also .webm ",
       {"CAMERA_s.jpg", "DSC_0002_s.jpg", "clip_s.jpg", "plain_s.jpg"}},
  };
  for (const Case& c : cases) {
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string model = host.app() + kPathSeparator + "model.mkv";
    MakeMovie(model, 60);
    for (const char* name :
         {"plain.mkv", "CAMERA.MP4", "DSC_0002.MOV", "clip.webm", "holiday.m4v"})
      fs::copy_file(PathOf(model), PathOf(host.Movie(name)));
    ASSERT_EQ(host.Run(c.options + "-c 1 -r 1 -B 0 -w 160 " + Q(host.movies())),
              kExitDone)
        << c.options;
    std::vector<std::string> sheets;
    for (const std::string& file : host.MovieFolderFiles())
      if (file.ends_with("_s.jpg")) sheets.push_back(file);
    EXPECT_EQ(sheets, c.sheets) << c.options;
  }
}

}  // namespace
}  // namespace quelmo
