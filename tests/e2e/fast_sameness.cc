/*
 * Strips a run's log down to the lines two runs must share, setting the method text aside to be
 * judged separately against the machine's core count.
 */
#include "fast_sameness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/platform_parts.h"

namespace quelmo {

std::string Corpus() {
  const char* value = getenv("QUELMO_TEST_CORPUS");
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::string> Common(const std::vector<std::string>& log,
                                std::vector<std::string>* methods) {
  std::vector<std::string> common;
  for (const std::string& line : log) {
    if (line.rfind("Commandline options: ", 0) == 0) continue;
    if (line.rfind("......Method: ", 0) == 0) {
      // The prefix is 14 characters, so "......Method: key frames" yields "key frames". Entries
      // are appended, so a caller reusing the vector clears it between runs.
      methods->push_back(line.substr(14));
      continue;
    }
    common.push_back(line);
  }
  return common;
}

void ExpectFastMethod(const CorpusMovie& movie, const std::string& expected,
                      const std::string& method) {
  const std::string single = "fast (seek per tile)";
  // A fallback reason, or a movie judged by likeness, must match exactly, with no decoder count.
  if (expected != single || movie.alike) {
    EXPECT_EQ(method, expected);
    return;
  }
  if (PlatformSystemApi(0, nullptr)->CoreCount() < 2) {
    EXPECT_EQ(method, single);
    std::printf("several decoders not tried: one core\n");
    return;
  }
  const std::string head = "fast (seek per tile, ";
  const std::string tail = " decoders)";
  ASSERT_TRUE(method.starts_with(head) && method.ends_with(tail)) << method;
  // "fast (seek per tile, 3 decoders)" leaves "3".
  const std::string count =
      method.substr(head.size(), method.size() - head.size() - tail.size());
  // Text without a leading number becomes 0 and fails here; the upper bound is what kFastOptions
  // asks for.
  EXPECT_GE(std::atoi(count.c_str()), 2) << method;
  EXPECT_LE(std::atoi(count.c_str()), 3) << method;
}

}  // namespace quelmo
