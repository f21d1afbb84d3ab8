// Doubles of the platform behind one lock, for runs that call them from
// several threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_api.h"

namespace quelmo {

// The doubles keep state without locks: a run that starts programs from
// threads of its own (a walk's sheet runs, a fast sheet's decoders) reaches
// them through these, one call at a time. A scripted encoder writes its
// files inside StartProcess, under the same lock.
inline std::recursive_mutex double_turns;
// Declares a local guard, so the turn lasts to the end of the enclosing scope, after a returned
// value has been built. The mutex is recursive because a call may come back on the same thread: an
// encoder's action run inside StartProcess can write through LockedFiles, which would deadlock on
// a plain mutex.
#define QUELMO_IN_TURN std::lock_guard<std::recursive_mutex> turn(double_turns)

// Owns the wrapped folder and gives each file operation a turn of its own. The held pointer must
// not be null, as no method checks it.
class LockedHeldFolder : public HeldFolder {
 public:
  explicit LockedHeldFolder(std::unique_ptr<HeldFolder> held)
      : held_(std::move(held)) {}
  ~LockedHeldFolder() override {
    QUELMO_IN_TURN;
    // Releases the folder while the turn is still held. Left to the member's own destruction, it
    // would go after this body ends, when the guard has already let go of the lock.
    held_.reset();
  }
  // Takes no turn, like start_folder(): a guard would end on return, before the caller reads
  // through the reference.
  const std::string& path() const override { return held_->path(); }
  StartFolder start_folder() const override { return held_->start_folder(); }
  bool WriteNewFile(const std::string& n, const std::string& b) override {
    QUELMO_IN_TURN;
    return held_->WriteNewFile(n, b);
  }
  bool ReadWholeFile(const std::string& n, size_t m, std::string* b) override {
    QUELMO_IN_TURN;
    return held_->ReadWholeFile(n, m, b);
  }
  bool FileSize(const std::string& n, uint64_t* size) override {
    QUELMO_IN_TURN;
    return held_->FileSize(n, size);
  }
  bool RenameOut(const std::string& n, const std::string& outer) override {
    QUELMO_IN_TURN;
    return held_->RenameOut(n, outer);
  }
  bool RemoveFile(const std::string& n) override {
    QUELMO_IN_TURN;
    return held_->RemoveFile(n);
  }
  bool KeepReadersOf(const std::string& n, const std::string& s) override {
    QUELMO_IN_TURN;
    return held_->KeepReadersOf(n, s);
  }

 private:
  std::unique_ptr<HeldFolder> held_;
};

// Each override takes a turn and then names the base class in its call; without
// FileSystemWrapper:: it would call itself without end. A method added to the wrapper needs an
// override here as well, or it is reached without the lock.
class LockedFiles : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // The turn covers this one call. Between its answer and a WriteNewFile() that relies on it,
  // another thread may have its turn and make the file.
  Presence FileExists(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::FileExists(p);
  }
  Presence FolderExists(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::FolderExists(p);
  }
  FolderEntries ListFolder(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::ListFolder(p);
  }
  bool GetFolderId(const std::string& p, FolderId* id) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::GetFolderId(p, id);
  }
  Presence LookAt(const std::string& p, PathFacts* facts) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::LookAt(p, facts);
  }
  bool AppendLine(const std::string& p, const std::string& line) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::AppendLine(p, line);
  }
  bool WriteNewFile(const std::string& p, const std::string& bytes) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::WriteNewFile(p, bytes);
  }
  bool ReadWholeFile(const std::string& p, size_t max_bytes,
                     std::string* bytes) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::ReadWholeFile(p, max_bytes, bytes);
  }
  std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) override {
    QUELMO_IN_TURN;
    std::unique_ptr<HeldFolder> held =
        FileSystemWrapper::HoldNewFolder(prefix, own_names, error);
    // A failed hold stays null, so the caller can test for it; wrapped, it would look like a
    // folder and be dereferenced at its first use.
    if (held == nullptr) return nullptr;
    // The folder is used after this turn has ended, so its later calls need a wrapper that takes
    // turns for them.
    return std::make_unique<LockedHeldFolder>(std::move(held));
  }
  bool FileSize(const std::string& p, uint64_t* size) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::FileSize(p, size);
  }
  bool ModifiedTime(const std::string& p, int64_t* time) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::ModifiedTime(p, time);
  }
  bool RenameReplacing(const std::string& a, const std::string& b) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::RenameReplacing(a, b);
  }
  bool RemoveFile(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::RemoveFile(p);
  }
  bool FullPath(const std::string& p, std::string* full) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::FullPath(p, full);
  }
  bool RemoveFolder(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::RemoveFolder(p);
  }
  bool MakeFolder(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::MakeFolder(p);
  }
  bool MakeOwnFolder(const std::string& p) override {
    QUELMO_IN_TURN;
    return FileSystemWrapper::MakeOwnFolder(p);
  }
};

class LockedProcesses : public ProcessApiWrapper {
 public:
  using ProcessApiWrapper::ProcessApiWrapper;
  bool MakePipe(PlatformHandle* r, PlatformHandle* w, uint32_t* e) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::MakePipe(r, w, e);
  }
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::StartProcess(request, started, error);
  }
  bool ReadPipe(PlatformHandle h, char* b, uint32_t n, uint32_t* c) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::ReadPipe(h, b, n, c);
  }
  bool Close(PlatformHandle h) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::Close(h);
  }
  bool ExitCode(PlatformHandle h, uint32_t* code) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::ExitCode(h, code);
  }
  // The lock is held for the whole wait, so the wrapped double has to answer without waiting for
  // another thread that needs a turn. A real wait of 500 ms would hold up the other locked doubles
  // for as long.
  WaitOutcome WaitForProcess(PlatformHandle h, int64_t ms) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::WaitForProcess(h, ms);
  }
  bool KillProcessById(uint32_t pid, uint32_t code) override {
    QUELMO_IN_TURN;
    return ProcessApiWrapper::KillProcessById(pid, code);
  }
};

// Shares the lock of the process calls because the clock can be part of the process double:
// FakeRun takes its clock from processes.clock.
class LockedClock : public ClockWrapper {
 public:
  using ClockWrapper::ClockWrapper;
  int64_t NowMicros() override {
    QUELMO_IN_TURN;
    return ClockWrapper::NowMicros();
  }
  double SecondsSinceMidnight() override {
    QUELMO_IN_TURN;
    return ClockWrapper::SecondsSinceMidnight();
  }
};

}  // namespace quelmo
