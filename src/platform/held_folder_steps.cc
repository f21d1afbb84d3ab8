#include "platform/held_folder_steps.h"

namespace quelmo {
namespace {

using Handle = FolderSteps::Handle;

// A name directly inside a folder: no separator, no stream, not "." or "..".
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// A folder of the user's own, or on a disk that keeps no owners.
bool Mine(const FolderSteps::Facts& facts) {
  return facts.folder && facts.owner != FolderOwner::kOther;
}

// Deletes the entries of these names inside the folder handle holds.
void DeleteOwnNames(FolderSteps& steps, Handle folder,
                    const std::vector<std::string>& own_names) {
  for (const std::string& own : own_names) {
    if (!IsPlainName(own)) continue;
    const Handle entry = steps.OpenToDelete(folder, own);
    if (entry == FolderSteps::kNone) continue;
    steps.Delete(entry);
    steps.Close(entry);
  }
}

// Deletes the empty folder named name inside parent while that name leads
// to the folder of this identity.
bool DeleteIfSame(FolderSteps& steps, Handle parent, const std::string& name,
                  const FolderId& id) {
  const Handle handle = steps.OpenToDelete(parent, name);
  if (handle == FolderSteps::kNone) return false;
  FolderSteps::Facts facts;
  const bool deleted = steps.FactsOf(handle, &facts) && facts.folder &&
                       facts.id == id && steps.Delete(handle);
  steps.Close(handle);
  return deleted;
}

}  // namespace

std::string WindowsParentToOpen(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return std::string(1, '.');
  std::string parent(path, 0, cut + 1);
  if (path[cut] == ':') parent.push_back('.');
  return parent;
}

std::string WindowsLastPiece(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

FolderOwner OwnerOf(const std::string& owner, const std::string& user,
                    const std::string& default_owner, bool owners_kept) {
  if (!owners_kept) return FolderOwner::kNotKept;
  if (!owner.empty() && (owner == user || owner == default_owner))
    return FolderOwner::kOwn;
  return FolderOwner::kOther;
}

std::optional<StepsHeldFolder> HoldFolderBySteps(
    FolderSteps& steps, const std::string& parent_path,
    const std::function<std::string()>& next_name, uint32_t* error) {
  if (error != nullptr) *error = 0;
  StepsHeldFolder held;
  held.parent = steps.OpenFolder(parent_path, error);
  if (held.parent == FolderSteps::kNone) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    held.name = next_name();
    if (!IsPlainName(held.name)) break;
    bool taken = false;
    held.folder = steps.MakeHeld(held.parent, held.name, &taken, error);
    if (held.folder == FolderSteps::kNone) {
      if (taken) {
        if (error != nullptr) *error = 0;
        continue;
      }
      break;
    }
    FolderSteps::Facts facts;
    if (steps.FactsOf(held.folder, &facts) && Mine(facts)) {
      held.id = facts.id;
      return held;
    }
    // Not taken as the run's own: it goes at once, while it is still the
    // folder made, and no other name is tried.
    const bool known = facts.folder;
    steps.Close(held.folder);
    if (known) DeleteIfSame(steps, held.parent, held.name, facts.id);
    break;
  }
  steps.Close(held.parent);
  return std::nullopt;
}

void EndFolderBySteps(FolderSteps& steps, const StepsHeldFolder& held,
                      const std::vector<std::string>& own_names) {
  DeleteOwnNames(steps, held.folder, own_names);
  // Its own handle lets nobody delete it, this process too: it is let go,
  // and opened afresh by its name, relative to the folder that holds it.
  steps.Close(held.folder);
  DeleteIfSame(steps, held.parent, held.name, held.id);
  steps.Close(held.parent);
}

bool ClearFolderBySteps(FolderSteps& steps, const std::string& parent_path,
                        const std::string& name,
                        const std::vector<std::string>& own_names) {
  if (!IsPlainName(name)) return false;
  const Handle parent = steps.OpenFolder(parent_path, nullptr);
  if (parent == FolderSteps::kNone) return false;
  // A live run holds its folder so that it cannot be opened to delete; one
  // that can be is nobody's, and stays so while it is open here.
  const Handle folder = steps.OpenToDelete(parent, name);
  bool cleared = false;
  if (folder != FolderSteps::kNone) {
    FolderSteps::Facts facts;
    if (steps.FactsOf(folder, &facts) && Mine(facts)) {
      DeleteOwnNames(steps, folder, own_names);
      cleared = steps.Delete(folder);
    }
    steps.Close(folder);
  }
  steps.Close(parent);
  return cleared;
}

}  // namespace quelmo
