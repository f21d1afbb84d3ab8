// The POSIX store's database file and the SQLite wrappers requests work
// through: a prepared statement, and one request's connection and
// transaction.
//
// Two files: the machine's (HKEY_LOCAL_MACHINE and every root but the
// user's), /etc/quelmo/registry.db or the file QUELMO_MACHINE_REGISTRY
// names, which every user reads and only root can write; and the user's
// own (HKEY_CURRENT_USER), $XDG_CONFIG_HOME/quelmo/registry.db, else
// $HOME/.config/quelmo/registry.db. QUELMO_REGISTRY names one file that
// holds both. Reading never creates a file; a file that is missing,
// unreadable or no store of ours reads as an empty registry, and writes to a
// file that is unusable are refused with a registry error code.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry_api.h"

namespace quelmo {

// Keys every store has (its schema makes them); none of them can be
// deleted. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int64_t kUsersId = 3;
constexpr int64_t kCurrentConfigId = 4;
constexpr int64_t kClassesId = 6;
constexpr int64_t kLastFixedId = 6;

// The registry error code a write answers for an SQLite result code.
long WriteError(int sqlite_code);

// The file a root's keys are kept in.
enum class StoreFile { kMachine, kUser };

// That file's path; empty when none is known.
std::string StorePath(StoreFile file);
// True for the machine's own file (not one QUELMO_REGISTRY names).
bool IsMachineStore(StoreFile file);

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) {
    status_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~SqliteStatement() { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, int64_t number) {
    if (status_ == SQLITE_OK) sqlite3_bind_int64(statement_, index, number);
    return *this;
  }
  SqliteStatement& Bind(int index, const std::string& text) {
    if (status_ == SQLITE_OK) {
      sqlite3_bind_text(statement_, index, text.data(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  SqliteStatement& BindBlob(int index, const uint8_t* data, uint32_t size) {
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
// A read waits for another's lock as wait says; a write a bounded time.
class SqliteSession {
 public:
  SqliteSession(StoreFile file, LockWait wait) : file_(file), wait_(wait) {}
  ~SqliteSession();
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  // The store as it is, in a read transaction, or an empty registry when
  // the file is missing, unreadable or no store of ours; kRegBusy when
  // another holds its lock (at once with LockWait::kNone).
  long BeginRead();
  // The store in a write transaction. When the file is missing it is made,
  // unless create is false: then the request is answered from an empty
  // registry (a deletion of something that cannot be there).
  long BeginWrite(bool create);
  long Commit();

  sqlite3* db() { return db_; }

 private:
  enum { kOurs, kBlank, kForeign, kUnreadable };

  int OpenFile(const std::string& path, int flags);
  long OpenEmpty();
  void Close();
  int Exec(const char* sql);
  // Whether the open file holds our store, nothing yet, or something else.
  int Layout(int* status);
  int64_t Pragma(const char* sql, int* status);

  StoreFile file_;
  LockWait wait_;
  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
};

}  // namespace quelmo
