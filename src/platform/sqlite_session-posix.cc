// Where the POSIX store lies, how it is opened, and the schema of a new one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/registry_api.h"
#include "platform/registry_store.h"
#include "platform/sqlite_session.h"

namespace quelmo {
namespace {

// It must equal the decimal application_id that kSchema writes (1364346183), as kSchemaVersion
// must equal its user_version; otherwise Layout would call a store made here foreign.
constexpr int kApplicationId = 0x51524547;  // "QREG"
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;

// The explicit ids match the constants in sqlite_session.h, and AUTOINCREMENT numbers later keys
// from 7, above kLastFixedId. UNIQUE(parent, fold) keeps two spellings of one name from becoming
// siblings.
const char kSchema[] = R"sql(
CREATE TABLE key(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE value(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT INTO key(id, parent, name, fold) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
  (3, 0, 'HKEY_USERS', 'hkey_users'),
  (4, 0, 'HKEY_CURRENT_CONFIG', 'hkey_current_config'),
  (5, 1, 'SOFTWARE', 'software'),
  (6, 5, 'Classes', 'classes');
PRAGMA application_id = 1364346183;
PRAGMA user_version = 1;
)sql";

constexpr char kMachineStore[] = "/etc/quelmo/registry.db";

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string StorePath(StoreFile file) {
  const char* named = getenv("QUELMO_REGISTRY");
  if (IsSet(named)) return named;
  if (file == StoreFile::kMachine) {
    const char* machine = getenv("QUELMO_MACHINE_REGISTRY");
    return IsSet(machine) ? machine : kMachineStore;
  }
  const char* config = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, so "conf" with HOME=/home/u gives
  // /home/u/.config/quelmo/registry.db.
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/quelmo/registry.db";
  }
  const char* home = getenv("HOME");
  if (IsSet(home)) return std::string(home) + "/.config/quelmo/registry.db";
  return std::string();
}

bool IsMachineStore(StoreFile file) {
  return file == StoreFile::kMachine && !IsSet(getenv("QUELMO_REGISTRY"));
}

RootStore StoreOfRoot(int32_t class_key) {
  StoreFile file =
      class_key == kHkeyCurrentUser ? StoreFile::kUser : StoreFile::kMachine;
  return {StorePath(file), IsMachineStore(file)};
}

bool RunsAsRoot() { return geteuid() == 0; }

namespace {

// Makes the folders above a file, as mkdir -p does: for this user alone,
// or, for the machine's store, readable by everyone.
void MakeParentFolders(const std::string& path, bool shared) {
  // The search starts at 1 to skip the leading slash: /etc/quelmo/registry.db yields /etc, then
  // /etc/quelmo, and never the file itself.
  for (size_t cut = path.find('/', 1); cut != std::string::npos;
       cut = path.find('/', cut + 1)) {
    std::string folder = path.substr(0, cut);
    // Folders that exist keep their mode, because mkdir fails on them. Other failures are passed
    // over here too and show when the file is opened.
    if (mkdir(folder.c_str(), shared ? 0755 : 0700) == 0 && shared) {
      chmod(folder.c_str(), 0755);  // whatever the umask
    }
  }
}

}  // namespace

long WriteError(int sqlite_code) {
  switch (sqlite_code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return kRegCorrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kRegBusy;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return kRegAccessDenied;
    default:
      return kRegIoFailed;
  }
}

SqliteSession::~SqliteSession() {
  if (db_ == nullptr) return;
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

long SqliteSession::BeginRead() {
  std::string path = StorePath(file_);
  if (!path.empty() && OpenFile(path, SQLITE_OPEN_READWRITE) == SQLITE_OK) {
    if (wait_ == LockWait::kNone) sqlite3_busy_timeout(db_, 0);
    int status = Exec("BEGIN");
    if (status == SQLITE_OK) {
      in_transaction_ = true;
      int layout = Layout(&status);
      if (layout == kOurs) return kRegSuccess;
      if (status == SQLITE_BUSY || status == SQLITE_LOCKED) return kRegBusy;
    }
    Close();
  }
  return OpenEmpty();
}

long SqliteSession::BeginWrite(bool create) {
  std::string path = StorePath(file_);
  if (path.empty()) return kRegAccessDenied;
  bool shared = IsMachineStore(file_);
  struct stat info;
  // Only a file known to be missing is answered from the empty registry; after any other stat
  // failure the open decides the error code.
  if (!create && stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return OpenEmpty();
  }
  if (create) MakeParentFolders(path, shared);
  int status = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (status != SQLITE_OK) return WriteError(status);
  // IMMEDIATE takes the write lock before Layout looks. Of two processes that meet a blank file,
  // the second waits and then finds the finished schema instead of creating it again.
  status = Exec("BEGIN IMMEDIATE");
  if (status != SQLITE_OK) return WriteError(status);
  in_transaction_ = true;
  int layout = Layout(&status);
  if (layout == kOurs) return kRegSuccess;
  if (layout == kBlank) {
    status = Exec(kSchema);
    if (status != SQLITE_OK) return WriteError(status);
    // Every user reads the machine's store, whatever the umask.
    if (shared) chmod(path.c_str(), 0644);
    return kRegSuccess;
  }
  // A foreign file leaves status at SQLITE_OK and is refused as corrupt; an unreadable one reports
  // its own error.
  return status != SQLITE_OK ? WriteError(status) : kRegCorrupt;
}

long SqliteSession::Commit() {
  int status = Exec("COMMIT");
  // in_transaction_ stays true after a failed commit, so the destructor still rolls back.
  if (status != SQLITE_OK) return WriteError(status);
  in_transaction_ = false;
  return kRegSuccess;
}

int SqliteSession::OpenFile(const std::string& path, int flags) {
  int status = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (status != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be released.
    Close();
    return status;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);
  return SQLITE_OK;
}

// Runs the same schema in memory, so the fixed keys are found as in a real file. No transaction is
// opened, and whatever is written vanishes with the connection.
long SqliteSession::OpenEmpty() {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK ||
      Exec(kSchema) != SQLITE_OK) {
    Close();
    return kRegIoFailed;
  }
  return kRegSuccess;
}

void SqliteSession::Close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
  in_transaction_ = false;
}

int SqliteSession::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int SqliteSession::Layout(int* status) {
  int64_t id = Pragma("PRAGMA application_id", status);
  if (*status != SQLITE_OK) return kUnreadable;
  int64_t version = Pragma("PRAGMA user_version", status);
  if (*status != SQLITE_OK) return kUnreadable;
  if (id == kApplicationId && version == kSchemaVersion) return kOurs;
  int64_t tables = Pragma("SELECT count(*) FROM sqlite_master", status);
  if (*status != SQLITE_OK) return kUnreadable;
  // Another program's database often has both numbers at 0, so only one without any tables counts
  // as blank and may receive the schema.
  return id == 0 && version == 0 && tables == 0 ? kBlank : kForeign;
}

// Gives the first column of the first row. A query without a row sets status to SQLITE_DONE, which
// callers treat as a failure, so the 0 returned then must not be used.
int64_t SqliteSession::Pragma(const char* sql, int* status) {
  SqliteStatement query(db_, sql);
  int step = query.Step();
  *status = step == SQLITE_ROW ? SQLITE_OK : step;
  return step == SQLITE_ROW ? query.Int(0) : 0;
}

}  // namespace quelmo
