// The POSIX registry: a store kept in one SQLite database file that answers
// the requests of the Windows registry with its return codes.
//
// Every request opens the file, works in one transaction and closes it
// again, so several processes can share the store: a write is one
// committed transaction, and a request waits a bounded time for a lock
// (a read, as the program's run makes them, not at all: see LockWait).
// Where the file lies and what is made of one that is missing or unusable
// is told in sqlite_session.h.
//
// Names compare without regard to letter case and are kept as first
// written; keys and values are listed in the order of their case-folded
// names, as Wine's registry lists them. HKEY_CLASSES_ROOT is the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. HKEY_CURRENT_USER is kept in the
// user's own file, every other root in the machine's. No remote computer
// can be reached.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/registry_key_folding.h"
#include "platform/sqlite_session.h"
#include "platform/text_codec.h"

// Each request on a key resolves its handle to a row id, an access mask and a store file, opens a
// session on that file, begins a read or write transaction and confirms that the row still exists
// before it uses it. Keys are rows linked by parent id, so a path becomes an id by one lookup per
// level, and values are rows tied to a key id. A handle is only an entry in this process's memory
// and holds no lock or connection, so its key can vanish while it is open. Changes are kept only
// by the requests that get as far as Commit.
extern char** environ;

namespace quelmo {
namespace {

// Both limits count UTF-16 units without a terminator and are inclusive: a key name of 255 units
// passes, one of 256 is refused.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr uint32_t kDeleteAccess = 0x00010000;
// What the predefined roots carry. It contains each right tested below, so those tests do not
// refuse a root.
constexpr uint32_t kAllAccess = 0x000F003F;

// Must run inside the request's transaction, before the id is used: a handle outlives its row when
// another handle or process deletes the key. Anything but a row counts as absent.
bool KeyThere(SqliteSession& session, int64_t id) {
  SqliteStatement query(session.db(), "SELECT 1 FROM key WHERE id = ?");
  return query.Bind(1, id).Step() == SQLITE_ROW;
}

// Follows a path of key names from a key. Empty levels ("a\\\\b", a
// trailing "\\") are passed over; a leading "\\" is a bad path name.
long Walk(SqliteSession& session, int64_t start, const std::string& path,
          bool create, int64_t* result, bool* created) {
  if (!path.empty() && path[0] == '\\') return kRegBadPathname;
  std::vector<std::string> names;
  size_t begin = 0;
  // For a path of "a", two backslashes and "b", begin goes 0, 2, 3, 5: "a" is taken at 0, nothing
  // at 2, where end equals begin, and "b" at 3. An empty path yields no names, so the result is
  // the start key itself.
  while (begin <= path.size()) {
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) names.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  // Lengths are checked for the whole path before the first lookup or insert, so an overlong name
  // deep in the path gives kRegInvalidParameter even when an earlier level is missing, and nothing
  // has been inserted by then.
  for (const std::string& name : names) {
    if (Utf16Length(name) > kMaxKeyNameUnits) return kRegInvalidParameter;
  }
  int64_t id = start;
  // Ends up describing the last level alone: true when "b" of "a\b" was inserted, false when it
  // was found or when the path has no names.
  bool made = false;
  for (const std::string& name : names) {
    // The folded form is what lookups and ordering use; the name as given is stored beside it only
    // to be reported back.
    std::string folded = FoldKeyName(name);
    SqliteStatement find(session.db(),
                         "SELECT id FROM key WHERE parent = ? AND fold = ?");
    int step = find.Bind(1, id).Bind(2, folded).Step();
    if (step == SQLITE_ROW) {
      id = find.Int(0);
      made = false;
      continue;
    }
    // SQLITE_DONE means the level is missing; any other result is a failed read and must not lead
    // to an insert.
    if (step != SQLITE_DONE) return kRegIoFailed;
    if (!create) return kRegFileNotFound;
    SqliteStatement insert(
        session.db(), "INSERT INTO key(parent, name, fold) VALUES (?, ?, ?)");
    step = insert.Bind(1, id).Bind(2, name).Bind(3, folded).Step();
    if (step != SQLITE_DONE) return WriteError(step);
    // The row just inserted becomes the parent of the next level, so its id has to be read before
    // another insert on this connection replaces it.
    id = sqlite3_last_insert_rowid(session.db());
    made = true;
  }
  *result = id;
  // OpenKey and DeleteKey pass null here. Neither output is written on an error return.
  if (created) *created = made;
  return kRegSuccess;
}

bool IsTextKind(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Generic rights become the key rights they stand for.
uint32_t KeyRights(uint32_t access) {
  // Only the low 16 bits pass straight through; the generic bits are translated and then dropped.
  // GENERIC_READ, for example, becomes 0x19, which is query (0x01), enumerate (0x08) and notify
  // (0x10).
  uint32_t rights = access & 0x0000FFFF;
  if (access & 0x80000000u) rights |= 0x19;  // GENERIC_READ
  if (access & 0x40000000u) rights |= 0x06;  // GENERIC_WRITE
  if (access & 0x20000000u) rights |= 0x19;  // GENERIC_EXECUTE
  // The mask 0x12000000 joins two bits, 0x10000000 and 0x02000000, and either one is enough to
  // grant the six key rights.
  if (access & 0x12000000u) rights |= 0x3F;  // GENERIC_ALL, MAXIMUM_ALLOWED
  // DELETE lies above the low 16 bits and is carried over separately because DeleteKey tests it.
  // The other standard rights are dropped, as no request here looks at them.
  return rights | (access & kDeleteAccess);
}

// ---- Environment references ----

const char* FindVariable(const std::string& name) {
  // An empty name comes from "%%"; null makes the caller keep both signs.
  if (name.empty() || name.find('=') != std::string::npos) return nullptr;
  // The exact spelling is tried first, since a POSIX environment can hold two variables whose
  // names differ only in case.
  if (const char* value = getenv(name.c_str())) return value;
  // Windows names are not case-sensitive.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = strchr(*entry, '=');
    // Lengths must agree first: comparing only the first four letters would let PATH match an
    // entry for PATHEXT.
    if (equals == nullptr ||
        static_cast<size_t>(equals - *entry) != name.size())
      continue;
    // The pointer leads into the environment itself, so the caller copies the text at once.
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
      // The value is appended and not scanned again, so a "%" inside it starts no new reference.
      out += value;
    } else {
      out.append(text, at, close - at + 1);
    }
    // The closing "%" is used up even when the name is unknown, so it cannot open the next
    // reference. In "%NO%VAR%" with NO unknown, "%NO%" is copied, then "VAR", and the last "%" has
    // no partner, so the text stays whole even if VAR is set.
    at = close + 1;
  }
  return out;
}

// ---- The requests ----

struct OpenedKey {
  // A row id in the store named by the file field. The user's and the machine's stores number
  // their rows separately, so an id means nothing without its file.
  int64_t id = 0;
  uint32_t access = 0;
  // Set only for the roots. An empty path on a root gives back the root itself, and a root cannot
  // be deleted.
  bool predefined = false;
  StoreFile file = StoreFile::kMachine;
};

class SqliteRegistryApi : public RegistryApi {
 public:
  explicit SqliteRegistryApi(LockWait wait) : wait_(wait) {}

  long ConnectRegistry(const std::string& machine, RegKey root,
                       RegKey* result) override {
    OpenedKey key;
    // The root is checked before the machine name, so a bad root answers kRegInvalidHandle even
    // when a remote computer is named.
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
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    int64_t id = 0;
    if (long rc = Walk(session, from.id, sub_key, false, &id, nullptr)) {
      return rc;
    }
    *result = Add(id, access, from.file);
    return kRegSuccess;
  }

  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeyQueryValue)) return kRegAccessDenied;
    if (data != nullptr && size == nullptr) return kRegInvalidParameter;
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    SqliteStatement query(
        session.db(),
        "SELECT type, data FROM value WHERE key = ? AND fold = ?");
    int step = query.Bind(1, from.id).Bind(2, FoldKeyName(name)).Step();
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
    // Roots are not in the table, so closing one succeeds and changes nothing.
    if (Predefined(key, &found)) return kRegSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    // The erase count is 0 for an unknown or already closed handle. The store is not consulted, so
    // a handle whose key was deleted still closes.
    return open_.erase(key) ? kRegSuccess : kRegInvalidHandle;
  }

  uint32_t ExpandVariables(const std::string& src, char* dst,
                           uint32_t size) override {
    std::string text = ExpandReferences(src);
    uint32_t total = static_cast<uint32_t>(text.size() + 1);
    // A buffer that is too small receives nothing at all, not a cut text. The caller learns of it
    // by comparing the result, in UTF-8 bytes with the NUL, to its size: "val" needs 4.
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
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginWrite(true)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    int64_t id = 0;
    bool created = false;
    if (long rc = Walk(session, from.id, sub_key, true, &id, &created)) {
      return rc;
    }
    if (long rc = session.Commit()) return rc;
    *result = Add(id, access, from.file);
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
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginWrite(true)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    SqliteStatement upsert(
        session.db(),
        "INSERT INTO value(key, name, fold, type, data) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(key, fold) DO UPDATE "
        "SET type = excluded.type, data = excluded.data");
    int step = upsert.Bind(1, from.id)
                   .Bind(2, name)
                   .Bind(3, FoldKeyName(name))
                   .Bind(4, static_cast<int64_t>(type))
                   .BindBlob(5, data, size)
                   .Step();
    if (step != SQLITE_DONE) return WriteError(step);
    return session.Commit();
  }

  long DeleteKey(RegKey parent, const std::string& sub_key) override {
    OpenedKey from;
    if (long rc = Find(parent, &from)) return rc;
    SqliteSession session(from.file, wait_);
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
    SqliteStatement children(session.db(),
                             "SELECT 1 FROM key WHERE parent = ?");
    int step = children.Bind(1, id).Step();
    if (step == SQLITE_ROW) return kRegAccessDenied;
    if (step != SQLITE_DONE) return kRegIoFailed;
    SqliteStatement values(session.db(), "DELETE FROM value WHERE key = ?");
    if ((step = values.Bind(1, id).Step()) != SQLITE_DONE) {
      return WriteError(step);
    }
    SqliteStatement self(session.db(), "DELETE FROM key WHERE id = ?");
    if ((step = self.Bind(1, id).Step()) != SQLITE_DONE) {
      return WriteError(step);
    }
    return session.Commit();
  }

  long DeleteValue(RegKey key, const std::string& name) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & kKeySetValue)) return kRegAccessDenied;
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginWrite(false)) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    SqliteStatement erase(session.db(),
                          "DELETE FROM value WHERE key = ? AND fold = ?");
    int step = erase.Bind(1, from.id).Bind(2, FoldKeyName(name)).Step();
    if (step != SQLITE_DONE) return WriteError(step);
    if (sqlite3_changes(session.db()) == 0) return kRegFileNotFound;
    return session.Commit();
  }

  long QueryInfoKey(RegKey key, RegKeyInfo* info) override {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    RegKeyInfo answer;
    SqliteStatement keys(session.db(), "SELECT name FROM key WHERE parent = ?");
    keys.Bind(1, from.id);
    int step;
    while ((step = keys.Step()) == SQLITE_ROW) {
      ++answer.sub_keys;
      answer.max_sub_key_len =
          std::max(answer.max_sub_key_len,
                   static_cast<uint32_t>(Utf16Length(keys.Text(0))));
    }
    if (step != SQLITE_DONE) return kRegIoFailed;
    SqliteStatement values(
        session.db(), "SELECT name, length(data) FROM value WHERE key = ?");
    values.Bind(1, from.id);
    while ((step = values.Step()) == SQLITE_ROW) {
      ++answer.values;
      answer.max_value_name_len =
          std::max(answer.max_value_name_len,
                   static_cast<uint32_t>(Utf16Length(values.Text(0))));
      answer.max_value_len =
          std::max(answer.max_value_len, static_cast<uint32_t>(values.Int(1)));
    }
    if (step != SQLITE_DONE) return kRegIoFailed;
    *info = answer;
    return kRegSuccess;
  }

  long EnumValue(RegKey key, uint32_t index, std::string* name,
                 uint32_t* name_size) override {
    // The buffer size is passed by value and the same variable then takes the name's length, so a
    // caller that loops must set it again before each call.
    return ListedName(key, kKeyQueryValue,
                      "SELECT name FROM value WHERE key = ? "
                      "ORDER BY fold LIMIT 1 OFFSET ?",
                      index, *name_size, name, name_size);
  }

  long EnumKey(RegKey key, uint32_t index, std::string* name,
               uint32_t size) override {
    // The request has no way to report the length, so it is discarded.
    uint32_t units = 0;
    return ListedName(key, kKeyEnumerateSubKeys,
                      "SELECT name FROM key WHERE parent = ? "
                      "ORDER BY fold LIMIT 1 OFFSET ?",
                      index, size, name, &units);
  }

 private:
  static bool Predefined(RegKey key, OpenedKey* found) {
    int64_t id = 0;
    if (key == RootKey(kHkeyClassesRoot))
      id = kClassesId;
    else if (key == RootKey(kHkeyCurrentUser))
      id = kCurrentUserId;
    else if (key == RootKey(kHkeyLocalMachine))
      id = kLocalMachineId;
    else if (key == RootKey(kHkeyUsers))
      id = kUsersId;
    else if (key == RootKey(kHkeyCurrentConfig))
      id = kCurrentConfigId;
    else
      return false;
    // Written only for a root; on false the caller's structure keeps its contents. Roots compare
    // in sign-extended form, so 0x80000001 is 0xFFFFFFFF80000001 here.
    found->id = id;
    found->access = kAllAccess;
    found->predefined = true;
    found->file = id == kCurrentUserId ? StoreFile::kUser : StoreFile::kMachine;
    return true;
  }

  // The name a listing query (of the values or of the sub-keys of a key,
  // in the order of the folded names) finds at an index, and its length in
  // UTF-16 units, when it fits a buffer of `room` units with a terminator.
  // The key's handle must hold the right the listing needs.
  long ListedName(RegKey key, uint32_t right, const char* sql, uint32_t index,
                  uint32_t room, std::string* name, uint32_t* units) {
    OpenedKey from;
    if (long rc = Find(key, &from)) return rc;
    if (!(from.access & right)) return kRegAccessDenied;
    SqliteSession session(from.file, wait_);
    if (long rc = session.BeginRead()) return rc;
    if (!KeyThere(session, from.id)) return kRegKeyDeleted;
    SqliteStatement query(session.db(), sql);
    int step =
        query.Bind(1, from.id).Bind(2, static_cast<int64_t>(index)).Step();
    if (step == SQLITE_DONE) return kRegNoMoreItems;
    if (step != SQLITE_ROW) return kRegIoFailed;
    std::string found = query.Text(0);
    uint32_t length = static_cast<uint32_t>(Utf16Length(found));
    if (length >= room) return kRegMoreData;
    *name = found;
    *units = length;
    return kRegSuccess;
  }

  long Find(RegKey key, OpenedKey* found) {
    // Roots are answered without the lock. Other entries are copied out under it, so the request
    // keeps valid data even if another thread closes the handle meanwhile.
    if (Predefined(key, found)) return kRegSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(key);
    if (it == open_.end()) return kRegInvalidHandle;
    *found = it->second;
    return kRegSuccess;
  }

  RegKey Add(int64_t id, uint32_t access, StoreFile file) {
    std::lock_guard<std::mutex> lock(mutex_);
    RegKey handle = next_handle_;
    // Numbers run 0x1000, 0x1004 and so on and are not given out again after a close, so a stale
    // handle is found invalid instead of naming another key.
    next_handle_ += 4;
    OpenedKey key;
    key.id = id;
    // Generic rights are translated once, here, so that the requests can test single bits.
    key.access = KeyRights(access);
    key.file = file;
    open_[handle] = key;
    return handle;
  }

  const LockWait wait_;
  std::mutex mutex_;
  std::map<RegKey, OpenedKey> open_;
  RegKey next_handle_ = 0x1000;
};

}  // namespace

RegistryApi* PlatformRegistryApi(LockWait wait) {
  static SqliteRegistryApi bounded(LockWait::kBounded);
  static SqliteRegistryApi at_once(LockWait::kNone);
  return wait == LockWait::kNone ? &at_once : &bounded;
}

}  // namespace quelmo
