// The built Linux program as a person at a terminal sees it: what it writes
// to standard output and standard error, on a pipe and on a pseudo-terminal,
// and that the pictures and the log are the same either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// Starts the built program in a child process and compares its exit status, standard output,
// standard error, log and sheets with what is expected. A test prepares a Host first (movies, the
// encoder's answers, debugging), since the program reads these once it runs, and then goes through
// Start, directly or by way of Piped, which returns an Outcome only after the child has ended.
// Bytes captured from a pseudo-terminal still hold the cleared working lines, so they pass through
// Screen before they are compared. Running times differ from run to run and are replaced by a
// fixed text before a comparison.
const std::string kUsage =
    "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH "
    "(more: quelmo --help)\n";

// What one run left behind. The fields are filled in only once the child has ended, so a test
// never sees half of an output.
struct Outcome {
  // Stays -1 when no child was started, and is -1 too when a signal ended it, so it equals no exit
  // status a program can return.
  int status = -1;
  std::string out;
  // From a file this is byte for byte what was written; from a pseudo-terminal each CR LF has
  // become a plain line feed, while a lone carriage return is kept for Screen to find.
  std::string err;
};

std::string ProgramOf(const Host& host) { return host.app() + "/quelmo"; }

// Starts program with arguments in folder, standard input from /dev/null;
// standard output always into a file, standard error into a file too or,
// with terminal set, onto a new pseudo-terminal whose other side the test
// reads. Waits for its end.
Outcome Start(const std::string& program,
              const std::vector<std::string>& arguments,
              const std::string& folder, bool terminal) {
  // Returned as it stands if no pseudo-terminal can be had: the status of -1 then fails the
  // caller's own checks too.
  Outcome outcome;
  TempDir streams;
  const std::string out = streams.Child("out"), err = streams.Child("err");
  int master = -1;
  std::string slave;
  if (terminal) {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The other
    // side can be opened only after grantpt and unlockpt have both succeeded.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      // ADD_FAILURE and not an ASSERT, because a fatal assertion returns without a value and this
      // function has to return an Outcome.
      ADD_FAILURE() << "no pseudo-terminal";
      return outcome;
    }
    // ptsname answers with a pointer into storage that a later call may overwrite, so the name is
    // copied into a string at once.
    slave = ptsname(master);
  }
  // Built before the fork, so the child only has to use it. The pointers lead into program and
  // arguments, which outlive the call; execv wants them non-const but does not write through them.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so on Linux the pseudo-terminal opened below
    // without O_NOCTTY becomes the child's own.
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opened for reading and writing, as a terminal usually is. Only standard error is led here;
    // standard output is a file in both cases, which lets a test tell the two streams apart.
    int e = terminal ? open(slave.c_str(), O_RDWR)
                     : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit, not exit: the child is a copy of the test process and must not run its exit handlers
    // or flush its buffered output a second time. 120 means the streams or the folder could not be
    // set up, 121 that execv failed.
    if (in < 0 || o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(120);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The program should not inherit the side the test reads from.
    if (master >= 0) close(master);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  // Reading comes before waitpid: a terminal holds only a limited amount of unread output, and a
  // program blocked on a full one would never end while the test waited for it.
  if (terminal) {
    // Until every holder of the other side has closed it.
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // On Linux the read fails with EIO once the last holder has closed the other side, so an
      // error here is the normal end and not a failure of the test.
      if (n <= 0) break;
      outcome.err.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    // The terminal writes each line end as CR LF.
    outcome.err = std::regex_replace(outcome.err, std::regex("\r\n"), "\n");
  }
  int status = 0;
  // Also reaps the child. The output files are read only after this, when the program can add
  // nothing more to them.
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFileBytes(out);
  if (!terminal) outcome.err = ReadFileBytes(err);
  return outcome;
}

// The default folder is the root, so a relative path in the arguments finds a movie only if the
// caller names the folder as well.
Outcome Piped(const Host& host, const std::vector<std::string>& arguments,
              const std::string& folder = "/") {
  return Start(ProgramOf(host), arguments, folder, false);
}

// The lines a terminal keeps: "\r\033[K" clears the line being written.
std::string Screen(const std::string& written) {
  // Only this exact sequence is understood; other control characters are kept as text and would
  // show up in a comparison. For example, "a.mkv | 10\r\033[Kmade x\n" gives "made x\n".
  const std::string clear = "\r\033[K";
  std::string screen, line;
  for (size_t i = 0; i < written.size();) {
    // Near the end of the text compare sees fewer characters than clear has and reports a
    // difference, so it does not read past the end.
    if (written.compare(i, clear.size(), clear) == 0) {
      line.clear();
      i += clear.size();
    } else if (written[i] == '\n') {
      screen += line + "\n";
      line.clear();
      ++i;
    } else {
      line += written[i++];
    }
  }
  // A last line without a line feed is kept, so a working line the program failed to clear before
  // ending shows in the result.
  return screen + line;
}

TEST(Terminal, HelpAndVersionOnStandardOutputNeverReachTheRun) {
  Host host(Host::kFakeEncoder);
  // Debugging is on so that the missing log at the end means something: it shows that the options
  // were answered before a run began.
  host.DebugOn();
  for (const char* help : {"--help", "-h"}) {
    Outcome o = Piped(host, {help});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.starts_with(
        "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH\n"))
        << o.out;
    for (const char* piece :
         {"-w WIDTH     width of the sheet in pixels (default 1270", "ffmpeg",
          "quelmo.debug", "  6  the movie is shorter than 60 s"})
      EXPECT_NE(o.out.find(piece), std::string::npos) << piece;
    EXPECT_EQ(o.err, "");
  }
  Outcome o = Piped(host, {"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "quelmo 1.0.48\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(host.LogExists());
  EXPECT_TRUE(host.FakeCalls().empty());
}

TEST(Terminal, EveryFatalEndSaysWhyOnStandardError) {
  // One row is one start of the program in a Host of its own. The marks are needed because the
  // paths are known only once that Host exists.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // "%m" stands for the movie
    // Called after the movie has been created and before the program starts; null when the row
    // needs nothing beyond the movie.
    std::function<void(const Host&)> setup;
    int status;
    std::string err;  // "%m", "%s", "%e": the movie, its sheet, the encoder
    // Set where the message goes on with a long command that the row does not spell out in full;
    // only its beginning is compared then.
    bool prefix_only = false;
  } cases[] = {
      {"no arguments",
       {},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: no options and no movie or folder "
       "given\n" +
           kUsage},
      {"a path with blanks unquoted",
       {"-c", "4", "-r", "3", "My", "Film.mkv"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: more than one path: My Film.mkv; a path "
       "with blanks goes between quotes, as in: quelmo -c 4 -r 3 'My "
       "Film.mkv'\n" +
           kUsage},
      {"an unknown option",
       {"-c", "4", "-r", "3", "-b", "9", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: unknown option -b (did you mean -B?); "
       "see quelmo --help for the options; a path that begins with - goes "
       "after --, as in: quelmo -c 4 -r 3 -- -b\n" +
           kUsage},
      {"an unknown long option",
       {"-c", "4", "-r", "3", "--fsat", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: unknown option --fsat (did you mean "
       "--fast?); see quelmo --help for the options; a path that begins with "
       "- goes after --, as in: quelmo -c 4 -r 3 -- --fsat\n" +
           kUsage},
      {"-o with an option for its value",
       {"-c", "4", "-r", "3", "-o", "--fast", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: -o takes a path, and --fast is an "
       "option, not a value (a name that begins with - can be given as "
       "./--fast)\n" +
           kUsage},
      {"no rows",
       {"-c", "4", "-r", "0", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) must "
       "both be given, and not 0\n" +
           kUsage},
      {"-o names the movie",
       {"-c", "4", "-r", "3", "-o", "%m", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: -o %m is the movie %m itself, which the "
       "sheet would replace\n" +
           kUsage},
      {"a sheet wider than FFmpeg writes",
       {"-c", "4", "-r", "3", "-w", "32767", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the sheet would be 32768x18576 pixels, "
       "more than FFmpeg writes as JPEG (65500 pixels a side, and (width + "
       "128) x (height + 128) below 268435455, the width rounded up to 64); "
       "give a width (-w) of 21570 or less\n" +
           kUsage},
      {"no encoder",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) { fs::remove(h.app() + "/ffmpeg"); },
       kExitEncoderMissing,
       "quelmo: no ffmpeg beside the program in %a (a copy or a link named "
       "ffmpeg)\n"},
      {"folder missing",
       {"-c", "4", "-r", "3", "/no/such/"},
       nullptr,
       kExitFolderMissing,
       "quelmo: folder not found: /no/such\n"},
      {"movie missing",
       {"-c", "4", "-r", "3", "/no/such.mkv"},
       nullptr,
       kExitMovieMissing,
       "quelmo: movie not found: /no/such.mkv\n"},
      {"too short",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) {
         // The message gives whole seconds, so 42.10 appears as 42.
         h.SetFakeReport("  Duration: 00:00:42.10, start: 0.000000\n");
       },
       kExitMovieTooShort,
       "quelmo: %m is 42 s long; the shortest movie is 60 s\n"},
      {"shorter than a second",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) {
         // A length of 0 s was still read from the report, so the message differs from the one for
         // a report without a duration, though the status is the same.
         h.SetFakeReport("  Duration: 00:00:00.31, start: 0.000000\n");
       },
       kExitMovieTooShort,
       "quelmo: %m is 0 s long; the shortest movie is 60 s\n"},
      {"length unreadable",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) { h.SetFakeReport("Invalid data\n"); },
       kExitMovieTooShort,
       "quelmo: the length of %m cannot be read: FFmpeg's report holds no "
       "duration\n"},
      {"encoder not a program",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) {
         // Removed first, so that the text goes into a new file; if ffmpeg is a link, writing
         // through it would change the file it leads to.
         fs::remove(h.app() + "/ffmpeg");
         std::ofstream(h.app() + "/ffmpeg") << "not a program\n";
         // No execute bit for anyone: execution is then refused with "Permission denied" even to
         // root, so the row holds whichever user runs the tests.
         chmod((h.app() + "/ffmpeg").c_str(), 0644);
       },
       kExitMovieTooShort,
       "quelmo: cannot start the encoder %e: Permission denied (it must be a "
       "program you may run)\n"},
      {"sheet not written",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) { h.SetFakeSheet("none"); },
       kExitSheetNotMade,
       "quelmo: the sheet %s was not written; to see FFmpeg's own reason, run "
       "by hand:\n  '%e' '-ss' '0' '-i' '%m' '-vf' 'select=",
       true},
      {"options glued to their values",
       {"-c4", "-r3", "%m"},
       nullptr,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: unknown option -c4; an option and its "
       "value are separated by a blank, as in: quelmo -c 4 -r 3 %m\n" +
           kUsage},
      {"a folder has the sheet's name",
       {"-c", "4", "-r", "3", "%m"},
       [](const Host& h) { fs::create_directory(h.Movie("film_s.jpg")); },
       kExitSheetNotMade,
       "quelmo: the sheet %s was not written: a folder has its name; move or "
       "rename that folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, since a setup may remove the encoder or put a folder in the sheet's
    // place, which would spoil the rows after it.
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    const std::string movie = host.Movie("film.avi");
    Touch(movie);
    if (c.setup) c.setup(host);
    // Replaces every occurrence of a mark, as "-o %m is the movie %m itself" needs. The search
    // restarts at the beginning each time, so a value must not contain its own mark, or the loop
    // would not end.
    auto fill = [&](std::string text) {
      for (auto [mark, value] :
           {std::pair<std::string, std::string>{"%m", movie},
            {"%s", host.Movie("film_s.jpg")},
            {"%e", host.app() + "/ffmpeg"},
            {"%a", host.app()}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
          text.replace(at, 2, value);
      return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(fill(a));
    Outcome o = Piped(host, arguments);
    EXPECT_EQ(o.status, c.status);
    if (c.prefix_only)
      EXPECT_TRUE(o.err.starts_with(fill(c.err))) << o.err;
    else
      EXPECT_EQ(o.err, fill(c.err));
    EXPECT_EQ(o.out, "");
    // The log ends as it always has.
    ASSERT_FALSE(host.Log().empty());
    // back() needs a log with at least one line, which the assertion before it ensures.
    EXPECT_EQ(host.Log().back(), kFinishBanner);
  }
}

// A fast run stopped at the limit ends the sheet at once, saying what would
// make it fit: the sheet command after it could not do better in a limit
// of its own. The one test here that waits the limit out.
TEST(Terminal, AFastRunStoppedAtTheLimitSaysWhatWouldMakeItFit) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("film.mkv");
  Touch(movie);
  host.SetFakeReport(
      "Input #0, matroska,webm, from 'film.mkv':\n"
      "  Duration: 00:12:30.00, start: 0.000000, bitrate: 58 kb/s\n"
      "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 160x90, "
      "1 fps, 1 tbr, 1k tbn\n");
  // A key frame every 10 s, a frame a second.
  std::string listing = "#tb 0: 1/1000\n";
  // Writes 71 lines, one per second from 0 to 70, with times in units of 1/1000 s. Second 10 gives
  // "0, 10000, 10000, 1000, 99, 0x0", a key frame; second 11 has ", F=0x0" added, which marks it
  // as none.
  for (int s = 0; s <= 70; ++s)
    listing += "0, " + std::to_string(s * 1000) + ", " +
               std::to_string(s * 1000) + ", 1000, 99, 0x0" +
               (s % 10 == 0 ? "" : ", F=0x0") + "\n";
  std::ofstream(host.app() + "/fake_listing.txt", std::ios::binary) << listing;
  host.SetFakeSheet("hang");
  Outcome o = Piped(host, {"--fast", "-c", "3", "-r", "1", "-B", "120", movie});
  EXPECT_EQ(o.status, kExitSheetNotMade);
  const std::string sheet = host.Movie("film_s.jpg");
  EXPECT_EQ(o.err, "quelmo: the sheet " + sheet +
                       " was not written: the sheet run was stopped at the "
                       "limit of 50 s; fewer tiles (-c, -r) or --keyframes "
                       "would make it fit\n");
  // Counts the sheet commands among the encoder's calls by their "-vf" argument. A standard sheet
  // tried after the fast one would bring the count to 2.
  int sheet_runs = 0;
  for (const std::vector<std::string>& call : host.FakeCalls())
    sheet_runs += std::count(call.begin(), call.end(), "-vf");
  EXPECT_EQ(sheet_runs, 1);
  const std::vector<std::string> log = host.Log();
  // Without three lines, log.end() - 3 below would point before the beginning, so the test has to
  // stop here.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{
                "......Method: fast (seek per tile), stopped at the limit of "
                "50 s: the standard sheet cannot do better and is not tried",
                "......ERROR - Failed to generate the thumbnail: " + sheet,
                kFinishBanner}));
  EXPECT_FALSE(fs::exists(sheet));
}

TEST(Terminal, PathsAsAPersonTypesThem) {
  Host host(Host::kFakeEncoder);
  // After "--" a name may begin with "-"; any other argument is the path
  // verbatim, a double quote in it too.
  Touch(host.Movie("-odd.mkv"));
  // Started in the movies' folder, because the name must reach the program with "-" as its first
  // character; a full path would begin with "/" and prove nothing.
  Outcome o =
      Piped(host, {"-c", "4", "-r", "3", "--", "-odd.mkv"}, host.movies());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(host.Movie("-odd_s.jpg")));
  // No shell lies between the test and the program, so the quote arrives as part of the name and
  // needs no escaping beyond that of C++.
  Touch(host.Movie("a\"b.mkv"));
  o = Piped(host, {"-c", "4", "-r", "3", host.Movie("a\"b.mkv")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(host.Movie("a\"b_s.jpg")));
  // A whole text in one argument, as a host writes it.
  Touch(host.Movie("My Film.mkv"));
  // Options and path are one single argument here, so the program has to split it itself, and the
  // inner quotes keep the blank in "My Film.mkv" from dividing the path.
  o = Piped(host, {"-c 4 -r 3 \"" + host.Movie("My Film.mkv") + "\""});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(host.Movie("My Film_s.jpg")));
  EXPECT_EQ(o.err, "");
}

TEST(Terminal, AWalkShowsItsLinesAtATerminalOnlyAndMakesTheSameSheets) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  // With a frame every 20 s, the 70 s movie gives 35 and 55, while 75 and 95 lie past its end; the
  // 65 s one gives 32 and 52, but not 72 and 92. That is where "2 of 4 frames" comes from.
  MakeMovie(host.Movie("a.mkv"), 70);
  MakeMovie(host.Movie("sub/b.mkv"), 65);
  Touch(host.Movie("sub/c.avi"));
  Touch(host.Movie("sub/c.jpg"));
  Touch(host.Movie("sub/cL.jpg"));
  const std::vector<std::string> arguments = {"-c", "2",   "-r",         "2",
                                              "-w", "320", host.movies()};
  const std::string log = host.app() + "/quelmo_replacement.log";

  Outcome at_terminal = Start(ProgramOf(host), arguments, "/", true);
  EXPECT_EQ(at_terminal.status, 0);
  EXPECT_EQ(at_terminal.out, "");
  // Kept in memory, together with the log, because the files are removed before the second run.
  const std::string sheet_a = ReadFileBytes(host.Movie("a_s.jpg"));
  const std::string sheet_b = ReadFileBytes(host.Movie("sub/b_s.jpg"));
  const std::vector<std::string> log_at_terminal = host.Log();

  // What stays on the screen once the working lines are cleared away.
  std::string shown = Screen(at_terminal.err);
  // The time taken differs on every run; "3.4 s" becomes "N s" so that the whole text can be
  // compared at once.
  shown = std::regex_replace(shown, std::regex("[0-9]+\\.[0-9] s"), "N s");
  // Both movies are too short for their 4 tiles (begins 35 and 32, a frame
  // every 20 s), and the lines say so, counted from FFmpeg's own print.
  EXPECT_EQ(
      shown,
      "folder " + host.movies() + "\n" + "  made " + host.Movie("a_s.jpg") +
          " (2 of 4 frames: the movie ends at 1:10)\n" + "folder " +
          host.Movie("sub") + "\n" + "  made " + host.Movie("sub/b_s.jpg") +
          " (2 of 4 frames: the movie ends at 1:05)\n" + "  skipped " +
          host.Movie("sub/c.avi") + ": c.jpg and cL.jpg lie beside it\n" +
          "done: 2 sheets made, 2 of them short, 1 movie "
          "skipped, in N s\n" +
          "short: " + host.Movie("a_s.jpg") +
          " (2 of 4 frames: the movie ends at 1:10)\n" +
          "short: " + host.Movie("sub/b_s.jpg") +
          " (2 of 4 frames: the movie ends at 1:05)\n")
      << at_terminal.err;
  // A movie being worked on has its line while it lasts.
  EXPECT_NE(at_terminal.err.find("\r\033[K  a.mkv | "), std::string::npos);

  // With the first run's sheets and log gone, whatever is found afterwards must come from the
  // second run; sheets left lying there would make the comparison pass without proof.
  fs::remove(host.Movie("a_s.jpg"));
  fs::remove(host.Movie("sub/b_s.jpg"));
  fs::remove(log);
  Outcome piped = Piped(host, arguments);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "");
  // Every line must agree, in order, so neither the kind of standard error nor the progress
  // display may leave a trace in the log.
  EXPECT_EQ(host.Log(), log_at_terminal);
  EXPECT_EQ(ReadFileBytes(host.Movie("a_s.jpg")), sheet_a);
  EXPECT_EQ(ReadFileBytes(host.Movie("sub/b_s.jpg")), sheet_b);
  // Two empty results would also be equal, so the comparison above counts only if there was a
  // picture at all.
  EXPECT_FALSE(sheet_a.empty());
}

// --keep-going at a terminal: each failure's reason as it comes, the walk
// going on, and the summary listing the failed movies; the status is the
// first failure's. --jobs 2 shows the same lines.
TEST(Terminal, KeepGoingListsTheFailedMoviesInTheSummary) {
  Host host(Host::kRealEncoder);
  MakeMovie(host.Movie("a.mkv"), 70);
  // Shorter than the 60 s minimum, so this one fails while its neighbours succeed; the sheet of
  // sub/c.mkv then shows that the walk did not stop.
  MakeMovie(host.Movie("b.mkv"), 30);
  MakeMovie(host.Movie("sub/c.mkv"), 65);
  // Both passes use the same Host, which is why the sheets are removed at the end of each.
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    Outcome outcome = Start(ProgramOf(host),
                            {"--keep-going", "--jobs", jobs, "-c", "1", "-r",
                             "1", "-w", "160", host.movies()},
                            "/", true);
    EXPECT_EQ(outcome.status, kExitMovieTooShort);
    std::string shown = Screen(outcome.err);
    // The times in parentheses are taken out whole before the other times become "N s". The other
    // way round, " (1.2 s)" would turn into " (N s)" and no longer match this pattern.
    shown =
        std::regex_replace(shown, std::regex(" \\([0-9]+\\.[0-9] s\\)"), "");
    shown = std::regex_replace(shown, std::regex("[0-9]+\\.[0-9] s"), "N s");
    // Each piece is looked for anywhere in the text, because two jobs may finish their movies in
    // either order. Only the last piece spans two lines, which ties the list of failed movies to
    // the line right after the summary.
    for (const std::string& line :
         {"  made " + host.Movie("a_s.jpg") + "\n",
          "quelmo: " + host.Movie("b.mkv") +
              " is 30 s long; the shortest movie is 60 s\n",
          "  made " + host.Movie("sub/c_s.jpg") + "\n",
          "done: 2 sheets made, 0 movies skipped, 1 failed, in N s\n"
          "failed: " +
              host.Movie("b.mkv") +
              " (the movie is too short, or its length cannot be read)\n"})
      EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
    EXPECT_TRUE(fs::exists(host.Movie("sub/c_s.jpg")));
    fs::remove(host.Movie("a_s.jpg"));
    fs::remove(host.Movie("sub/c_s.jpg"));
  }
}

}  // namespace
}  // namespace quelmo
