// Where the POSIX registry store keeps a root's keys (sqlite_session.h
// tells the rule), for the words of the shell tool. POSIX only.
#pragma once

#include <cstdint>
#include <string>

namespace quelmo {

struct RootStore {
  std::string path;      // the file; empty when none is known
  bool machine = false;  // the machine's file, which only root writes
};

// The store of a root (kHkeyLocalMachine, ...).
RootStore StoreOfRoot(int32_t class_key);

// True when the process runs with root's rights (effective user 0).
bool RunsAsRoot();

}  // namespace quelmo
