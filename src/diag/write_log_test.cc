/*
 * Checks how log lines are stamped, escaped and placed, and that concurrent writers keep them
 * whole. Most tests put a fake file system and a fake system behind an Env, call WriteLog or
 * StartRunLog, then read back the lines, the calls made or the text sent to standard error. The
 * expected stamps rest on the fake clock's starting time, 21/12/2026 09:30:15. The last test uses
 * the real platform and a temporary folder, since it is about threads appending to one actual
 * file.
 */
#include "diag/write_log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_file_system.h"
#include "fake_system_api.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

// The three numbers decide, not the time text: one second past midnight already brings the time
// back, and so does noon, where just the hour is not zero.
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
  // Moving the clock between two calls shows that each line asks for the time anew; at midnight
  // the stamp shrinks to the date.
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
  // The NUL case gives its length, 5, because a plain literal would end at the NUL. The UTF-8 case
  // guards the unsigned comparison in the escaping: where char is signed, bytes from 0x80 up would
  // otherwise count as below 0x20.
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
    // New fakes for each case, so the file's whole content is the one line under test.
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

TEST(UserLogFolder, FollowsTheStateFoldersOfEachPlatform) {
  struct Case {
    bool windows;
    std::string xdg_state_home, home, local_app_data, folder;
  };
  // The platform is an argument here, so both sets of rules are tested on every host. An empty or
  // relative HOME gives no folder, and Windows ignores the two POSIX variables.
  const std::vector<Case> cases = {
      {false, "/x/state", "/home/u", "", "/x/state/quelmo"},
      {false, "", "/home/u", "", "/home/u/.local/state/quelmo"},
      // A relative XDG_STATE_HOME is passed over, as the XDG rules say.
      {false, "state", "/home/u", "", "/home/u/.local/state/quelmo"},
      {false, "", "", "C:\\Users\\u\\AppData\\Local", ""},
      {false, "", "relative", "", ""},
      {true, "/x/state", "/home/u", "C:\\Users\\u\\AppData\\Local",
       "C:\\Users\\u\\AppData\\Local\\quelmo"},
      {true, "/x/state", "/home/u", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        UserLogFolder(c.windows, c.xdg_state_home, c.home, c.local_app_data),
        c.folder)
        << c.windows << " " << c.xdg_state_home << " " << c.home << " "
        << c.local_app_data;
  }
}

// env_ holds plain pointers to the two fakes beside it, so a test may change files_ or system_ at
// any time before a call. Just the parent of the user's log folder exists at the start;
// StartRunLog has to make the rest, on POSIX .local, state and quelmo in turn.
class StartRunLogTest : public ::testing::Test {
 protected:
  StartRunLogTest() {
    env_.files = &files_;
    env_.system = &system_;
    files_.AddFolder(base_);
    if (kWindows) {
      system_.environment["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local";
      files_.AddFolder("C:\\Users\\u\\AppData\\Local");
    } else {
      system_.environment["HOME"] = "/home/u";
      files_.AddFolder("/home/u");
    }
  }
  std::string UserFolder() const {
    return kWindows ? "C:\\Users\\u\\AppData\\Local\\quelmo"
                    : "/home/u/.local/state/quelmo";
  }

  FakeFileSystem files_{kPathSeparator};
  FakeSystemApi system_;
  Env env_;
  const std::string base_ =
      kWindows ? "C:\\Program Files\\quelmo" : "/usr/lib/quelmo";
};

// A base folder that can be written keeps the log, exactly as ever: one
// append, nothing else tried or said.
TEST_F(StartRunLogTest, KeepsTheBaseFolderWhenItCanBeWritten) {
  // With a terminal present, the silence checked below comes from the base folder being writable.
  system_.error_is_terminal = true;
  EXPECT_EQ(StartRunLog(env_, base_, "first"), base_);
  EXPECT_EQ(files_.Lines(LogFilePath(base_)),
            std::vector<std::string>{"21/12/2026 09:30:15 - first"});
  EXPECT_EQ(files_.calls,
            std::vector<std::string>{"appendline " + LogFilePath(base_)});
  EXPECT_EQ(system_.error, "");
}

TEST_F(StartRunLogTest, GoesToTheUsersFolderWhenTheBaseCannotBeWritten) {
  files_.failing_appends.insert(LogFilePath(base_));
  std::string folder = StartRunLog(env_, base_, "first");
  EXPECT_EQ(folder, UserFolder());
  EXPECT_TRUE(files_.HasFolder(UserFolder()));
  EXPECT_EQ(files_.Lines(LogFilePath(UserFolder())),
            std::vector<std::string>{"21/12/2026 09:30:15 - first"});
  // WriteLog makes no choice of its own: later lines reach the user's folder because the caller
  // passes on what StartRunLog returned.
  WriteLog(env_, folder, "second");
  EXPECT_EQ(files_.Lines(LogFilePath(UserFolder())).size(), 2u);
  // Not at a terminal: nothing said, nothing remembered.
  EXPECT_EQ(system_.error, "");
  EXPECT_FALSE(
      files_.HasFile(UserFolder() + kPathSeparator + kLogPlaceToldName));
}

TEST_F(StartRunLogTest, AtATerminalTheFirstSuchRunSaysWhere) {
  files_.failing_appends.insert(LogFilePath(base_));
  system_.error_is_terminal = true;
  StartRunLog(env_, base_, "first");
  EXPECT_EQ(system_.error, "quelmo: " + base_ +
                               " cannot be written; the run log is " +
                               LogFilePath(UserFolder()) + "\n");
  system_.error.clear();
  // The first run left the marker file behind, so creating it again fails and the message is
  // skipped, while the line itself is still appended.
  StartRunLog(env_, base_, "again");
  EXPECT_EQ(system_.error, "");
  EXPECT_EQ(files_.Lines(LogFilePath(UserFolder())).size(), 2u);
}

TEST_F(StartRunLogTest, WithoutAFolderOfTheUsersTheLineIsLost) {
  files_.failing_appends.insert(LogFilePath(base_));
  system_.environment.clear();
  system_.error_is_terminal = true;
  EXPECT_EQ(StartRunLog(env_, base_, "first"), base_);
  // Now a folder is known but cannot be made. StartRunLog returns it before it comes to the
  // terminal message, so nothing announces a log that does not exist.
  files_.failing_folders.insert(UserFolder());
  system_.environment = {{"HOME", "/home/u"},
                         {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
  EXPECT_EQ(StartRunLog(env_, base_, "first"), UserFolder());
  EXPECT_FALSE(files_.HasFile(LogFilePath(UserFolder())));
  EXPECT_EQ(system_.error, "");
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
      // Each writer repeats its own letter 200 times after its number, so writer 2 logs "2 ccc..."
      // and a foreign byte in a line stands out. w is captured by value because the loop goes on
      // changing it.
      std::string body(200, static_cast<char>('a' + w));
      for (int i = 0; i < kLines; ++i)
        WriteLog(env, dir.str(), std::to_string(w) + " " + body);
    });
  }
  // All writers must be done before the file is read, and before env and dir, which they use by
  // reference, go away.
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
    // One digit, a blank and 200 letters make 202. Stopping here on a mismatch also keeps the
    // indexing below within the message.
    ASSERT_EQ(message.size(), 202u) << line;
    char mark = static_cast<char>('a' + (message[0] - '0'));
    EXPECT_EQ(message.substr(2), std::string(200, mark));
    ++lines;
    start = stop + end.size();
  }
  // 4 writers with 300 lines each give 1200. WriteLog reports no failure, so a lost line shows up
  // just in this count.
  EXPECT_EQ(lines, kWriters * kLines);
}

}  // namespace
}  // namespace quelmo
