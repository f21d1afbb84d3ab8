/*
 * Keeps files and folders in maps keyed by full path, with order_ holding both kinds in the order
 * they were added. Listings, ids and Below walk order_, so a path has to enter and leave it
 * together with its map entry. An operation that can be made to fail looks its path up in a
 * failure set before it changes anything. A held folder stores no contents: it joins names to its
 * path and calls back into the file system, which must outlive it.
 */
#include "fake_file_system.h"

#include <algorithm>

namespace quelmo {

// Gives an empty string both for a name without a separator and for one whose only separator comes
// first. That empty result ends the recursion in AddFolder and tells Make that there is no parent
// to look for. "D:\a\b" gives "D:\a", then "D:", then nothing, so a drive is kept as a folder of
// its own.
std::string FakeFileSystem::Parent(const std::string& path) const {
  size_t cut = path.rfind(separator_);
  if (cut == std::string::npos || cut == 0) return std::string();
  return path.substr(0, cut);
}

void FakeFileSystem::AddFolder(const std::string& path) {
  if (path.empty() || folders_.count(path)) return;
  // The folders above go in first, so order_ holds a parent before the folders made below it here.
  AddFolder(Parent(path));
  folders_.insert(path);
  order_.push_back(path);
}

void FakeFileSystem::AddFile(const std::string& path,
                             const std::string& content) {
  AddFolder(Parent(path));
  // Writing over a file keeps its old place in order_, and with it the id LookAt gives; its time
  // is renewed all the same.
  if (!files_.count(path)) order_.push_back(path);
  files_[path] = content;
  Touch(path);
}

// Takes out this one path and nothing below it, so a folder's contents would stay behind as
// orphans. RemoveFolder therefore checks that the folder is empty before it comes here. An unknown
// path changes nothing.
void FakeFileSystem::Remove(const std::string& path) {
  files_.erase(path);
  modified_.erase(path);
  folders_.erase(path);
  order_.erase(std::remove(order_.begin(), order_.end(), path), order_.end());
}

// A missing file and an empty one both give an empty string; HasFile tells them apart.
std::string FakeFileSystem::Content(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

std::vector<std::string> FakeFileSystem::Lines(const std::string& path) const {
  std::vector<std::string> lines;
  std::string content = Content(path);
  size_t start = 0;
  // The newline ends a line instead of parting two: "a\n\nb\n" gives "a", "" and "b", with no
  // empty line at the end. A last line without a newline still counts.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Presence FakeFileSystem::FileExists(const std::string& path) {
  calls.push_back("fileexists " + path);
  if (failing_tests.count(path)) return Presence::kUnknown;
  return files_.count(path) ? Presence::kPresent : Presence::kMissing;
}

Presence FakeFileSystem::FolderExists(const std::string& path) {
  calls.push_back("folderexists " + path);
  if (failing_tests.count(path)) return Presence::kUnknown;
  return folders_.count(path) ? Presence::kPresent : Presence::kMissing;
}

FolderEntries FakeFileSystem::ListFolder(const std::string& path) {
  calls.push_back("listfolder " + path);
  FolderEntries entries;
  // The ok flags are set only past this point, so a missing folder or a failing listing differs
  // from an empty folder, which has all three set and no entries.
  if (!folders_.count(path) || failing_listings.count(path)) return entries;
  entries.item_ok = entries.files_ok = entries.folders_ok = true;
  for (const std::string& item : order_) {
    if (Parent(item) != path) continue;
    (files_.count(item) ? entries.files : entries.folders).push_back(item);
  }
  return entries;
}

// The index is the place in order_ counted from 1, so it stays the same only while no earlier path
// is removed. LookAt counts the same way, and the two agree on a folder's id.
bool FakeFileSystem::GetFolderId(const std::string& path, FolderId* id) {
  auto it = std::find(order_.begin(), order_.end(), path);
  if (!folders_.count(path) || it == order_.end()) return false;
  id->volume = 1;
  id->index = static_cast<uint64_t>(it - order_.begin()) + 1;
  return true;
}

Presence FakeFileSystem::LookAt(const std::string& path, PathFacts* facts) {
  calls.push_back("lookat " + path);
  if (failing_tests.count(path)) return Presence::kUnknown;
  // Devices are looked up by path alone and need not have been added. They come before the files
  // and folders, so a path listed in devices answers kOther even if it was also added as a file.
  if (devices.count(path)) {
    facts->kind = PathKind::kOther;
    facts->id = FolderId();
    return Presence::kPresent;
  }
  auto it = std::find(order_.begin(), order_.end(), path);
  if (it == order_.end() || (!files_.count(path) && !folders_.count(path)))
    return Presence::kMissing;
  facts->kind = files_.count(path) ? PathKind::kFile : PathKind::kFolder;
  facts->id.volume = 1;
  facts->id.index = static_cast<uint64_t>(it - order_.begin()) + 1;
  return Presence::kPresent;
}

// Creates the file on the first append, without adding the folders above it and without touching
// its time.
bool FakeFileSystem::AppendLine(const std::string& path,
                                const std::string& line) {
  calls.push_back("appendline " + path);
  if (failing_appends.count(path) || folders_.count(path)) return false;
  if (!files_.count(path)) order_.push_back(path);
  files_[path] += line + "\n";
  return true;
}

std::vector<std::string> FakeFileSystem::Below(
    const std::string& folder) const {
  std::vector<std::string> below;
  // The character after the folder's name must be the separator, or "v/ab" would count as below
  // "v/a". The size test comes first so that this character exists, and it leaves out the folder
  // itself.
  for (const std::string& item : order_)
    if (item.size() > folder.size() && item.starts_with(folder) &&
        item[folder.size()] == separator_)
      below.push_back(item);
  return below;
}

namespace {

// Owns a folder made by HoldNewFolder for as long as the object lives.
class FakeHeldFolder : public HeldFolder {
 public:
  FakeHeldFolder(FakeFileSystem* files, std::string path, std::string outer,
                 std::vector<std::string> own_names, char separator)
      : files_(files),
        path_(std::move(path)),
        outer_(std::move(outer)),
        own_names_(std::move(own_names)),
        separator_(separator) {}
  // The own files go first because RemoveFolder refuses a folder that still has something in it. A
  // file whose name is not among own_names therefore keeps the folder in place, but it stops being
  // held either way, and RemoveAbandonedFolder may then take it.
  ~FakeHeldFolder() override {
    for (const std::string& own : own_names_)
      if (files_->HasFile(Inside(own))) files_->RemoveFile(Inside(own));
    files_->RemoveFolder(path_);
    files_->held_folders.erase(path_);
  }
  const std::string& path() const override { return path_; }
  // No descriptor: the path names the folder a fake program starts in.
  StartFolder start_folder() const override {
    StartFolder folder;
    folder.path = path_;
    return folder;
  }
  bool WriteNewFile(const std::string& name,
                    const std::string& bytes) override {
    return files_->WriteNewFile(Inside(name), bytes);
  }
  bool ReadWholeFile(const std::string& name, size_t max_bytes,
                     std::string* bytes) override {
    return files_->ReadWholeFile(Inside(name), max_bytes, bytes);
  }
  bool FileSize(const std::string& name, uint64_t* size) override {
    return files_->FileSize(Inside(name), size);
  }
  // outer_ ends with the separator, so the file lands beside the held folder: with the prefix
  // "v/.tmp-", the name "s.jpg" goes to "v/s.jpg".
  bool RenameOut(const std::string& name,
                 const std::string& outer_name) override {
    return files_->RenameReplacing(Inside(name), outer_ + outer_name);
  }
  bool RemoveFile(const std::string& name) override {
    return files_->RemoveFile(Inside(name));
  }
  // Changes nothing and only answers. The source is looked up as given, not joined to the held
  // folder's path.
  bool KeepReadersOf(const std::string& name,
                     const std::string& source) override {
    return files_->HasFile(Inside(name)) &&
           !files_->failing_narrowings.count(source);
  }

 private:
  std::string Inside(const std::string& name) const {
    return path_ + separator_ + name;
  }
  FakeFileSystem* files_;
  std::string path_;
  std::string outer_;
  std::vector<std::string> own_names_;
  char separator_;
};

}  // namespace

std::unique_ptr<HeldFolder> FakeFileSystem::HoldNewFolder(
    const std::string& prefix, const std::vector<std::string>& own_names,
    uint32_t* error) {
  if (error != nullptr) *error = 0;
  calls.push_back("holdnewfolder " + prefix);
  // The folder the prefix lies in must exist already; it is not made here, and *error stays 0 on
  // failure.
  if (temp_folders_fail || !folders_.count(Parent(prefix + "x")))
    return nullptr;
  // The number is padded to six digits, so 1 gives "000001". It goes up before the clash test
  // below, so a call after a clash tries "000002" instead of meeting the same path again.
  std::string number = std::to_string(++temp_folders_made_);
  std::string path = prefix + std::string(6 - number.size(), '0') + number;
  if (folders_.count(path) || files_.count(path)) return nullptr;
  folders_.insert(path);
  order_.push_back(path);
  held_folders.insert(path);
  const size_t cut = prefix.rfind(separator_);
  return std::make_unique<FakeHeldFolder>(
      this, path, cut == std::string::npos ? "" : prefix.substr(0, cut + 1),
      own_names, separator_);
}

// Refuses a folder that is still held. Own files are removed even when something else in the
// folder then makes RemoveFolder fail, so false does not mean that nothing changed.
bool FakeFileSystem::RemoveAbandonedFolder(
    const std::string& path, const std::vector<std::string>& own_names) {
  calls.push_back("removeabandonedfolder " + path);
  if (!folders_.count(path) || held_folders.count(path)) return false;
  for (const std::string& own : own_names)
    if (files_.count(path + separator_ + own))
      RemoveFile(path + separator_ + own);
  return RemoveFolder(path);
}

bool FakeFileSystem::FileSize(const std::string& path, uint64_t* size) {
  calls.push_back("filesize " + path);
  if (failing_tests.count(path) || !files_.count(path)) return false;
  *size = files_[path].size();
  return true;
}

bool FakeFileSystem::ModifiedTime(const std::string& path, int64_t* time) {
  calls.push_back("modifiedtime " + path);
  if (failing_tests.count(path) || !files_.count(path)) return false;
  *time = modified_[path];
  return true;
}

bool FakeFileSystem::PresentTime(int64_t* time) {
  // clock_ moves on only in Touch, so asking twice with no file touched between gives the same
  // time.
  calls.push_back("presenttime");
  *time = clock_;
  return true;
}

bool FakeFileSystem::RenameReplacing(const std::string& from,
                                     const std::string& to) {
  calls.push_back("rename " + from + " " + to);
  if (failing_renames.count(to) || !files_.count(from) || folders_.count(to) ||
      !folders_.count(Parent(to)))
    return false;
  // Content and time are copied out before Remove erases both. The time travels with the file,
  // since a rename does not call Touch, and a replaced target keeps its place in order_.
  std::string content = files_[from];
  const int64_t modified = modified_[from];
  Remove(from);
  if (!files_.count(to)) order_.push_back(to);
  files_[to] = content;
  modified_[to] = modified;
  return true;
}

bool FakeFileSystem::WriteNewFile(const std::string& path,
                                  const std::string& bytes) {
  calls.push_back("writenewfile " + path);
  // An existing file is never written over: a second write to the same path fails and leaves the
  // first content.
  if (failing_writes.count(path) || files_.count(path) || folders_.count(path))
    return false;
  AddFile(path, bytes);
  return true;
}

bool FakeFileSystem::ReadWholeFile(const std::string& path, size_t max_bytes,
                                   std::string* bytes) {
  calls.push_back("readwholefile " + path);
  auto it = files_.find(path);
  // A file of exactly max_bytes is read; one byte more fails as a whole, with *bytes left as it
  // was.
  if (it == files_.end() || failing_tests.count(path) ||
      it->second.size() > max_bytes)
    return false;
  *bytes = it->second;
  return true;
}

bool FakeFileSystem::RemoveFile(const std::string& path) {
  calls.push_back("removefile " + path);
  if (failing_removes.count(path) || !files_.count(path)) return false;
  Remove(path);
  return true;
}

// Works on the text alone: the path need not exist, and ".." is not resolved. The call is not
// recorded.
bool FakeFileSystem::FullPath(const std::string& path, std::string* full) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (path.starts_with(separator_) || drive) {
    *full = path;
    return true;
  }
  if (working_folder.empty()) return false;
  *full = working_folder + separator_ + path;
  return true;
}

bool FakeFileSystem::RemoveFolder(const std::string& path) {
  calls.push_back("removefolder " + path);
  if (!folders_.count(path) || !Below(path).empty()) return false;
  Remove(path);
  return true;
}

bool FakeFileSystem::MakeOwnFolder(const std::string& path) {
  calls.push_back("makeownfolder " + path);
  // Asked before Make, which also succeeds for a folder that was there already; such a folder must
  // not be listed as made here.
  const bool there = folders_.count(path) > 0;
  if (!Make(path)) return false;
  if (!there) own_folders.insert(path);
  return true;
}

bool FakeFileSystem::MakeFolder(const std::string& path) {
  calls.push_back("makefolder " + path);
  return Make(path);
}

bool FakeFileSystem::Make(const std::string& path) {
  // Tested before the folder's presence, so a path in failing_folders fails even when the folder
  // exists. Past that, only the last level may be missing: "a/b/c" needs "a/b".
  if (path.empty() || failing_folders.count(path) || files_.count(path))
    return false;
  if (folders_.count(path)) return true;
  std::string parent = Parent(path);
  if (!parent.empty() && !folders_.count(parent)) return false;
  AddFolder(path);
  return true;
}

}  // namespace quelmo
