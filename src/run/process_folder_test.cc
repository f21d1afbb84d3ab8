// The folder walk over fakes of the platform and a scripted encoder.
#include "run/process_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_run.h"
#include "locked_doubles.h"
#include "platform/command_line.h"
#include "run/movie_endings.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

const std::string kFolderRule(83, '=');
const std::string kMovieRule = "..." + std::string(83, '-');

ExitStatus Walk(FakeRun& fake, const std::string& path, RunSettings& settings) {
  return EndStatus([&] { ProcessFolder(fake.run, path, settings); });
}

RunSettings FourByFour(int32_t begin = 0) { return SettingsOf(4, 4, begin); }

// A file system with links (a folder path that leads to another folder)
// and listings that fail in part.
class LinkingFileSystem : public FakeFileSystem {
 public:
  LinkingFileSystem() : FakeFileSystem(kPathSeparator) {}

  std::map<std::string, std::string> links;  // link -> folder it leads to
  std::map<std::string, FolderEntries> broken_listings;  // flags to use

  std::string Resolve(std::string path) const {
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [link, target] : links) {
        if (path == link || path.starts_with(link + kPathSeparator)) {
          path = target + path.substr(link.size());
          changed = true;
        }
      }
    }
    return path;
  }

  Presence FileExists(const std::string& path) override {
    return FakeFileSystem::FileExists(Resolve(path));
  }
  Presence FolderExists(const std::string& path) override {
    return FakeFileSystem::FolderExists(Resolve(path));
  }
  bool GetFolderId(const std::string& path, FolderId* id) override {
    return FakeFileSystem::GetFolderId(Resolve(path), id);
  }
  FolderEntries ListFolder(const std::string& path) override {
    if (std::count(path.begin(), path.end(), kPathSeparator) > 12) {
      ADD_FAILURE() << "the walk does not end: " << path;
      return FolderEntries();
    }
    const std::string real = Resolve(path);
    FolderEntries entries = FakeFileSystem::ListFolder(real);
    // Entries are named below the path the walk gave.
    for (std::vector<std::string>* list : {&entries.files, &entries.folders})
      for (std::string& entry : *list) entry = path + entry.substr(real.size());
    auto broken = broken_listings.find(path);
    if (broken != broken_listings.end()) {
      entries.item_ok = broken->second.item_ok;
      entries.files_ok = broken->second.files_ok;
      entries.folders_ok = broken->second.folders_ok;
      if (!entries.item_ok || !entries.files_ok) entries.files.clear();
      if (!entries.item_ok || !entries.folders_ok) entries.folders.clear();
    }
    return entries;
  }
};

// A run whose file system is a LinkingFileSystem.
struct LinkingRun : FakeRun {
  LinkingFileSystem links;
  LinkingRun() { run.env.files = disk = &links; }
};

std::vector<std::string> MovieBlock(const std::string& path,
                                    const std::string& name,
                                    const std::string& stem_name,
                                    const std::string& folder) {
  return {kMovieRule,
          "...Movie file (with path): " + path,
          "......Found movie",
          "......Movie filename: " + name,
          "......Movie path (without filename): " + folder,
          "......Movie filename without extension: " + stem_name};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(IsMovieFile, TestsTheEndingsOfTheFullPathLetterCaseIncluded) {
  // 35 endings, each a dot and lower-case letters or digits, none twice.
  const std::set<std::string_view> endings(std::begin(kMovieEndings),
                                           std::end(kMovieEndings));
  EXPECT_EQ(endings.size(), 35u);
  for (std::string_view ending : kMovieEndings) {
    EXPECT_TRUE(ending.size() >= 2 && ending[0] == '.' &&
                ending.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789",
                                         1) == std::string_view::npos)
        << ending;
    EXPECT_TRUE(IsMovieFile(TestPath("v/film") + std::string(ending)))
        << ending;
  }
  for (const char* path :
       {"v/film.AVI", "v/film.Mkv", "v/film.avi.txt", "v/film.jpg", "v/filmavi",
        "v/film.mp3", "v/film.avi/notes", "v/film.webm"})
    EXPECT_FALSE(IsMovieFile(TestPath(path))) << path;
  EXPECT_TRUE(IsMovieFile(".ts"));
  EXPECT_FALSE(IsMovieFile("ts"));
  EXPECT_FALSE(IsMovieFile(""));
}

TEST(IsMovieFile, AnyCaseAndAddedEndingsOnlyWhenAsked) {
  struct Case {
    const char* path;
    bool any_case;
    std::vector<std::string> also;
    bool movie;
  };
  const std::vector<Case> cases = {
      {"v/CAMERA.MP4", false, {}, false},
      {"v/CAMERA.MP4", true, {}, true},
      {"v/DSC_0002.MoV", true, {}, true},
      {"v/clip.webm", false, {}, false},
      {"v/clip.webm", false, {".webm", ".m4v"}, true},
      {"v/holiday.m4v", false, {".webm", ".m4v"}, true},
      {"v/CLIP.WEBM", false, {".webm"}, false},
      {"v/CLIP.WEBM", true, {".webm"}, true},
      {"v/film.mkv", false, {".webm"}, true},
      {"v/film.txt", true, {".webm"}, false},
      {"v/webm", true, {".webm"}, false},
  };
  for (const Case& c : cases) {
    LibraryOptions library;
    library.any_case = c.any_case;
    library.also = c.also;
    EXPECT_EQ(IsMovieFile(TestPath(c.path), library), c.movie) << c.path;
  }
}

TEST(ProcessFolder, LogsAWholeWalk) {
  FakeRun fake;
  const std::string top = TestPath("v");
  const std::string sub = TestPath("v/sub");
  const std::string empty = TestPath("v/sub/empty");
  fake.files.AddFolder(empty);  // listed before the files
  fake.AddMovie(TestPath("v/b.avi"), "00:12:30.04");
  fake.files.AddFile(TestPath("v/a.AVI"));
  fake.files.AddFile(TestPath("v/notes.txt"));
  fake.AddMovie(TestPath("v/sub/c.m2ts"), "00:06:40.00");
  fake.files.AddFile(TestPath("v/sub/c.jpg"));
  fake.files.AddFile(TestPath("v/sub/cL.jpg"));
  RunSettings settings = FourByFour(120);

  EXPECT_EQ(Walk(fake, top, settings), kExitDone);

  EXPECT_EQ(fake.Messages(),
            Join({{kFolderRule, "Processing folder: " + top},
                  MovieBlock(TestPath("v/b.avi"), "b.avi", "b", top),
                  {"......Calculating length of movie (seconds)",
                   ".........Length is: 750", "......Generating thumbnail",
                   ".........Successfully generated thumbnail: " +
                       TestPath("v/b_s.jpg")},
                  {kFolderRule, "Processing folder: " + sub},
                  MovieBlock(TestPath("v/sub/c.m2ts"), "c.m2ts", "c", sub),
                  {".........Thumbnails already exist - Aborting process"},
                  {kFolderRule, "Processing folder: " + empty}}));
  EXPECT_EQ(fake.Probed(), std::vector<std::string>{TestPath("v/b.avi")});
}

TEST(ProcessFolder, DoesFilesBeforeSubFoldersDepthFirst) {
  FakeRun fake;
  fake.AddMovie(TestPath("v/a/x.mkv"), "01:00:00.00");
  fake.AddMovie(TestPath("v/a/aa/y.mjpeg"), "01:00:00.00");
  fake.AddMovie(TestPath("v/b/z.m2ts"), "01:00:00.00");
  fake.AddMovie(TestPath("v/top.dat"), "01:00:00.00");
  fake.AddMovie(TestPath("v/top2.m4a"), "01:00:00.00");
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  EXPECT_EQ(
      fake.Probed(),
      (std::vector<std::string>{
          TestPath("v/top.dat"), TestPath("v/top2.m4a"), TestPath("v/a/x.mkv"),
          TestPath("v/a/aa/y.mjpeg"), TestPath("v/b/z.m2ts")}));
  EXPECT_EQ(fake.SheetCommands().size(), 5u);
}

TEST(ProcessFolder, ACorrectedBeginCarriesToTheNextMovie) {
  FakeRun fake;
  fake.AddMovie(TestPath("v/1.avi"), "00:08:20.00");  // 500 seconds
  fake.AddMovie(TestPath("v/2.avi"), "01:00:00.00");
  RunSettings settings = FourByFour(600);

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  EXPECT_EQ(settings.begin, 250);
  std::vector<std::string> sheets = fake.SheetCommands();
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_NE(sheets[0].find(" -ss 250 -i "), std::string::npos);
  EXPECT_NE(sheets[1].find(" -ss 250 -i "), std::string::npos);
}

TEST(ProcessFolder, AMissingFolderEndsTheRunAtAnyDepth) {
  {
    FakeRun fake;
    RunSettings settings = FourByFour();
    EXPECT_EQ(Walk(fake, TestPath("nowhere"), settings), kExitFolderMissing);
    EXPECT_EQ(fake.Messages(),
              (std::vector<std::string>{
                  kFolderRule, "Processing folder: " + TestPath("nowhere"),
                  "...ERROR - Folder does not exist: " + TestPath("nowhere"),
                  kFinishBanner}));
  }
  {
    // A sub-folder gone (or not to be tested) by the time the walk gets there.
    FakeRun fake;
    const std::string gone = TestPath("v/a/gone");
    fake.files.AddFolder(gone);
    fake.files.failing_tests.insert(gone);
    fake.AddMovie(TestPath("v/a/x.avi"), "01:00:00.00");
    fake.AddMovie(TestPath("v/b/y.avi"), "01:00:00.00");
    RunSettings settings = FourByFour();

    EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitFolderMissing);

    std::vector<std::string> messages = fake.Messages();
    EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()),
              (std::vector<std::string>{
                  kFolderRule, "Processing folder: " + gone,
                  "...ERROR - Folder does not exist: " + gone, kFinishBanner}));
    EXPECT_EQ(fake.Probed(), std::vector<std::string>{TestPath("v/a/x.avi")});
  }
}

TEST(ProcessFolder, FollowsTheListingFailureRules) {
  struct Case {
    const char* name;
    bool item_ok, files_ok, folders_ok;
    std::vector<std::string> probed;
    ExitStatus status;
  };
  const Case cases[] = {
      {"files not listable",
       true,
       false,
       true,
       {TestPath("v/sub/y.avi")},
       kExitDone},
      {"sub-folders not listable",
       true,
       true,
       false,
       {TestPath("v/x.avi")},
       kExitFolderMissing},
      {"folder item not to be had",
       false,
       false,
       false,
       {},
       kExitFolderMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkingRun fake;
    fake.AddMovie(TestPath("v/x.avi"), "01:00:00.00");
    fake.AddMovie(TestPath("v/sub/y.avi"), "01:00:00.00");
    FolderEntries flags;
    flags.item_ok = c.item_ok;
    flags.files_ok = c.files_ok;
    flags.folders_ok = c.folders_ok;
    fake.links.broken_listings[TestPath("v")] = flags;
    RunSettings settings = FourByFour();

    EXPECT_EQ(Walk(fake, TestPath("v"), settings), c.status);

    EXPECT_EQ(fake.Probed(), c.probed);
    if (c.status == kExitFolderMissing) {
      std::vector<std::string> messages = fake.Messages();
      ASSERT_GE(messages.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()),
                (std::vector<std::string>{
                    kFolderRule, "Processing folder: ",
                    "...ERROR - Folder does not exist: ", kFinishBanner}));
      EXPECT_EQ(fake.system.error,
                "quelmo: a folder of the walk cannot be listed: " +
                    TestPath("v") + "\n");
    }
  }
}

// The picture folders of runs going on (this one's, another walk's at the
// same time, another user's that cannot be listed) are passed over without a
// line; a folder that only looks like one is walked.
TEST(ProcessFolder, PassesOverTheRunsOwnPictureFolders) {
  LinkingRun fake;
  const std::string own = TestPath("v/.quelmo-bnVT2D");
  const std::string other_user = TestPath("v/sub/.quelmo-000007");
  const std::string look_alike = TestPath("v/.quelmo-notes");
  fake.links.AddFile(own + kPathSeparator + "s.jpg");
  fake.AddMovie(own + kPathSeparator + "x.avi", "01:00:00.00");
  fake.links.AddFolder(other_user);
  FolderEntries unlisted;  // a 0700 folder of another user
  fake.links.broken_listings[other_user] = unlisted;
  fake.links.failing_tests.insert(other_user);
  fake.AddMovie(look_alike + kPathSeparator + "y.avi", "01:00:00.00");
  fake.AddMovie(TestPath("v/sub/z.avi"), "01:00:00.00");
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  std::vector<std::string> folders;
  for (const std::string& message : fake.Messages())
    if (message.starts_with("Processing folder: ")) folders.push_back(message);
  EXPECT_EQ(folders,
            (std::vector<std::string>{"Processing folder: " + TestPath("v"),
                                      "Processing folder: " + TestPath("v/sub"),
                                      "Processing folder: " + look_alike}));
  EXPECT_EQ(fake.Probed(),
            (std::vector<std::string>{TestPath("v/sub/z.avi"),
                                      look_alike + kPathSeparator + "y.avi"}));
  // Never entered: the only calls on it are the clearing of what no live
  // run holds (its own picture, then the folder).
  std::vector<std::string> on_own;
  for (const std::string& call : fake.links.calls)
    if (call.find(".quelmo-bnVT2D") != std::string::npos)
      on_own.push_back(call);
  EXPECT_EQ(on_own, (std::vector<std::string>{
                        "removeabandonedfolder " + own,
                        "removefile " + own + kPathSeparator + "s.jpg",
                        "removefolder " + own}));
  EXPECT_EQ(fake.system.error, "");
}

// On Windows a movie named like a device (CON.mp4) is passed over with a
// line of its own and the walk goes on; elsewhere it is a movie like any.
TEST(ProcessFolder, PassesOverDeviceNamesOnWindows) {
  FakeRun fake;
  const std::string device = TestPath("v/CON.mp4");
  fake.AddMovie(device, "01:00:00.00");
  fake.AddMovie(TestPath("v/console.mp4"), "01:00:00.00");
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  const std::vector<std::string> messages = fake.Messages();
  if constexpr (kWindows) {
    EXPECT_EQ(fake.Probed(),
              std::vector<std::string>{TestPath("v/console.mp4")});
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[2], "...Device name, not a movie - Skipping: " + device);
  } else {
    EXPECT_EQ(fake.Probed(),
              (std::vector<std::string>{device, TestPath("v/console.mp4")}));
  }
}

TEST(ProcessFolder, ALinkBackUpTheTreeIsNotEnteredAgain) {
  LinkingRun fake;
  const std::string up = TestPath("v/a/up");      // leads back to v
  const std::string side = TestPath("v/b/side");  // leads across to v/a
  fake.AddMovie(TestPath("v/m1.avi"), "01:00:00.00");
  fake.AddMovie(TestPath("v/a/m2.avi"), "01:00:00.00");
  fake.links.AddFolder(up);
  fake.links.AddFolder(side);
  fake.links.links[up] = TestPath("v");
  fake.links.links[side] = TestPath("v/a");
  fake.reports[TestPath("v/b/side/m2.avi")] =
      EncoderReport(TestPath("v/b/side/m2.avi"), "01:00:00.00");
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  // v/b/side leads to v/a, walked already, so it is passed over like the
  // link up: every folder is walked once, by the first route that reaches it.
  EXPECT_EQ(fake.Probed(), (std::vector<std::string>{TestPath("v/m1.avi"),
                                                     TestPath("v/a/m2.avi")}));
  std::vector<std::string> folders;
  for (const std::string& message : fake.Messages())
    if (message.starts_with("Processing folder: ")) folders.push_back(message);
  EXPECT_EQ(folders, (std::vector<std::string>{
                         "Processing folder: " + TestPath("v"),
                         "Processing folder: " + TestPath("v/a"),
                         "Processing folder: " + TestPath("v/b")}));
  std::vector<std::string> messages = fake.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      ".........Successfully generated thumbnail: " +
                          TestPath("v/a/m2_s.jpg")),
            messages.end());
}

// Folders each holding two links to the next: every route leads to the
// same folders, and each is walked once (by the first route, "a" every
// time), not once per route (2^levels walks of the last one).
TEST(ProcessFolder, AFolderReachedByTwoRoutesIsWalkedOnce) {
  LinkingRun fake;
  constexpr int kLevels = 9;
  auto level = [](int i) { return TestPath("d/" + std::to_string(i)); };
  for (int i = 0; i < kLevels; ++i) {
    for (const char* name : {"a", "b"}) {
      std::string link = level(i) + kPathSeparator + name;
      fake.links.AddFolder(link);
      fake.links.links[link] = level(i + 1);
    }
  }
  std::string route = level(0);
  for (int i = 0; i < kLevels; ++i) route += kPathSeparator + std::string("a");
  const std::string movie = route + kPathSeparator + "m.avi";
  // Its pictures are there: the movie is skipped each time it is met.
  for (const char* name : {"m.avi", "m.jpg", "mL.jpg"})
    fake.links.AddFile(level(kLevels) + kPathSeparator + name);
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, level(0), settings), kExitDone);

  std::vector<std::string> expected;
  route = level(0);
  for (int i = 0; i <= kLevels; ++i) {
    expected.push_back("Processing folder: " + route);
    route += kPathSeparator + std::string("a");
  }
  std::vector<std::string> folders;
  for (const std::string& message : fake.Messages())
    if (message.starts_with("Processing folder: ")) folders.push_back(message);
  EXPECT_EQ(folders, expected);
  std::vector<std::string> messages = fake.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "...Movie file (with path): " + movie),
            1);
  EXPECT_EQ(std::count(fake.links.calls.begin(), fake.links.calls.end(),
                       "listfolder " + level(kLevels)),
            1);  // the last folder is listed once, not 2^9 times
}

// Records what the walk and the job report, one line per call.
class RecordingProgress : public Progress {
 public:
  std::vector<std::string> calls;
  void FolderEntered(const std::string& f) override {
    calls.push_back("folder " + f);
  }
  void MovieStarted(const std::string& m) override {
    calls.push_back("start " + m);
  }
  void MovieDone(const std::string&, const std::string& sheet) override {
    calls.push_back("made " + sheet);
  }
  void MovieSkipped(const std::string& m, const std::string& why) override {
    calls.push_back("skipped " + m + ": " + why);
  }
  void MovieFailed(const std::string& m, const std::string& why) override {
    calls.push_back("failed " + m + ": " + why);
  }
  void WalkDone() override { calls.push_back("walk done"); }
  void Stop() override { calls.push_back("stop"); }
};

TEST(ProcessFolder, ReportsEachFolderAndMovieAsItGoes) {
  FakeRun fake;
  RecordingProgress progress;
  fake.run.progress = &progress;
  const std::string top = TestPath("v");
  fake.files.AddFolder(top);
  fake.files.AddFolder(TestPath("v/sub"));
  fake.AddMovie(TestPath("v/a.mkv"), "00:12:30.00");
  fake.AddMovie(TestPath("v/sub/b.avi"), "00:12:30.00");
  fake.files.AddFile(TestPath("v/sub/b.jpg"));
  fake.files.AddFile(TestPath("v/sub/bL.jpg"));
  RunSettings settings = FourByFour();
  EXPECT_EQ(Walk(fake, top, settings), kExitDone);
  EXPECT_EQ(progress.calls,
            (std::vector<std::string>{
                "folder " + top, "start " + TestPath("v/a.mkv"),
                "made " + TestPath("v/a_s.jpg"), "folder " + TestPath("v/sub"),
                "start " + TestPath("v/sub/b.avi"),
                "skipped " + TestPath("v/sub/b.avi") +
                    ": b.jpg and bL.jpg lie beside it",
                "walk done"}));

  // A folder that is gone: the progress is stopped before the reason.
  progress.calls.clear();
  fake.system.error.clear();
  EXPECT_EQ(Walk(fake, TestPath("gone"), settings), kExitFolderMissing);
  EXPECT_EQ(progress.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(fake.system.error,
            "quelmo: folder not found: " + TestPath("gone") + "\n");
}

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
