// The walk's decisions, event by event: each case is a list of events told
// to a fresh scheduler and of what it answers.
#include "run/walk_scheduler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quelmo {
namespace {

// One step: "verb [entry [argument]] [= answer]". The verbs:
//   add = N            a new entry, numbered N
//   sheet N KEY        movie N's sheet run is ready, its sheet named KEY
//   start N = yes|no   TryStart
//   wants-name N       WantsName
//   name N = wait|name|refuse
//   ended-before N = yes|no
//   take N K = GOT     TakeCores
//   give N K           GiveCores
//   done N, ends N     Done, not ending / ending the run
//   next = N|none      NextToWrite
//   written N          Written
//   running = N, slots = N, cores = N, stopped = yes|no, held N = K,
//   is-done N = yes|no
std::string Apply(WalkScheduler& s, const std::string& step) {
  std::istringstream in(step);
  std::string verb, key;
  int64_t n = 0;
  int k = 0;
  in >> verb;
  auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  if (verb == "add") return std::to_string(s.Add());
  if (verb == "next") {
    const auto next = s.NextToWrite();
    return next ? std::to_string(*next) : "none";
  }
  if (verb == "running") return std::to_string(s.running());
  if (verb == "slots") return std::to_string(s.free_slots());
  if (verb == "cores") return std::to_string(s.free_cores());
  if (verb == "stopped") return yes(s.stopped());
  in >> n;
  if (verb == "sheet") {
    in >> key;
    s.WantsSheet(n, key);
    return "";
  }
  if (verb == "start") return yes(s.TryStart(n));
  if (verb == "wants-name") {
    s.WantsName(n);
    return "";
  }
  if (verb == "name") {
    switch (s.TryName(n)) {
      case WalkScheduler::Naming::kWait:
        return "wait";
      case WalkScheduler::Naming::kName:
        return "name";
      case WalkScheduler::Naming::kRefuse:
        return "refuse";
    }
  }
  if (verb == "ended-before") return yes(s.EndedBefore(n));
  if (verb == "held") return std::to_string(s.cores_held(n));
  if (verb == "is-done") return yes(s.done(n));
  if (verb == "done" || verb == "ends") {
    s.Done(n, verb == "ends");
    return "";
  }
  if (verb == "written") {
    s.Written(n);
    return "";
  }
  in >> k;
  if (verb == "take") return std::to_string(s.TakeCores(n, k));
  if (verb == "give") {
    s.GiveCores(n, k);
    return "";
  }
  ADD_FAILURE() << "no such event: " << step;
  return "";
}

struct Case {
  const char* name;
  int slots, cores;
  std::vector<std::string> steps;
};

void Play(const Case& c) {
  SCOPED_TRACE(c.name);
  WalkScheduler s(c.slots, c.cores);
  for (const std::string& step : c.steps) {
    const size_t is = step.find(" = ");
    const std::string event = step.substr(0, is);
    const std::string answer = Apply(s, event);
    if (is != std::string::npos) {
      EXPECT_EQ(answer, step.substr(is + 3)) << step;
    }
  }
}

TEST(WalkScheduler, StartsSheetRunsAsTheSlotsAndCoresAllow) {
  const Case cases[] = {
      {"one slot: one sheet run after the other",
       1,
       1,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "sheet 1 b",
        "start 1 = no", "running = 1", "done 0", "start 1 = yes", "running = 1",
        "done 1", "running = 0", "slots = 1", "cores = 1"}},
      {"two slots: the third waits until one is done, whichever",
       2,
       2,
       {"add = 0", "add = 1", "add = 2", "sheet 0 a", "start 0 = yes",
        "sheet 1 b", "start 1 = yes", "sheet 2 c", "start 2 = no",
        "running = 2", "slots = 0", "cores = 0", "done 1", "start 2 = yes",
        "held 2 = 1", "held 1 = 0"}},
      {"a start that is refused takes nothing",
       1,
       3,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "sheet 1 b",
        "start 1 = no", "start 1 = no", "slots = 0", "cores = 2",
        "held 1 = 0"}},
      {"a movie done without a sheet run of its own holds nothing",
       2,
       2,
       {"add = 0", "done 0", "add = 1", "sheet 1 a", "done 1", "slots = 2",
        "cores = 2", "running = 0", "start 1 = no"}},
      {"at least one slot, and a core for every slot",
       0,
       0,
       {"slots = 1", "cores = 1"}},
  };
  for (const Case& c : cases) Play(c);
}

// Movies whose sheets share a name start in walk order, each once every
// earlier one is done, however many slots are free.
TEST(WalkScheduler, SheetsOfOneNameTakeTurnsInWalkOrder) {
  const Case cases[] = {
      {"the later waits for the earlier, not for others",
       4,
       4,
       {"add = 0", "add = 1", "add = 2", "sheet 0 x", "start 0 = yes",
        "sheet 1 y", "start 1 = yes", "sheet 2 x", "start 2 = no", "done 1",
        "start 2 = no", "done 0", "start 2 = yes"}},
      {"three of one name: each after the one before",
       4,
       4,
       {"add = 0", "add = 1", "add = 2", "sheet 0 x", "sheet 1 x", "sheet 2 x",
        "start 2 = no", "start 1 = no", "start 0 = yes", "done 0",
        "start 2 = no", "start 1 = yes", "done 1", "start 2 = yes"}},
      {"an earlier movie of the name that failed before its sheet run",
       2,
       2,
       {"add = 0", "add = 1", "sheet 0 x", "sheet 1 x", "start 1 = no",
        "done 0", "start 1 = yes"}},
  };
  for (const Case& c : cases) Play(c);
}

// Pictures take their sheets' names in walk order; a sheet run waiting for
// its turn lends its slot and core to another.
TEST(WalkScheduler, PicturesTakeTheirNamesInWalkOrder) {
  const Case cases[] = {
      {"the later waits for the earlier to end; its slot serves meanwhile",
       2,
       2,
       {"add = 0",       "add = 1",       "add = 2",       "sheet 0 a",
        "start 0 = yes", "sheet 1 b",     "start 1 = yes", "wants-name 1",
        "slots = 1",     "cores = 1",     "held 1 = 0",    "name 1 = wait",
        "running = 2",   "sheet 2 c",     "start 2 = yes", "running = 3",
        "wants-name 0",  "name 0 = name", "name 1 = wait", "done 0",
        "name 1 = name", "held 1 = 1",    "slots = 0"}},
      {"in turn, it waits for a slot to be free again",
       2,
       2,
       {"add = 0", "add = 1", "add = 2", "add = 3", "sheet 0 a",
        "start 0 = yes", "sheet 1 b", "start 1 = yes", "wants-name 1",
        "sheet 2 c", "start 2 = yes", "wants-name 0", "sheet 3 d",
        "start 3 = yes", "name 0 = wait", "done 2", "name 0 = name", "done 0",
        "name 1 = name"}},
      {"the earliest running names at once, whatever the later do",
       3,
       3,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "sheet 1 b",
        "start 1 = yes", "wants-name 0", "name 0 = name", "wants-name 1",
        "name 1 = wait", "done 0", "name 1 = name"}},
      {"no turn asked, no turn given",
       2,
       2,
       {"add = 0", "sheet 0 a", "start 0 = yes", "name 0 = wait",
        "held 0 = 1"}},
  };
  for (const Case& c : cases) Play(c);
}

// A sheet run that ends the run: no later one names its picture (the walk
// of one movie at a time never came to it) nor makes a picture folder;
// the earlier ones go on as before.
TEST(WalkScheduler, NoLaterPictureIsNamedOnceOneEndsTheRun) {
  const Case cases[] = {
      {"the later ones are refused, waiting or not yet",
       3,
       3,
       {"add = 0",
        "add = 1",
        "add = 2",
        "sheet 0 a",
        "start 0 = yes",
        "sheet 1 b",
        "start 1 = yes",
        "sheet 2 c",
        "start 2 = yes",
        "wants-name 2",
        "name 2 = wait",
        "stopped = no",
        "ends 0",
        "stopped = yes",
        "ended-before 0 = no",
        "ended-before 1 = yes",
        "ended-before 2 = yes",
        "name 2 = refuse",
        "wants-name 1",
        "name 1 = refuse",
        "running = 2"}},
      {"the earlier ones name their pictures",
       3,
       3,
       {"add = 0", "add = 1", "add = 2", "sheet 0 a", "start 0 = yes",
        "sheet 1 b", "start 1 = yes", "sheet 2 c", "start 2 = yes", "ends 1",
        "ended-before 0 = no", "ended-before 2 = yes", "wants-name 2",
        "name 2 = refuse", "wants-name 0", "name 0 = name"}},
      {"the first of two that end the run counts",
       3,
       3,
       {"add = 0", "add = 1", "add = 2", "sheet 0 a", "start 0 = yes",
        "sheet 1 b", "start 1 = yes", "sheet 2 c", "start 2 = yes", "ends 2",
        "ended-before 2 = no", "ends 0", "ended-before 1 = yes", "wants-name 1",
        "name 1 = refuse"}},
      {"a movie done without ending the run ends nothing",
       2,
       2,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "sheet 1 b",
        "start 1 = yes", "done 0", "stopped = no", "ended-before 1 = no",
        "wants-name 1", "name 1 = name"}},
  };
  for (const Case& c : cases) Play(c);
}

// The fast sheet's decoders take their cores from the budget the sheet runs
// share: never more than are free, given back once, and all of them when
// the sheet run is done.
TEST(WalkScheduler, CountsTheCoresEachSheetRunHolds) {
  const Case cases[] = {
      {"decoders take what is free and keep a sheet run from starting",
       2,
       3,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "take 0 5 = 2",
        "held 0 = 3", "cores = 0", "sheet 1 b", "start 1 = no", "give 0 1",
        "start 1 = yes", "held 1 = 1", "take 1 1 = 0", "give 0 1",
        "take 1 3 = 1", "held 1 = 2"}},
      {"given back twice, counted once",
       1,
       4,
       {"add = 0", "sheet 0 a", "start 0 = yes", "take 0 2 = 2", "cores = 1",
        "give 0 2", "cores = 3", "give 0 2", "cores = 3", "held 0 = 1",
        "done 0", "cores = 4", "slots = 1"}},
      {"what the decoders hold comes back when the sheet run is done",
       2,
       4,
       {"add = 0", "sheet 0 a", "start 0 = yes", "take 0 3 = 3", "cores = 0",
        "done 0", "cores = 4", "held 0 = 0", "take 0 1 = 0"}},
      {"nothing or less than nothing asked",
       1,
       2,
       {"add = 0", "sheet 0 a", "start 0 = yes", "take 0 0 = 0",
        "take 0 -3 = 0", "give 0 -2", "cores = 1"}},
      {"waiting for its turn, it holds only its decoders' cores",
       2,
       4,
       {"add = 0", "add = 1", "sheet 0 a", "start 0 = yes", "sheet 1 b",
        "start 1 = yes", "take 1 1 = 1", "wants-name 1", "held 1 = 1",
        "cores = 2", "done 1", "cores = 3"}},
  };
  for (const Case& c : cases) Play(c);
}

// The blocks of log lines go out in walk order, each once it is done and
// every one before it is written.
TEST(WalkScheduler, WritesTheBlocksInWalkOrder) {
  const Case cases[] = {
      {"a later block done first waits",
       2,
       2,
       {"next = none", "add = 0", "add = 1", "add = 2", "next = none", "done 1",
        "next = none", "done 0", "next = 0", "written 0", "next = 1",
        "written 1", "next = none", "done 2", "next = 2", "written 2",
        "next = none"}},
      {"a running sheet holds back every block after it",
       2,
       2,
       {"add = 0", "done 0", "add = 1", "sheet 1 a", "start 1 = yes", "add = 2",
        "done 2", "next = 0", "written 0", "next = none", "wants-name 1",
        "name 1 = name", "next = none", "done 1", "next = 1", "written 1",
        "next = 2"}},
  };
  for (const Case& c : cases) Play(c);
}

TEST(EndsTheWalk, OnlyAMoviesOwnFailureLetsKeepGoingGoOn) {
  struct Row {
    ExitStatus status;
    bool keep_going;
    bool ends;
  };
  const Row rows[] = {
      {kExitMovieMissing, false, true},      {kExitMovieMissing, true, false},
      {kExitMovieTooShort, true, false},     {kExitSheetNotMade, true, false},
      {kExitSheetNotMade, false, true},      {kExitFolderMissing, true, true},
      {kExitInvalidCommandLine, true, true}, {kExitUnexpected, true, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(EndsTheWalk(row.status, row.keep_going), row.ends)
        << row.status << " " << row.keep_going;
}

}  // namespace
}  // namespace quelmo
