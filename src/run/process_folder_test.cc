// The folder walk over fakes of the platform and a scripted encoder.
#include "run/process_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_run.h"
#include "recording_progress.h"
#include "run/movie_endings.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// Builds small folder trees on a fake disk, walks them with ProcessFolder and compares what the
// walk leaves behind: its log lines, the movies probed, the sheet commands, the error text and the
// exit status. A test fills a FakeRun first, since the walk sees just what lies there when it is
// called, then calls Walk and reads the records kept by the fakes. Trees with links or failing
// listings use LinkingRun, whose file system resolves a path before it asks the plain fake. The
// two IsMovieFile tests need no disk and pass paths straight in.
const std::string kFolderRule(83, '=');
const std::string kMovieRule = "..." + std::string(83, '-');

// Gives the status of a walk whether ProcessFolder returns or ends the run part-way. The settings
// go in by reference, so a test can read afterwards what the walk changed in them.
ExitStatus Walk(FakeRun& fake, const std::string& path, RunSettings& settings) {
  return EndStatus([&] { ProcessFolder(fake.run, path, settings); });
}

RunSettings FourByFour(int32_t begin = 0) { return SettingsOf(4, 4, begin); }

// A file system with links (a folder path that leads to another folder)
// and listings that fail in part.
class LinkingFileSystem : public FakeFileSystem {
 public:
  LinkingFileSystem() : FakeFileSystem(kPathSeparator) {}

  // The tests also add each link as a folder of its own, so that the listing of its parent names
  // it.
  std::map<std::string, std::string> links;  // link -> folder it leads to
  // Keyed by the path as the walk gives it, not by the resolved one, so a folder can fail by one
  // route and list well by another. Just the three flags are taken from the value; its lists are
  // ignored.
  std::map<std::string, FolderEntries> broken_listings;  // flags to use

  // Replaces leading links until a whole pass changes nothing, because a target may itself lie
  // below a link. With v/a/up leading to v and v/b/side to v/a, v/b/side/up/m1.avi becomes
  // v/a/up/m1.avi, then v/m1.avi. A link must not lead to itself or to a folder below itself, or
  // the loop would not end.
  std::string Resolve(std::string path) const {
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [link, target] : links) {
        // The separator is part of the test so that whole names are matched: a link v/a/up leaves
        // v/a/upper alone.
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
  // A link and the folder it leads to give the same id here, which lets a walk tell that two
  // different paths reach one folder.
  bool GetFolderId(const std::string& path, FolderId* id) override {
    return FakeFileSystem::GetFolderId(Resolve(path), id);
  }
  FolderEntries ListFolder(const std::string& path) override {
    // Stops a walk that keeps following a link upwards: v/a/up/a/up and so on grows by two
    // separators a round. The limit must stay above the deepest honest route, which is d/0
    // followed by nine "a" with ten separators of its own. ADD_FAILURE is used because, unlike
    // FAIL, it may stand in a function that returns a value.
    if (std::count(path.begin(), path.end(), kPathSeparator) > 12) {
      ADD_FAILURE() << "the walk does not end: " << path;
      return FolderEntries();
    }
    const std::string real = Resolve(path);
    // The plain fake is asked for the real folder, so its record of calls holds resolved paths.
    // Its entries come back under the real name and are renamed: v/a/m2.avi, listed through
    // v/b/side, becomes v/b/side/m2.avi.
    FolderEntries entries = FakeFileSystem::ListFolder(real);
    // Entries are named below the path the walk gave.
    for (std::vector<std::string>* list : {&entries.files, &entries.folders})
      for (std::string& entry : *list) entry = path + entry.substr(real.size());
    auto broken = broken_listings.find(path);
    if (broken != broken_listings.end()) {
      entries.item_ok = broken->second.item_ok;
      entries.files_ok = broken->second.files_ok;
      entries.folders_ok = broken->second.folders_ok;
      // A failed item empties both lists, a failed list just itself, so a test cannot pass by way
      // of entries that a real failure would have withheld.
      if (!entries.item_ok || !entries.files_ok) entries.files.clear();
      if (!entries.item_ok || !entries.folders_ok) entries.folders.clear();
    }
    return entries;
  }
};

// A run whose file system is a LinkingFileSystem.
struct LinkingRun : FakeRun {
  LinkingFileSystem links;
  // Both pointers are set so that the walk and the helpers of FakeRun, such as AddMovie, work on
  // the same disk. They point into this object, so it must not be copied. Tests add plain files
  // through links, not through the files member of FakeRun.
  LinkingRun() { run.env.files = disk = &links; }
};

// The six lines logged for a movie before its length or its pictures come up. The folder is the
// last parameter but is logged before the stem; all four are strings, so a swapped pair would
// still compile.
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

// Flattens the parts in order, so that an expected log can mix whole movie blocks with single
// lines.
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
  // The set drops repeats, so an ending entered twice in place of another would leave 34. A change
  // to the number of endings has to change this count too.
  EXPECT_EQ(endings.size(), 35u);
  for (std::string_view ending : kMovieEndings) {
    // The size is tested first, so that ending[0] exists. The search starts at 1, behind the
    // leading dot, so a second dot inside an ending fails.
    EXPECT_TRUE(ending.size() >= 2 && ending[0] == '.' &&
                ending.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789",
                                         1) == std::string_view::npos)
        << ending;
    EXPECT_TRUE(IsMovieFile(TestPath("v/film") + std::string(ending)))
        << ending;
  }
  // Near misses: another letter case, an ending that is not the last one, an ending without its
  // dot, a folder named like a movie, and an ending outside the built-in list.
  for (const char* path :
       {"v/film.AVI", "v/film.Mkv", "v/film.avi.txt", "v/film.jpg", "v/filmavi",
        "v/film.mp3", "v/film.avi/notes", "v/film.webm"})
    EXPECT_FALSE(IsMovieFile(TestPath(path))) << path;
  // A path that is nothing but an ending counts as a movie, as no stem is asked for. The two paths
  // after it are shorter than the ending and must simply give false.
  EXPECT_TRUE(IsMovieFile(".ts"));
  EXPECT_FALSE(IsMovieFile("ts"));
  EXPECT_FALSE(IsMovieFile(""));
}

TEST(IsMovieFile, AnyCaseAndAddedEndingsOnlyWhenAsked) {
  struct Case {
    const char* path;
    bool any_case;
    // Endings added to the built-in ones, not put in their place: film.mkv stays a movie when just
    // .webm is added. They follow any_case as well, so CLIP.WEBM matches .webm only with it set.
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

// One walk through the main outcomes: a movie made, a movie skipped, files that are no movies and
// a folder with nothing in it.
TEST(ProcessFolder, LogsAWholeWalk) {
  FakeRun fake;
  const std::string top = TestPath("v");
  const std::string sub = TestPath("v/sub");
  const std::string empty = TestPath("v/sub/empty");
  fake.files.AddFolder(empty);  // listed before the files
  // 12 * 60 + 30 is 750 seconds; the four hundredths are dropped in the logged length.
  fake.AddMovie(TestPath("v/b.avi"), "00:12:30.04");
  // Not a movie while any_case is unset, so it leaves no line in the log, just like notes.txt.
  fake.files.AddFile(TestPath("v/a.AVI"));
  fake.files.AddFile(TestPath("v/notes.txt"));
  fake.AddMovie(TestPath("v/sub/c.m2ts"), "00:06:40.00");
  // With both c.jpg and cL.jpg beside it, c.m2ts is skipped before the encoder is asked for its
  // length, which is why b.avi alone is probed below.
  fake.files.AddFile(TestPath("v/sub/c.jpg"));
  fake.files.AddFile(TestPath("v/sub/cL.jpg"));
  RunSettings settings = FourByFour(120);

  EXPECT_EQ(Walk(fake, top, settings), kExitDone);

  // No finish banner closes this log: after a walk that returns, RunMain writes it, not
  // ProcessFolder.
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
  // Added after the sub-folders yet probed first, so the order comes from the walk and not from
  // the order of adding.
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

// A begin of 600 lies past the end of the 500-second movie and is brought down to 250, half its
// length. The settings are shared by the whole walk, so the second movie also starts at 250,
// although its 3600 seconds would have had room for 600.
TEST(ProcessFolder, ACorrectedBeginCarriesToTheNextMovie) {
  FakeRun fake;
  fake.AddMovie(TestPath("v/1.avi"), "00:08:20.00");  // 500 seconds
  fake.AddMovie(TestPath("v/2.avi"), "01:00:00.00");
  RunSettings settings = FourByFour(600);

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  EXPECT_EQ(settings.begin, 250);
  std::vector<std::string> sheets = fake.SheetCommands();
  // An assertion that ends the test, since the lines below index both commands.
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_NE(sheets[0].find(" -ss 250 -i "), std::string::npos);
  EXPECT_NE(sheets[1].find(" -ss 250 -i "), std::string::npos);
}

// A missing folder ends the whole run, not just its own branch. The finish banner is in the log
// here because the fatal end writes it itself.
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
    // The folder is still listed by its parent, but the test for its presence fails, and the walk
    // treats that as a missing folder.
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
    // x.avi was done before the walk went down into gone; y.avi in v/b is not reached, because the
    // end stops the folders still to come.
    EXPECT_EQ(fake.Probed(), std::vector<std::string>{TestPath("v/a/x.avi")});
  }
}

// Unlistable files are passed over and the sub-folders still walked. Unlistable sub-folders end
// the run, but after the files of the folder are done. Without the folder item the run ends before
// a movie is probed.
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
      // The log shows an empty path, as if a folder without a name had been entered; the folder
      // that failed is named in the error text alone.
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
  // A movie that would be probed if the folder were walked, so its absence from the probed list
  // has a meaning.
  fake.AddMovie(own + kPathSeparator + "x.avi", "01:00:00.00");
  fake.links.AddFolder(other_user);
  FolderEntries unlisted;  // a 0700 folder of another user
  fake.links.broken_listings[other_user] = unlisted;
  // If the walk went in, this failing test would end the run with kExitFolderMissing; kExitDone
  // shows that the name is passed over first.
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
  // The order counts as well as the calls: the folder is claimed as abandoned, then emptied of its
  // picture, then removed. A listing of it would show up here as a listfolder line.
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
  // Begins with the same three letters but is no device name, so it must be probed on every
  // platform.
  fake.AddMovie(TestPath("v/console.mp4"), "01:00:00.00");
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, TestPath("v"), settings), kExitDone);

  const std::vector<std::string> messages = fake.Messages();
  if constexpr (kWindows) {
    EXPECT_EQ(fake.Probed(),
              std::vector<std::string>{TestPath("v/console.mp4")});
    ASSERT_GE(messages.size(), 3u);
    // Index 2 follows the folder rule and the "Processing folder" line, so the device line comes
    // without the movie rule or block before it.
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
  // Gives the movie a report by the side route too, so that a second visit by mistake would be
  // probed like any other and show in the list below.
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
  // The std::string is needed: a char added to a plain "a" would move a pointer instead of joining
  // text.
  for (int i = 0; i < kLevels; ++i) route += kPathSeparator + std::string("a");
  const std::string movie = route + kPathSeparator + "m.avi";
  // Its pictures are there: the movie is skipped each time it is met.
  for (const char* name : {"m.avi", "m.jpg", "mL.jpg"})
    fake.links.AddFile(level(kLevels) + kPathSeparator + name);
  RunSettings settings = FourByFour();

  EXPECT_EQ(Walk(fake, level(0), settings), kExitDone);

  std::vector<std::string> expected;
  route = level(0);
  // Runs to kLevels inclusive: d/0 itself and the nine folders below it make ten lines.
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
  // Counted under the resolved name, since the fake records the real folder and not the route that
  // led to it.
  EXPECT_EQ(std::count(fake.links.calls.begin(), fake.links.calls.end(),
                       "listfolder " + level(kLevels)),
            1);  // the last folder is listed once, not 2^9 times
}

// Each folder is announced before its movies and each start is closed by "made" or "skipped",
// while "walk done" comes once, after the last folder.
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
  // No "folder" call for the missing one, although the log names it before the test: progress
  // hears just of folders that are there.
  EXPECT_EQ(progress.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(fake.system.error,
            "quelmo: folder not found: " + TestPath("gone") + "\n");
}

}  // namespace
}  // namespace quelmo
