// Whole-file reads and writes on an open descriptor, for the POSIX file
// system and its held folder. Each closes the descriptor it is given.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace quelmo {

// Writes all of bytes; false when a write or the close fails.
inline bool WriteAllAndClose(int fd, const std::string& bytes) {
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<size_t>(written);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

// Reads to the end into *bytes; false on a read error or past max_bytes.
inline bool ReadAllAndClose(int fd, size_t max_bytes, std::string* bytes) {
  bytes->clear();
  bool ok = true;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    bytes->append(buffer, static_cast<size_t>(got));
    if (bytes->size() > max_bytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace quelmo
