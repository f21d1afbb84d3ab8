// The walk of --jobs and --keep-going (see run/movie_queue.h) over fakes of
// the platform and a scripted encoder: the sheets overlap, the log does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_run.h"
#include "locked_doubles.h"
#include "platform/command_line.h"
#include "recording_progress.h"
#include "run/process_folder.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

RunSettings FourByFour(int32_t begin = 0) { return SettingsOf(4, 4, begin); }

// A run of a library walk, with the long options given.
struct LibraryRun : FakeRun {
  LockedFiles locked_files{&files};
  LockedProcesses locked_processes{&processes};
  LockedClock locked_clock{&processes.clock};
  LibraryRun(int jobs, bool keep_going, const std::string& fault) {
    run.library.jobs = jobs;
    run.library.keep_going = keep_going;
    run.env.files = &locked_files;
    run.env.processes = &locked_processes;
    run.env.clock = &locked_clock;
    // Eight movies in four folders; the first moves the begin for the rest.
    AddMovie(TestPath("v/1.avi"), "00:08:20.00");
    AddMovie(TestPath("v/2.avi"),
             fault == "short" ? "00:00:30.00" : "01:00:00.00");
    AddMovie(TestPath("v/a/3.avi"), "01:00:00.00");
    AddMovie(TestPath("v/a/4.avi"), "01:00:00.00");
    files.AddFile(TestPath("v/a/4.jpg"));
    files.AddFile(TestPath("v/a/4L.jpg"));
    AddMovie(TestPath("v/a/b/5.avi"), "01:00:00.00");
    AddMovie(TestPath("v/b/6.avi"), "01:00:00.00");
    AddMovie(TestPath("v/b/7.mkv"), "01:00:00.00");
    AddMovie(TestPath("v/8.mp4"), "01:00:00.00");
    if (fault == "sheet") no_sheet.insert(TestPath("v/a/3.avi"));
    if (fault == "missing") files.failing_tests.insert(TestPath("v/b/6.avi"));
    if (fault == "listing") files.failing_listings.insert(TestPath("v/a/b"));
    if (fault == "all") {
      no_sheet.insert(TestPath("v/a/3.avi"));
      reports[TestPath("v/a/b/5.avi")] =
          EncoderReport(TestPath("v/a/b/5.avi"), "00:00:30.00");
      files.failing_tests.insert(TestPath("v/b/6.avi"));
    }
  }
  ExitStatus Walk(const std::function<void(bool)>& watch = {}) {
    RunSettings settings = FourByFour(600);
    return EndStatus(
        [&] { ProcessFolder(run, TestPath("v"), settings, watch); });
  }
};

// Sorted, each picture folder's number left out (the folders are made in
// another order when sheets overlap).
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    size_t at = line.find(".quelmo-");
    if (at != std::string::npos) line.erase(at + 8, 6);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --jobs: the sheets overlap, the log does not. Whatever ends the walk
// (a sheet not written, a movie too short or missing, a folder that cannot
// be listed), the run ends as the walk of one movie at a time ends, with
// the same lines, the same status and the same reason.
TEST(ProcessFolder, WithJobsLogsAsTheWalkOfOneMovieAtATime) {
  for (const char* fault : {"none", "sheet", "short", "missing", "listing"}) {
    SCOPED_TRACE(fault);
    LibraryRun one(1, false, fault);
    LibraryRun four(4, false, fault);
    const ExitStatus status = one.Walk();
    EXPECT_EQ(four.Walk(), status);
    EXPECT_EQ(four.Messages(), one.Messages());
    EXPECT_EQ(four.system.error, one.system.error);
    EXPECT_NE(one.Messages().size(), 0u);
    if (status == kExitDone) {
      // The same sheet commands, the carried begin in every one.
      EXPECT_EQ(Sorted(four.SheetCommands()), Sorted(one.SheetCommands()));
      EXPECT_EQ(four.SheetCommands().size(), 7u);
      for (const std::string& command : four.SheetCommands())
        EXPECT_NE(command.find(" -ss 250 -i "), std::string::npos) << command;
    } else {
      EXPECT_EQ(one.Messages().back(), kFinishBanner);
    }
  }
}

// Holds back the sheet programs of a walk of --jobs while its thread goes
// on, and lets them go on while it waits for the sheet runs going on (for a
// turn to start one, or for one to end): a walk that would start more sheet
// runs than it may starts them all while the others are held.
class WalkGate {
 public:
  // The watch of the walk's waits (see ProcessFolder).
  std::function<void(bool)> Watch() {
    return [this](bool waits) {
      std::lock_guard<std::mutex> lock(mutex_);
      waits_ = waits;
      changed_.notify_all();
    };
  }
  // Holds back nothing from now on.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the gate is open, or the walk waits and also holds (under
  // the gate's lock).
  void AwaitOpen(const std::function<bool()>& also = [] { return true; }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_ || (waits_ && also()); });
  }

 protected:
  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  bool waits_ = false;
  bool open_ = false;
};

// Counts the sheet programs going on at once, each held at the gate until
// the walk waits and also(programs going on, programs started) holds.
class CountingSheets : public ProcessApiWrapper, public WalkGate {
 public:
  using Also = std::function<bool(int going_on, int started)>;
  CountingSheets(ProcessApi* target, Also also)
      : ProcessApiWrapper(target), also_(std::move(also)) {}
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    const bool ok = ProcessApiWrapper::StartProcess(request, started, error);
    if (ok && request.output == kNoHandle) {
      std::lock_guard<std::mutex> lock(mutex_);
      sheets_.insert(started->process);
      ++started_;
      most_ = std::max(most_, static_cast<int>(sheets_.size()));
      changed_.notify_all();
    }
    return ok;
  }
  WaitOutcome WaitForProcess(PlatformHandle h, int64_t ms) override {
    bool sheet;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sheet = sheets_.count(h) > 0;
    }
    if (sheet)
      AwaitOpen(
          [&] { return also_(static_cast<int>(sheets_.size()), started_); });
    return ProcessApiWrapper::WaitForProcess(h, ms);
  }
  bool Close(PlatformHandle h) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sheets_.erase(h);
      changed_.notify_all();
    }
    return ProcessApiWrapper::Close(h);
  }
  int most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  const Also also_;
  std::set<PlatformHandle> sheets_;
  int started_ = 0;
  int most_ = 0;
};

// --jobs above the cores: no more sheets at once than the machine has cores
// (more only take turns on them, each nearer its time limit).
TEST(ProcessFolder, WithJobsRunsNoMoreSheetsAtOnceThanTheCores) {
  LibraryRun fake(8, false, "none");
  fake.system.cores = 2;
  // Held until the walk waits with both cores busy (or with its last
  // sheet's program started): two sheets at once, never three.
  CountingSheets counting(
      &fake.locked_processes,
      [](int going_on, int started) { return going_on >= 2 || started == 7; });
  fake.run.env.processes = &counting;
  EXPECT_EQ(fake.Walk(counting.Watch()), kExitDone);
  EXPECT_EQ(fake.SheetCommands().size(), 7u);
  EXPECT_EQ(counting.most(), 2);
}

// --jobs with the fast sheet: the decoders of every sheet run share the
// cores with the sheet runs, so no more programs run at once than cores.
TEST(ProcessFolder, WithJobsTheFastSheetsDecodersShareTheCores) {
  LibraryRun fake(2, false, "none");
  fake.run.fast_sheet = true;
  fake.system.cores = 2;
  // Frames of 1920x1080: work enough for several decoders.
  for (auto& [movie, report] : fake.reports)
    report.replace(report.find(" 160x90,"), 8, " 1920x1080,");
  // One frame a second after the seek, a key frame every 10 s.
  for (int s = 0; s <= 400; ++s)
    fake.listing += "0, " + std::to_string(s * 1000) + ", " +
                    std::to_string(s * 1000) + ", 1000, 99, 0x0" +
                    (s % 10 == 0 ? "" : ", F=0x0") + "\n";
  fake.listing = "#tb 0: 1/1000\n" + fake.listing;
  // Held until the walk waits (a sheet run's batches may start one by one).
  CountingSheets counting(&fake.locked_processes,
                          [](int, int) { return true; });
  fake.run.env.processes = &counting;
  EXPECT_EQ(fake.Walk(counting.Watch()), kExitDone);
  for (const char* sheet :
       {"v/1_s.jpg", "v/2_s.jpg", "v/8_s.jpg", "v/a/3_s.jpg", "v/a/b/5_s.jpg",
        "v/b/6_s.jpg", "v/b/7_s.jpg"})
    EXPECT_TRUE(fake.files.HasFile(TestPath(sheet))) << sheet;
  // (Each sheet run alone would take both cores for its decoders: four
  // programs at once.)
  EXPECT_LE(counting.most(), 2);
}

// Writes each movie's own picture; the sheet run of slow waits until that
// of fast has ended, or the walk waits (see WalkGate).
class PicturePerMovie : public ProcessApiWrapper {
 public:
  PicturePerMovie(ProcessApi* target, FakeFileSystem& files, WalkGate& gate,
                  std::string slow, std::string fast)
      : ProcessApiWrapper(target),
        files_(files),
        gate_(gate),
        slow_(std::move(slow)),
        fast_(std::move(fast)) {}
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    QUELMO_IN_TURN;
    if (!ProcessApiWrapper::StartProcess(request, started, error)) return false;
    if (request.output != kNoHandle) return true;
    const std::vector<std::string> arguments =
        SplitCommandLine(request.command_line);
    const std::string movie =
        *(std::find(arguments.begin(), arguments.end(), "-i") + 1);
    const std::string picture =
        InStartFolder(request, arguments.back(), kPathSeparator);
    if (files_.HasFile(picture)) files_.AddFile(picture, "picture of " + movie);
    std::lock_guard<std::mutex> lock(mutex_);
    if (movie == slow_) slow_handle_ = started->process;
    if (movie == fast_) fast_handle_ = started->process;
    return true;
  }
  WaitOutcome WaitForProcess(PlatformHandle h, int64_t ms) override {
    bool slow;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slow = h == slow_handle_;
    }
    if (slow) gate_.AwaitOpen();
    return ProcessApiWrapper::WaitForProcess(h, ms);
  }
  bool Close(PlatformHandle h) override {
    bool fast;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fast = h == fast_handle_;
      if (fast) fast_handle_ = kNoHandle;
      if (h == slow_handle_) slow_handle_ = kNoHandle;
    }
    if (fast) gate_.Open();
    return ProcessApiWrapper::Close(h);
  }

 private:
  FakeFileSystem& files_;
  WalkGate& gate_;
  const std::string slow_, fast_;
  std::mutex mutex_;
  PlatformHandle slow_handle_ = kNoHandle, fast_handle_ = kNoHandle;
};

// Two movies with one stem share one sheet name: with --jobs they are made
// one after the other, in walk order, so the sheet left is the later one's,
// as in the walk of one movie at a time, however fast each is made.
TEST(ProcessFolder, WithJobsMoviesOfOneSheetNameAreMadeInWalkOrder) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    LibraryRun fake(jobs, false, "none");
    fake.AddMovie(TestPath("v/c/x.mkv"), "01:00:00.00");
    fake.AddMovie(TestPath("v/c/x.mp4"), "01:00:00.00");
    WalkGate gate;
    // One movie at a time: x.mkv's sheet run is over before x.mp4's starts.
    if (jobs == 1) gate.Open();
    PicturePerMovie pictures(&fake.locked_processes, fake.files, gate,
                             TestPath("v/c/x.mkv"), TestPath("v/c/x.mp4"));
    fake.run.env.processes = &pictures;
    EXPECT_EQ(fake.Walk(gate.Watch()), kExitDone);
    EXPECT_EQ(fake.files.Content(TestPath("v/c/x_s.jpg")),
              "picture of " + TestPath("v/c/x.mp4"));
  }
}

// Removes a folder and all below it when the sheet run of a movie starts or
// ends.
class RemovesAFolder : public ProcessApiWrapper {
 public:
  enum When { kSheetStarts, kSheetEnds };
  RemovesAFolder(ProcessApi* target, FakeFileSystem& files, std::string movie,
                 When when, std::string folder)
      : ProcessApiWrapper(target),
        files_(files),
        movie_(std::move(movie)),
        when_(when),
        folder_(std::move(folder)) {}
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    QUELMO_IN_TURN;
    if (!ProcessApiWrapper::StartProcess(request, started, error)) return false;
    if (request.output == kNoHandle &&
        request.command_line.find(" -i " + QuoteArgument(movie_) + " ") !=
            std::string::npos) {
      if (when_ == kSheetStarts) Remove();
      handle_ = started->process;
    }
    return true;
  }
  bool Close(PlatformHandle h) override {
    QUELMO_IN_TURN;
    if (h == handle_ && when_ == kSheetEnds) Remove();
    return ProcessApiWrapper::Close(h);
  }

 private:
  void Remove() {
    for (const std::string& below : files_.Below(folder_)) files_.Remove(below);
    files_.Remove(folder_);
  }
  FakeFileSystem& files_;
  const std::string movie_;
  const When when_;
  const std::string folder_;
  PlatformHandle handle_ = kNoHandle;
};

// A folder removed while the walk is on its way: the walk of one movie at a
// time comes to it and ends, status 4. With --jobs the walk has entered it
// already when its first movie's sheet run finds it gone: the run ends just
// the same, with the same lines.
TEST(ProcessFolder, WithJobsAFolderRemovedOnTheWayEndsAsInTheWalk) {
  LibraryRun one(1, false, "none");
  RemovesAFolder before(&one.locked_processes, one.files,
                        TestPath("v/a/b/5.avi"), RemovesAFolder::kSheetEnds,
                        TestPath("v/b"));
  one.run.env.processes = &before;
  LibraryRun four(4, false, "none");
  RemovesAFolder on_the_way(&four.locked_processes, four.files,
                            TestPath("v/b/6.avi"), RemovesAFolder::kSheetStarts,
                            TestPath("v/b"));
  four.run.env.processes = &on_the_way;

  EXPECT_EQ(one.Walk(), kExitFolderMissing);
  EXPECT_EQ(four.Walk(), kExitFolderMissing);

  EXPECT_EQ(four.Messages(), one.Messages());
  EXPECT_EQ(four.system.error, one.system.error);
  EXPECT_EQ(one.system.error,
            "quelmo: folder not found: " + TestPath("v/b") + "\n");
}

// A sheet run that ends the run while later ones go on: the later sheets
// are not made (their pictures do not take the sheets' names), as in the
// walk of one movie at a time, which never came to them.
TEST(ProcessFolder, WithJobsNoLaterSheetIsMadeWhenOneEndsTheRun) {
  LibraryRun one(1, false, "sheet");
  LibraryRun four(4, false, "sheet");
  // 3.avi's sheet run, which fails, ends only after 5.avi's has.
  WalkGate gate;  // opened by 5.avi's end
  PicturePerMovie slow_failure(&four.locked_processes, four.files, gate,
                               TestPath("v/a/3.avi"), TestPath("v/a/b/5.avi"));
  four.run.env.processes = &slow_failure;

  EXPECT_EQ(one.Walk(), kExitSheetNotMade);
  // (Not the walk's waits: it may wait for a turn while 5.avi's is to come.)
  EXPECT_EQ(four.Walk(), kExitSheetNotMade);

  EXPECT_EQ(four.Messages(), one.Messages());
  auto sheets = [](FakeRun& fake) {
    std::vector<std::string> found;
    for (const std::string& path : fake.files.Below(TestPath("v")))
      if (path.ends_with("_s.jpg")) found.push_back(path);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(sheets(four), sheets(one));
  EXPECT_FALSE(four.files.HasFile(TestPath("v/a/b/5_s.jpg")));
}

// --keep-going: each failing movie is logged with its own error line and
// the walk goes on; the banner comes once, at the end; the run ends with
// the status of the first failure; each reason goes to standard error as
// it comes, and the progress hears of each failure.
TEST(ProcessFolder, WithKeepGoingLogsEachFailureAndGoesOn) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    LibraryRun fake(jobs, true, "all");
    RecordingProgress progress;
    fake.run.progress = &progress;
    EXPECT_EQ(fake.Walk(), kExitSheetNotMade);

    const std::vector<std::string> messages = fake.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kFinishBanner);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kFinishBanner), 1);
    std::vector<std::string> errors;
    for (const std::string& line : messages)
      if (line.find("ERROR") != std::string::npos) errors.push_back(line);
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  ".........ERROR - Failed to generate the thumbnail: " +
                      TestPath("v/a/3_s.jpg"),
                  "......ERROR - Movie length is too short: 30",
                  "......ERROR - Movie not found!!"}));
    for (const char* sheet :
         {"v/1_s.jpg", "v/2_s.jpg", "v/8_s.jpg", "v/b/7_s.jpg"})
      EXPECT_TRUE(fake.files.HasFile(TestPath(sheet))) << sheet;
    EXPECT_TRUE(fake.system.error.starts_with(
        "quelmo: the sheet " + TestPath("v/a/3_s.jpg") + " was not written"))
        << fake.system.error;
    EXPECT_NE(fake.system.error.find("\nquelmo: " + TestPath("v/a/b/5.avi") +
                                     " is 30 s long"),
              std::string::npos);
    EXPECT_TRUE(fake.system.error.ends_with(
        "\nquelmo: movie not found: " + TestPath("v/b/6.avi") + "\n"));
    std::vector<std::string> failed;
    for (const std::string& call : progress.calls)
      if (call.starts_with("failed ")) failed.push_back(call);
    EXPECT_EQ(
        failed,
        (std::vector<std::string>{
            "failed " + TestPath("v/a/3.avi") + ": the sheet was not written",
            "failed " + TestPath("v/a/b/5.avi") +
                ": the movie is too short, or its length cannot be read",
            "failed " + TestPath("v/b/6.avi") + ": movie not found"}));
    EXPECT_EQ(progress.calls.back(), "walk done");
  }
  // The same log with one job and with four.
  LibraryRun one(1, true, "all");
  LibraryRun four(4, true, "all");
  one.Walk();
  four.Walk();
  EXPECT_EQ(four.Messages(), one.Messages());
}

// --keep-going lets only a movie's own failure pass: a folder that cannot
// be listed and an invalid command line still end the run at once; a walk
// without failures logs as one without the option.
TEST(ProcessFolder, WithKeepGoingOtherFatalEndsStillEndTheRun) {
  LibraryRun listing(1, true, "listing");
  LibraryRun plain(1, false, "listing");
  EXPECT_EQ(listing.Walk(), kExitFolderMissing);
  plain.Walk();
  EXPECT_EQ(listing.Messages(), plain.Messages());

  LibraryRun invalid(4, true, "none");
  RunSettings settings = FourByFour();
  settings.rows = 0;
  EXPECT_EQ(
      EndStatus([&] { ProcessFolder(invalid.run, TestPath("v"), settings); }),
      kExitInvalidCommandLine);
  EXPECT_EQ(invalid.Probed().size(), 0u);
  EXPECT_EQ(invalid.Messages().back(), kFinishBanner);

  LibraryRun going_on(4, true, "none");
  LibraryRun sequential(1, false, "none");
  EXPECT_EQ(going_on.Walk(), kExitDone);
  sequential.Walk();
  EXPECT_EQ(going_on.Messages(), sequential.Messages());
}

}  // namespace
}  // namespace quelmo
