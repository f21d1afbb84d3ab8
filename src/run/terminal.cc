#include "run/terminal.h"

#include <chrono>
#include <cstdio>

#include "version.h"

namespace quelmo {
namespace {

// Back to the line's start and clear it (an ANSI terminal's own request,
// no colour).
constexpr char kClearLine[] = "\r\033[K";

std::string Seconds(double seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of(kPathSeparator);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // A long name would wrap and then not be cleared in place.
  if (name.size() > 48) name = name.substr(0, 45) + "...";
  return name;
}

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string HelpText() {
  return std::string(
      "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH\n"
      "       quelmo --help | -h\n"
      "       quelmo --version\n"
      "\n"
      "Makes a contact sheet, a JPEG grid of COLUMNS by ROWS frames, "
      "of the movie\n"
      "PATH and writes it beside it as <name>_s.jpg. When PATH is a "
      "folder (or ends\n"
      "in /), every movie of the whole tree below it is done. The "
      "first frame is\n"
      "taken at the start position, each further one 20 s after the "
      "one before.\n"
      "\n"
      "  -c COLUMNS   columns of the grid: required, not 0 "
      "(-32768..32767)\n"
      "  -r ROWS      rows of the grid: required, not 0 "
      "(-32768..32767)\n"
      "  -B SECONDS   start position in seconds (default 0; "
      "-2147483648..2147483647)\n"
      "  -w WIDTH     width of the sheet in pixels (default 1270, "
      "0 too; -32768..32767)\n"
      "  --jobs N     a folder walk makes up to N sheets at once "
      "(1..64); the log is\n"
      "               the same as that of one movie at a time\n"
      "  --keep-going a movie that fails (missing, too short, no "
      "sheet) is logged and\n"
      "               the walk goes on; the run ends with the "
      "first failure's status\n"
      "  --skip-existing\n"
      "               a movie whose <name>_s.jpg is newer than "
      "the movie is skipped\n"
      "  --fast       makes the same sheet by seeking to each "
      "frame (see man quelmo)\n"
      "  --spread     the frames cover the movie evenly from the start "
      "position to its\n"
      "               end (whole seconds apart, rounded down); a movie "
      "shorter than\n"
      "               60 s still gets no sheet\n"
      "  --every S    a frame every S seconds (1..86400) in place of 20\n"
      "  --keep-aspect\n"
      "               tiles of the movie's display shape at the same width\n"
      "  --timestamps the time of each frame (h:mm:ss) in its tile's "
      "corner\n"
      "  --header     a band above the tiles: name, size, length, "
      "resolution, frame\n"
      "               rate, codecs\n"
      "  --gap N      N pixels (0..256) between and around the tiles\n"
      "  --background COLOUR\n"
      "               of the gaps, the band and empty tiles: black, white, "
      "gray, grey,\n"
      "               darkgray, silver, navy, maroon, darkgreen, #RRGGBB or "
      "0xRRGGBB\n"
      "  --tonemap    an HDR movie (PQ or HLG) is tone-mapped to normal "
      "colours\n"
      "  --strict     a sheet with fewer frames than tiles ends the run "
      "with status 8\n"
      "  -h, --help   this text\n"
      "  --version    the program's name and version\n"
      "  --           ends the options: PATH may begin with -\n"
      "\n"
      "A value may have a fraction; it is rounded to the nearest "
      "integer, halves to\n"
      "even. A value that is not a number or does not fit is "
      "ignored. Give PATH as\n"
      "one argument (between quotes when it holds blanks); an "
      "unknown option or more\n"
      "than one path is refused. One argument holding the whole "
      "text, as a host\n"
      "writes it (-c 4 -r 3 \"/v/My Film.mkv\"), is read as that "
      "text.\n"
      "\n"
      "The encoder: the program ffmpeg (a copy or a link) in the "
      "folder the program\n"
      "file really lies in, links resolved.\n"
      "\n"
      "Debug mode: the registry value debug under "
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\QUELMO\n"
      "set to 1 (quelmo-registry set HKLM 'SOFTWARE\\QUELMO' debug "
      "1), or a file\n"
      "quelmo.debug in the program's folder; then every step is "
      "appended to\n"
      "quelmo_replacement.log there.\n"
      "\n"
      "Exit status:\n"
      "  0  the sheet was made, or the movie skipped (<name>.jpg and "
      "<name>L.jpg exist)\n"
      "  1  an unexpected failure\n"
      "  2  invalid command line\n"
      "  3  no ffmpeg beside the program\n"
      "  4  a folder of the walk does not exist\n"
      "  5  the movie does not exist\n"
      "  6  the movie is shorter than 60 s, or its length cannot be "
      "read\n"
      "  7  the sheet was not written\n"
      "  8  --strict: a sheet holds fewer frames than tiles (the movie "
      "ends first)\n"
      "Every failure ends the whole run at once, in a folder walk "
      "too, with one line\n"
      "on standard error (with --keep-going, a movie's own failure "
      "does not). See\n"
      "man quelmo.\n");
}

std::string VersionText() {
  return std::string("quelmo ") + QUELMO_VERSION_TEXT + "\n";
}

TerminalProgress::TerminalProgress(SystemApi& system, ProcessApi& clock,
                                   double redraw_seconds)
    : system_(system), clock_(clock), redraw_seconds_(redraw_seconds) {}

TerminalProgress::~TerminalProgress() { StopWorking(); }

void TerminalProgress::WriteLine(const std::string& line) {
  system_.WriteError(line + "\n");
}

void TerminalProgress::DrawWorking(std::unique_lock<std::mutex>&) {
  static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
  system_.WriteError(kClearLine + Indent() + FileNameOf(movie_) + " " +
                     kSpinner[turn_++ % 4] + " " +
                     Seconds(clock_.MonotonicSeconds() - movie_started_));
}

void TerminalProgress::StopWorking() {
  std::thread redraws;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!working_) return;
    working_ = false;
    redraws.swap(redraws_);
  }
  wake_.notify_all();
  if (redraws.joinable()) redraws.join();
  system_.WriteError(kClearLine);
}

void TerminalProgress::FolderEntered(const std::string& folder) {
  StopWorking();
  if (!in_walk_) {
    in_walk_ = true;
    walk_started_ = clock_.MonotonicSeconds();
  }
  WriteLine("folder " + folder);
}

void TerminalProgress::MovieStarted(const std::string& movie) {
  StopWorking();
  std::unique_lock<std::mutex> lock(mutex_);
  working_ = true;
  movie_ = movie;
  movie_started_ = clock_.MonotonicSeconds();
  turn_ = 0;
  DrawWorking(lock);
  if (redraw_seconds_ <= 0) return;
  redraws_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto every = std::chrono::duration<double>(redraw_seconds_);
    while (working_) {
      wake_.wait_for(lock, every);
      if (working_) DrawWorking(lock);
    }
  });
}

void TerminalProgress::MovieDone(const std::string&, const std::string& sheet) {
  StopWorking();
  ++made_;
  if (!short_.empty()) {
    WriteLine(Indent() + "made " + sheet + " (" + short_ + ")");
    shorts_.push_back(sheet + " (" + short_ + ")");
    short_.clear();
  } else if (sheets_overlap_)
    WriteLine(Indent() + "made " + sheet);
  else
    WriteLine(Indent() + "made " + sheet + " (" +
              Seconds(clock_.MonotonicSeconds() - movie_started_) + ")");
}

void TerminalProgress::SheetShort(const std::string&, int64_t kept,
                                  int64_t tiles, const std::string& ends_at) {
  short_ = std::to_string(kept) + " of " + std::to_string(tiles) +
           " frames: the movie ends at " + ends_at;
}

void TerminalProgress::MovieFailed(const std::string& movie,
                                   const std::string& why) {
  // The reason's own line follows at once.
  StopWorking();
  failed_.push_back(movie + " (" + why + ")");
}

void TerminalProgress::SheetsRunning(int count) {
  sheets_overlap_ = true;
  if (count <= 0) {
    StopWorking();
    return;
  }
  MovieStarted(Count(count, "sheet", "sheets") + " being made");
}

void TerminalProgress::MovieSkipped(const std::string& movie,
                                    const std::string& why) {
  StopWorking();
  ++skipped_;
  WriteLine(Indent() + "skipped " + movie + ": " + why);
}

void TerminalProgress::WalkDone() {
  StopWorking();
  WriteLine("done: " + Count(made_, "sheet", "sheets") + " made, " +
            (shorts_.empty()
                 ? std::string()
                 : std::to_string(shorts_.size()) + " of them short, ") +
            Count(skipped_, "movie", "movies") + " skipped, " +
            (failed_.empty() ? std::string()
                             : std::to_string(failed_.size()) + " failed, ") +
            "in " + Seconds(clock_.MonotonicSeconds() - walk_started_));
  for (const std::string& failed : failed_) WriteLine("failed: " + failed);
  for (const std::string& sheet : shorts_) WriteLine("short: " + sheet);
}

void TerminalProgress::Stop() { StopWorking(); }

}  // namespace quelmo
