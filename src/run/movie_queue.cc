#include "run/movie_queue.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "job/movie_rules.h"
#include "job/process_movie.h"
#include "state/core_budget.h"
#include "state/fatal_end.h"
#include "state/movie_block.h"

namespace quelmo {
namespace {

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

}  // namespace

struct MovieQueue::Entry {
  std::string movie;  // empty for the walk's own lines
  int64_t seq = 0;    // its place in walk order
  MovieBlock block;
  ProgressRecord record;
  RunState state;
  std::unique_ptr<CoreBudget> cores;  // its sheet run's: an EntryCores
  std::unique_ptr<FileSystem> files;  // its worker's: a SheetTurns
  std::thread worker;
};

// The cores an entry's sheet run takes for its decoders, as the scheduler
// counts them.
class MovieQueue::EntryCores : public CoreBudget {
 public:
  EntryCores(MovieQueue& queue, int64_t seq) : queue_(queue), seq_(seq) {}
  int TakeUpTo(int n) override {
    std::lock_guard<std::mutex> lock(queue_.mutex_);
    return queue_.scheduler_.TakeCores(seq_, n);
  }
  void Give(int n) override {
    {
      std::lock_guard<std::mutex> lock(queue_.mutex_);
      queue_.scheduler_.GiveCores(seq_, n);
    }
    queue_.changed_.notify_all();
  }

 private:
  MovieQueue& queue_;
  const int64_t seq_;
};

// The held folder whose picture waits for its turn to take its name.
class MovieQueue::InTurn : public HeldFolder {
 public:
  InTurn(std::unique_ptr<HeldFolder> held, MovieQueue& queue, int64_t seq)
      : held_(std::move(held)), queue_(queue), seq_(seq) {}
  const std::string& path() const override { return held_->path(); }
  StartFolder start_folder() const override { return held_->start_folder(); }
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
    return queue_.NameInTurn(seq_) && held_->RenameOut(name, outer_name);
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
  const int64_t seq_;
};

// The files of one sheet run. Its picture takes the sheet's name in walk
// order, once every sheet run before it has ended, and not at all once a
// sheet run before it has ended the run (the walk of one at a time would
// never have come to it); no picture folder is made then either.
class MovieQueue::SheetTurns : public FileSystemWrapper {
 public:
  SheetTurns(FileSystem* target, MovieQueue& queue, int64_t seq)
      : FileSystemWrapper(target), queue_(queue), seq_(seq) {}
  std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) override {
    if (error != nullptr) *error = 0;
    if (queue_.EndedBefore(seq_)) return nullptr;
    std::unique_ptr<HeldFolder> held =
        FileSystemWrapper::HoldNewFolder(prefix, own_names, error);
    if (held == nullptr) return nullptr;
    return std::make_unique<InTurn>(std::move(held), queue_, seq_);
  }

 private:
  MovieQueue& queue_;
  const int64_t seq_;
};

MovieQueue::MovieQueue(const RunState& run, WaitWatch watch)
    : run_(run),
      output_(run.output),
      jobs_(SheetsAtOnce(run.library.jobs, run.env.system->CoreCount())),
      watch_(std::move(watch)),
      // The cores the sheet runs share: one each, and their fast sheets'
      // further decoders.
      scheduler_(jobs_, std::max(run.env.system->CoreCount(), jobs_)) {}

MovieQueue::~MovieQueue() {
  for (auto& entry : entries_) Join(*entry);
}

// Waits for the entry's sheet run to end, if it has one; one that is done
// ends without waiting for anything.
void MovieQueue::Join(Entry& entry) {
  if (!entry.worker.joinable()) return;
  bool waits;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waits = !scheduler_.done(entry.seq);
  }
  if (waits && watch_) watch_(true);
  entry.worker.join();
  if (waits && watch_) watch_(false);
}

const RunState& MovieQueue::WalkRun() {
  if (entries_.empty() || !entries_.back()->movie.empty()) {
    Entry& entry = Add(std::string());
    std::lock_guard<std::mutex> lock(mutex_);
    scheduler_.Done(entry.seq, false);
  }
  return entries_.back()->state;
}

void MovieQueue::Movie(const std::string& path, RunSettings& settings) {
  bool stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop = scheduler_.stopped();
  }
  if (stop) WriteAll();
  Entry& entry = Add(path);
  std::optional<SheetRun> sheet_run;
  try {
    sheet_run = PrepareMovie(entry.state, path, settings, "...");
  } catch (const RunEnded&) {
  }
  if (sheet_run && jobs_ > 1) {
    StartSheet(entry, *sheet_run);
  } else {
    if (sheet_run) {
      try {
        RunSheet(entry.state, *sheet_run);
      } catch (const RunEnded&) {
      }
    }
    Finish(entry);
    if (EndsTheRun(entry.block)) WriteAll();
  }
  WriteDone();
}

// Waits for the sheet run's turn to start and starts it on a thread of its
// own.
void MovieQueue::StartSheet(Entry& entry, const SheetRun& sheet_run) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    scheduler_.WantsSheet(entry.seq, SheetKey(sheet_run.sheet));
    changed_.wait(lock, [&] {
      const bool starts = scheduler_.TryStart(entry.seq);
      if (watch_) watch_(!starts);
      return starts;
    });
  }
  entry.files = std::make_unique<SheetTurns>(run_.env.files, *this, entry.seq);
  entry.state.env.files = entry.files.get();
  entry.worker = std::thread([this, &entry, sheet = sheet_run] {
    try {
      RunSheet(entry.state, sheet);
    } catch (const RunEnded&) {
    }
    FolderGoneMeanwhile(entry);
    Finish(entry);
  });
}

// Tells the scheduler the entry is done, with whether it ends the run.
void MovieQueue::Finish(Entry& entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduler_.Done(entry.seq, EndsTheRun(entry.block));
  }
  changed_.notify_all();
}

bool MovieQueue::EndedBefore(int64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  return scheduler_.EndedBefore(seq);
}

// Waits until every sheet run before the entry's has ended; false when one
// of them ended the run. Its core serves another sheet run meanwhile.
bool MovieQueue::NameInTurn(int64_t seq) {
  std::unique_lock<std::mutex> lock(mutex_);
  scheduler_.WantsName(seq);
  changed_.notify_all();
  WalkScheduler::Naming naming = WalkScheduler::Naming::kWait;
  changed_.wait(lock, [&] {
    naming = scheduler_.TryName(seq);
    return naming != WalkScheduler::Naming::kWait;
  });
  return naming == WalkScheduler::Naming::kName;
}

// The walk has entered a folder before its movies' sheet runs come; one
// that is gone by then ends the run as the walk of one at a time ends when
// it comes to a folder that is gone: "Folder does not exist", status 4.
void MovieQueue::FolderGoneMeanwhile(Entry& entry) {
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

MovieQueue::Entry& MovieQueue::Add(const std::string& movie) {
  auto entry = std::make_unique<Entry>();
  entry->movie = movie;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry->seq = scheduler_.Add();
  }
  entry->state = run_;
  entry->state.output = output_;
  entry->state.block = &entry->block;
  if (jobs_ > 1) {
    entry->state.progress = &entry->record;
    entry->cores = std::make_unique<EntryCores>(*this, entry->seq);
    entry->state.cores = entry->cores.get();
  }
  entries_.push_back(std::move(entry));
  return *entries_.back();
}

bool MovieQueue::EndsTheRun(const MovieBlock& block) const {
  return block.ended && EndsTheWalk(block.status, run_.library.keep_going);
}

// Writes the blocks at the front that are done.
void MovieQueue::WriteDone() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!scheduler_.NextToWrite()) break;
    }
    WriteFront();
  }
  if (jobs_ > 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (scheduler_.running() != shown_running_) {
      shown_running_ = scheduler_.running();
      run_.progress->SheetsRunning(shown_running_);
    }
  }
}

// Waits for the first block and writes it.
void MovieQueue::WriteFront() {
  std::unique_ptr<Entry> entry = std::move(entries_.front());
  entries_.pop_front();
  Join(*entry);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduler_.Written(entry->seq);
  }
  for (const std::string& line : entry->block.lines) Log(run_, line);
  entry->record.TellAgain(*run_.progress);
  if (!entry->block.ended) return;
  if (EndsTheRun(entry->block)) {
    for (auto& later : entries_) Join(*later);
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
  run_.progress->MovieFailed(entry->movie, ReasonOfStatus(entry->block.status));
  run_.env.system->WriteError(entry->block.error_text);
  if (!first_failure_) first_failure_ = entry->block.status;
}

void MovieQueue::WriteAll() {
  while (!entries_.empty()) WriteFront();
}

}  // namespace quelmo
