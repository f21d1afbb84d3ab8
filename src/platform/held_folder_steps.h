// The run's own folder as the Windows build holds it, told as steps on open
// handles: every name is opened relative to a folder held open, never
// through a path, so that a folder renamed aside and a junction put in its
// place can redirect nothing. The steps are the system's (FolderSteps);
// which of them are taken, and when, is decided here, in plain code that a
// test drives with a fake that plays the swaps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quelmo {

// Who owns a folder, as far as the disk keeps it.
enum class FolderOwner {
  kOwn,      // this process's user, or the owner its token gives new files
  kOther,    // anyone else
  kNotKept,  // the disk keeps no owners this machine can name (FAT, exFAT,
             // a network share)
};

// The owner of a folder from its owner's SID (as text), the token's user,
// the owner the token gives what it makes (an administrator's may be
// BUILTIN\Administrators), and whether the disk keeps owners this machine
// can name at all.
FolderOwner OwnerOf(const std::string& owner, const std::string& user,
                    const std::string& default_owner, bool owners_kept);

class FolderSteps {
 public:
  // An open handle of the system, kNone for none.
  using Handle = uint64_t;
  static constexpr Handle kNone = 0;
  struct Facts {
    FolderId id;
    bool folder = false;  // a folder itself: no link, junction or file
    FolderOwner owner = FolderOwner::kOther;
  };
  virtual ~FolderSteps() = default;
  // Opens the folder a path leads to (links followed: the caller's path),
  // to open names relative to it. kNone, and *error the system's code.
  virtual Handle OpenFolder(const std::string& path, uint32_t* error) = 0;
  // Makes a folder named name inside the folder parent holds, in one step
  // that fails on a name already there (then *taken), and opens it so that
  // nobody may delete or rename it while the handle is open (held). kNone,
  // and *error the system's code, when it cannot be made.
  virtual Handle MakeHeld(Handle parent, const std::string& name, bool* taken,
                          uint32_t* error) = 0;
  // Opens the entry named name inside the folder folder holds, itself
  // (never what a link or junction leads to), to delete it; nobody else
  // may delete or rename it meanwhile. kNone when it is missing, or while
  // another holds it.
  virtual Handle OpenToDelete(Handle folder, const std::string& name) = 0;
  virtual bool FactsOf(Handle handle, Facts* facts) = 0;
  // Deletes the entry handle is open on, whatever its name is now, once
  // the handle is closed; false for a folder that is not empty.
  virtual bool Delete(Handle handle) = 0;
  virtual void Close(Handle handle) = 0;
};

// Of a Windows path, the folder its last piece lies in, as a path to open:
// "." for none, "C:." for a drive's current folder ("C:" alone would open
// the drive's device), "C:\\" for its root.
std::string WindowsParentToOpen(const std::string& path);
// Of a Windows path, its last piece.
std::string WindowsLastPiece(const std::string& path);

// A folder made and held through FolderSteps.
struct StepsHeldFolder {
  FolderSteps::Handle parent = FolderSteps::kNone;  // the folder holding it
  FolderSteps::Handle folder = FolderSteps::kNone;
  FolderId id;
  std::string name;  // its name in parent
};

// Makes a folder named by next_name() inside the folder parent_path leads
// to and holds it: a taken name is tried afresh (100 names at most), and
// nothing else is. A folder made that is not this user's (where the disk
// keeps owners) is not taken: it is deleted at once while its name still
// leads to it. Null, and *error the system's code (0 when it has none),
// when none is held.
std::optional<StepsHeldFolder> HoldFolderBySteps(
    FolderSteps& steps, const std::string& parent_path,
    const std::function<std::string()>& next_name, uint32_t* error);

// The end of a held folder: the entries of own_names inside it are deleted
// through its handle, it is let go, and it is deleted while its name in the
// folder that holds it still leads to it and it is empty.
void EndFolderBySteps(FolderSteps& steps, const StepsHeldFolder& held,
                      const std::vector<std::string>& own_names);

// Clears a folder named name inside the folder parent_path leads to that
// nobody holds: when it is a folder itself, of this user's (or on a disk
// that keeps no owners), the entries of own_names inside it are deleted
// through its handle, then the folder, when nothing else is left. True
// when it went.
bool ClearFolderBySteps(FolderSteps& steps, const std::string& parent_path,
                        const std::string& name,
                        const std::vector<std::string>& own_names);

}  // namespace quelmo
