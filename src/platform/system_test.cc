// What the platform tells a running program about itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/platform_parts.h"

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

}  // namespace
}  // namespace quelmo
