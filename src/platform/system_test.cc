// What the platform tells a running program about itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/platform_parts.h"

#ifndef _WIN32
#include <sched.h>
#endif

namespace quelmo {
namespace {

#ifndef _WIN32
// The locales without regional settings give one fixed form: C, POSIX and
// their UTF-8 variants (Debian's default is C.UTF-8).
TEST(PosixLocalTime, CLocalesGiveTheFixedForm) {
  const char* saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8"}) {
    setenv("LC_ALL", name, 1);
    LocalTime now = PlatformSystemApi(0, nullptr)->Now();
    EXPECT_TRUE(std::regex_match(now.date, std::regex(R"(\d{4}-\d\d-\d\d)")))
        << name << ": " << now.date;
    EXPECT_TRUE(std::regex_match(now.time, std::regex(R"(\d\d:\d\d:\d\d)")))
        << name << ": " << now.time;
  }
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}
#endif

// The processors the program may run on: at least one, and on POSIX only
// those its affinity leaves it.
TEST(SystemApi, CountsTheCoresTheProgramMayRunOn) {
  SystemApi& system = *PlatformSystemApi(0, nullptr);
  EXPECT_GE(system.CoreCount(), 1);
#ifndef _WIN32
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(system.CoreCount(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(system.CoreCount(), CPU_COUNT(&all));
#endif
}

}  // namespace
}  // namespace quelmo
