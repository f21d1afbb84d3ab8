/*
 * Keeps the books of a walk with several sheets in the making: a stage for each entry, the free
 * slots and cores, and the movies that share a sheet name. Events move an entry from stage to
 * stage, and a call that doesn't fit the stage, or names an unknown entry, changes nothing. The
 * Try calls never block; they answer no and can be asked again after another event has freed
 * something. Nothing here locks, so calls from several threads must be made one at a time.
 */
#include "run/walk_scheduler.h"

#include <algorithm>

namespace quelmo {

bool EndsTheWalk(ExitStatus status, bool keep_going) {
  const bool movie_failure = status == kExitMovieMissing ||
                             status == kExitMovieTooShort ||
                             status == kExitSheetNotMade;
  return !(keep_going && movie_failure);
}

// At least one slot, or no sheet could start, and a core for each: (0, 0) gives 1 and 1, (4, 2)
// gives 4 and 4. free_cores_ reads free_slots_, so that member must stay declared first.
WalkScheduler::WalkScheduler(int slots, int cores)
    : free_slots_(std::max(slots, 1)),
      free_cores_(std::max(cores, free_slots_)) {}

int64_t WalkScheduler::Add() {
  unwritten_[next_] = Entry();
  return next_++;
}

// The pointer stays good while other entries come and go, until Written erases this one.
WalkScheduler::Entry* WalkScheduler::Find(int64_t entry) {
  auto found = unwritten_.find(entry);
  return found == unwritten_.end() ? nullptr : &found->second;
}

const WalkScheduler::Entry* WalkScheduler::Find(int64_t entry) const {
  auto found = unwritten_.find(entry);
  return found == unwritten_.end() ? nullptr : &found->second;
}

void WalkScheduler::WantsSheet(int64_t movie, const std::string& sheet) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage != Stage::kPrepared) return;
  entry->stage = Stage::kWaiting;
  entry->sheet = sheet;
  sheets_[sheet].insert(movie);
}

// A slot and a core, both or neither.
bool WalkScheduler::TakeSlot() {
  if (free_slots_ == 0 || free_cores_ == 0) return false;
  --free_slots_;
  --free_cores_;
  return true;
}

bool WalkScheduler::TryStart(int64_t movie) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage != Stage::kWaiting) return false;
  // TakeSlot comes last because it changes the counts: taken earlier, a slot would be lost
  // whenever the name test fails. With movies 3 and 5 on one sheet, 5 waits until 3 is Done, even
  // while 3 waits for its name.
  if (*sheets_[entry->sheet].begin() != movie || !TakeSlot()) return false;
  entry->stage = Stage::kRunning;
  running_.insert(movie);
  return true;
}

void WalkScheduler::WantsName(int64_t movie) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage != Stage::kRunning) return;
  // The movie stays in running_, which keeps its place in the naming order, and it keeps its
  // further cores.
  entry->stage = Stage::kNaming;
  ++free_slots_;
  ++free_cores_;
}

WalkScheduler::Naming WalkScheduler::TryName(int64_t movie) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage != Stage::kNaming) return Naming::kWait;
  const bool refused = EndedBefore(movie);
  // With 2 and 4 in running_, 4 waits until 2 is Done; a refused movie skips this wait.
  if (!refused && *running_.begin() != movie) return Naming::kWait;
  if (!TakeSlot()) return Naming::kWait;
  entry->stage = Stage::kRunning;
  return refused ? Naming::kRefuse : Naming::kName;
}

bool WalkScheduler::EndedBefore(int64_t movie) const {
  // Strictly less, so the movie that ended the run isn't refused itself.
  return first_stop_ < movie;
}

int WalkScheduler::TakeCores(int64_t movie, int wanted) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage == Stage::kDone) return 0;
  // The inner max keeps the upper bound from falling below 0, which clamp doesn't allow. With 3
  // free, a wish for 5 gets 3.
  const int taken = std::clamp(free_cores_, 0, std::max(wanted, 0));
  free_cores_ -= taken;
  entry->further += taken;
  return taken;
}

void WalkScheduler::GiveCores(int64_t movie, int count) {
  Entry* entry = Find(movie);
  if (entry == nullptr) return;
  const int given = std::clamp(count, 0, entry->further);
  entry->further -= given;
  free_cores_ += given;
}

void WalkScheduler::Done(int64_t movie, bool ends_run) {
  Entry* entry = Find(movie);
  if (entry == nullptr || entry->stage == Stage::kDone) return;
  // A movie in kNaming has already given its slot and core back; counting them again would raise
  // the totals.
  if (entry->stage == Stage::kRunning) {
    ++free_slots_;
    ++free_cores_;
  }
  free_cores_ += entry->further;
  entry->further = 0;
  // A prepared movie was never put in sheets_, so the lookup would find nothing to erase from.
  if (entry->stage != Stage::kPrepared) {
    auto same = sheets_.find(entry->sheet);
    same->second.erase(movie);
    if (same->second.empty()) sheets_.erase(same);
  }
  running_.erase(movie);
  entry->stage = Stage::kDone;
  // Ends can come out of walk order: after 7 and then 4, the first stop is 4.
  if (ends_run) first_stop_ = std::min(first_stop_, movie);
}

std::optional<int64_t> WalkScheduler::NextToWrite() const {
  // The map is sorted by number, so a finished entry 3 waits behind an unfinished 2.
  if (unwritten_.empty() || unwritten_.begin()->second.stage != Stage::kDone)
    return std::nullopt;
  return unwritten_.begin()->first;
}

void WalkScheduler::Written(int64_t entry) { unwritten_.erase(entry); }

bool WalkScheduler::done(int64_t entry) const {
  const Entry* found = Find(entry);
  return found == nullptr || found->stage == Stage::kDone;
}

int WalkScheduler::cores_held(int64_t entry) const {
  const Entry* found = Find(entry);
  if (found == nullptr) return 0;
  // Running with two further cores makes 3; waiting for its name, the same movie holds 2.
  return found->further + (found->stage == Stage::kRunning ? 1 : 0);
}

}  // namespace quelmo
