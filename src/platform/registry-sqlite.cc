// The POSIX registry: a store kept in one SQLite database file that answers
// the requests of the Windows registry with its return codes.
//
// The file is named by QUELMO_REGISTRY, else it is
// $XDG_CONFIG_HOME/quelmo/registry.db, else $HOME/.config/quelmo/registry.db.
// Every request opens the file, works in one transaction and closes it
// again, so several processes can share the store: a write is one
// committed transaction, and a request waits a bounded time for a lock.
// Reading never creates the file; a file that is missing, unreadable or no
// store of ours reads as an empty registry, and writes to a file that is
// unusable are refused with a registry error code.
//
// Names compare without regard to letter case and are kept as first
// written; keys and values are listed in the order of their case-folded
// names, as Wine's registry lists them. HKEY_CLASSES_ROOT is the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. No remote computer can be reached.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"

extern char** environ;

namespace quelmo {
namespace {

constexpr int kApplicationId = 0x51524547;  // "QREG"
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr uint32_t kDeleteAccess = 0x00010000;
constexpr uint32_t kAllAccess = 0x000F003F;

// Keys every store has; none of them can be deleted.
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int64_t kUsersId = 3;
constexpr int64_t kCurrentConfigId = 4;
constexpr int64_t kClassesId = 6;
constexpr int64_t kLastFixedId = 6;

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

// ---- Text: case folding ----

// The lower-case letter of a capital in the Latin, Greek, Cyrillic and
// Armenian alphabets and the full-width Latin forms; others stay.
uint32_t LowerCase(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0xC0) return cp;
  if (cp <= 0xDE) return cp == 0xD7 ? cp : cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if ((cp >= 0x100 && cp <= 0x12F) || (cp >= 0x132 && cp <= 0x137) ||
      (cp >= 0x14A && cp <= 0x177) || (cp >= 0x1E00 && cp <= 0x1EFF) ||
      (cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF)) {
    return cp % 2 == 0 ? cp + 1 : cp;
  }
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
    return cp % 2 == 1 ? cp + 1 : cp;
  }
  if (cp == 0x386) return 0x3AC;
  if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
  if (cp == 0x38C) return 0x3CC;
  if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x531 && cp <= 0x556) return cp + 0x30;
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 0x20;
  return cp;
}

// The form names are compared and ordered by.
std::string Fold(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    size_t start = at;
    uint32_t cp = NextCodePoint(name, &at);
    if (at - start == 1 && cp >= 0x80) {
      folded.push_back(name[start]);  // a stray byte stays as it is
    } else {
      AppendCodePoint(LowerCase(cp), &folded);
    }
  }
  return folded;
}

// ---- The database file ----

std::string StorePath() {
  const char* named = getenv("QUELMO_REGISTRY");
  if (named != nullptr && *named != '\0') return named;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/quelmo/registry.db";
  }
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/quelmo/registry.db";
  }
  return std::string();
}

// Makes the folders above a file, as mkdir -p does.
void MakeParentFolders(const std::string& path) {
  for (size_t cut = path.find('/', 1); cut != std::string::npos;
       cut = path.find('/', cut + 1)) {
    mkdir(path.substr(0, cut).c_str(), 0700);
  }
}

long WriteError(int sqlite_code) {
  switch (sqlite_code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return kRegCorrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return kRegAccessDenied;
    default:
      return kRegIoFailed;
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    status_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t number) {
    if (status_ == SQLITE_OK) sqlite3_bind_int64(statement_, index, number);
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    if (status_ == SQLITE_OK) {
      sqlite3_bind_text(statement_, index, text.data(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& BindBlob(int index, const uint8_t* data, uint32_t size) {
    // A pointer that is not null keeps an empty blob from becoming NULL.
    static const uint8_t kNothing = 0;
    if (status_ == SQLITE_OK) {
      sqlite3_bind_blob(statement_, index, size ? data : &kNothing,
                        static_cast<int>(size), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (status_ != SQLITE_OK) return status_;
    return sqlite3_step(statement_);
  }
  int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) {
    const char* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(
                                        statement_, column)))
                : std::string();
  }
  std::vector<uint8_t> Blob(int column) {
    const uint8_t* data =
        static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return data ? std::vector<uint8_t>(data, data + size)
                : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int status_ = SQLITE_OK;
};

// One request's connection and transaction; rolled back unless committed.
class Session {
 public:
  ~Session() {
    if (db_ == nullptr) return;
    if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  // The store as it is, in a read transaction, or an empty registry when
  // the file is missing, unreadable or no store of ours.
  long BeginRead() {
    std::string path = StorePath();
    if (!path.empty() && OpenFile(path, SQLITE_OPEN_READWRITE) == SQLITE_OK) {
      int status = Exec("BEGIN");
      if (status == SQLITE_OK) {
        in_transaction_ = true;
        int layout = Layout(&status);
        if (layout == kOurs) return kRegSuccess;
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED) {
          return kRegIoFailed;
        }
      }
      Close();
    }
    return OpenEmpty();
  }

  // The store in a write transaction. When the file is missing it is made,
  // unless create is false: then the request is answered from an empty
  // registry (a deletion of something that cannot be there).
  long BeginWrite(bool create) {
    std::string path = StorePath();
    if (path.empty()) return kRegAccessDenied;
    struct stat info;
    if (!create && stat(path.c_str(), &info) != 0 && errno == ENOENT) {
      return OpenEmpty();
    }
    if (create) MakeParentFolders(path);
    int status =
        OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (status != SQLITE_OK) return WriteError(status);
    status = Exec("BEGIN IMMEDIATE");
    if (status != SQLITE_OK) return WriteError(status);
    in_transaction_ = true;
    int layout = Layout(&status);
    if (layout == kOurs) return kRegSuccess;
    if (layout == kBlank) {
      status = Exec(kSchema);
      return status == SQLITE_OK ? kRegSuccess : WriteError(status);
    }
    return status != SQLITE_OK ? WriteError(status) : kRegCorrupt;
  }

  long Commit() {
    int status = Exec("COMMIT");
    if (status != SQLITE_OK) return WriteError(status);
    in_transaction_ = false;
    return kRegSuccess;
  }

  sqlite3* db() { return db_; }

 private:
  enum { kOurs, kBlank, kForeign, kUnreadable };

  int OpenFile(const std::string& path, int flags) {
    int status = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (status != SQLITE_OK) {
      Close();
      return status;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 0);
    return SQLITE_OK;
  }

  long OpenEmpty() {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        Exec(kSchema) != SQLITE_OK) {
      Close();
      return kRegIoFailed;
    }
    return kRegSuccess;
  }

  void Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    in_transaction_ = false;
  }

  int Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  }

  // Whether the open file holds our store, nothing yet, or something else.
  int Layout(int* status) {
    int64_t id = Pragma("PRAGMA application_id", status);
    if (*status != SQLITE_OK) return kUnreadable;
    int64_t version = Pragma("PRAGMA user_version", status);
    if (*status != SQLITE_OK) return kUnreadable;
    if (id == kApplicationId && version == kSchemaVersion) return kOurs;
    int64_t tables = Pragma("SELECT count(*) FROM sqlite_master", status);
    if (*status != SQLITE_OK) return kUnreadable;
    return id == 0 && version == 0 && tables == 0 ? kBlank : kForeign;
  }

  int64_t Pragma(const char* sql, int* status) {
    Statement query(db_, sql);
    int step = query.Step();
    *status = step == SQLITE_ROW ? SQLITE_OK : step;
    return step == SQLITE_ROW ? query.Int(0) : 0;
  }

  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
};

bool KeyThere(Session& session, int64_t id) {
  Statement query(session.db(), "SELECT 1 FROM key WHERE id = ?");
  return query.Bind(1, id).Step() == SQLITE_ROW;
}

// Follows a path of key names from a key. Empty levels ("a\\\\b", a
// trailing "\\") are passed over; a leading "\\" is a bad path name.
long Walk(Session& session, int64_t start, const std::string& path,
          bool create, int64_t* result, bool* created) {
  if (!path.empty() && path[0] == '\\') return kRegBadPathname;
  std::vector<std::string> names;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) names.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  for (const std::string& name : names) {
    if (Utf16Length(name) > kMaxKeyNameUnits) return kRegInvalidParameter;
  }
  int64_t id = start;
  bool made = false;
  for (const std::string& name : names) {
    std::string folded = Fold(name);
    Statement find(session.db(),
                   "SELECT id FROM key WHERE parent = ? AND fold = ?");
    int step = find.Bind(1, id).Bind(2, folded).Step();
    if (step == SQLITE_ROW) {
      id = find.Int(0);
      made = false;
      continue;
    }
    if (step != SQLITE_DONE) return kRegIoFailed;
    if (!create) return kRegFileNotFound;
    Statement insert(session.db(),
                     "INSERT INTO key(parent, name, fold) VALUES (?, ?, ?)");
    step = insert.Bind(1, id).Bind(2, name).Bind(3, folded).Step();
    if (step != SQLITE_DONE) return WriteError(step);
    id = sqlite3_last_insert_rowid(session.db());
    made = true;
  }
  *result = id;
  if (created) *created = made;
  return kRegSuccess;
}

// A name listed at an index, in the order of the folded names.
long NameAt(Session& session, const char* sql, int64_t key, uint32_t index,
            std::string* name) {
  Statement query(session.db(), sql);
  int step = query.Bind(1, key).Bind(2, static_cast<int64_t>(index)).Step();
  if (step == SQLITE_DONE) return kRegNoMoreItems;
  if (step != SQLITE_ROW) return kRegIoFailed;
  *name = query.Text(0);
  return kRegSuccess;
}

bool IsTextKind(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Generic rights become the key rights they stand for.
uint32_t KeyRights(uint32_t access) {
  uint32_t rights = access & 0x0000FFFF;
  if (access & 0x80000000u) rights |= 0x19;   // GENERIC_READ
  if (access & 0x40000000u) rights |= 0x06;   // GENERIC_WRITE
  if (access & 0x20000000u) rights |= 0x19;   // GENERIC_EXECUTE
  if (access & 0x12000000u) rights |= 0x3F;   // GENERIC_ALL, MAXIMUM_ALLOWED
  return rights | (access & kDeleteAccess);
}

// ---- Environment references ----

const char* FindVariable(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return nullptr;
  if (const char* value = getenv(name.c_str())) return value;
  // Windows names are not case-sensitive.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = strchr(*entry, '=');
    if (equals == nullptr || static_cast<size_t>(equals - *entry) != name.size())
      continue;
    if (strncasecmp(*entry, name.c_str(), name.size()) == 0) return equals + 1;
  }
  return nullptr;
}

// A name between two "%" is replaced by its variable's value; an unknown
// name is kept with both "%", and a "%" without a partner stays as it is.
std::string ExpandReferences(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out.push_back(text[at++]);
      continue;
    }
    size_t close = text.find('%', at + 1);
    if (close == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    const char* value = FindVariable(text.substr(at + 1, close - at - 1));
    if (value != nullptr) {
      out += value;
    } else {
      out.append(text, at, close - at + 1);
    }
    at = close + 1;
  }
  return out;
}

// ---- The requests ----

struct OpenedKey {
  int64_t id = 0;
  uint32_t access = 0;
  bool predefined = false;
};

class SqliteRegistryApi : public RegistryApi {
 public:
  long ConnectRegistry(const std::string& machine, RegKey root,
                       RegKey* result) override {
    OpenedKey key;
    if (!Predefined(root, &key)) return kRegInvalidHandle;
    if (!machine.empty()) return kRegBadNetPath;
    *result = root;
    return kRegSuccess;
  }

  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t,
               uint32_t access, RegKey* result) override {
    OpenedKey from;
    if (long rc = Find(parent, &from)) return rc;
    if (sub_key.empty() && from.predefined) {
      *result = parent;
      return kRegSuccess;
    }
    Session session;
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    int64_t id = 0;
    if (long rc = Walk(session, from.id, sub_key, false, &id, nullptr)) {
      return rc;
    }
    *result = Add(id, access);
    return kRegSuccess;
  }

  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeyQueryValue)) return kRegAccessDenied;
    if (data != nullptr && size == nullptr) return kRegInvalidParameter;
    Session session;
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    Statement query(session.db(),
                    "SELECT type, data FROM value WHERE key = ? AND fold = ?");
    int step = query.Bind(1, from.id).Bind(2, Fold(name)).Step();
    if (step == SQLITE_DONE) return kRegFileNotFound;
    if (step != SQLITE_ROW) return kRegIoFailed;
    uint32_t kind = static_cast<uint32_t>(query.Int(0));
    std::vector<uint8_t> stored = query.Blob(1);
    uint32_t count = static_cast<uint32_t>(stored.size());
    if (type) *type = kind;
    if (data != nullptr) {
      if (count > *size) {
        *size = count;
        return kRegMoreData;
      }
      if (count) memcpy(data, stored.data(), count);
      // As Windows does: a text without its terminator gets one when the
      // buffer has room; the size reported stays that of the stored data.
      if (IsTextKind(kind) && count > 0 && count < *size &&
          stored[count - 1] != 0) {
        data[count] = 0;
      }
    }
    if (size) *size = count;
    return kRegSuccess;
  }

  long CloseKey(RegKey key) override {
    OpenedKey found;
    if (Predefined(key, &found)) return kRegSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.erase(key) ? kRegSuccess : kRegInvalidHandle;
  }

  uint32_t ExpandEnvironmentStrings(const std::string& src, char* dst,
                                    uint32_t size) override {
    std::string text = ExpandReferences(src);
    uint32_t total = static_cast<uint32_t>(text.size() + 1);
    if (dst != nullptr && size >= total) memcpy(dst, text.c_str(), total);
    return total;
  }

  long CreateKey(RegKey parent, const std::string& sub_key, uint32_t,
                 uint32_t access, RegKey* result,
                 uint32_t* disposition) override {
    OpenedKey from;
    if (long rc = Find(parent, &from)) return rc;
    if (sub_key.empty() && from.predefined) {
      *result = parent;
      if (disposition) *disposition = kRegOpenedExistingKey;
      return kRegSuccess;
    }
    Session session;
    if (long rc = session.BeginWrite(true)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    int64_t id = 0;
    bool created = false;
    if (long rc = Walk(session, from.id, sub_key, true, &id, &created)) {
      return rc;
    }
    if (long rc = session.Commit()) return rc;
    *result = Add(id, access);
    if (disposition) {
      *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
    }
    return kRegSuccess;
  }

  long SetValue(RegKey key, const std::string& name, uint32_t type,
                const uint8_t* data, uint32_t size) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeySetValue)) return kRegAccessDenied;
    if (Utf16Length(name) > kMaxValueNameUnits) return kRegInvalidParameter;
    if (data == nullptr && size > 0) return kRegNoAccess;
    Session session;
    if (long rc = session.BeginWrite(true)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    Statement upsert(session.db(),
                     "INSERT INTO value(key, name, fold, type, data) "
                     "VALUES (?, ?, ?, ?, ?) ON CONFLICT(key, fold) DO UPDATE "
                     "SET type = excluded.type, data = excluded.data");
    int step = upsert.Bind(1, from.id)
                   .Bind(2, name)
                   .Bind(3, Fold(name))
                   .Bind(4, static_cast<int64_t>(type))
                   .BindBlob(5, data, size)
                   .Step();
    if (step != SQLITE_DONE) return WriteError(step);
    return session.Commit();
  }

  long DeleteKey(RegKey parent, const std::string& sub_key) override {
    OpenedKey from;
    if (long rc = Find(parent, &from)) return rc;
    Session session;
    if (long rc = session.BeginWrite(false)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    int64_t id = from.id;
    if (sub_key.empty()) {
      if (from.predefined || !(from.access & kDeleteAccess)) {
        return kRegAccessDenied;
      }
    } else if (long rc = Walk(session, from.id, sub_key, false, &id, nullptr)) {
      return rc;
    }
    if (id <= kLastFixedId) return kRegAccessDenied;
    Statement children(session.db(), "SELECT 1 FROM key WHERE parent = ?");
    int step = children.Bind(1, id).Step();
    if (step == SQLITE_ROW) return kRegAccessDenied;
    if (step != SQLITE_DONE) return kRegIoFailed;
    Statement values(session.db(), "DELETE FROM value WHERE key = ?");
    if ((step = values.Bind(1, id).Step()) != SQLITE_DONE) {
      return WriteError(step);
    }
    Statement self(session.db(), "DELETE FROM key WHERE id = ?");
    if ((step = self.Bind(1, id).Step()) != SQLITE_DONE) {
      return WriteError(step);
    }
    return session.Commit();
  }

  long DeleteValue(RegKey key, const std::string& name) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeySetValue)) return kRegAccessDenied;
    Session session;
    if (long rc = session.BeginWrite(false)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    Statement erase(session.db(),
                    "DELETE FROM value WHERE key = ? AND fold = ?");
    int step = erase.Bind(1, from.id).Bind(2, Fold(name)).Step();
    if (step != SQLITE_DONE) return WriteError(step);
    if (sqlite3_changes(session.db()) == 0) return kRegFileNotFound;
    return session.Commit();
  }

  long QueryInfoKey(RegKey key, RegKeyInfo* info) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    Session session;
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    RegKeyInfo answer;
    Statement keys(session.db(), "SELECT name FROM key WHERE parent = ?");
    keys.Bind(1, from.id);
    int step;
    while ((step = keys.Step()) == SQLITE_ROW) {
      ++answer.sub_keys;
      answer.max_sub_key_len =
          std::max(answer.max_sub_key_len,
                   static_cast<uint32_t>(Utf16Length(keys.Text(0))));
    }
    if (step != SQLITE_DONE) return kRegIoFailed;
    Statement values(session.db(),
                     "SELECT name, length(data) FROM value WHERE key = ?");
    values.Bind(1, from.id);
    while ((step = values.Step()) == SQLITE_ROW) {
      ++answer.values;
      answer.max_value_name_len =
          std::max(answer.max_value_name_len,
                   static_cast<uint32_t>(Utf16Length(values.Text(0))));
      answer.max_value_len = std::max(answer.max_value_len,
                                      static_cast<uint32_t>(values.Int(1)));
    }
    if (step != SQLITE_DONE) return kRegIoFailed;
    *info = answer;
    return kRegSuccess;
  }

  long EnumValue(RegKey key, uint32_t index, std::string* name,
                 uint32_t* name_size) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeyQueryValue)) return kRegAccessDenied;
    Session session;
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    std::string found;
    if (long rc = NameAt(session,
                         "SELECT name FROM value WHERE key = ? "
                         "ORDER BY fold LIMIT 1 OFFSET ?",
                         from.id, index, &found)) {
      return rc;
    }
    uint32_t units = static_cast<uint32_t>(Utf16Length(found));
    if (units >= *name_size) return kRegMoreData;
    *name = found;
    *name_size = units;
    return kRegSuccess;
  }

  long EnumKey(RegKey key, uint32_t index, std::string* name,
               uint32_t size) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeyEnumerateSubKeys)) return kRegAccessDenied;
    Session session;
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    std::string found;
    if (long rc = NameAt(session,
                         "SELECT name FROM key WHERE parent = ? "
                         "ORDER BY fold LIMIT 1 OFFSET ?",
                         from.id, index, &found)) {
      return rc;
    }
    if (Utf16Length(found) >= size) return kRegMoreData;
    *name = found;
    return kRegSuccess;
  }

 private:
  static bool Predefined(RegKey key, OpenedKey* found) {
    int64_t id = 0;
    if (key == RootKey(kHkeyClassesRoot)) id = kClassesId;
    else if (key == RootKey(kHkeyCurrentUser)) id = kCurrentUserId;
    else if (key == RootKey(kHkeyLocalMachine)) id = kLocalMachineId;
    else if (key == RootKey(kHkeyUsers)) id = kUsersId;
    else if (key == RootKey(kHkeyCurrentConfig)) id = kCurrentConfigId;
    else return false;
    found->id = id;
    found->access = kAllAccess;
    found->predefined = true;
    return true;
  }

  long Find(RegKey key, OpenedKey* found) {
    if (Predefined(key, found)) return kRegSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(key);
    if (it == open_.end()) return kRegInvalidHandle;
    *found = it->second;
    return kRegSuccess;
  }

  RegKey Add(int64_t id, uint32_t access) {
    std::lock_guard<std::mutex> lock(mutex_);
    RegKey handle = next_handle_;
    next_handle_ += 4;
    OpenedKey key;
    key.id = id;
    key.access = KeyRights(access);
    open_[handle] = key;
    return handle;
  }

  std::mutex mutex_;
  std::map<RegKey, OpenedKey> open_;
  RegKey next_handle_ = 0x1000;
};

}  // namespace

RegistryApi* PlatformRegistryApi() {
  static SqliteRegistryApi api;
  return &api;
}

}  // namespace quelmo
