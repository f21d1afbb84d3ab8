// The POSIX store's own duties: where its file lies, what it makes of a
// file it cannot use, and what several processes see of one another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform_parts.h"
#include "registry/c_registry.h"
#include "registry_test_support.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

constexpr RegKey kCurrentUser = RootKey(kHkeyCurrentUser);
const char kSection[] = "Software\\Store";

// Each test gets a new fixture, hence a new folder and store path. The tests steer the store
// through environment variables, which belong to the whole process, so SetUp saves the four it
// depends on before changing any and TearDown puts them back.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"QUELMO_REGISTRY", "QUELMO_MACHINE_REGISTRY",
                             "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = getenv(name);
      // The optional keeps an unset variable apart from a set one, so that TearDown removes it
      // instead of setting it to something.
      saved_.emplace_back(
          name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    UseStore(folder_.Child("registry.db"));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      SetEnvironment(name, value ? value->c_str() : nullptr);
    }
  }

  // Only names the file and does not create it. Tests call this midway too, and expect the next
  // request to go to the new path.
  void UseStore(const std::string& path) {
    path_ = path;
    SetEnvironment("QUELMO_REGISTRY", path.c_str());
  }

  // Builds a fresh object for one value under HKCU\Software\Store; the type matters for a later
  // SetValue. Tests that need another root or section change it on the returned object.
  cRegistry At(const std::string& name, int32_t type = kRegSz) {
    cRegistry registry(env_);
    registry.SetClassKey(kHkeyCurrentUser);
    registry.SetSectionKey(kSection);
    registry.SetValueKey(name);
    registry.SetValueType(type);
    return registry;
  }

  RegistryApi* api_ = PlatformRegistryApi();
  Env env_{nullptr, nullptr, PlatformRegistryApi(),
           PlatformSystemApi(0, nullptr)};
  TempDir folder_;
  std::string path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StoreTest, ReadingNeverCreatesTheFile) {
  // Two folder levels are missing as well, so the later check on "not" also catches a read that
  // creates folders only.
  UseStore(folder_.Child("not/yet/registry.db"));
  cRegistry registry = At("v");
  registry.SetDefault("default");
  EXPECT_EQ(registry.Value(), RegValue("default"));
  EXPECT_FALSE(registry.KeyExists());
  std::vector<std::string> names;
  int32_t count = 0;
  EXPECT_TRUE(registry.EnumerateSections(names, count));
  EXPECT_THROW(registry.DeleteValue(), RegistryError);
  EXPECT_THROW(registry.DeleteKey(), RegistryError);
  // The roots are there in an empty registry too.
  cRegistry root = At("");
  root.SetSectionKey("");
  EXPECT_TRUE(root.KeyExists());
  EXPECT_FALSE(fs::exists(folder_.Child("not")));

  // The same object that found nothing before must now create the folders, the file and the key.
  registry.SetValue("written");
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(registry.Value(), RegValue("written"));
}

TEST_F(StoreTest, FileThatIsNoStoreReadsEmptyAndRefusesWrites) {
  // Not a database at all, and a database of someone else's.
  std::string junk = folder_.Write("junk.db", std::string(4096, 'j'));
  std::string foreign = folder_.Child("foreign.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  // This file is valid SQLite and even has a table called key, but with a single column x, so it
  // opens without trouble and has to be turned down for its content.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE key(x); INSERT INTO key VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const std::string& path : {junk, foreign}) {
    SCOPED_TRACE(path);
    UseStore(path);
    // Taken before any request, to show at the end that neither the reads nor the refused writes
    // changed a byte.
    std::string before = ReadFileBytes(path);
    cRegistry registry = At("v");
    EXPECT_EQ(registry.Value(), RegValue());
    EXPECT_FALSE(registry.KeyExists());
    RegKey key = 0;
    // The same refusal is checked on two levels: the API answers with a code, while the class
    // above turns it into a RegistryError.
    EXPECT_EQ(api_->CreateKey(kCurrentUser, kSection, 0, kKeyWriteAccess, &key,
                              nullptr),
              kRegCorrupt);
    try {
      registry.SetValue("x");
      // Reached only when SetValue returns normally. The try block is used rather than
      // EXPECT_THROW because the error's number is checked as well.
      ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& error) {
      EXPECT_EQ(error.number(), kErrRegistry);
    }
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

TEST_F(StoreTest, FileThatCannotBeMadeRefusesWrites) {
  std::string file = folder_.Write("plain-file");
  // A plain file stands where a folder is needed. Unlike missing permissions, this stops the
  // creation even when the tests run as root.
  UseStore(file + "/registry.db");
  RegKey key = 0;
  EXPECT_EQ(api_->CreateKey(kCurrentUser, kSection, 0, kKeyWriteAccess, &key,
                            nullptr),
            kRegAccessDenied);
  EXPECT_EQ(At("v").Value(), RegValue());
}

TEST_F(StoreTest, DefaultLocationFollowsTheConfigFolders) {
  // SetUp has set this variable, and it would win over the config folders tested here.
  SetEnvironment("QUELMO_REGISTRY", nullptr);
  SetEnvironment("XDG_CONFIG_HOME", folder_.Child("xdg").c_str());
  At("v").SetValue("one");
  EXPECT_TRUE(fs::exists(folder_.Child("xdg/quelmo/registry.db")));

  SetEnvironment("XDG_CONFIG_HOME", nullptr);
  SetEnvironment("HOME", folder_.Child("home").c_str());
  EXPECT_EQ(At("v").Value(), RegValue());  // another file
  At("v").SetValue("two");
  EXPECT_TRUE(fs::exists(folder_.Child("home/.config/quelmo/registry.db")));
  EXPECT_EQ(At("v").Value(), RegValue("two"));
}

// HKLM (and the roots below it) is the machine's file, HKCU the user's
// own; QUELMO_REGISTRY puts both into one.
TEST_F(StoreTest, MachineRootsAndTheUsersRootLieInFilesOfTheirOwn) {
  SetEnvironment("QUELMO_REGISTRY", nullptr);
  SetEnvironment("XDG_CONFIG_HOME", nullptr);
  SetEnvironment("HOME", folder_.Child("home").c_str());
  std::string machine = folder_.Child("etc/quelmo/registry.db");
  SetEnvironment("QUELMO_MACHINE_REGISTRY", machine.c_str());
  std::string user = folder_.Child("home/.config/quelmo/registry.db");

  // At starts from HKCU, so the root is changed afterwards; the section and value name stay the
  // same, and only the root separates the two values written below.
  cRegistry local_machine = At("v");
  local_machine.SetClassKey(kHkeyLocalMachine);
  local_machine.SetValue("machine");
  EXPECT_TRUE(fs::exists(machine));
  EXPECT_FALSE(fs::exists(user));
  At("v").SetValue("user");
  EXPECT_TRUE(fs::exists(user));
  EXPECT_EQ(local_machine.Value(), RegValue("machine"));
  EXPECT_EQ(At("v").Value(), RegValue("user"));
  // HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes, in the machine's file.
  cRegistry classes = At("c");
  classes.SetClassKey(kHkeyClassesRoot);
  classes.SetValue("class");
  cRegistry below = At("c");
  below.SetClassKey(kHkeyLocalMachine);
  // The full path is SOFTWARE\Classes\Software\Store, the place where the write to Software\Store
  // under HKEY_CLASSES_ROOT must have landed.
  below.SetSectionKey(std::string("SOFTWARE\\Classes\\") + kSection);
  EXPECT_EQ(below.Value(), RegValue("class"));

  // A file of a user's own that holds an HKLM key (as one written before
  // the machine's store) is not read for HKLM.
  SetEnvironment("QUELMO_REGISTRY", user.c_str());
  // With the variable naming the user's file, this HKLM write goes there. Once the variable is
  // gone, the read must give "machine" from the machine's file again.
  local_machine.SetValue("only in the user's file");
  SetEnvironment("QUELMO_REGISTRY", nullptr);
  EXPECT_EQ(local_machine.Value(), RegValue("machine"));

  // The one file of QUELMO_REGISTRY holds both.
  UseStore(folder_.Child("one.db"));
  local_machine.SetValue("m");
  At("v").SetValue("u");
  // Both values must still be found without the machine variable, which shows that "m" did not go
  // to the machine's file.
  SetEnvironment("QUELMO_MACHINE_REGISTRY", nullptr);
  EXPECT_EQ(local_machine.Value(), RegValue("m"));
  EXPECT_EQ(At("v").Value(), RegValue("u"));
}

// Every user reads the machine's store, whatever the umask of the one who
// made it: the file is 0644, its folders 0755.
TEST_F(StoreTest, MachineStoreIsMadeReadableByEveryone) {
  SetEnvironment("QUELMO_REGISTRY", nullptr);
  std::string machine = folder_.Child("etc/quelmo/registry.db");
  SetEnvironment("QUELMO_MACHINE_REGISTRY", machine.c_str());
  // A umask of 077 would cut 0666 down to 0600 and 0777 down to 0700, so the expected modes come
  // about only if the store sets them itself. The umask is per process and is put back right after
  // the write.
  mode_t before = umask(077);
  cRegistry local_machine = At("v");
  local_machine.SetClassKey(kHkeyLocalMachine);
  local_machine.SetValue("machine");
  umask(before);
  struct stat info;
  ASSERT_EQ(stat(machine.c_str(), &info), 0);
  // The mask strips the file type bits, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(folder_.Child("etc/quelmo").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(StoreTest, WriteWaitsForALockHeldByAnother) {
  At("v").SetValue("before");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
  // An exclusive transaction on a second connection keeps the store from writing. A store that
  // gave up at once would throw in SetValue instead of waiting out the 300 ms.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  cRegistry registry = At("v");
  EXPECT_NO_THROW(registry.SetValue("after"));
  // The thread still uses the connection until its COMMIT is done, so the join must come before
  // the close.
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(registry.Value(), RegValue("after"));
}

// The run's reads do not wait: while another holds the lock for as long as
// it likes, they answer kRegBusy at once (cRegistry: the default), and
// read the value once the lock is gone.
TEST_F(StoreTest, AReadThatMayNotWaitAnswersBusyWhileAnotherHoldsTheLock) {
  At("v").SetValue("stored");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  RegistryApi* at_once = PlatformRegistryApi(LockWait::kNone);
  RegKey key = 0;
  EXPECT_EQ(at_once->OpenKey(kCurrentUser, kSection, 0, kKeyQueryValue, &key),
            kRegBusy);
  Env env = env_;
  env.registry = at_once;
  cRegistry registry(env);
  registry.SetClassKey(kHkeyCurrentUser);
  registry.SetSectionKey(kSection);
  registry.SetValueKey("v");
  registry.SetValueType(kRegSz);
  registry.SetDefault("none");
  EXPECT_EQ(registry.Value(), RegValue("none"));
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_EQ(registry.Value(), RegValue("stored"));
}

// Two whole texts a writer puts in turn into one value; a reader must
// only ever see one of them.
const std::string kShortText(100, 'a');
const std::string kLongText(5000, 'b');

bool WholeText(const RegValue& value) {
  // The texts differ in both length and letter, so a mixture or a shortened text equals neither.
  return value == RegValue(kShortText) || value == RegValue(kLongText);
}

// Writes the shared value in turns and a counter of its own, count times.
void WriteInTurns(const Env& env, const std::string& own, int count) {
  for (int i = 0; i < count; ++i) {
    cRegistry registry(env);
    registry.SetClassKey(kHkeyCurrentUser);
    registry.SetSectionKey(kSection);
    // Set anew in each round, since the counter below switches the type to kRegDword.
    registry.SetValueType(kRegSz);
    registry.SetValueKey("shared");
    registry.SetValue(i % 2 ? kLongText : kShortText);
    registry.SetValueKey(own + std::to_string(i));
    registry.SetValueType(kRegDword);
    registry.SetValue(int32_t{i});
  }
}

TEST_F(StoreTest, TwoProcessesLoseNoWriteAndSeeNoTornValue) {
  constexpr int kWrites = 60;
  // Written before the fork, so that a whole text is there from the first read on.
  At("shared").SetValue(kShortText);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      WriteInTurns(env_, "child", kWrites);
    } catch (...) {
      status = 1;
    }
    // _exit ends the child on the spot. Returning from the test instead would run TearDown and the
    // TempDir destructor in the child and delete the folder while the parent still uses it; for
    // the same reason exceptions are caught above and reported through the status.
    _exit(status);
  }
  int torn = 0;
  for (int i = 0; i < kWrites; ++i) {
    // The opposite order to the child's: for i = 0 the parent writes the long text and the child
    // the short one, so the two keep replacing each other's value.
    At("shared").SetValue(i % 2 ? kShortText : kLongText);
    At("parent" + std::to_string(i), kRegDword).SetValue(int32_t{i});
    if (!WholeText(At("shared").Value())) ++torn;
  }
  int status = 0;
  // The child's counters are complete only once it has ended, so this wait has to come before they
  // are checked.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0);
  for (int i = 0; i < kWrites; ++i) {
    // Each counter has a name of its own that is written once, so a lost write shows up as a
    // missing value and cannot be hidden by a later one.
    EXPECT_EQ(At("child" + std::to_string(i)).Value(), RegValue(int32_t{i}));
    EXPECT_EQ(At("parent" + std::to_string(i)).Value(), RegValue(int32_t{i}));
  }
}

TEST_F(StoreTest, WriterKilledMidWayLeavesAWholeValue) {
  At("shared").SetValue(kShortText);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Far more rounds than can finish before the kill, so the child is stopped while still
    // writing.
    WriteInTurns(env_, "child", 1000000);
    _exit(0);
  }
  // Let it get well into its writes, then stop it wherever it is.
  for (int seen = 0; seen < 2000;) {
    // child5 is written in the sixth round, so seeing it proves that the child is at work. The
    // wait is bounded at 2000 pauses of 5 ms, about 10 seconds.
    if (At("child5", kRegDword).Value() == RegValue(int32_t{5})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++seen;
  }
  // SIGKILL cannot be caught, so the child gets no chance to finish or roll back a write.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting here makes sure the child is gone, and its file locks with it, before the store is
  // read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WholeText(At("shared").Value()));
  cRegistry registry = At("after");
  // A whole value is not enough: the store must also take new writes after the kill.
  EXPECT_NO_THROW(registry.SetValue("written"));
  EXPECT_EQ(registry.Value(), RegValue("written"));
}

}  // namespace
}  // namespace quelmo
