#include "diag/write_log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_file_system.h"
#include "fake_system_api.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

TEST(Timestamp, LeavesOutTheTimeAtExactlyMidnight) {
  EXPECT_EQ(Timestamp({"21/12/2026", "00:00:00", 0, 0, 0}), "21/12/2026");
  EXPECT_EQ(Timestamp({"21/12/2026", "00:00:01", 0, 0, 1}),
            "21/12/2026 00:00:01");
  EXPECT_EQ(Timestamp({"21/12/2026", "12:00:00", 12, 0, 0}),
            "21/12/2026 12:00:00");
}

TEST(WriteLog, AppendsOneStampedLineToTheLogInTheBaseFolder) {
  FakeFileSystem files(kPathSeparator);
  FakeSystemApi system;
  Env env;
  env.files = &files;
  env.system = &system;
  const std::string base = std::string("base") + kPathSeparator + "dir";
  WriteLog(env, base, "first");
  system.now = {"22/12/2026", "00:00:00", 0, 0, 0};
  WriteLog(env, base, "...Found movie");
  std::string log = base + kPathSeparator + "quelmo_replacement.log";
  EXPECT_EQ(files.Lines(log),
            (std::vector<std::string>{"21/12/2026 09:30:15 - first",
                                      "22/12/2026 - ...Found movie"}));
}

// A name may hold any control character; in the log each one is shown
// escaped, so that no name can start a line of its own. Everything else,
// backslashes and UTF-8 included, stays as it is.
TEST(WriteLog, ShowsControlCharactersEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C:\\Films\\n.avi", "C:\\Films\\n.avi"},
      {"caf\xC3\xA9 \xE7\x94\xB5\xE5\xBD\xB1 ~ \"'%",
       "caf\xC3\xA9 \xE7\x94\xB5\xE5\xBD\xB1 ~ \"'%"},
  };
  for (const auto& [message, shown] : cases) {
    FakeFileSystem files(kPathSeparator);
    FakeSystemApi system;
    Env env;
    env.files = &files;
    env.system = &system;
    WriteLog(env, "b", message);
    EXPECT_EQ(files.Content(LogFilePath("b")),
              "21/12/2026 09:30:15 - " + shown + "\n")
        << shown;
  }
}

TEST(WriteLog, ALineThatCannotBeWrittenIsLostQuietly) {
  FakeFileSystem files(kPathSeparator);
  FakeSystemApi system;
  Env env;
  env.files = &files;
  env.system = &system;
  files.failing_appends.insert(LogFilePath("b"));
  WriteLog(env, "b", "lost");
  EXPECT_FALSE(files.HasFile(LogFilePath("b")));
}

// Several writers sharing one log: every line arrives whole.
TEST(WriteLog, LinesOfWritersSharingTheLogNeverMix) {
  TempDir dir;
  Env env = PlatformEnv(0, nullptr);
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&env, &dir, w] {
      std::string body(200, static_cast<char>('a' + w));
      for (int i = 0; i < kLines; ++i)
        WriteLog(env, dir.str(), std::to_string(w) + " " + body);
    });
  }
  for (std::thread& writer : writers) writer.join();

  std::string content = ReadFileBytes(LogFilePath(dir.str()));
  const std::string end = kWindows ? "\r\n" : "\n";
  int lines = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t stop = content.find(end, start);
    ASSERT_NE(stop, std::string::npos);
    std::string line = content.substr(start, stop - start);
    size_t dash = line.find(" - ");
    ASSERT_NE(dash, std::string::npos) << line;
    std::string message = line.substr(dash + 3);
    ASSERT_EQ(message.size(), 202u) << line;
    char mark = static_cast<char>('a' + (message[0] - '0'));
    EXPECT_EQ(message.substr(2), std::string(200, mark));
    ++lines;
    start = stop + end.size();
  }
  EXPECT_EQ(lines, kWriters * kLines);
}

}  // namespace
}  // namespace quelmo
