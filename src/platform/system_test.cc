// What the platform tells a running program about itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

#ifndef _WIN32
TEST(PosixLocalTime, CLocaleGivesTheFixedForm) {
  const char* saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  LocalTime now = PlatformSystemApi(0, nullptr)->Now();
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_TRUE(std::regex_match(now.date, std::regex(R"(\d{4}-\d\d-\d\d)")))
      << now.date;
  EXPECT_TRUE(std::regex_match(now.time, std::regex(R"(\d\d:\d\d:\d\d)")))
      << now.time;
}
#endif

}  // namespace
}  // namespace quelmo
