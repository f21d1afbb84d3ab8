#include "run/process_folder.h"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "job/movie_rules.h"
#include "job/process_movie.h"
#include "run/movie_endings.h"
#include "state/core_budget.h"
#include "state/fatal_end.h"
#include "state/movie_block.h"

namespace quelmo {
namespace {

// Every folder the walk has entered so far, as far as its identity could be
// had. A folder that links or junctions reach by several routes is walked
// once, by the first route: remembering only the folders above the current
// one would walk a chain of folders that each hold two links to the next
// once per route, 2^n times.
struct FolderIdOrder {
  bool operator()(const FolderId& a, const FolderId& b) const {
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
  }
};
using WalkPath = std::set<FolderId, FolderIdOrder>;

// A sheet's path as the file system tells names apart: Windows' names are
// the same in any letter case (ASCII letters at least).
std::string SheetKey(std::string sheet) {
  if constexpr (kWindows)
    for (char& c : sheet)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return sheet;
}

// What a movie's job told the progress, kept to be told again in walk order.
class ProgressRecord : public Progress {
 public:
  void FolderEntered(const std::string& folder) override {
    calls_.push_back([folder](Progress& to) { to.FolderEntered(folder); });
  }
  void MovieDone(const std::string& movie, const std::string& sheet) override {
    calls_.push_back(
        [movie, sheet](Progress& to) { to.MovieDone(movie, sheet); });
  }
  void SheetShort(const std::string& movie, int64_t kept, int64_t tiles,
                  const std::string& ends_at) override {
    calls_.push_back([movie, kept, tiles, ends_at](Progress& to) {
      to.SheetShort(movie, kept, tiles, ends_at);
    });
  }
  void MovieSkipped(const std::string& movie, const std::string& why) override {
    calls_.push_back(
        [movie, why](Progress& to) { to.MovieSkipped(movie, why); });
  }
  void TellAgain(Progress& to) const {
    for (const auto& call : calls_) call(to);
  }

 private:
  std::vector<std::function<void(Progress&)>> calls_;
};

// The walk of --jobs and --keep-going. Every movie's log lines (and the
// walk's own between them) are held in a block of their own and written
// whole, in walk order, as soon as every block before them is written, so
// the log reads line for line as that of a walk of one movie at a time.
// Everything up to a sheet run is done in walk order on the walk's thread;
// up to jobs sheet runs (never more than the cores) go on at once, each on a
// thread of its own, and their pictures take the sheets' names in walk order.
// A movie's fatal end that --keep-going lets pass is written with its block
// and the walk goes on; any other fatal end starts nothing more, waits for
// the sheet runs going on (none after it names its sheet), writes every block
// before its own, and then ends the run as it would have ended it there.
class MovieQueue {
 public:
  explicit MovieQueue(const RunState& run)
      : run_(run),
        output_(run.output),
        jobs_(SheetsAtOnce(run.library.jobs, run.env.system->CoreCount())),
        budget_(jobs_),
        cores_(std::max(run.env.system->CoreCount(), jobs_)) {}
  ~MovieQueue() {
    for (auto& entry : entries_)
      if (entry->worker.joinable()) entry->worker.join();
  }

  // The run the walk's own lines and fatal ends go through.
  const RunState& WalkRun() {
    if (entries_.empty() || !entries_.back()->movie.empty()) Add(std::string());
    return entries_.back()->state;
  }

  void Movie(const std::string& path, RunSettings& settings) {
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stop_;
    }
    if (stop) WriteAll();
    Entry& entry = Add(path);
    std::optional<SheetRun> sheet_run;
    try {
      sheet_run = PrepareMovie(entry.state, path, settings, "...");
    } catch (const RunEnded&) {
    }
    if (!sheet_run || jobs_ == 1) {
      if (sheet_run) {
        try {
          RunSheet(entry.state, *sheet_run);
        } catch (const RunEnded&) {
        }
      }
      entry.done = true;
      if (EndsTheRun(entry.block)) WriteAll();
      WriteDone();
      return;
    }
    // Movies whose sheets share a name take their turns in walk order, so
    // the sheet left is the last one's, as in a walk of one at a time.
    entry.sheet = SheetKey(sheet_run->sheet);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_.wait(lock, [&] {
        for (const auto& earlier : entries_)
          if (earlier.get() != &entry && !earlier->done &&
              earlier->sheet == entry.sheet)
            return false;
        return true;
      });
    }
    entry.sheet_path = sheet_run->sheet;
    entry.files = std::make_unique<SheetTurns>(run_.env.files, *this, entry);
    entry.state.env.files = entry.files.get();
    budget_.Take();
    cores_.Take();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
      running_seqs_.insert(entry.seq);
    }
    entry.worker = std::thread([this, &entry, sheet = *sheet_run] {
      try {
        RunSheet(entry.state, sheet);
      } catch (const RunEnded&) {
      }
      FolderGoneMeanwhile(entry);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        entry.done = true;
        --running_;
        running_seqs_.erase(entry.seq);
        if (EndsTheRun(entry.block)) {
          stop_ = true;
          first_stop_ = std::min(first_stop_, entry.seq);
        }
      }
      turn_.notify_all();
      cores_.Give();
      budget_.Give();
    });
    WriteDone();
  }

  // Where the sheets of the movies added from now on go (the walk's root of
  // each path of several).
  void SetOutput(const SheetOutput& output) { output_ = output; }

  // Waits for every sheet run and writes every block; ends the run where a
  // block holds a fatal end that ends it.
  void WriteAll() {
    while (!entries_.empty()) WriteFront();
  }

  // True once a fatal end was written and the run ended.
  bool ended() const { return ended_; }

  // The status of the first movie --keep-going let pass.
  std::optional<ExitStatus> first_failure() const { return first_failure_; }

 private:
  struct Entry {
    std::string movie;  // empty for the walk's own lines
    MovieBlock block;
    ProgressRecord record;
    RunState state;
    int64_t seq = 0;    // its place in walk order
    std::string sheet;  // SheetKey of the sheet its worker makes
    std::string sheet_path;
    std::unique_ptr<FileSystem> files;  // its worker's: a SheetTurns
    bool done = false;                  // under mutex_ while a worker runs
    std::thread worker;
  };

  // The files of one sheet run. Its picture takes the sheet's name in walk
  // order, once every sheet run before it has ended, and not at all once a
  // sheet run before it has ended the run (the walk of one at a time would
  // never have come to it); no picture folder is made then either.
  class SheetTurns : public FileSystemWrapper {
   public:
    SheetTurns(FileSystem* target, MovieQueue& queue, Entry& entry)
        : FileSystemWrapper(target), queue_(queue), entry_(entry) {}
    std::unique_ptr<HeldFolder> HoldNewFolder(
        const std::string& prefix, const std::vector<std::string>& own_names,
        uint32_t* error) override {
      if (error != nullptr) *error = 0;
      if (queue_.EndedBefore(entry_)) return nullptr;
      std::unique_ptr<HeldFolder> held =
          FileSystemWrapper::HoldNewFolder(prefix, own_names, error);
      if (held == nullptr) return nullptr;
      return std::make_unique<InTurn>(std::move(held), queue_, entry_);
    }

   private:
    // The held folder whose picture waits for its turn to take its name.
    class InTurn : public HeldFolder {
     public:
      InTurn(std::unique_ptr<HeldFolder> held, MovieQueue& queue, Entry& entry)
          : held_(std::move(held)), queue_(queue), entry_(entry) {}
      const std::string& path() const override { return held_->path(); }
      StartFolder start_folder() const override {
        return held_->start_folder();
      }
      bool WriteNewFile(const std::string& name,
                        const std::string& bytes) override {
        return held_->WriteNewFile(name, bytes);
      }
      bool ReadWholeFile(const std::string& name, size_t max_bytes,
                         std::string* bytes) override {
        return held_->ReadWholeFile(name, max_bytes, bytes);
      }
      bool FileSize(const std::string& name, uint64_t* size) override {
        return held_->FileSize(name, size);
      }
      bool RenameOut(const std::string& name,
                     const std::string& outer_name) override {
        return queue_.NameInTurn(entry_) && held_->RenameOut(name, outer_name);
      }
      bool RemoveFile(const std::string& name) override {
        return held_->RemoveFile(name);
      }
      bool KeepReadersOf(const std::string& name,
                         const std::string& source) override {
        return held_->KeepReadersOf(name, source);
      }

     private:
      std::unique_ptr<HeldFolder> held_;
      MovieQueue& queue_;
      Entry& entry_;
    };

   private:
    MovieQueue& queue_;
    Entry& entry_;
  };

  // True when a sheet run before the entry's ended the run.
  bool EndedBefore(const Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_stop_ < entry.seq;
  }

  // Waits until every sheet run before the entry's has ended; false when
  // one of them ended the run. Its core serves another sheet run meanwhile.
  bool NameInTurn(const Entry& entry) {
    cores_.Give();
    budget_.Give();
    bool in_turn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_.wait(lock, [&] {
        return first_stop_ < entry.seq || *running_seqs_.begin() == entry.seq;
      });
      in_turn = first_stop_ > entry.seq;
    }
    budget_.Take();
    cores_.Take();
    return in_turn;
  }

  // The walk has entered a folder before its movies' sheet runs come; one
  // that is gone by then ends the run as the walk of one at a time ends when
  // it comes to a folder that is gone: "Folder does not exist", status 4.
  void FolderGoneMeanwhile(Entry& entry) {
    if (!entry.block.ended || entry.block.status != kExitSheetNotMade) return;
    const std::string folder = MovieNamesOf(entry.movie).folder;
    if (run_.env.files->FolderExists(folder) != Presence::kMissing) return;
    entry.block = MovieBlock();
    try {
      FatalEnd(entry.state, "...ERROR - Folder does not exist: " + folder,
               kExitFolderMissing, "folder not found: " + folder);
    } catch (const RunEnded&) {
    }
  }

  Entry& Add(const std::string& movie) {
    auto entry = std::make_unique<Entry>();
    entry->movie = movie;
    entry->seq = next_seq_++;
    entry->done = movie.empty();
    entry->state = run_;
    entry->state.output = output_;
    entry->state.block = &entry->block;
    if (jobs_ > 1) {
      entry->state.progress = &entry->record;
      entry->state.cores = &cores_;
    }
    entries_.push_back(std::move(entry));
    return *entries_.back();
  }

  bool EndsTheRun(const MovieBlock& block) const {
    if (!block.ended) return false;
    const bool movie_failure = block.status == kExitMovieMissing ||
                               block.status == kExitMovieTooShort ||
                               block.status == kExitSheetNotMade;
    return !(run_.library.keep_going && movie_failure);
  }

  // Writes the blocks at the front that are done.
  void WriteDone() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.empty() || !entries_.front()->done) break;
      }
      WriteFront();
    }
    if (jobs_ > 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ != shown_running_) {
        shown_running_ = running_;
        run_.progress->SheetsRunning(running_);
      }
    }
  }

  // Waits for the first block and writes it.
  void WriteFront() {
    std::unique_ptr<Entry> entry = std::move(entries_.front());
    entries_.pop_front();
    if (entry->worker.joinable()) entry->worker.join();
    for (const std::string& line : entry->block.lines) Log(run_, line);
    entry->record.TellAgain(*run_.progress);
    if (!entry->block.ended) return;
    if (EndsTheRun(entry->block)) {
      for (auto& later : entries_)
        if (later->worker.joinable()) later->worker.join();
      // An interruption stops the sheets going on: every block is written,
      // so that each sheet made before it is in the log and told.
      if (entry->block.status > kExitInterruptedBase)
        for (auto& later : entries_) {
          for (const std::string& line : later->block.lines) Log(run_, line);
          later->record.TellAgain(*run_.progress);
        }
      entries_.clear();
      ended_ = true;
      Log(run_, kFinishBanner);
      run_.progress->Stop();
      run_.env.system->WriteError(entry->block.error_text);
      throw RunEnded{entry->block.status};
    }
    run_.progress->MovieFailed(entry->movie,
                               ReasonOfStatus(entry->block.status));
    run_.env.system->WriteError(entry->block.error_text);
    if (!first_failure_) first_failure_ = entry->block.status;
  }

  const RunState& run_;
  SheetOutput output_;
  const int jobs_;  // sheet runs at once: --jobs, at most the cores
  CoreBudget budget_;
  // The cores the sheet runs share: one each, and their fast sheets'
  // further decoders.
  CoreBudget cores_;
  std::condition_variable turn_;  // a worker's entry is done
  int64_t next_seq_ = 0;
  // The first entry whose sheet run ended the run.
  int64_t first_stop_ = std::numeric_limits<int64_t>::max();
  std::set<int64_t> running_seqs_;  // of the workers going on
  std::deque<std::unique_ptr<Entry>> entries_;
  std::mutex mutex_;
  int running_ = 0;
  int shown_running_ = 0;
  bool stop_ = false;  // a sheet run ended the run
  bool ended_ = false;
  std::optional<ExitStatus> first_failure_;
};

// The last piece of a path.
std::string LastPiece(const std::string& path) {
  const size_t cut = path.rfind(kPathSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// unlisted: for the empty path, the folder that could not be listed.
void Walk(const RunState& walk_run, const std::string& path,
          RunSettings& settings, WalkPath& walk_path, MovieQueue* queue,
          const std::string& unlisted = std::string()) {
  // The walk's lines of this folder; once its movies are handed on, run may
  // be written and gone: only files is used after them.
  const RunState& run = queue != nullptr ? queue->WalkRun() : walk_run;
  FileSystem& files = *run.env.files;
  Log(run, std::string(83, '='));
  Log(run, "Processing folder: " + path);

  // A test that cannot be answered counts as the folder missing. The empty
  // path names no folder, whatever the platform answers for it.
  if (files.FolderExists(path) != Presence::kPresent || path.empty())
    FatalEnd(run, "...ERROR - Folder does not exist: " + path,
             kExitFolderMissing,
             path.empty() ? "a folder of the walk cannot be listed: " + unlisted
                          : "folder not found: " + path);
  run.progress->FolderEntered(path);

  const FolderEntries entries = files.ListFolder(path);
  if (entries.item_ok && entries.files_ok) {
    for (const std::string& file : entries.files) {
      if (!IsMovieFile(file, walk_run.library)) continue;
      // Windows opens the device of such a name, never the file.
      if (kWindows && IsReservedDeviceName(LastPiece(file))) {
        const RunState& now = queue != nullptr ? queue->WalkRun() : run;
        Log(now, "...Device name, not a movie - Skipping: " + file);
        now.progress->MovieSkipped(file, "a name Windows keeps for a device");
        continue;
      }
      if (queue != nullptr)
        queue->Movie(file, settings);
      else
        ProcessMovie(run, file, settings, "...");
    }
  }

  // Without the folder or its sub-folders the walk goes on with a folder
  // it cannot have: the empty path, which ends the run.
  if (!entries.item_ok || !entries.folders_ok) {
    Walk(walk_run, std::string(), settings, walk_path, queue, path);
    return;
  }

  for (const std::string& folder : entries.folders) {
    // A picture folder of a run (this one's, another walk's, another user's)
    // is never walked; one that no live run holds is cleared.
    if (IsRunFolderName(LastPiece(folder))) {
      RemoveStaleRunFolder(files, folder);
      continue;
    }
    FolderId id;
    if (!files.GetFolderId(folder, &id)) {
      Walk(walk_run, folder, settings, walk_path, queue);
      continue;
    }
    // A link back to a folder the walk is inside would never end, and one
    // to a folder walked already would do its movies again; that folder's
    // files are done already, or will be when the walk returns.
    if (!walk_path.insert(id).second) continue;
    Walk(walk_run, folder, settings, walk_path, queue);
  }
}

}  // namespace

bool IsMovieFile(const std::string& path) {
  bool movie = false;
  for (std::string_view ending : kMovieEndings)
    if (path.ends_with(ending)) movie = true;
  return movie;
}

bool IsMovieFile(const std::string& path, const LibraryOptions& library) {
  if (!library.any_case && library.also.empty()) return IsMovieFile(path);
  auto ends_in = [&](std::string_view ending) {
    if (path.size() < ending.size()) return false;
    const std::string_view end =
        std::string_view(path).substr(path.size() - ending.size());
    if (!library.any_case) return end == ending;
    for (size_t i = 0; i < end.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(end[i])) !=
          std::tolower(static_cast<unsigned char>(ending[i])))
        return false;
    return true;
  };
  for (std::string_view ending : kMovieEndings)
    if (ends_in(ending)) return true;
  for (const std::string& ending : library.also)
    if (ends_in(ending)) return true;
  return false;
}

namespace {

// One path of a walk: a folder, walked, or a movie.
struct WalkItem {
  std::string path;
  bool folder = true;
};

// The walk of every item in order, as one walk: one settings record, one
// queue, the folders of all of them walked once.
void WalkItems(const RunState& run, const std::vector<WalkItem>& items,
               RunSettings& settings) {
  WalkPath walk_path;
  std::deque<RunState> runs;  // each item's, with its own walk root
  for (const WalkItem& item : items) {
    FolderId id;
    if (item.folder && run.env.files->GetFolderId(item.path, &id))
      walk_path.insert(id);
    runs.push_back(run);
    if (!run.output.place.empty()) {
      runs.back().output.place_is_folder = true;
      runs.back().output.walk_root = item.folder ? item.path : std::string();
    }
  }
  auto walk_item = [&](size_t i, MovieQueue* queue) {
    const RunState& item_run = runs[i];
    if (queue != nullptr) queue->SetOutput(item_run.output);
    if (items[i].folder)
      Walk(item_run, items[i].path, settings, walk_path, queue);
    else if (queue != nullptr)
      queue->Movie(items[i].path, settings);
    else
      ProcessMovie(item_run, items[i].path, settings, "...");
  };
  if (run.library.jobs == 1 && !run.library.keep_going) {
    for (size_t i = 0; i < items.size(); ++i) walk_item(i, nullptr);
    run.progress->WalkDone();
    return;
  }
  MovieQueue queue(run);
  try {
    for (size_t i = 0; i < items.size(); ++i) walk_item(i, &queue);
  } catch (const RunEnded&) {
    // Written and ended already, or the walk's own fatal end, in its block:
    // written after those before it.
    if (queue.ended()) throw;
  }
  queue.WriteAll();
  run.progress->WalkDone();
  if (std::optional<ExitStatus> failure = queue.first_failure()) {
    Log(run, kFinishBanner);
    throw RunEnded{*failure};
  }
}

}  // namespace

void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings) {
  WalkItems(run, {WalkItem{path, true}}, settings);
}

void ProcessPaths(const RunState& run, const std::vector<std::string>& paths,
                  RunSettings& settings) {
  std::vector<WalkItem> items;
  for (std::string path : paths) {
    const bool folder =
        run.env.files->FolderExists(path) == Presence::kPresent ||
        (!path.empty() && path.back() == kPathSeparator);
    if (folder && path.size() > 1 && path.back() == kPathSeparator &&
        !IsRootFolder(path))
      path.pop_back();
    items.push_back(WalkItem{path, folder});
  }
  WalkItems(run, items, settings);
}

}  // namespace quelmo
