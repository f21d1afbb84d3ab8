// The Windows build's tests run under Wine: what they start must start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_support.h"
#include "host.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// Debian's Wine has no preloader: its loader's heap then lies anywhere in
// the gigabyte above the loader, and a heap over the page Wine maps its
// shared user data at ends a program before it runs ("failed to map the
// shared user data"), now and then. A Unix program started from a Windows
// one is started as every other child: it shows whether what the tests start
// runs without address randomization (ADDR_NO_RANDOMIZE in its personality).
TEST(UnderWine, ProgramsStartWithoutAddressRandomization) {
  if (!RunsUnderWine()) GTEST_SKIP() << "not under Wine";
  // Wine neither waits for a Unix program nor hands on its output or status:
  // it leaves its answer in a file of the folder it starts in, this one's.
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  RunAndWait("Z:\\bin\\sh",
             {"-c", "cat /proc/self/personality >part && mv part answer"});
  fs::current_path(before);
  const std::string answer = dir.Child("answer");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(PathOf(answer)); }, 60000));
  const std::string personality = ReadFileBytes(answer);
  ASSERT_EQ(personality.size(), 9u) << personality;
  EXPECT_NE(std::stoul(personality, nullptr, 16) & 0x0040000, 0u)
      << personality;
}

}  // namespace
}  // namespace quelmo
